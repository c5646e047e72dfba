#pragma once
// The sale's actions on the till, and the loaders that fill `catalogueVersion`,
// `promotions`, `remisesPredefinies`, `surchargesPrix`, `surchargesReseau` and
// `parkedCarts` from the local database. installerVente plugs them into the
// boot steps "catalogue", "surchargesPrix", "promotions" and "parkedCarts".
#include <memory>

#include "core/commun/json.h"
#include "core/vente/panier.h"

namespace kivano {

struct Caisse;
class BaseLocale;

// Registers every action of actionsVente() on caisse.actions and plugs the
// sale's boot steps into caisse.crochets.chargeurs.
// The sale's rights, journal and storage are the till's (Caisse::droits,
// Caisse::journal, the active local database); the second form takes other ones
// (tests).
void installerVente(Caisse& caisse);
void installerVente(Caisse& caisse, std::shared_ptr<DroitsVente> droits,
                    std::shared_ptr<JournalVente> journal, std::shared_ptr<StockageVente> stockage);

// The catalogue stays in the database and the sale's index: a change of it
// only bumps `catalogueVersion`, and windows ask again for what they show.
// The patch {catalogueVersion: current + 1}, and that patch applied.
Json versionCatalogueSuivante(Caisse& caisse);
void signalerCatalogueChange(Caisse& caisse);
// The catalogue records of the products sold on these ticket lines.
Json produitsDesLignes(Caisse& caisse, const Json& lignes);
// `promotions`: created empty when absent; the old "promo-seuil-30" entry is removed.
Json chargerPromotions(BaseLocale& base);
// `remisesPredefinies`: seeded with the three default discounts when absent, by position.
Json chargerRemisesPredefinies(BaseLocale& base);
Json remisesPredefiniesParDefaut();
// Both of the above in one transaction: {"promotions", "remisesPredefinies"}.
// With `ecrire` false (windows other than the main one) nothing is written:
// the result is what would be stored.
Json chargerPromotionsEtRemises(BaseLocale& base, bool ecrire = true);
// `surchargesPrix`: usable shop prices (not deleted, cent price above zero,
// effective price above zero, non-empty key), map cle → record.
Json chargerSurchargesPrix(BaseLocale& base);
// `surchargesReseau`: network price records not deleted.
Json chargerSurchargesReseau(BaseLocale& base);
// `parkedCarts` (meta key "parkedCarts").
Json chargerParkedCarts(BaseLocale& base);

}  // namespace kivano
