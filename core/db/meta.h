/*
 * Names the keys of the meta store as constants and declares access to it: single-key reads and
 * writes, a read-modify-write over several keys, and readers that check the stored shape. The
 * string of each constant is what is stored in every database. Changing that text leaves the
 * values already written under the old text unread, while the constant's C++ name can change
 * freely.
 */
#pragma once
// The `meta` store: one structured value per string key, and the key constants.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/db/base_locale.h"

namespace kivano {

// Same text as magasins::META; metaGet and the other functions address the store through this one.
inline constexpr const char* META = "meta";

// Keys that carry a module constant.
inline constexpr const char* CLE_ETAT_FISCAL = "fiscalState";
// Constant names and stored names differ here and below: SYNC_CURSOR_FISCAL_SEQ, for example,
// reads and writes "lastFiscalArchivedSeq", so search stored data by the string.
inline constexpr const char* SYNC_CURSOR_FISCAL_SEQ = "lastFiscalArchivedSeq";
inline constexpr const char* FISCAL_SYNC_STATUS_KEY = "fiscalSyncStatus";
inline constexpr const char* JET_WRITE_ERROR_KEY = "jetWriteError";
inline constexpr const char* CLE_MESURE_HORLOGE = "horlogeMesure";
inline constexpr const char* CLE_ECART_HORLOGE = "horlogeEcart";
inline constexpr const char* SYNC_CURSOR_CATALOGUE = "lastCatalogueSyncAt";
inline constexpr const char* SYNC_CURSOR_CATALOGUE_PUSH = "lastCataloguePushAt";
inline constexpr const char* CATALOGUE_PULL_STATUS_KEY = "cataloguePullStatus";
inline constexpr const char* CATALOGUE_PUSH_STATUS_KEY = "cataloguePushStatus";
inline constexpr const char* CATALOGUE_REFUS_KEY = "catalogueRefus";
inline constexpr const char* CHAMPS_TOUCHES_KEY = "champsTouchesCatalogue";
inline constexpr const char* ECRITS_LOCALEMENT_KEY = "ecritsLocalementCatalogue";
inline constexpr const char* AUTEURS_CATALOGUE_KEY = "auteursCatalogue";
inline constexpr const char* CLE_RAYONS = "pos_categories";
inline constexpr const char* SYNC_CURSOR_STOCK = "lastStockSyncAt";
inline constexpr const char* SYNC_CURSOR_CLIENTS = "lastClientsSyncAt";
inline constexpr const char* SYNC_CURSOR_PASSAGES = "lastPassagesSyncSeq";
inline constexpr const char* SYNC_CURSOR_TICKETS_BOUTIQUE = "ticketsBoutiqueCursor";
inline constexpr const char* MIROIR_TICKETS_STATUS_KEY = "miroirTicketsStatus";
inline constexpr const char* SYNC_CURSOR_ANCIENNE_CAISSE = "ancienneCaisseCursor";
inline constexpr const char* SYNC_CURSOR_ANCIENNE_MODIFS = "ancienneModifsCursor";
inline constexpr const char* SYNC_MIROIR_PHASE_LE = "miroirAncienneVerifieeLe";
inline constexpr const char* SYNC_MIROIR_MODIFIES_LE = "miroirModifiesTiresLe";
inline constexpr const char* CREDITS_ABANDONNES_KEY = "creditsAbandonnes";
inline constexpr const char* CASHIERS_KEY = "cashiers";
inline constexpr const char* CASHIERS_SUPPRIMES_KEY = "cashiers_supprimes";
inline constexpr const char* PROMOTIONS_KEY = "promotions";
inline constexpr const char* REMISES_KEY = "remises_predefinies";
inline constexpr const char* CLE_ACOMPTES_DEDUITS = "acomptesRdvDeduits";
inline constexpr const char* CLE_PIECES_ACOMPTES = "acomptes-rdv-pieces";
inline constexpr const char* CLE_ANNULATIONS_INDEMNITES = "acomptes-rdv-annulations";
inline constexpr const char* CLE_ANOMALIES_ACOMPTES = "acomptes-rdv-anomalies";
inline constexpr const char* AVOIR_ECARTS_KEY = "avoirEcarts";
inline constexpr int AVOIR_ECARTS_MAX_ENTRIES = 200;
inline constexpr const char* PLAFOND_AVOIR_GRACIEUX_KEY = "plafond_avoir_gracieux";
inline constexpr const char* MOTIFS_KEY = "motifsMouvement";
inline constexpr const char* CLE_ORIGINE_MISE_EN_SERVICE = "miseEnServiceOrigine";
inline constexpr const char* CLE_CURSEURS_BROUILLON_RECEPTION = "receptionBrouillonCurseurs";
inline constexpr const char* SYNC_CURSOR_PIECES_CENTRALE = "piecesCentraleCurseur";
inline constexpr const char* INVOICE_COUNTER_KEY = "invoiceLastSeq";
inline constexpr const char* DEVIS_COUNTER_KEY = "devisLastSeq";
inline constexpr const char* POSTE_MAPPING_KEY = "posteMapping";
// Legacy migration markers.
inline constexpr const char* CLE_MIGRE_DEPUIS_HERITAGE = "migratedFromLegacy";
inline constexpr const char* CLE_REVENDICATION_MIGRATION = "legacyMigrationClaim";

// Single reads and writes (one transaction each, or joining the current one).
std::optional<Json> metaGet(BaseLocale& base, const std::string& cle);
void metaSet(BaseLocale& base, const std::string& cle, const Json& valeur);
void metaDelete(BaseLocale& base, const std::string& cle);

// Read-modify-write of several keys in one read-write transaction.
struct EcritureMeta {
  std::map<std::string, Json> ecrire;  // keys to set
  std::vector<std::string> supprimer;  // keys to delete
  Json resultat;                       // returned once the transaction commits
};
using ValeursMeta = std::map<std::string, std::optional<Json>>;
// calcul sees the listed keys as they stand inside the write transaction and returns what to set
// and what to delete; only EcritureMeta::resultat comes back to the caller.
Json metaEnTransaction(BaseLocale& base, const std::vector<std::string>& cles,
                       const std::function<EcritureMeta(const ValeursMeta&)>& calcul);

// Validating readers: anything of another shape reads as the default.
int64_t metaEntierPositif(BaseLocale& base, const std::string& cle);  // 0 unless integer >= 0
// nullopt unless both fields are strings; any other field of the stored object is dropped from the
// result.
std::optional<Json> lireCurseurTicketsBoutique(BaseLocale& base);     // {created_at, id} strings

}  // namespace kivano
