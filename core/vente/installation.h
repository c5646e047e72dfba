#pragma once
// The sale's actions on the till, and the loaders the boot calls to fill
// `products`, `promotions`, `remisesPredefinies`, `surchargesPrix` and
// `parkedCarts` from the local database.
#include "core/commun/json.h"
#include "core/vente/panier.h"

namespace kivano {

struct Caisse;
class BaseLocale;

// Registers every action of actionsVente() on caisse.actions.
void installerVente(Caisse& caisse);
// Hooks of this till's sale (rights check, journal events), set by their owners.
CrochetsVente& crochetsVente(Caisse& caisse);

// Catalogue records without deleted products (`products`).
Json chargerProduits(BaseLocale& base);
// `promotions`: created empty when absent; the old "promo-seuil-30" entry is removed.
Json chargerPromotions(BaseLocale& base);
// `remisesPredefinies`: seeded with the three default discounts when absent, by position.
Json chargerRemisesPredefinies(BaseLocale& base);
Json remisesPredefiniesParDefaut();
// `surchargesPrix`: usable shop prices, map cle → record.
Json chargerSurchargesPrix(BaseLocale& base);
// `parkedCarts` (meta key "parkedCarts").
Json chargerParkedCarts(BaseLocale& base);

}  // namespace kivano
