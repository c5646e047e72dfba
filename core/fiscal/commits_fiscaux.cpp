/*
 * Commits each fiscal record kind through one shared routine. A Chaine names the store, the
 * record's sequence and hash fields, and the two fiscalState head fields that chain moves.
 * commitFiscal opens one write transaction on that store and META, reads the stored head (falling
 * back to the caller's in-memory head), and inserts the record. It advances the head only when the
 * record's sequence exceeds it, lets an optional callback adjust further fields, stores the head
 * and schedules the witness update for after validation. commitFiscalKeyMode writes key fields
 * into the same head without inserting any record.
 */
#include "core/fiscal/commits_fiscaux.h"

#include <functional>

#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/db/temoin.h"

namespace kivano {

namespace {

// How one chain moves the head.
struct Chaine {
  const char* magasin;
  const char* champSeq;   // in the record
  const char* champHash;  // in the record
  const char* teteSeq;    // in fiscalState
  const char* teteHash;   // in fiscalState
};

// Tickets and daily closures both name their record hash field hash but move distinct head fields,
// so one state object holds every chain's head side by side.
const Chaine kTickets{magasins::TICKETS, "sequenceNumber", "hash", "lastSequence", "headHash"};
const Chaine kClotures{magasins::CLOSURES, "closureSeq", "hash", "lastClosureSeq", "prevClosureHash"};
const Chaine kPeriodiques{magasins::PERIODIC_CLOSURES, "closureSeq", "hash", "lastPeriodicSeq",
                          "prevPeriodicHash"};
const Chaine kJet{magasins::JET, "sequenceNumber", "hash", "lastJetSeq", "prevJetHash"};
const Chaine kJetFormation{magasins::JET_TRAINING, "sequenceNumber", "hash", "lastJetTrainingSeq",
                           "prevJetTrainingHash"};
// The archive chain alone reads its record hash from manifestHash.
const Chaine kArchives{magasins::FISCAL_ARCHIVES, "archiveSeq", "manifestHash", "lastArchiveSeq",
                       "prevArchiveHash"};

// Absent, text or fractional values fall back to defaut, so a malformed head field compares as 0
// in commitFiscal.
int64_t entier(const Json& v, int64_t defaut) {
  if (v.is_number_integer()) return v.get<int64_t>();
  return defaut;
}

// The stored head wins over the in-memory one. The in-memory head is used only when META holds no
// object under CLE_ETAT_FISCAL, and an empty object is used when neither is an object, so every
// head field then reads as 0.
Json lireEtat(Transaction& t, const Json& etatEnMemoire) {
  auto stocke = t.get(META, CLE_ETAT_FISCAL);
  if (stocke && stocke->is_object()) return *stocke;
  return etatEnMemoire.is_object() ? etatEnMemoire : Json::object();
}

// Rules common to the fiscal commits: head read inside, insert-only, head forward only, new head returned.
Json commitFiscal(BaseLocale& base, const Chaine& c, const Json& record, const Json& etatEnMemoire,
                  const std::function<void(Json& etat, const Json& record, bool avance)>& tete = nullptr) {
  // Both stores sit in one transaction, so a throw (missing sequence, or add rejecting a taken
  // key) leaves neither the record nor the head written.
  return base.ecrire({c.magasin, META}, [&](Transaction& t) {
    Json etat = lireEtat(t, etatEnMemoire);
    // The insertion comes before the sequence check; the throw below still undoes it because both
    // run in the same transaction.
    t.add(c.magasin, record);
    auto seq = record.find(c.champSeq);
    if (seq == record.end() || !seq->is_number_integer())
      throw ErreurBase(
          std::string("Enregistrement fiscal sans numéro (") + c.champSeq + ") : rien n'a été écrit.",
          "DataError");
    // Example: with lastSequence 41, a record numbered 42 advances the head. A record numbered 40
    // is still inserted but leaves sequence and hash untouched, so the head never moves back.
    bool avance = seq->get<int64_t>() > entier(etat.value(c.teteSeq, Json(0)), 0);
    if (avance) {
      etat[c.teteSeq] = *seq;
      // A record lacking its hash field sets the head hash to HASH_GENESE.
      etat[c.teteHash] = record.value(c.champHash, Json(HASH_GENESE));
    }
    // The callback runs whether or not the head advanced and receives avance, so it decides for
    // itself which fields follow.
    if (tete) tete(etat, record, avance);
    t.put(META, etat, Json(CLE_ETAT_FISCAL));
    // The witness follows the head once it is durable, never before.
    base.apresValidation([&base, etat] { suivreEtatFiscal(base, etat); });
    return etat;
  });
}

}  // namespace

Json commitTicket(BaseLocale& base, const Json& ticket, const Json& etatEnMemoire) {
  return commitFiscal(base, kTickets, ticket, etatEnMemoire);
}

Json commitClosure(BaseLocale& base, const Json& cloture, const Json& etatEnMemoire) {
  // lastClosedSequence is raised on its own rule: any closure whose seqTo exceeds it moves it,
  // even one that does not advance the head. The closed totals are copied only from an advancing
  // closure.
  return commitFiscal(base, kClotures, cloture, etatEnMemoire, [](Json& etat, const Json& c, bool avance) {
    auto seqTo = c.find("seqTo");
    if (seqTo != c.end() && seqTo->is_number_integer() &&
        seqTo->get<int64_t>() > entier(etat.value("lastClosedSequence", Json(0)), 0))
      etat["lastClosedSequence"] = *seqTo;
    if (!avance) return;
    if (c.contains("grandTotalSalesCents")) etat["closedSalesCents"] = c["grandTotalSalesCents"];
    if (c.contains("grandTotalRefundsCents")) etat["closedRefundsCents"] = c["grandTotalRefundsCents"];
  });
}

Json commitPeriodicClosure(BaseLocale& base, const Json& cloture, const Json& etatEnMemoire) {
  return commitFiscal(base, kPeriodiques, cloture, etatEnMemoire);
}

Json commitJetEntry(BaseLocale& base, const Json& entree, const Json& etatEnMemoire, bool formation) {
  return commitFiscal(base, formation ? kJetFormation : kJet, entree, etatEnMemoire);
}

Json commitArchiveProduite(BaseLocale& base, const Json& archive, const Json& etatEnMemoire) {
  return commitFiscal(base, kArchives, archive, etatEnMemoire);
}

Json commitFiscalKeyMode(BaseLocale& base, const Json& champs, const Json& etatEnMemoire) {
  // Only META is opened and no record is inserted. Listed fields absent from champs keep their
  // stored values, and no witness update is scheduled.
  return base.ecrire({META}, [&](Transaction& t) {
    Json etat = lireEtat(t, etatEnMemoire);
    for (const char* c : {"keyMode", "privateKeyHex", "publicKeyHex"})
      if (champs.contains(c)) etat[c] = champs[c];
    t.put(META, etat, Json(CLE_ETAT_FISCAL));
    return etat;
  });
}

}  // namespace kivano
