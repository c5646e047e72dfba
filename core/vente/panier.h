#pragma once
// Cart actions of the till: adding by tile, scan, search, weighing, free
// amount and gift card; quantities and merging; price raise; line and
// ticket discounts; tier discount; parked carts; consumption mode; shop
// prices and promotions. Each action reads the till state and changes it
// with one patch of top-level fields (cart fields only: the patch never
// carries the catalogue).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/erreurs.h"
#include "core/commun/json.h"
#include "core/etat/droit_requis.h"
#include "core/vente/catalogue.h"
#include "core/vente/index_catalogue.h"
#include "core/vente/tarification.h"

namespace kivano {

// Hooks other subsystems plug in. Left empty, the step does not happen (no
// event is written, no stock cost is known), except the rights checks: a
// gated action without them is refused.
struct CrochetsVente {
  // Throws the refusal (kind "DroitRequisError") when the operator lacks `droit`.
  std::function<void(const std::string& droit)> exigerDroit;
  // Settings permissions ("remises_ecrire", "catalogue_ecrire", "stock"):
  // `permission` tells, `exigerPermission` throws the refusal.
  std::function<bool(const std::string& nom)> permission;
  std::function<void(const std::string& nom)> exigerPermission;
  // Technical event journal: type ("PARAM_CHANGE", "SCAN_AMBIGU") and data.
  std::function<void(const std::string& type, const Json& donnees)> journaliser;
};

// Where the actions read and write outside the till state (the local
// database in the till, memory in tests).
struct StockageVente {
  std::function<void(const std::string& cle, const Json& valeur)> ecrireMeta;
  std::function<std::optional<Json>(const std::string& cle)> lirePrixBoutique;  // variant_prices by cle
  std::function<void(const Json& enregistrement)> ecrirePrixBoutique;
  std::function<Json()> lireSurchargesPrix;  // usable records, map cle → record
};

class ContexteVente {
 public:
  std::function<const Json&()> etat;
  std::function<void(const Json& patch)> modifier;
  CrochetsVente crochets;
  StockageVente stockage;

  // Catalogue lookups, rebuilt when `products` or `surchargesPrix` changed.
  const IndexCatalogue& catalogue();
  const Surcharges& surcharges();
  void catalogueChange() { catalogueAJour_ = false; }
  void surchargesChangent() { surchargesAJour_ = false; }
  // Changes the state and notes what the lookups depend on.
  void changer(const Json& patch);
  void exiger(const std::string& droit) {
    if (!crochets.exigerDroit) throw ErreurMetier(DROITS_NON_INSTALLES);
    crochets.exigerDroit(droit);
  }
  void exigerPermission(const std::string& nom) {
    if (!crochets.exigerPermission) throw ErreurMetier(DROITS_NON_INSTALLES);
    crochets.exigerPermission(nom);
  }
  std::string nouvelIdParking();

 private:
  IndexCatalogue index_;
  Surcharges surcharges_;
  bool catalogueAJour_ = false;
  bool surchargesAJour_ = false;
  int64_t compteurParking_ = 0;
};

using ActionVente = std::function<Json(ContexteVente&, const Json& arguments)>;
// Every action of the sale, by name.
const std::map<std::string, ActionVente>& actionsVente();

// Effective consumption mode: `draftOnSite` when set, else `onSite`.
bool surPlaceEffectif(const Json& etat);
// Pricing and totals of the cart in the state (recap of the sale screen).
CartPricing tarificationCourante(const Json& etat);
TotauxPanier totauxCourants(const Json& etat);
// The recap the cart panel shows (totals, VAT per rate, pricing, surPlace):
// the state's derived field `recapPanier`, also the action of that name.
Json recapDuPanier(const Json& etat);

// Refusal of promotion and ready-made discount edits under the old rights
// regime (the rights hook raises it; the new regime checks `promotions_gerer`).
inline constexpr const char* kRefusPromotionsAncienRegime =
    "Remises et promotions sont gérées par la centrale : ce poste ne peut pas les modifier.";

// Highest quantity a line may reach (9 999 pieces).
constexpr int64_t kQuantiteMaxMilli = 9'999'000;

}  // namespace kivano
