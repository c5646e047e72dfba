#pragma once
// Automatic promotions: the record, its editor's rules, and the engine that
// runs first in the cart pricing. Pure functions, no state.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

struct Promotion {
  std::string id;
  std::string nom;
  std::string type = "remise_eur";  // remise_pct, remise_eur, x_pour_y, prix_lot
  int64_t priorite = 100;
  bool actif = true;
  std::string cibleType = "tout";  // tout, categorie, marque, produit
  std::optional<std::vector<std::string>> cibleIds;
  std::optional<std::string> cibleMarque;
  std::optional<int64_t> valeur;
  std::optional<int64_t> seuilCents;
  std::optional<int64_t> buyQty, getQty;
  std::optional<int64_t> lotQty;
  std::optional<int64_t> lotPrixCents;
};
void to_json(Json& j, const Promotion& p);
void from_json(const Json& j, Promotion& p);
std::vector<Promotion> lirePromotions(const Json& liste);

// Priced cart entry the engine reads (one per cart line, deposits excluded).
struct EntreePromo {
  std::string key;
  std::string productId;
  std::optional<std::string> categoryId;
  std::optional<std::string> marque;
  int64_t unitPriceCents = 0;
  std::optional<int64_t> unitPriceMilliCents;
  int64_t qtyMilli = 0;
};

struct Applique {
  std::string source;  // "promo_auto", "ligne", "manuelle", "predefinie"
  std::optional<std::string> refId;
  std::string motif;
  int64_t amountCents = 0;
};
Json versJson(const Applique& a);

struct ResultatPromotions {
  std::vector<Applique> applied;
  std::map<std::string, int64_t> perLineCents;
  std::set<std::string> matchedKeys;
  std::map<std::string, std::vector<std::string>> nomsParCle;  // promotions that reached each key
};

ResultatPromotions appliquerPromotions(const std::vector<EntreePromo>& entrees,
                                       const std::vector<Promotion>& promotions);

// Editor: text form → record, or ErreurMetier with the editor's message.
// Form fields: id (optional), nom, type, priorite, valeur, seuil, buyQty,
// getQty, lotQty, lotPrix (texts), cibleType, cibleIds, cibleMarque, actif.
Promotion promotionDepuisFormulaire(const Json& formulaire, int64_t maintenant);
// "Priorité" column value of the typed text (empty or unreadable → 100).
int64_t lirePriorite(const std::string& texte);
// Effect column of the list ("− 10 % sur tout le panier"…).
std::string effetPromotion(const Promotion& p);
std::string libelleTypePromotion(const std::string& type);
std::string libelleCiblePromotion(const std::string& cibleType);
// List order of the screen: priority then name.
void trierPourListe(std::vector<Promotion>& promotions);

}  // namespace kivano
