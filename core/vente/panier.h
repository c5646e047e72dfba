#pragma once
// Cart actions of the till: adding by tile, scan, search, weighing, free
// amount and gift card; quantities and merging; price raise; line and
// ticket discounts; tier discount; parked carts; consumption mode; shop
// prices and promotions. Each action reads the till state and changes it
// with one patch of top-level fields (cart fields only). The catalogue is
// never in the state: the actions read it through StockageVente, and windows
// get a page, a search or a scan result.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/erreurs.h"
#include "core/commun/json.h"
#include "core/vente/catalogue.h"
#include "core/vente/index_catalogue.h"
#include "core/vente/tarification.h"

namespace kivano {

// What the sale relies on outside the till state, given to ContexteVente at
// construction. None may be missing: a sale without one refuses to be built.
//
// The rights of the operator: `exiger` throws the refusal (kind
// "DroitRequisError") when the operator lacks `droit`; settings permissions
// ("remises_ecrire", "catalogue_ecrire", "stock"): `permission` tells,
// `exigerPermission` throws the refusal.
class DroitsVente {
 public:
  virtual ~DroitsVente() = default;
  virtual void exiger(const std::string& droit) = 0;
  virtual bool permission(const std::string& nom) = 0;
  virtual void exigerPermission(const std::string& nom) = 0;
};

// Technical event journal: type ("PARAM_CHANGE", "SCAN_AMBIGU") and data.
class JournalVente {
 public:
  virtual ~JournalVente() = default;
  virtual void journaliser(const std::string& type, const Json& donnees) = 0;
};

// Where the actions read and write outside the till state (the local
// database in the till, memory in tests).
class StockageVente {
 public:
  virtual ~StockageVente() = default;
  virtual void ecrireMeta(const std::string& cle, const Json& valeur) = 0;
  virtual std::optional<Json> lirePrixBoutique(const std::string& cle) = 0;  // variant_prices by cle
  virtual void ecrirePrixBoutique(const Json& enregistrement) = 0;
  virtual Json lireSurchargesPrix() = 0;  // usable records, map cle → record
  // The catalogue lives here, not in the till state: every product record in
  // turn (deleted ones included), and one by id.
  virtual void parcourirProduits(const std::function<void(const Json& produit)>& fn) = 0;
  virtual std::optional<Json> lireProduit(const std::string& productId) = 0;
};

class ContexteVente {
 public:
  // Throws ErreurCablage naming every missing piece.
  ContexteVente(std::shared_ptr<DroitsVente> droits, std::shared_ptr<JournalVente> journal,
                std::shared_ptr<StockageVente> stockage);

  std::function<const Json&()> etat;
  std::function<void(const Json& patch)> modifier;

  // Catalogue lookups, rebuilt from the storage when `catalogueVersion` or
  // `surchargesPrix` changed.
  const IndexCatalogue& catalogue();
  // The stored records of the products holding these variants (unknown ids skipped).
  Json produitsDesVariantes(const std::vector<std::string>& variantIds);
  const Surcharges& surcharges();
  void catalogueChange() { catalogueAJour_ = false; }
  void surchargesChangent() { surchargesAJour_ = false; }
  // Changes the state and notes what the lookups depend on.
  void changer(const Json& patch);
  void exiger(const std::string& droit) { droits_->exiger(droit); }
  bool permission(const std::string& nom) { return droits_->permission(nom); }
  void exigerPermission(const std::string& nom) { droits_->exigerPermission(nom); }
  void journaliser(const std::string& type, const Json& donnees) { journal_->journaliser(type, donnees); }
  StockageVente& stockage() { return *stockage_; }
  std::string nouvelIdParking();

 private:
  IndexCatalogue index_;
  Surcharges surcharges_;
  bool catalogueAJour_ = false;
  bool surchargesAJour_ = false;
  int64_t compteurParking_ = 0;
  std::shared_ptr<DroitsVente> droits_;
  std::shared_ptr<JournalVente> journal_;
  std::shared_ptr<StockageVente> stockage_;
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
