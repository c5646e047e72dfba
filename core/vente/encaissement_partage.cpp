/*
 * Seals the current cart as a split bill, one ticket per part. The parts and one payment list per
 * part are read first; then, inside the fiscal queue, the whole cart is checked once, each part is
 * priced and its payments are checked against its total, and the parts are sealed in order, each
 * timestamp floored at the previous part's. If a later part fails, the parts already sealed keep
 * their effects and the error lists them; once all are sealed, the sale is reset and the
 * after-lock extensions run. The day roll and any clock drift are journalled on every exit through
 * journaliserApres.
 */
#include "core/vente/encaissement_partage.h"

#include <algorithm>
#include <optional>

#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/etat/etat_caisse.h"
#include "core/vente/encaissement.h"
#include "core/vente/nombres.h"
#include "core/vente/partage.h"
#include "core/vente/partage_json.h"

namespace kivano {

namespace {

constexpr const char* kAucunePart = "aucune part à encaisser";
constexpr const char* kPaiementsManquants = "paiements manquants pour certaines parts";

// What a part's ticket lines are priced with: its own discount, no ticket discount.
CartPricing tarificationDeLaPart(const PartPrix& part, std::vector<CartLine>& lignes) {
  // Appends the part's lines to `lignes` in part order. The same remiseCents goes into both the
  // per-line and the part-ticket maps, and a positive amount is labelled "Remise" or "Arrondi de
  // partage" according to ligneRemisee.
  CartPricing p;
  for (const LignePart& l : part.lignes) {
    lignes.push_back(l.ligne);
    p.perLineCents[l.ligne.key] = l.remiseCents;
    p.partTicketByKey[l.ligne.key] = l.remiseCents;
    if (l.remiseCents > 0) p.perLineLabels[l.ligne.key] = {l.ligneRemisee ? "Remise" : "Arrondi de partage"};
  }
  return p;
}

std::string numeroDe(const Json& ticket) {
  // For example, registerId "R1" with sequenceNumber 42 gives "R1#42".
  return texteDe(ticket, "registerId") + "#" + valeurEnTexteDe(ticket, "sequenceNumber");
}

// Stored tickets write their amounts as decimal text.
int64_t totalDe(const Json& ticket) {
  // A missing "totals" object or totalCents counts as 0 in the sums below.
  return entierOuTexteEntierOpt(valeurOuNul(ticket, "totals"), "totalCents").value_or(0);
}

ErreurMetier interruption(const std::vector<Json>& scelles, size_t nbParts) {
  // For example, with parts of 1250 and 800 cents sealed out of 3, the message lists both numbers
  // and formatEuros(2050).
  std::string numeros;
  int64_t total = 0;
  for (const Json& t : scelles) {
    // The comma goes only between numbers, never before the first.
    numeros += (numeros.empty() ? "" : ", ") + numeroDe(t);
    total += totalDe(t);
  }
  return ErreurMetier("Le partage a été interrompu. " + std::to_string(scelles.size()) + " part(s) sur " +
                      std::to_string(nbParts) + " ont DÉJÀ été encaissées et scellées définitivement (" +
                      numeros + " — " + formatEuros(total) +
                      "). NE REFAITES PAS le partage entier : vous encaisseriez ces parts une seconde fois. "
                      "Encaissez uniquement les parts restantes, puis vérifiez le total de la table.");
}

// The sealed parts seen as one sale: the first part's header, every sealed
// line and payment, the parts' total.
VenteScellee venteDesParts(const std::vector<Json>& tickets, const std::vector<PaiementSaisi>& paiements,
                           bool formation) {
  // front() needs at least one ticket. Every field but "lines" comes from the first ticket, and
  // etatAvant and parts are left for the caller to fill.
  Json vue = tickets.front();
  Json lignes = Json::array();
  for (const Json& t : tickets)
    for (const Json& l : valeurOuNul(t, "lines")) lignes.push_back(l);
  vue["lines"] = std::move(lignes);
  return VenteScellee{std::move(vue), formation, paiements, Json()};
}

Json effetsDesParts(Encaissement& enc, VenteVerifiee v, const std::vector<CartLine>& lignes,
                    const std::vector<Json>& tickets,
                    const std::vector<std::vector<PaiementSaisi>>& parPart) {
  // `v` is a copy, so this total, summed from the stored tickets, never reaches the caller's
  // checked sale.
  v.totalCents = 0;
  for (const Json& t : tickets) v.totalCents += totalDe(t);
  std::vector<PaiementSaisi> paiements;
  // Only the payment lists of sealed parts are gathered, because the index stops at
  // tickets.size().
  for (size_t k = 0; k < tickets.size(); ++k)
    paiements.insert(paiements.end(), parPart[k].begin(), parPart[k].end());
  VenteScellee vente = venteDesParts(tickets, paiements, v.formation);
  vente.etatAvant = v.etat;
  // Tickets and payment lists are paired index by index, so part k's notes and gift cards go under
  // ticket k.
  for (size_t k = 0; k < tickets.size(); ++k) vente.parts.push_back({tickets[k], parPart[k]});
  return enc.effetsApresScellement(v, lignes, vente);
}

// A payment refusal names the part it concerns.
template <class F>
void pourLaPart(size_t k, F&& f) {
  // `k` is zero-based, so a refusal on part 0 reads "Part 1 — ...". The kind and details are kept.
  try {
    f();
  } catch (const ErreurMetier& e) {
    throw ErreurMetier("Part " + std::to_string(k + 1) + " — " + e.what(), e.kind(), e.details());
  }
}

}  // namespace

Json encaisserPartage(Encaissement& enc, const Json& arguments) {
  PiecesEncaissement& p = enc.pieces();
  // These locals are declared outside the try so that both catch paths can journal, clear the
  // account authorisation or return the tickets.
  Json bascule = nullptr;
  std::vector<Json> tickets;
  std::optional<PlancherVente> plancher;
  std::vector<int64_t> sequencesRelevees;
  VenteScellee vente;
  bool toutScelle = false;
  // Journals the day roll (null when none happened). If any part's timestamp was raised, it also
  // journals one CLOCK_DRIFT with the first raised floor and every raised sequence number.
  const auto journaliserApres = [&] {
    p.session->journaliserBascule(bascule);
    if (plancher)
      p.journal->journaliser("CLOCK_DRIFT", p.horodatage->evenementPlancher(*plancher, sequencesRelevees));
  };
  try {
    const Json& listeParts = valeurOuNul(arguments, "parts");
    // Null or an empty array is refused here; any other shape is left to lireSousPaniers.
    if (listeParts.is_null() || (listeParts.is_array() && listeParts.empty()))
      throw ErreurMetier(kAucunePart);
    const std::vector<SousPanier> sousPaniers = lireSousPaniers(listeParts);
    const Json& listesPaiements = valeurOuNul(arguments, "payments");
    // The payments must be an array with exactly one list per sub-cart.
    if (!listesPaiements.is_array() || listesPaiements.size() != sousPaniers.size())
      throw ErreurMetier(kPaiementsManquants);
    std::vector<std::vector<PaiementSaisi>> paiements;
    std::vector<PaiementSaisi> tous;
    for (const Json& liste : listesPaiements) {
      // paiements.size() before the push is the index of the list being read, so a parsing refusal
      // names the right part.
      pourLaPart(paiements.size(), [&] { paiements.push_back(lirePaiements(Json{{"payments", liste}})); });
      tous.insert(tous.end(), paiements.back().begin(), paiements.back().end());
    }
    // The right is checked before entering the fiscal queue.
    p.droits->exiger("vendre");

    p.scelleur->dansLaFile([&] {
      // A cart holding a deposit deduction cannot be split.
      for (const CartLine& l : lirePanier(p.etat->lire().value("cart", Json::array())))
        if (l.estDeductionAcompte()) throw ErreurMetier(kRefusPartageAcompte);
      // The checks run once, on all parts' payments combined.
      const VenteVerifiee v = enc.verifierAvantScellement(tous);
      // The pricing already shares ticket discounts over the lines; their list only feeds the recap.
      const TotauxPanier totaux = totauxPanier(v.lignes, v.surPlace, v.pricing, {});
      // Each part's total comes from sharing the cart's lines, the sub-carts and the checked
      // total.
      const std::vector<PartPrix> parts = chiffrerParts(lignesAPartager(totaux), sousPaniers, v.totalCents);
      for (size_t k = 0; k < parts.size(); ++k)
        pourLaPart(k, [&] { verifierSoldePaiements(paiements[k], parts[k].totalCents); });
      // Moved once every check has passed, so that a refusal writes nothing.
      bascule = p.session->avancerJour();

      std::vector<CartLine> scellees;
      for (size_t k = 0; k < parts.size(); ++k) {
        std::vector<CartLine> lignes;
        const CartPricing prix = tarificationDeLaPart(parts[k], lignes);
        // A fresh floor is taken for each part.
        PlancherVente pl = p.horodatage->plancher();
        if (!tickets.empty()) {
          // Never before the previous part.
          const int64_t precedent = lireIso(texteDe(tickets.back(), "timestampUtc")).value_or(pl.scelleMs);
          if (pl.scelleMs < precedent) {
            pl.scelleMs = precedent;
            // A source already set by the floor is kept.
            if (!pl.source) pl.source = "dernier_ticket";
          }
        }
        try {
          tickets.push_back(
              enc.sceller(enc.brouillon(v, enc.lignesTicket(v, lignes, prix), paiements[k], pl)));
        } catch (const std::exception& e) {
          // A failure on the first part leaves nothing sealed, so the outer catch handles it as a
          // plain refusal.
          if (tickets.empty()) throw;
          consoleErreur("partage", "part " + std::to_string(k + 1) + " non scellée : " + e.what());
          // What is sealed stands: its effects are due, the cart stays for the remaining parts.
          Json patch = effetsDesParts(enc, v, scellees, tickets, paiements);
          patch["fiscal"] = p.scelleur->etatPublic();
          p.etat->modifier(patch);
          throw interruption(tickets, parts.size());
        }
        // Lines are recorded only after their part has been sealed.
        scellees.insert(scellees.end(), lignes.begin(), lignes.end());
        if (pl.source) {
          // Only the first raised floor is kept for the event, but every raised part's sequence
          // number is recorded.
          if (!plancher) plancher = pl;
          sequencesRelevees.push_back(entierOuTexteEntierOpt(tickets.back(), "sequenceNumber").value_or(0));
        }
      }
      // Set before the reset, so that a failure in the effects or the reset returns the tickets
      // instead of throwing.
      toutScelle = true;
      vente = venteDesParts(tickets, tous, v.formation);
      enc.remettreAZero(v, effetsDesParts(enc, v, scellees, tickets, paiements));
    });
  } catch (const RefusCompte&) {
    journaliserApres();
    throw;
  } catch (const std::exception& e) {
    journaliserApres();
    // Once every part is sealed the sale stands: doing it again would sell twice.
    if (!toutScelle) {
      // A split refused before its first seal consumes the account authorisation, except in training.
      if (tickets.empty() && !formationEffective(p.etat->lire()))
        p.etat->modifier({{"autorisationCompte", nullptr}});
      throw;
    }
    // Past this point every part is sealed, so the error is only logged and the tickets are
    // returned. apresVerrou does not run on this path.
    consoleErreur("partage", std::string("après le scellement : ") + e.what());
    Json sortie = Json::array();
    for (Json& t : tickets) sortie.push_back(std::move(t));
    return {{"tickets", sortie}};
  }
  // Runs outside the fiscal queue and is skipped in training mode; its failures are logged and
  // never thrown.
  if (!vente.formation) {
    try {
      p.extensions->apresVerrou(vente);
    } catch (const std::exception& e) {
      consoleErreur("partage", std::string("suite de la vente : ") + e.what());
    }
  }
  journaliserApres();
  Json sortie = Json::array();
  for (Json& t : tickets) sortie.push_back(std::move(t));
  return {{"tickets", sortie}};
}

}  // namespace kivano
