/*
 * Writes the local database's multi-store commits, each inside one call to `BaseLocale::ecrire`
 * over the stores it names. The six fiscal chains are described by `Chaine` entries and all go
 * through `commitFiscal`. It reads the head inside the transaction, inserts the record, runs an
 * optional supplement that writes companion data, moves the head forward only for a newer
 * sequence, and schedules the witness update for after validation. Meta maps (deposit documents,
 * deducted deposits, indemnity cancellations) are read through `lireCarte`, which refuses a
 * malformed value. The remaining functions cover loyalty credits, touched catalogue fields, stock,
 * yearly-numbered invoices and quotes, and server batches written with overwrite.
 */
#include "core/db/commits.h"

#include <set>

#include "core/commun/horloge.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/db/temoin.h"

namespace kivano {

EffetDuTicketNonEcrit::EffetDuTicketNonEcrit()
    : ErreurMetier(
          "Le retour n'a pas pu être enregistré : le bon d'avoir ou la mise en souffrance n'a pas pu "
          "s'écrire sur "
          "ce poste. Rien n'a été enregistré — ni retour, ni bon. Recommencez le retour ; si le refus se "
          "répète, "
          "relancez l'application.",
          "EffetDuTicketNonEcrit") {}

namespace {
// Turns a JSON value into message text: a string without quotes, null as "?", and anything else as
// its JSON dump, so the number 42 gives "42".
std::string texte(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "?";
  return v.dump();
}
}  // namespace

PieceAcompteDejaIndexee::PieceAcompteDejaIndexee(const std::string& mouvementId,
                                                 const std::string& registerId, const Json& seq)
    : ErreurMetier("Le mouvement d'acompte " + mouvementId + " a déjà sa pièce (ticket " + registerId +
                       " n° " + texte(seq) + ") : rien n'a été scellé.",
                   "PieceAcompteDejaIndexee") {}

AnnulationIndemniteDejaFaite::AnnulationIndemniteDejaFaite(const std::string& indemniteId, const Json& seq)
    : ErreurMetier("L'indemnité " + indemniteId + " est déjà annulée (journal n° " + texte(seq) +
                       ") : rien n'a été écrit.",
                   "AnnulationIndemniteDejaFaite") {}

namespace {

// How one chain moves the head.
struct Chaine {
  // Store that receives the record with `add`; `commitFiscal` puts it at the front of the
  // transaction's store list.
  const char* magasin;
  const char* champSeq;   // in the record
  const char* champHash;  // in the record
  const char* teteSeq;    // in fiscalState
  const char* teteHash;   // in fiscalState
};

const Chaine kTickets{magasins::TICKETS, "sequenceNumber", "hash", "lastSequence", "headHash"};
const Chaine kClotures{magasins::CLOSURES, "closureSeq", "hash", "lastClosureSeq", "prevClosureHash"};
const Chaine kPeriodiques{magasins::PERIODIC_CLOSURES, "closureSeq", "hash", "lastPeriodicSeq",
                          "prevPeriodicHash"};
const Chaine kJet{magasins::JET, "sequenceNumber", "hash", "lastJetSeq", "prevJetHash"};
const Chaine kJetFormation{magasins::JET_TRAINING, "sequenceNumber", "hash", "lastJetTrainingSeq",
                           "prevJetTrainingHash"};
// The archive chain takes its hash from `manifestHash`, not `hash`, and numbers its records with
// `archiveSeq`.
const Chaine kArchives{magasins::FISCAL_ARCHIVES, "archiveSeq", "manifestHash", "lastArchiveSeq",
                       "prevArchiveHash"};

// Only a JSON integer is read; a float, string, null or absent value yields `defaut`, so a head
// stored as 5.0 counts as the default.
int64_t entier(const Json& v, int64_t defaut) {
  if (v.is_number_integer()) return v.get<int64_t>();
  return defaut;
}

// The stored head wins when it is an object. Otherwise the caller's in-memory head is used, or an
// empty object, so the first commit on an empty base starts with head sequence 0.
Json lireEtat(Transaction& t, const Json& etatEnMemoire) {
  auto stocke = t.get(META, CLE_ETAT_FISCAL);
  if (stocke && stocke->is_object()) return *stocke;
  return etatEnMemoire.is_object() ? etatEnMemoire : Json::object();
}

// Reads a meta map (absent → empty); any other shape is refused rather than overwritten.
Json lireCarte(Transaction& t, const std::string& cle) {
  auto v = t.get(META, cle);
  if (!v || v->is_null()) return Json::object();
  if (!v->is_object())
    throw ErreurBase("La clé « " + cle + " » de la base locale est illisible : rien n'a été écrit.",
                     "DataError");
  return *v;
}

using Supplement = std::function<void(Transaction&, Json& etat)>;

// Rules common to the fiscal commits: head read inside, insert-only, head forward only, new head returned.
Json commitFiscal(BaseLocale& base, const Chaine& c, std::vector<std::string> magasinsTx, const Json& record,
                  const Json& etatEnMemoire, const Supplement& supplement = nullptr,
                  const std::function<void(Json& etat, const Json& record, bool avance)>& tete = nullptr) {
  // The chain store and META always join the transaction, ahead of any companion stores the caller
  // names.
  magasinsTx.insert(magasinsTx.begin(), {c.magasin, META});
  return base.ecrire(magasinsTx, [&](Transaction& t) {
    Json etat = lireEtat(t, etatEnMemoire);
    t.add(c.magasin, record);
    // The sequence is checked after the `add`, but the throw aborts the whole transaction, so the
    // inserted record is not kept.
    auto seq = record.find(c.champSeq);
    if (seq == record.end() || !seq->is_number_integer())
      throw ErreurBase(
          std::string("Enregistrement fiscal sans numéro (") + c.champSeq + ") : rien n'a été écrit.",
          "DataError");
    // The supplement runs before the head moves; a refusal thrown from it, such as a duplicate
    // deposit document, leaves nothing written.
    if (supplement) supplement(t, etat);
    // Worked case: with `lastSequence` 41, record 42 advances the head. A record of 41 or 40 is
    // still inserted but leaves the head alone. An absent head reads as 0, so sequence 1 advances.
    bool avance = seq->get<int64_t>() > entier(etat.value(c.teteSeq, Json(0)), 0);
    if (avance) {
      etat[c.teteSeq] = *seq;
      // A record without its hash field makes the head hash `HASH_GENESE`.
      etat[c.teteHash] = record.value(c.champHash, Json(HASH_GENESE));
    }
    // The chain-specific hook runs whether or not the head advanced and is told which, so it can
    // update fields that follow other rules.
    if (tete) tete(etat, record, avance);
    t.put(META, etat, Json(CLE_ETAT_FISCAL));
    // The witness follows the head once it is durable, never before.
    base.apresValidation([&base, etat] { suivreEtatFiscal(base, etat); });
    return etat;
  });
}

// Index entry naming the document that carries a deposit or cancellation: its register ("" when
// absent), its `sequenceNumber` (null when absent) and the current ISO time.
Json entreeIndex(const Json& record) {
  return {{"registerId", record.value("registerId", Json(""))},
          {"seq", record.value("sequenceNumber", Json())},
          {"le", maintenantIso()}};
}

// Each deposit movement gets at most one document. A second attempt throws
// `PieceAcompteDejaIndexee` naming the first, and since it throws inside the transaction the new
// ticket or journal entry is not written either.
void indexerPiece(Transaction& t, const Json& record, const std::string& mouvementId) {
  Json pieces = lireCarte(t, CLE_PIECES_ACOMPTES);
  if (pieces.contains(mouvementId)) {
    const Json& p = pieces[mouvementId];
    // An existing entry that is not an object still counts as taken; the message then shows "?"
    // for register and sequence.
    std::string registre = p.is_object() ? texte(p.value("registerId", Json("?"))) : "?";
    throw PieceAcompteDejaIndexee(mouvementId, registre, p.is_object() ? p.value("seq", Json()) : Json());
  }
  pieces[mouvementId] = entreeIndex(record);
  t.put(META, pieces, Json(CLE_PIECES_ACOMPTES));
}

// Internal marker that lets the handler in `commitTicketAvecEffets` tell a missing gift card apart
// from any other failure.
class CarteIntrouvable : public std::runtime_error {
 public:
  explicit CarteIntrouvable(const std::string& id) : std::runtime_error(id) {}
};

}  // namespace

Json commitTicket(BaseLocale& base, const Json& ticket, const Json& etatEnMemoire) {
  return commitFiscal(base, kTickets, {}, ticket, etatEnMemoire);
}

Json commitTicketEtDeductions(BaseLocale& base, const Json& ticket, const Json& etatEnMemoire,
                              const std::vector<std::string>& acomptesDeduits) {
  return commitFiscal(base, kTickets, {}, ticket, etatEnMemoire, [&](Transaction& t, Json&) {
    // An empty list leaves the deducted-deposits map unread and unwritten.
    if (acomptesDeduits.empty()) return;
    Json deduits = lireCarte(t, CLE_ACOMPTES_DEDUITS);
    // An id already present is overwritten with this ticket's entry, unlike `indexerPiece`, which
    // refuses a duplicate.
    for (const auto& id : acomptesDeduits) deduits[id] = entreeIndex(ticket);
    t.put(META, deduits, Json(CLE_ACOMPTES_DEDUITS));
  });
}

Json commitTicketEtPieceAcompte(BaseLocale& base, const Json& ticket, const Json& etatEnMemoire,
                                const std::string& mouvementId) {
  return commitFiscal(base, kTickets, {}, ticket, etatEnMemoire,
                      [&](Transaction& t, Json&) { indexerPiece(t, ticket, mouvementId); });
}

Json commitTicketAvecEffets(BaseLocale& base, const Json& ticket, const Json& etatEnMemoire,
                            const EffetsTicket& effets) {
  // `avoirs` and `souffrance` join the transaction even when the effects are empty, so the ticket
  // and its effects are stored together or not at all.
  return commitFiscal(base, kTickets, {magasins::AVOIRS, magasins::SOUFFRANCE}, ticket, etatEnMemoire,
                      [&](Transaction& t, Json&) {
                        // Handler order matters: a missing card becomes a plain business error
                        // naming the id. Any other `std::exception` raised by these writes becomes
                        // `EffetDuTicketNonEcrit`, and either way the whole ticket is rolled back.
                        try {
                          if (effets.avoir) t.add(magasins::AVOIRS, *effets.avoir);
                          for (const auto& s : effets.souffrances) t.add(magasins::SOUFFRANCE, s);
                          for (const auto& carte : effets.cartesAnnulees) {
                            Json id = carte.value("id", Json());
                            // When `cleValide` refuses the id, no lookup is made and the card
                            // counts as missing.
                            auto existante = cleValide(id) ? t.get(magasins::AVOIRS, id) : std::nullopt;
                            if (!existante) throw CarteIntrouvable(texte(id));
                            Json maj = *existante;
                            // Shallow merge: each field given for the card replaces the stored one
                            // and the other stored fields stay, so {id, statut:"annule"} changes
                            // only `statut`.
                            for (auto it = carte.begin(); it != carte.end(); ++it) maj[it.key()] = it.value();
                            t.put(magasins::AVOIRS, maj);
                          }
                        } catch (const CarteIntrouvable& e) {
                          throw ErreurMetier(std::string("carte cadeau à annuler introuvable : ") + e.what());
                        } catch (const std::exception&) {
                          throw EffetDuTicketNonEcrit();
                        }
                      });
}

Json commitClosure(BaseLocale& base, const Json& cloture, const Json& etatEnMemoire) {
  return commitFiscal(base, kClotures, {}, cloture, etatEnMemoire, nullptr,
                      [](Json& etat, const Json& c, bool avance) {
                        // `lastClosedSequence` follows `seqTo` only upward, and does so even when
                        // the closure does not advance the closure head.
                        auto seqTo = c.find("seqTo");
                        if (seqTo != c.end() && seqTo->is_number_integer() &&
                            seqTo->get<int64_t>() > entier(etat.value("lastClosedSequence", Json(0)), 0))
                          etat["lastClosedSequence"] = *seqTo;
                        // The closed totals are copied only from a closure that advanced the head,
                        // so an older closure never overwrites newer totals.
                        if (!avance) return;
                        if (c.contains("grandTotalSalesCents"))
                          etat["closedSalesCents"] = c["grandTotalSalesCents"];
                        if (c.contains("grandTotalRefundsCents"))
                          etat["closedRefundsCents"] = c["grandTotalRefundsCents"];
                      });
}

Json commitPeriodicClosure(BaseLocale& base, const Json& cloture, const Json& etatEnMemoire) {
  return commitFiscal(base, kPeriodiques, {}, cloture, etatEnMemoire);
}

Json commitJetEntry(BaseLocale& base, const Json& entree, const Json& etatEnMemoire, bool formation) {
  // Training entries use their own store and head fields, so the two journals number
  // independently.
  return commitFiscal(base, formation ? kJetFormation : kJet, {}, entree, etatEnMemoire);
}

Json commitJetEtPieceAcompte(BaseLocale& base, const Json& entree, const Json& etatEnMemoire,
                             const std::string& mouvementId, const std::optional<Json>& mouvementCaisse) {
  std::vector<std::string> autres;
  // The cash-movements store joins the transaction only when there is a movement to add.
  if (mouvementCaisse) autres.push_back(magasins::CASH_MOVEMENTS);
  return commitFiscal(base, kJet, autres, entree, etatEnMemoire, [&](Transaction& t, Json&) {
    indexerPiece(t, entree, mouvementId);
    if (mouvementCaisse) t.add(magasins::CASH_MOVEMENTS, *mouvementCaisse);
  });
}

Json commitJetEtAnnulationIndemnite(BaseLocale& base, const Json& entree, const Json& etatEnMemoire,
                                    const std::string& indemniteId,
                                    const std::optional<Json>& mouvementCaisse) {
  std::vector<std::string> autres;
  if (mouvementCaisse) autres.push_back(magasins::CASH_MOVEMENTS);
  return commitFiscal(base, kJet, autres, entree, etatEnMemoire, [&](Transaction& t, Json&) {
    Json annulations = lireCarte(t, CLE_ANNULATIONS_INDEMNITES);
    // A second cancellation of the same indemnity throws before any write in the supplement, and
    // the journal entry is rolled back with it.
    if (annulations.contains(indemniteId)) {
      const Json& a = annulations[indemniteId];
      throw AnnulationIndemniteDejaFaite(indemniteId, a.is_object() ? a.value("seq", Json()) : Json());
    }
    annulations[indemniteId] = entreeIndex(entree);
    t.put(META, annulations, Json(CLE_ANNULATIONS_INDEMNITES));
    if (mouvementCaisse) t.add(magasins::CASH_MOVEMENTS, *mouvementCaisse);
  });
}

Json commitArchiveProduite(BaseLocale& base, const Json& archive, const Json& etatEnMemoire) {
  return commitFiscal(base, kArchives, {}, archive, etatEnMemoire);
}

// Not a chain commit: it needs no sequence and schedules no witness update. Key fields absent from
// `champs` keep their stored values.
Json commitFiscalKeyMode(BaseLocale& base, const Json& champs, const Json& etatEnMemoire) {
  return base.ecrire({META}, [&](Transaction& t) {
    Json etat = lireEtat(t, etatEnMemoire);
    for (const char* c : {"keyMode", "privateKeyHex", "publicKeyHex"})
      if (champs.contains(c)) etat[c] = champs[c];
    t.put(META, etat, Json(CLE_ETAT_FISCAL));
    return etat;
  });
}

namespace {
// Shared by the three accrual transitions below, which differ only in the `patch` and `entree`
// their callers pass.
void commitAccrual(BaseLocale& base, const std::string& idCredit, const Json& patch, const Json& entree) {
  base.ecrire({magasins::LOYALTY_OUTBOX, META}, [&](Transaction& t) {
    auto credit = t.get(magasins::LOYALTY_OUTBOX, idCredit);
    // An unknown credit id aborts before anything is written.
    if (!credit) throw ErreurMetier("Crédit de fidélité introuvable sur ce poste : " + idCredit);
    for (auto it = patch.begin(); it != patch.end(); ++it) (*credit)[it.key()] = it.value();
    t.put(magasins::LOYALTY_OUTBOX, *credit);
    // A null `entree` updates the credit alone and leaves `creditsAbandonnes` untouched.
    if (entree.is_null()) return;
    auto liste = t.get(META, CREDITS_ABANDONNES_KEY);
    // An absent or null list starts a new array; any other non-array value is refused instead of
    // being replaced.
    if (liste && !liste->is_array() && !liste->is_null())
      throw ErreurBase("La clé « creditsAbandonnes » de la base locale est illisible : rien n'a été écrit.",
                       "DataError");
    Json l = liste && liste->is_array() ? *liste : Json::array();
    bool remplace = false;
    // Every entry with a matching `posRef` is replaced, not just the first. Entries lacking
    // `posRef` match an `entree` that also lacks it, since both read as null.
    for (auto& e : l)
      if (e.is_object() && e.value("posRef", Json()) == entree.value("posRef", Json())) {
        e = entree;
        remplace = true;
      }
    if (!remplace) l.push_back(entree);
    t.put(META, l, Json(CREDITS_ABANDONNES_KEY));
  });
}
}  // namespace

void abandonnerAccrual(BaseLocale& base, const std::string& idCredit, const Json& patch, const Json& entree) {
  commitAccrual(base, idCredit, patch, entree);
}
void suspendreAccrual(BaseLocale& base, const std::string& idCredit, const Json& patch, const Json& entree) {
  commitAccrual(base, idCredit, patch, entree);
}
void confirmerAccrual(BaseLocale& base, const std::string& idCredit, const Json& patch, const Json& entree) {
  commitAccrual(base, idCredit, patch, entree);
}

void oublierChampsTouchesSiInchanges(BaseLocale& base,
                                     const std::function<bool(const std::string&, const Json&)>& inchange) {
  base.ecrire({META, magasins::CATALOGUE}, [&](Transaction& t) {
    auto champs = t.get(META, CHAMPS_TOUCHES_KEY);
    // No stored map, or a value that is not an object, makes this a no-op.
    if (!champs || !champs->is_object()) return;
    Json reste = Json::object();
    for (auto it = champs->begin(); it != champs->end(); ++it) {
      auto ligne = t.get(magasins::CATALOGUE, it.key());
      // A row missing from the catalogue is passed as null; entries for which `inchange` is false
      // are kept.
      if (!inchange(it.key(), ligne ? *ligne : Json())) reste[it.key()] = it.value();
    }
    // The map is rewritten only when at least one entry was dropped.
    if (reste.size() != champs->size()) t.put(META, reste, Json(CHAMPS_TOUCHES_KEY));
  });
}

void viderCatalogueLocal(BaseLocale& base) {
  // The catalogue sync cursor is removed in the same transaction, so rows and cursor are cleared
  // together or not at all.
  base.ecrire({magasins::CATALOGUE, magasins::CATEGORIES, META}, [&](Transaction& t) {
    t.clear(magasins::CATALOGUE);
    t.clear(magasins::CATEGORIES);
    t.remove(META, SYNC_CURSOR_CATALOGUE);
  });
}

void commitStock(BaseLocale& base, const Json& mouvement, const Json& niveau) {
  // The movement is inserted with `add` and the level overwritten with `put`, both or neither.
  base.ecrire({magasins::STOCK_MOVEMENTS, magasins::STOCK}, [&](Transaction& t) {
    t.add(magasins::STOCK_MOVEMENTS, mouvement);
    t.put(magasins::STOCK, niveau);
  });
}

namespace {
Json documentNumerote(BaseLocale& base, const char* magasin, const char* compteur,
                      const std::function<Json(int64_t, int64_t)>& construire) {
  return base.ecrire({META, magasin}, [&](Transaction& t) {
    // The year is the first four characters of the current UTC ISO time.
    int64_t annee = std::stoll(isoUtc(maintenantMs()).substr(0, 4));
    auto c = t.get(META, compteur);
    int64_t seq = 1;
    // A stored counter {year: Y, seq: 7} yields 8 in year Y. Any other year, or a missing or
    // malformed counter, restarts at 1.
    if (c && c->is_object() && entier(c->value("year", Json()), -1) == annee)
      seq = entier(c->value("seq", Json(0)), 0) + 1;
    // `construire` runs inside the transaction; if it or the `add` throws, the counter is not
    // advanced.
    Json doc = construire(annee, seq);
    t.add(magasin, doc);
    t.put(META, Json{{"year", annee}, {"seq", seq}}, Json(compteur));
    return doc;
  });
}

void lotDuServeur(BaseLocale& base, const char* magasin, const std::vector<Json>& lot) {
  std::set<std::string> registres;
  for (const auto& r : lot) {
    // Each registerId gets a key: a string is prefixed "s:" and other values use "x:" plus their
    // dump. So "1" and 1 count as different registers, and every record without the field shares
    // the key "x:".
    auto it = r.find("registerId");
    registres.insert(it != r.end() && it->is_string() ? "s:" + it->get<std::string>()
                                                      : "x:" + (it != r.end() ? it->dump() : ""));
  }
  // More than one distinct key refuses the whole batch before any transaction opens.
  if (registres.size() > 1)
    throw ErreurMetier("Caisse web : un lot du serveur mélange plusieurs registres, rien n’est rangé.");
  // An empty batch passes the check and opens no transaction.
  if (lot.empty()) return;
  base.ecrire({magasin}, [&](Transaction& t) {
    // `put` overwrites any record already stored under the same key.
    for (const auto& r : lot) t.put(magasin, r);
  });
}
}  // namespace

Json createInvoiceAtomically(BaseLocale& base, const std::function<Json(int64_t, int64_t)>& construire) {
  return documentNumerote(base, magasins::INVOICES, INVOICE_COUNTER_KEY, construire);
}
Json createDevisAtomically(BaseLocale& base, const std::function<Json(int64_t, int64_t)>& construire) {
  return documentNumerote(base, magasins::DEVIS, DEVIS_COUNTER_KEY, construire);
}

void putTicketsDuServeur(BaseLocale& base, const std::vector<Json>& lot) {
  lotDuServeur(base, magasins::TICKETS, lot);
}
void putCloturesDuServeur(BaseLocale& base, const std::vector<Json>& lot) {
  lotDuServeur(base, magasins::CLOSURES, lot);
}
void putJetDuServeur(BaseLocale& base, const std::vector<Json>& lot, bool formation) {
  lotDuServeur(base, formation ? magasins::JET_TRAINING : magasins::JET, lot);
}
void putPeriodiquesDuServeur(BaseLocale& base, const std::vector<Json>& lot) {
  lotDuServeur(base, magasins::PERIODIC_CLOSURES, lot);
}

}  // namespace kivano
