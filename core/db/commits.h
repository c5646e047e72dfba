#pragma once
// Multi-store commits: each runs as one read-write transaction over the
// stores it names; either every write is stored or none.
//
// Fiscal commits (ticket, closure, periodic closure, journal entry, archive,
// key mode): the head `fiscalState` is read inside the transaction (the
// caller's in-memory head when absent); the record is inserted with `add`
// (a taken sequence fails the whole transaction with ErreurCleExistante);
// the head only moves forward; the new head is returned for the caller to
// adopt. On failure nothing is written and the record's own error is raised.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/erreurs.h"
#include "core/db/base_locale.h"

namespace kivano {

inline constexpr const char* HASH_GENESE = "0000000000000000000000000000000000000000000000000000000000000000";

// Named refusals (kind() = the name).
class EffetDuTicketNonEcrit : public ErreurMetier {
 public:
  EffetDuTicketNonEcrit();
};
class PieceAcompteDejaIndexee : public ErreurMetier {
 public:
  PieceAcompteDejaIndexee(const std::string& mouvementId, const std::string& registerId, const Json& seq);
};
class AnnulationIndemniteDejaFaite : public ErreurMetier {
 public:
  AnnulationIndemniteDejaFaite(const std::string& indemniteId, const Json& seq);
};

Json commitTicket(BaseLocale& base, const Json& ticket, const Json& etatEnMemoire);
// Also records each deducted deposit under `acomptesRdvDeduits`: {acompteId: {registerId, seq, le}}.
Json commitTicketEtDeductions(BaseLocale& base, const Json& ticket, const Json& etatEnMemoire,
                              const std::vector<std::string>& acomptesDeduits);
// Also records the deposit movement's document under `acomptes-rdv-pieces`:
// {mouvementId: {registerId, seq, le}}; PieceAcompteDejaIndexee when it has one.
Json commitTicketEtPieceAcompte(BaseLocale& base, const Json& ticket, const Json& etatEnMemoire,
                                const std::string& mouvementId);

struct EffetsTicket {
  std::optional<Json> avoir;         // credit voucher issued (store `avoirs`)
  std::vector<Json> souffrances;     // damaged-goods entries (store `souffrance`)
  std::vector<Json> cartesAnnulees;  // {id, …fields to set, e.g. statut "annule"} of gift cards in `avoirs`
};
Json commitTicketAvecEffets(BaseLocale& base, const Json& ticket, const Json& etatEnMemoire,
                            const EffetsTicket& effets);

Json commitClosure(BaseLocale& base, const Json& cloture, const Json& etatEnMemoire);
Json commitPeriodicClosure(BaseLocale& base, const Json& cloture, const Json& etatEnMemoire);
Json commitJetEntry(BaseLocale& base, const Json& entree, const Json& etatEnMemoire, bool formation = false);
// Journal entry + deposit document of the movement (+ the cash movement that goes with it).
Json commitJetEtPieceAcompte(BaseLocale& base, const Json& entree, const Json& etatEnMemoire,
                             const std::string& mouvementId,
                             const std::optional<Json>& mouvementCaisse = std::nullopt);
// Journal entry + the cancellation of indemnity `indemniteId` under
// `acomptes-rdv-annulations` {id: {registerId, seq, le}}; AnnulationIndemniteDejaFaite when done already.
Json commitJetEtAnnulationIndemnite(BaseLocale& base, const Json& entree, const Json& etatEnMemoire,
                                    const std::string& indemniteId,
                                    const std::optional<Json>& mouvementCaisse = std::nullopt);
Json commitArchiveProduite(BaseLocale& base, const Json& archive, const Json& etatEnMemoire);
// Sets the key-mode fields (`keyMode`, `privateKeyHex`, `publicKeyHex`) given in `champs`.
Json commitFiscalKeyMode(BaseLocale& base, const Json& champs, const Json& etatEnMemoire);

// Loyalty credit: merges `patch` into the `loyalty_outbox` record `idCredit`
// and replaces (or appends) `entree` in `creditsAbandonnes` (matched on `posRef`).
void abandonnerAccrual(BaseLocale& base, const std::string& idCredit, const Json& patch, const Json& entree);
void suspendreAccrual(BaseLocale& base, const std::string& idCredit, const Json& patch, const Json& entree);
void confirmerAccrual(BaseLocale& base, const std::string& idCredit, const Json& patch, const Json& entree);

// Forgets the touched columns of the rows for which `inchange(id, ligne du catalogue ou null)` is true.
void oublierChampsTouchesSiInchanges(
    BaseLocale& base, const std::function<bool(const std::string& id, const Json& ligne)>& inchange);
// Empties `catalogue` and `categories`, then resets `lastCatalogueSyncAt`.
void viderCatalogueLocal(BaseLocale& base);
// A stock movement and the level it changes.
void commitStock(BaseLocale& base, const Json& mouvement, const Json& niveau);

// Next number from the yearly counter ({year, seq}, current UTC year), then the
// document built by `construire(annee, seq)`; both or neither are written.
Json createInvoiceAtomically(BaseLocale& base,
                             const std::function<Json(int64_t annee, int64_t seq)>& construire);
Json createDevisAtomically(BaseLocale& base,
                           const std::function<Json(int64_t annee, int64_t seq)>& construire);

// Server batches, written with overwrite in one transaction; refused whole
// when they mix registers.
void putTicketsDuServeur(BaseLocale& base, const std::vector<Json>& lot);
void putCloturesDuServeur(BaseLocale& base, const std::vector<Json>& lot);
void putJetDuServeur(BaseLocale& base, const std::vector<Json>& lot, bool formation = false);
void putPeriodiquesDuServeur(BaseLocale& base, const std::vector<Json>& lot);

}  // namespace kivano
