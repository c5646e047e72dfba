/*
 * Declares the names of the stores of a profile database and the thin accessors over them. Magasin
 * binds a BaseLocale to one store name and forwards each call with that name, and the free
 * functions do the same for the fiscal stores and archives, so callers never spell a store name.
 * Every accessor works on whichever BaseLocale it is given, such as the active connection or one
 * opened for another shop through withCommerceDb.
 */
#pragma once
// Plain single-store reads and writes: one accessor family per store, plus
// the range reads after a sequence number and the sorted whole reads of the
// fiscal stores.
#include <optional>
#include <string>
#include <vector>

#include "core/db/base_locale.h"

namespace kivano {

// Store names.
namespace magasins {
// Same text as kivano::META in meta.h; both constants name the one store, so they must change
// together.
inline constexpr const char* META = "meta";
inline constexpr const char* TICKETS = "tickets";
inline constexpr const char* CLOSURES = "closures";
inline constexpr const char* PERIODIC_CLOSURES = "periodic_closures";
inline constexpr const char* JET = "jet";
// Normal and training journals; the formation flag of the JET functions chooses between them.
inline constexpr const char* JET_TRAINING = "jet_training";
inline constexpr const char* FISCAL_ARCHIVES = "fiscal_archives";
// Holds the raw archive bytes keyed by the zip's SHA-256, apart from the records of
// FISCAL_ARCHIVES.
inline constexpr const char* ARCHIVE_OCTETS = "archive_octets";
inline constexpr const char* SESSIONS = "sessions";
inline constexpr const char* CASH_MOVEMENTS = "cash_movements";
inline constexpr const char* CATALOGUE = "catalogue";
inline constexpr const char* CATEGORIES = "categories";
inline constexpr const char* CATALOGUE_IMAGES = "catalogue_images";
inline constexpr const char* VARIANT_PRICES = "variant_prices";
inline constexpr const char* VARIANT_PRICES_RESEAU = "variant_prices_reseau";
inline constexpr const char* VARIANT_COSTS = "variant_costs";
inline constexpr const char* CUSTOMERS = "customers";
inline constexpr const char* PASSAGES = "passages";
inline constexpr const char* RENVOIS_CLIENTS = "renvois_clients";
inline constexpr const char* COMPTE_CLIENT_PLAFONDS = "compte_client_plafonds";
inline constexpr const char* ARDOISE_LEDGER = "ardoise_ledger";
inline constexpr const char* LOYALTY_OUTBOX = "loyalty_outbox";
inline constexpr const char* REDEMPTION_OUTBOX = "redemption_outbox";
inline constexpr const char* RECEIPT_OUTBOX = "receipt_outbox";
inline constexpr const char* SYNC_OUTBOX = "sync_outbox";
inline constexpr const char* REMISES_OFFERTES_CLES = "remises_offertes_cles";
inline constexpr const char* TICKETS_BOUTIQUE = "tickets_boutique";
inline constexpr const char* AVOIRS = "avoirs";
inline constexpr const char* STOCK = "stock";
inline constexpr const char* STOCK_MOVEMENTS = "stock_movements";
inline constexpr const char* SOUFFRANCE = "souffrance";
inline constexpr const char* SUPPLIERS = "suppliers";
inline constexpr const char* PURCHASE_ORDERS = "purchase_orders";
inline constexpr const char* INVENTORY_SESSIONS = "inventory_sessions";
inline constexpr const char* RECEPTION_BL = "reception_bl";
inline constexpr const char* INVOICES = "invoices";
inline constexpr const char* DEVIS = "devis";
inline constexpr const char* COMMANDES = "commandes";
inline constexpr const char* TABLES = "tables";
inline constexpr const char* KDS_ORDERS = "kds_orders";
inline constexpr const char* MODIFIER_GROUPS = "modifier_groups";
inline constexpr const char* MENUS = "menus";
inline constexpr const char* GRID_PAGES = "grid_pages";
}  // namespace magasins

// The accessor family of one store: Magasin(base, "customers").get(id)…
class Magasin {
 public:
  // Keeps a reference to base, which must outlive this Magasin; the name is taken by value.
  Magasin(BaseLocale& base, std::string nom) : base_(base), nom_(std::move(nom)) {}
  std::optional<Json> get(const Json& cle) { return base_.get(nom_, cle); }
  std::vector<Json> all(const Plage& plage = {}) { return base_.all(nom_, plage); }
  void put(const Json& valeur, const std::optional<Json>& cle = std::nullopt) {
    base_.put(nom_, valeur, cle);
  }
  void add(const Json& valeur, const std::optional<Json>& cle = std::nullopt) {
    base_.add(nom_, valeur, cle);
  }
  void remove(const Json& cle) { base_.remove(nom_, cle); }
  int64_t count(const Plage& plage = {}) { return base_.count(nom_, plage); }
  // Read-only transaction on this store through the named index; ticketsDuClient, for example,
  // reads by-customer with a single-value range.
  std::vector<Json> parIndex(const std::string& index, const Plage& plage = {});
  // Empties the store inside a write transaction limited to it.
  void clear();
  const std::string& nom() const { return nom_; }

 private:
  // Not owned: the connection is neither copied nor closed here.
  BaseLocale& base_;
  std::string nom_;
};

// Fiscal stores, sorted by their sequence key ascending.
std::optional<Json> getTicket(BaseLocale& base, int64_t sequenceNumber);
std::vector<Json> allTickets(BaseLocale& base);
std::vector<Json> ticketsAfterSeq(BaseLocale& base, int64_t seq);  // sequenceNumber > seq
// nullopt on an empty store; otherwise the record with the highest sequence key.
std::optional<Json> dernierTicket(BaseLocale& base);
std::vector<Json> ticketsDuClient(BaseLocale& base, const std::string& customerId);
std::vector<Json> allClosures(BaseLocale& base);
std::vector<Json> closuresAfterSeq(BaseLocale& base, int64_t seq);
std::vector<Json> allPeriodicClosures(BaseLocale& base);
std::vector<Json> periodicClosuresAfterSeq(BaseLocale& base, int64_t seq);
// formation=true reads jet_training instead of jet.
std::vector<Json> allJetEntries(BaseLocale& base, bool formation = false);
std::vector<Json> jetEntriesAfterSeq(BaseLocale& base, int64_t seq, bool formation = false);

// Fiscal archives: records newest first (archiveSeq, then createdAtUtc, descending).
std::vector<Json> toutesArchivesLocales(BaseLocale& base);
std::optional<Json> getArchiveLocale(BaseLocale& base, const std::string& zipSha256);
// Writes in its own transaction; the key is the zip hash that also keys the archive record.
void putArchiveOctets(BaseLocale& base, const std::string& zipSha256, const std::vector<uint8_t>& octets);
std::optional<std::vector<uint8_t>> getArchiveOctets(BaseLocale& base, const std::string& zipSha256);

}  // namespace kivano
