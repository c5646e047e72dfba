/*
 * Declares every store of the profile databases with its key path and indexes, and brings an older
 * database up to date. upgradeSchema replays, in order, each historical step newer than the
 * previous version, and each step only creates what is missing. Below version 33 it rebuilds the
 * two price-override stores under keys computed by clePrix. It then walks the whole declared list,
 * so any store or index still absent is created whatever the starting version.
 */
#include "core/db/schema.h"

namespace kivano {

namespace {

// Builds one declaration; a null key path (Json nullptr, as for "meta") and an empty index list
// are both accepted.
MagasinDecl m(std::string nom, Json chemin, std::vector<IndexDecl> index = {}) {
  return {std::move(nom), std::move(chemin), std::move(index)};
}

}  // namespace

const std::vector<MagasinDecl>& SCHEMA_STORES() {
  // Built once, on first call, and kept for the whole process, so the pointers handed out by
  // declarationMagasin stay valid; the final loop of upgradeSchema creates missing stores in this
  // order.
  static const std::vector<MagasinDecl> liste = {
      m("meta", nullptr),
      m("tickets", "sequenceNumber", {{"by-customer", "customerId"}}),
      m("closures", "closureSeq"),
      m("periodic_closures", "closureSeq"),
      m("jet", "sequenceNumber", {{"by-type", "eventType"}}),
      m("jet_training", "sequenceNumber"),
      m("fiscal_archives", "zipSha256"),
      m("archive_octets", nullptr),
      m("sessions", "id"),
      m("cash_movements", "id", {{"by-session", "sessionId"}}),
      m("catalogue", "id"),
      m("categories", "id"),
      m("catalogue_images", nullptr),
      m("variant_prices", "cle"),
      m("variant_prices_reseau", Json::array({"commerceId", "cle"})),
      m("variant_costs", "id", {{"by-variant", "variantId"}}),
      m("customers", "id"),
      m("passages", "s", {{"by-customer", "c"}}),
      m("renvois_clients", "absorbee", {{"by-barcode", "barcode"}}),
      m("compte_client_plafonds", "clientId"),
      m("ardoise_ledger", "id", {{"by-client", "clientId"}}),
      m("loyalty_outbox", "id"),
      m("redemption_outbox", "id", {{"by-status", "status"}}),
      m("receipt_outbox", "id"),
      m("sync_outbox", "id"),
      m("remises_offertes_cles", "posRef"),
      m("tickets_boutique", "cle", {{"by-jour", "businessDate"}, {"by-horloge", "timestampUtc"}}),
      m("avoirs", "id", {{"by-numero", "numero"}}),
      m("stock", Json::array({"variantId", "commerceId"})),
      m("stock_movements", "id", {{"by-variant", "variantId"}}),
      m("souffrance", "id", {{"by-variant", "variantId"}}),
      m("suppliers", "id"),
      m("purchase_orders", "id", {{"by-supplier", "supplierId"}}),
      m("inventory_sessions", "id"),
      m("reception_bl", Json::array({"commande_id", "variant_id"})),
      m("invoices", "id", {{"by-numero", "numero", true}}),
      m("devis", "id", {{"by-numero", "numero"}}),
      m("commandes", "id", {{"by-etat", "etat"}}),
      m("tables", "id", {{"by-number", "number"}}),
      m("kds_orders", "id"),
      m("modifier_groups", "id"),
      m("menus", "id"),
      m("grid_pages", "id"),
      m("pieces_centrale", "cle", {{"by-genre", "g"}, {"by-dest", "dest"}, {"by-numero", "numero"}}),
      m("pieces_centrale_fiches", "cle"),
      m("commande_centrale", "variantId"),
      m("entrepot_commandes", "id"),
      m("entrepot_lignes", Json::array({"commande_id", "variant_id"})),
      m("entrepot_parcours", "variantId"),
      m("entrepot_file", "id", {{"by-seq", "seq"}}),
  };
  return liste;
}

const MagasinDecl* declarationMagasin(const std::string& nom) {
  for (const auto& d : SCHEMA_STORES())
    if (d.nom == nom) return &d;
  return nullptr;
}

std::string clePrix(const Json& e) {
  // Strings are used as they are and any other JSON value as its dump: variantId 42 gives "42",
  // and a missing variantId gives the empty string.
  auto texte = [](const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
  std::string cle = texte(e.value("variantId", Json("")));
  // A formatId that is absent, null or "" leaves the variant id alone: {variantId:"v1",
  // formatId:""} gives "v1", and {variantId:"v1", formatId:7} gives "v1|7".
  if (e.contains("formatId") && !e["formatId"].is_null() &&
      !(e["formatId"].is_string() && e["formatId"].get<std::string>().empty())) {
    cle.push_back('|');
    cle.append(texte(e["formatId"]));
  }
  return cle;
}

namespace {

void creerDepuisSchema(MiseANiveau& maj, const std::string& nom) {
  const MagasinDecl* d = declarationMagasin(nom);
  // Creates only the store, with its declared key path; its indexes are added by creerAvecIndex or
  // the final loop.
  if (!maj.aMagasin(nom)) maj.creerMagasin(nom, d->chemin);
}

void creerAvecIndex(MiseANiveau& maj, const std::string& nom, const std::string& index) {
  creerDepuisSchema(maj, nom);
  const MagasinDecl* d = declarationMagasin(nom);
  // Only the named index is created, and only when it is declared for that store and not yet
  // present.
  for (const auto& i : d->index)
    if (i.nom == index && !maj.aIndex(nom, index)) maj.creerIndex(nom, i);
}

void recleterPrix(MiseANiveau& maj, const std::string& nom, const Json& chemin) {
  if (!maj.aMagasin(nom)) return;
  // A read failure propagates: the upgrade transaction is rolled back.
  std::vector<Json> enregistrements = maj.transaction().all(nom);
  // Records are read before the store is dropped, since dropping discards them; each one is then
  // written back with `cle` recomputed under the new key path.
  maj.supprimerMagasin(nom);
  maj.creerMagasin(nom, chemin);
  for (Json e : enregistrements) {
    e["cle"] = clePrix(e);
    maj.transaction().put(nom, e);
  }
}

}  // namespace

void upgradeSchema(MiseANiveau& maj, int v) {
  // v is the version before this open; 0 runs every step. A step that finds its store or index
  // already present does nothing.
  if (v < 1) {
    for (const char* n : {"meta", "tickets", "closures", "sessions"}) creerDepuisSchema(maj, n);
  }
  if (v < 2) creerDepuisSchema(maj, "loyalty_outbox");
  if (v < 3) creerDepuisSchema(maj, "catalogue");
  if (v < 4) creerDepuisSchema(maj, "customers");
  if (v < 5) creerDepuisSchema(maj, "receipt_outbox");
  if (v < 7) {
    for (const char* n : {"categories", "stock", "stock_movements", "sync_outbox"}) creerDepuisSchema(maj, n);
    creerAvecIndex(maj, "tickets", "by-customer");
    creerAvecIndex(maj, "tables", "by-number");
  }
  if (v < 8) creerAvecIndex(maj, "avoirs", "by-numero");
  if (v < 9) creerAvecIndex(maj, "cash_movements", "by-session");
  if (v < 10) {
    creerDepuisSchema(maj, "suppliers");
    creerAvecIndex(maj, "purchase_orders", "by-supplier");
    creerDepuisSchema(maj, "inventory_sessions");
  }
  if (v < 11) creerAvecIndex(maj, "invoices", "by-numero");
  if (v < 12) creerAvecIndex(maj, "ardoise_ledger", "by-client");
  if (v < 13)
    for (const char* n : {"modifier_groups", "menus", "grid_pages"}) creerDepuisSchema(maj, n);
  if (v < 14) creerDepuisSchema(maj, "kds_orders");
  if (v < 15) creerDepuisSchema(maj, "jet");
  if (v < 16) creerDepuisSchema(maj, "jet_training");
  if (v < 18 && maj.aMagasin("stock_movements")) creerAvecIndex(maj, "stock_movements", "by-variant");
  if (v < 20 && maj.aMagasin("invoices")) maj.supprimerIndex("invoices", "by-ticketSeq");
  if (v < 33) {
    recleterPrix(maj, "variant_prices", "cle");
    recleterPrix(maj, "variant_prices_reseau", Json::array({"commerceId", "cle"}));
  }
  // Whatever the starting version, every declared store and index ends up present: from version 12
  // only the steps from v < 13 on run, and entrepot_file, which no step names, is created here.
  for (const auto& d : SCHEMA_STORES()) {
    if (!maj.aMagasin(d.nom)) maj.creerMagasin(d.nom, d.chemin);
    for (const auto& i : d.index)
      if (!maj.aIndex(d.nom, i.nom)) maj.creerIndex(d.nom, i);
  }
}

}  // namespace kivano
