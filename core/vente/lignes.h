#pragma once
// The cart line (editable line of the ticket being composed, till state
// field `cart`) and the ticket line built from it when a sale is sealed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"
#include "core/vente/catalogue.h"

namespace kivano {

struct Modificateur {
  std::string label;
  int64_t priceCents = 0;
};

struct AcompteDeduit {
  std::string acompteId;
  std::string payeLe;
};

struct CartLine {
  std::string key;
  std::string productId;
  std::string variantId;
  std::optional<std::string> categoryId;
  std::optional<std::string> marque;
  std::string label;
  std::string emoji = "🛒";
  int64_t unitPriceCents = 0;
  std::optional<int64_t> unitPriceMilliCents;
  int64_t vatRatePpm = 200000;
  std::optional<int64_t> vatRateOnSitePpm;
  std::string unit = "piece";
  bool byMeasure = false;
  bool ageRestricted = false;
  int64_t ecoTaxeCents = 0;
  int64_t qtyMilli = 1000;
  std::optional<std::string> formatId, formatLibelle;
  std::optional<int64_t> qtyBaseParFormatMilli;
  bool giftCardIssue = false;
  std::optional<int64_t> prixOrigineCents, prixOrigineMilliCents;
  std::optional<int64_t> prixMajoreQtyMilliRef;
  std::vector<Modificateur> modifiers;
  bool aModificateurs = false;  // `modifiers` present on the record
  std::optional<std::string> menuId, menuLabel;
  bool isMenuComponent = false;
  std::optional<AcompteDeduit> acompteDeduit;
  std::optional<bool> trackStock;  // false for lines that never move stock

  // Exact unit price in milli-cents (fine price when present).
  int64_t prixUnitaireMilli() const;
  bool estDeductionAcompte() const { return acompteDeduit.has_value(); }
};

void to_json(Json& j, const CartLine& l);
void from_json(const Json& j, CartLine& l);
std::vector<CartLine> lirePanier(const Json& cart);
Json ecrirePanier(const std::vector<CartLine>& lignes);

// Fine price: cents = half-even(P/1000); milli-cents kept only when P is not
// whole cents. Throws "prixFinNormalise: prix négatif".
struct PrixNormalise {
  int64_t cents = 0;
  std::optional<int64_t> milliCents;
};
PrixNormalise prixFinNormalise(int64_t milliCents);

// The line's VAT rate for the consumption mode.
int64_t tauxEffectif(const CartLine& l, bool surPlace);

// Builds the line for (product, variant, optional format); the key is
// {productId}:{variantId}[:{formatId}] so that re-adds merge.
CartLine construireLigne(const Produit& p, const Variante& v, const FormatVente* format,
                         const Surcharges& surcharges);

// Eco-participation of a ticket line (0 for a measured line; omitted with a
// console warning when larger than the line's gross total).
int64_t ecoParticipationTicket(const CartLine& l, int64_t lineTotalCents);

// Discount fields a ticket line takes from the cart pricing.
struct RemisesDeLigne {
  int64_t discountCents = 0;
  std::vector<std::string> labels;
  int64_t remiseLigneCents = 0;
  std::vector<std::string> remiseLigneLabels;
};

// Ticket line from a cart line (optional fields omitted, never zero or empty).
Json ligneTicket(const CartLine& l, bool surPlace, const RemisesDeLigne& remises,
                 std::optional<int64_t> coutMoyenCents, std::optional<int64_t> coutVarianteCents);

}  // namespace kivano
