/*
 * Holds the sale context, the cart actions on quantities, price raises, consumption mode and
 * read-outs, and the registry of every sale action. Each action decodes the cart from the till
 * state into CartLine values, edits them, and sends one patch built by normaliser through
 * ContexteVente::changer. changer first invalidates the cached catalogue index or price overrides
 * when the patch touches their source fields. normaliser is the shared step that drops empty
 * lines, undoes price raises and line discounts tied to a quantity that has since changed, and
 * resets the draft fields once the cart is empty. Pricing and totals are recomputed from the state
 * on each call.
 */
#include "core/vente/panier.h"

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/etat/cablage.h"
#include "core/vente/champs_vente.h"
#include "core/vente/nombres.h"
#include "core/vente/panier_interne.h"
#include "core/vente/promotions.h"

namespace kivano {

using namespace vente_interne;

// ---- Context ----------------------------------------------------------------

ContexteVente::ContexteVente(std::shared_ptr<DroitsVente> droits, std::shared_ptr<JournalVente> journal,
                             std::shared_ptr<StockageVente> stockage)
    : droits_(std::move(droits)), journal_(std::move(journal)), stockage_(std::move(stockage)) {
  // Collects every missing dependency before throwing, so one error names all of them.
  std::vector<std::string> manquants;
  if (!droits_) manquants.emplace_back("droits de la vente");
  if (!journal_) manquants.emplace_back("journal de la vente");
  if (!stockage_) manquants.emplace_back("stockage de la vente");
  if (!manquants.empty()) throw ErreurCablage(manquants);
}

// Rebuilt only when invalidated: cleared, refilled from every stored product in turn, then
// indexed; the flag starts false, so the first call always builds.
const IndexCatalogue& ContexteVente::catalogue() {
  if (!catalogueAJour_) {
    index_.vider();
    stockage_->parcourirProduits([this](const Json& p) { index_.ajouter(p); });
    index_.indexer();
    catalogueAJour_ = true;
  }
  return index_;
}

Json ContexteVente::produitsDesVariantes(const std::vector<std::string>& variantIds) {
  // The set merges products shared by several variants, and variants without a product in the
  // index are skipped.
  std::set<std::string> ids;
  for (const std::string& v : variantIds)
    if (const Produit* p = catalogue().variante(v).produit) ids.insert(p->id);
  Json liste = Json::array();
  for (const std::string& id : ids)
    if (auto p = stockage_->lireProduit(id)) liste.push_back(std::move(*p));
  return liste;
}

const Surcharges& ContexteVente::surcharges() {
  if (!surchargesAJour_) {
    // Read from the state field surchargesPrix, an empty object when absent, and kept until
    // surchargesChangent.
    surcharges_ = lireSurcharges(etat().value("surchargesPrix", Json::object()));
    surchargesAJour_ = true;
  }
  return surcharges_;
}

void ContexteVente::changer(const Json& patch) {
  // Flags are reset before modifier applies the patch, so any lookup made after the change
  // rebuilds from the new data.
  if (patch.contains("catalogueVersion")) catalogueChange();
  if (patch.contains("surchargesPrix")) surchargesChangent();
  modifier(patch);
}

std::string ContexteVente::nouvelIdParking() {
  // Millisecond time plus a per-context counter, so two ids made within the same millisecond still
  // differ.
  return "park-" + std::to_string(maintenantMs()) + "-" + std::to_string(++compteurParking_);
}

bool surPlaceEffectif(const Json& etat) {
  // A boolean draftOnSite overrides onSite; otherwise onSite is used, on site (true) when absent.
  const Json* d = champDefini(etat, "draftOnSite");
  if (d && d->is_boolean()) return d->get<bool>();
  return booleenOu(etat, "onSite", true);
}

namespace {

std::vector<Promotion> promotionsActives(const Json& etat) {
  // No promotion applies while devisEnCours is set.
  if (champDefini(etat, "devisEnCours")) return {};
  return lirePromotions(etat.value("promotions", Json::array()));
}

}  // namespace

CartPricing tarificationCourante(const Json& etat) {
  return calculerTarification(lirePanier(etat.value("cart", Json::array())), surPlaceEffectif(etat),
                              promotionsActives(etat),
                              lireCartDiscounts(etat.value("cartDiscounts", Json::array())),
                              lireLineDiscounts(etat.value("lineDiscounts", Json::object())));
}

// Prices once, then passes that pricing with the same cart and ticket discounts to totauxPanier.
TotauxPanier totauxCourants(const Json& etat) {
  const CartPricing p = tarificationCourante(etat);
  return totauxPanier(lirePanier(etat.value("cart", Json::array())), surPlaceEffectif(etat), p,
                      lireCartDiscounts(etat.value("cartDiscounts", Json::array())));
}

namespace vente_interne {

// A duplicate name throws logic_error, so two installers claiming the same action fail when the
// registry is built instead of one replacing the other.
void ajouterActions(ActionsVente& actions,
                    std::initializer_list<std::pair<const std::string, ActionVente>> liste) {
  for (const auto& action : liste)
    if (!actions.insert(action).second) throw std::logic_error("action de vente en double : " + action.first);
}

// First line with the key, or null; the pointer stays valid only while the vector is not resized.
CartLine* ligneParCle(std::vector<CartLine>& lignes, const std::string& key) {
  for (CartLine& l : lignes)
    if (l.key == key) return &l;
  return nullptr;
}

// Only the upper bound is checked; zero or negative quantities pass and mean removal once
// normaliser runs.
void verifierQuantite(int64_t q) {
  if (q > kQuantiteMaxMilli) throw ErreurMetier("Quantité trop grande : 9 999 au plus.");
}

// Sums every line with the key, since the cart may hold more than one.
int64_t quantiteDeCle(const std::vector<CartLine>& lignes, const std::string& key) {
  int64_t q = 0;
  for (const CartLine& l : lignes)
    if (l.key == key) q += l.qtyMilli;
  return q;
}

Json normaliser(std::vector<CartLine> lignes, LineDiscounts remises, const Json& etat, bool suppression) {
  // Lines at zero or below go first, which is how a quantity of 0 removes a line.
  lignes.erase(
      std::remove_if(lignes.begin(), lignes.end(), [](const CartLine& l) { return l.qtyMilli <= 0; }),
      lignes.end());
  for (CartLine& l : lignes) {
    // A raise recorded for one quantity is undone when the quantity changed: raised at 2000 milli,
    // then moved to 3000, the line returns to its original cent and milli-cent price.
    if (l.prixMajoreQtyMilliRef && *l.prixMajoreQtyMilliRef != l.qtyMilli) {
      l.unitPriceCents = l.prixOrigineCents.value_or(l.unitPriceCents);
      l.unitPriceMilliCents = l.prixOrigineMilliCents;
      l.prixOrigineCents.reset();
      l.prixOrigineMilliCents.reset();
      l.prixMajoreQtyMilliRef.reset();
    }
  }
  // An entry whose line is gone is dropped, and a solde_ligne discount is dropped when its
  // reference quantity no longer equals the summed quantity of its key.
  for (auto it = remises.begin(); it != remises.end();) {
    const bool existe =
        std::any_of(lignes.begin(), lignes.end(), [&](const CartLine& l) { return l.key == it->first; });
    const bool soldeLigneCaduc = existe && it->second.type == "solde_ligne" && it->second.qtyMilliRef &&
                                 *it->second.qtyMilliRef != quantiteDeCle(lignes, it->first);
    if (!existe || soldeLigneCaduc)
      it = remises.erase(it);
    else
      ++it;
  }
  Json patch = {{"cart", ecrirePanier(lignes)}, {"lineDiscounts", ecrireLineDiscounts(remises)}};
  // After a removal the chosen formats are rebuilt from the remaining lines, variant to format, so
  // a removed line's format choice disappears.
  if (suppression) {
    Json formats = Json::object();
    for (const CartLine& l : lignes)
      if (l.formatId) formats[l.variantId] = *l.formatId;
    patch["formatsChoisis"] = formats;
  }
  // An empty cart also resets every field of the draft group.
  if (lignes.empty()) patch.update(patchDuGroupe(champsVente(), groupes::BROUILLON));
  (void)etat;
  return patch;
}

// Uses the line discounts already in the state; actions that edit those discounts call normaliser
// directly.
Json normaliserEtat(ContexteVente& ctx, std::vector<CartLine> lignes, bool suppression) {
  const Json& etat = ctx.etat();
  return normaliser(std::move(lignes), lireLineDiscounts(etat.value("lineDiscounts", Json::object())), etat,
                    suppression);
}

// Only an increase applies: a price at or below the current exact price returns false, as does a
// fraction of a cent on a gift-card line.
bool majorer(CartLine& l, int64_t p, std::optional<int64_t> qtyRef) {
  if (p <= l.prixUnitaireMilli()) return false;
  if (l.giftCardIssue && p % 1000 != 0) return false;
  // The original price is saved only on the first raise, so repeated raises still revert to the
  // price before any raise.
  if (!l.prixOrigineCents) {
    l.prixOrigineCents = l.unitPriceCents;
    l.prixOrigineMilliCents = l.unitPriceMilliCents;
  }
  // Per the header rule, 1234500 milli-cents is 1234.5 cents, rounded half-even to 1234 cents with
  // 1234500 kept as the fine price.
  const PrixNormalise n = prixFinNormalise(p);
  l.unitPriceCents = n.cents;
  l.unitPriceMilliCents = n.milliCents;
  l.prixMajoreQtyMilliRef = qtyRef;
  return true;
}

}  // namespace vente_interne

namespace {

// ---- Quantities -----------------------------------------------------------------

Json changerQuantite(ContexteVente& ctx, const std::string& key,
                     const std::function<int64_t(int64_t)>& nouvelle) {
  std::vector<CartLine> lignes = lirePanier(ctx.etat().value("cart", Json::array()));
  CartLine* l = ligneParCle(lignes, key);
  // An unknown key yields null and leaves the state unchanged.
  if (!l) return nullptr;
  // Deposit-deduction lines keep their quantity.
  if (l->estDeductionAcompte()) throw ErreurMetier(kMessageAcompte);
  const int64_t q = nouvelle(l->qtyMilli);
  verifierQuantite(q);
  l->qtyMilli = q;
  // q ≤ 0 takes the removal path, so chosen formats are refreshed.
  ctx.changer(normaliserEtat(ctx, std::move(lignes), q <= 0));
  return {{"key", key}};
}

Json setQty(ContexteVente& ctx, const Json& a) {
  const int64_t delta = entierOu(a, "delta");
  // delta counts whole pieces: a line at 2000 with delta -1 becomes 1000, and with -2 it is
  // removed.
  return changerQuantite(ctx, argTexte(a, "key"), [&](int64_t q) { return q + delta * 1000; });
}

Json setLineQtyMilli(ContexteVente& ctx, const Json& a) {
  const int64_t q = entierOu(a, "qtyMilli");
  return changerQuantite(ctx, argTexte(a, "key"), [&](int64_t) { return q; });
}

Json removeLine(ContexteVente& ctx, const Json& a) {
  return changerQuantite(ctx, argTexte(a, "key"), [](int64_t) { return 0; });
}

// ---- Price raise ------------------------------------------------------------------

Json majorerPrixLigneFin(ContexteVente& ctx, const Json& a) {
  // The manual-discount right is required before anything is read.
  ctx.exiger("remise_manuelle");
  const std::string key = argTexte(a, "key");
  std::vector<CartLine> lignes = lirePanier(ctx.etat().value("cart", Json::array()));
  CartLine* l = ligneParCle(lignes, key);
  if (!l) return nullptr;
  if (l->estDeductionAcompte()) throw ErreurMetier(kMessageAcompte);
  // A prixCents amount is scaled to milli-cents through versI64, so an oversized value is refused
  // instead of wrapping.
  const int64_t p = a.contains("prixMilliCents")
                        ? entierOu(a, "prixMilliCents")
                        : versI64(static_cast<Large>(entierOu(a, "prixCents")) * 1000);
  // Null and no change when the price is not a raise.
  if (!majorer(*l, p, entierOpt(a, "qtyMilliRef"))) return nullptr;
  LineDiscounts remises = lireLineDiscounts(ctx.etat().value("lineDiscounts", Json::object()));
  // The raised price replaces any line discount on this key.
  remises.erase(key);
  ctx.changer(normaliser(std::move(lignes), remises, ctx.etat(), false));
  return {{"key", key}};
}

Json retirerMajorationLigne(ContexteVente& ctx, const Json& a) {
  const std::string key = argTexte(a, "key");
  std::vector<CartLine> lignes = lirePanier(ctx.etat().value("cart", Json::array()));
  CartLine* l = ligneParCle(lignes, key);
  // Null when the line is absent or carries no raise.
  if (!l || !l->prixOrigineCents) return nullptr;
  l->unitPriceCents = *l->prixOrigineCents;
  l->unitPriceMilliCents = l->prixOrigineMilliCents;
  l->prixOrigineCents.reset();
  l->prixOrigineMilliCents.reset();
  l->prixMajoreQtyMilliRef.reset();
  // Any line discount on this key is cleared along with the raise.
  LineDiscounts remises = lireLineDiscounts(ctx.etat().value("lineDiscounts", Json::object()));
  remises.erase(key);
  ctx.changer(normaliser(std::move(lignes), remises, ctx.etat(), false));
  return {{"key", key}};
}

// ---- Mode and read-outs --------------------------------------------------------------

Json setOnSite(ContexteVente& ctx, const Json& a) {
  // Writes whichever field is effective, draftOnSite when it holds a boolean, else onSite, so the
  // mode shown is the one changed.
  const bool v = booleenOu(a, "onSite", true);
  const Json* d = champDefini(ctx.etat(), "draftOnSite");
  ctx.changer({{(d && d->is_boolean()) ? "draftOnSite" : "onSite", v}});
  return nullptr;
}

Json previewDiscounts(ContexteVente& ctx, const Json&) { return versJson(tarificationCourante(ctx.etat())); }

Json cartTotalCents(ContexteVente& ctx, const Json&) {
  return {{"totalCents", totauxCourants(ctx.etat()).resultat.totaux.totalCents}};
}

Json recapPanier(ContexteVente& ctx, const Json&) { return recapDuPanier(ctx.etat()); }

}  // namespace

// Same computation as totauxCourants, but keeps the pricing to put it beside the totals, with the
// effective mode.
Json recapDuPanier(const Json& etat) {
  const CartPricing p = tarificationCourante(etat);
  const TotauxPanier t = totauxPanier(lirePanier(etat.value("cart", Json::array())), surPlaceEffectif(etat),
                                      p, lireCartDiscounts(etat.value("cartDiscounts", Json::array())));
  Json r = versJson(t);
  r["pricing"] = versJson(p);
  r["surPlace"] = surPlaceEffectif(etat);
  return r;
}

namespace vente_interne {

void installerActionsPanier(ActionsVente& actions) {
  ajouterActions(actions, {
                              {"setQty", setQty},
                              {"setLineQtyMilli", setLineQtyMilli},
                              {"removeLine", removeLine},
                              {"majorerPrixLigne", majorerPrixLigneFin},
                              {"majorerPrixLigneFin", majorerPrixLigneFin},
                              {"retirerMajorationLigne", retirerMajorationLigne},
                              {"setOnSite", setOnSite},
                              {"previewDiscounts", previewDiscounts},
                              {"cartTotalCents", cartTotalCents},
                              {"recapPanier", recapPanier},
                          });
}

}  // namespace vente_interne

const std::map<std::string, ActionVente>& actionsVente() {
  // Built once, at the first call, by every installer in turn; a duplicate action name across
  // installers makes that call throw logic_error.
  static const ActionsVente actions = [] {
    ActionsVente a;
    installerActionsAjout(a);
    installerActionsPanier(a);
    installerActionsRemises(a);
    installerActionsAttente(a);
    installerActionsPrixBoutique(a);
    installerActionsGestionPromotions(a);
    installerActionsPartage(a);
    return a;
  }();
  return actions;
}

}  // namespace kivano
