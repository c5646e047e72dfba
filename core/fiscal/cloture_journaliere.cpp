/*
 * Builds, seals and commits the daily Z closure. cloturerZDetail runs inside the fiscal identity's
 * queue. It reloads the stored state, checks the ticket chain, and picks the tickets above the
 * last closed sequence, read through the payment-method corrections. champsZ then computes the
 * closure fields, which are sealed and committed with the new state. CLOSURE_Z is journalled only
 * once all of that has succeeded.
 */
#include "core/fiscal/cloture_journaliere.h"

#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/fiscal/agregation_z.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/commits_fiscaux.h"
#include "core/fiscal/enregistrements.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/jet_corrections.h"
#include "core/fiscal/jet_lecture.h"
#include "core/fiscal/scellement.h"
#include "core/fiscal/verification_integrite.h"

namespace kivano {

namespace {

// Returns the one record from a single-record read of the closures store (last argument true), or
// nothing when the store is empty; champsZ uses it as the previous Z.
std::optional<Json> dernierZ(BaseLocale& base) {
  auto r = base.all(magasins::CLOSURES, {}, 1, true);
  if (r.empty()) return std::nullopt;
  return r.front();
}

// The closure's fields from the selected tickets and what the journal and the ledger hold.
Json champsZ(ContexteCloture& c, const Json& etat, const JourneeAClore& jour, const std::vector<Json>& lus,
             int64_t maintenant) {
  const std::string registre = texteDe(etat, "registerId");
  Json z = agregerTickets(lus, registre);
  // A Z with no ticket gets no head from the aggregation, so it carries the state's ticket head,
  // or the genesis hash when the state has none.
  if (z["headHash"].is_null())
    z["headHash"] = valeurOuNul(etat, "headHash").is_string() ? etat["headHash"] : Json(HASH_GENESE);

  const std::optional<Json> precedent = dernierZ(c.base);
  const int64_t lastJetSeq = entierOu(etat, "lastJetSeq", 0);
  // The journal part is added only once the journal has an entry. Indemnities are read from the
  // entries after the previous Z's jetHeadSeq (or from zero) up to lastJetSeq. This Z records that
  // point so the next one starts there.
  if (lastJetSeq > 0) {
    const int64_t depuis = precedent ? entierOu(*precedent, "jetHeadSeq", 0) : 0;
    const Json ind = indemnitesDuJournal(jetEntriesAfterSeq(c.base, depuis), registre, depuis, lastJetSeq);
    z["indemnitesVersees"] = ind["verses"];
    z["indemnitesAnnulees"] = ind["annules"];
    z["jetHeadHash"] = etat.value("prevJetHash", Json(HASH_GENESE));
    z["jetHeadSeq"] = lastJetSeq;
  }
  // The customer-account sums cover the ledger from the previous Z's creation time (an empty
  // string for the first Z) up to now.
  z["compteClient"] = compteClientDuRegistre(c.base.all(magasins::ARDOISE_LEDGER), registre,
                                             precedent ? texteDe(*precedent, "createdAtUtc") : std::string(),
                                             isoUtc(maintenant));

  z["registerId"] = registre;
  z["kind"] = "Z";
  z["period"] = jour.periode;
  // The closure chain continues from the state: with lastClosureSeq 41 this Z is 42, and prevHash
  // links it to the previous closure's hash or to genesis.
  z["closureSeq"] = entierOu(etat, "lastClosureSeq", 0) + 1;
  z["createdAtUtc"] = isoUtc(maintenant);
  // Grand totals are cumulative over all closures: closedSalesCents 150000 plus this day's
  // salesTtcCents 2500 gives 152500.
  z["grandTotalSalesCents"] = montantDe(etat, "closedSalesCents") + montantDe(z, "salesTtcCents");
  z["grandTotalRefundsCents"] = montantDe(etat, "closedRefundsCents") + montantDe(z, "refundsTtcCents");
  z["softwareVersion"] = std::string(VERSION_LOGICIEL);
  z["prevHash"] =
      valeurOuNul(etat, "prevClosureHash").is_string() ? etat["prevClosureHash"] : Json(HASH_GENESE);
  return construireCloture(z);
}

}  // namespace

namespace {
// Rewrites every ticket through the recorded payment-method corrections; when there are no
// corrections the tickets are returned unchanged.
std::vector<Json> avecCorrections(BaseLocale& base, std::vector<Json> tickets) {
  const auto corrections = correctionsMoyenEnregistrees(base);
  if (!corrections.empty())
    for (Json& t : tickets) t = ticketCorrige(t, corrections);
  return tickets;
}
}  // namespace

std::vector<Json> ticketsNonClos(BaseLocale& base, int64_t lastClosedSequence) {
  return avecCorrections(base, ticketsAfterSeq(base, lastClosedSequence));
}

ResultatZ cloturerZDetail(ContexteCloture& c, const std::string& jourParDefaut) {
  ResultatZ r;
  // Runs in the identity's queue, so sealings that go through that queue happen one at a time and
  // each starts from the head the previous one committed.
  c.identite.dansLaFile([&] {
    try {
      // Another window may have sealed since: start from the stored head.
      c.identite.relire(c.base);
      const Json etat = c.identite.etat();
      TicketsLus lus;
      // A broken chain refuses the closure before anything is built.
      if (!verifierTicketsDepuisAncre(c.base, etat, &lus).ok()) throw ErreurMetier(CHAINE_CORROMPUE_CLOTURE);

      // The check has just read the tickets from the last anchor: those
      // above the closed sequence are the ones to close.
      const int64_t clos = entierOu(etat, "lastClosedSequence", 0);
      std::vector<Json> auDessus;
      // The check has read every ticket above lus.auDessusDe. When that point is at or below the
      // closed sequence, the list already holds every unclosed ticket, and the closed ones are
      // dropped: with clos 40 and auDessusDe 35, tickets 36 to 40 go and 41 onwards stay.
      // Otherwise the store is read again from clos.
      if (lus.auDessusDe <= clos) {
        std::erase_if(lus.tickets, [&](const Json& t) { return entierOu(t, "sequenceNumber", 0) <= clos; });
        auDessus = avecCorrections(c.base, std::move(lus.tickets));
      } else {
        auDessus = ticketsNonClos(c.base, clos);
      }
      // The selection gives the day to close and whether a real ticket of a later day remains.
      // verifierPerimetre checks the chosen tickets against the closed sequence before they are
      // summed.
      JourneeAClore jour = selectionnerJournee(auDessus, jourParDefaut);
      verifierPerimetre(jour.tickets, clos);
      r.resteReel = jour.resteReel;

      const Json z = champsZ(c, etat, jour, jour.tickets, c.maintenantMs());
      r.cloture = scellerEnregistrement(DOMAINE_CLOTURE, z, etat, c.natives);
      // The sealed closure and the new fiscal state are committed together, and the identity
      // adopts the committed state.
      c.identite.adopter(commitClosure(c.base, r.cloture, etat));
    } catch (...) {
      // On any failure the in-memory state is reloaded from the store so it matches what is
      // committed. A reload failure is only logged, and the original exception is rethrown.
      try {
        c.identite.relire(c.base);
      } catch (const std::exception& e) {
        consoleErreur("fiscal", std::string("relecture de l'état fiscal après un Z refusé : ") + e.what());
      }
      throw;
    }
  });
  const Json& z = r.cloture;
  // This is journalled outside the queue and only after the commit, so a refused Z leaves no
  // CLOSURE_Z entry.
  c.journal("CLOSURE_Z", Json{{"closureSeq", z["closureSeq"]},
                              {"period", z["period"]},
                              {"seqFrom", z["seqFrom"]},
                              {"seqTo", z["seqTo"]},
                              {"ticketCount", z["ticketCount"]},
                              {"refundCount", z["refundCount"]},
                              {"salesTtcCents", z["salesTtcCents"]},
                              {"refundsTtcCents", z["refundsTtcCents"]},
                              {"grandTotalSalesCents", z["grandTotalSalesCents"]},
                              {"grandTotalRefundsCents", z["grandTotalRefundsCents"]},
                              {"closureHash", z["hash"]},
                              {"headHash", z["headHash"]}});
  return r;
}

// Drops resteReel and keeps only the committed closure.
Json cloturerZ(ContexteCloture& c, const std::string& jourParDefaut) {
  return cloturerZDetail(c, jourParDefaut).cloture;
}

}  // namespace kivano
