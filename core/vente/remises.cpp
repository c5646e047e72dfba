// Line and ticket discounts, ready-made and reward discounts, tier discount.
#include <algorithm>

#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/vente/nombres.h"
#include "core/vente/panier_interne.h"

namespace kivano {

using namespace vente_interne;

namespace {

// ---- Line discounts -------------------------------------------------------------

Json poserRemiseLigne(ContexteVente& ctx, const std::string& key, LineDiscount d) {
  // Nothing is written unless the key is in the cart: a missing key returns null. Deposit
  // deduction lines are refused. Each branch below either checks or rewrites `d` before it is
  // stored. The solde and solde_ligne branches can instead raise the price and return early.
  std::vector<CartLine> lignes = lirePanier(ctx.etat().value("cart", Json::array()));
  CartLine* l = ligneParCle(lignes, key);
  if (!l) return nullptr;
  if (l->estDeductionAcompte()) throw ErreurMetier(kMessageAcompte);
  LineDiscounts remises = lireLineDiscounts(ctx.etat().value("lineDiscounts", Json::object()));
  if (d.type == "pct") {
    // Percentages are kept in millionths, so 1000000 is 100 % and 150000 is 15 %; zero is refused
    // along with anything above 100 %.
    if (d.valeur <= 0 || d.valeur > 1000000) throw ErreurMetier("Le pourcentage doit être entre 0 et 100.");
  } else if (d.type == "eur") {
    if (d.valeur <= 0) throw ErreurMetier("Le montant de la remise doit être supérieur à 0.");
    // `quantite` only feeds the "amount × count" label, so a count below 2 is dropped.
    if (d.quantite && *d.quantite < 2) d.quantite.reset();
  } else if (d.type == "solde") {
    // The sale price is compared in milli-cents: an explicit milli-cent value wins, otherwise
    // cents × 1000 (450 cents gives 450000).
    const int64_t p = d.valeurMilliCents ? *d.valeurMilliCents : versI64(static_cast<Large>(d.valeur) * 1000);
    if (p < 0) throw ErreurMetier("Prix illisible — chiffres et cinq décimales au plus (ex. 0,45 ou 0,457).");
    // A "sale" price above the current unit price is not a discount. The line is raised through
    // majorer instead, any discount on the key is dropped and the cart is renormalised.
    if (p > l->prixUnitaireMilli()) {
      majorer(*l, p, std::nullopt);
      remises.erase(key);
      ctx.changer(normaliser(std::move(lignes), remises, ctx.etat(), false));
      return {{"key", key}, {"majoration", true}};
    }
    // The same price as now changes nothing, so nothing is stored.
    if (p == l->prixUnitaireMilli()) return nullptr;
    const PrixNormalise n = prixFinNormalise(p);
    // The normalised price replaces whatever the caller sent, including the motif, which is reset
    // to a fixed label.
    d = LineDiscount{"solde",      n.cents,      n.milliCents, std::string("Prix soldé"),
                     std::nullopt, std::nullopt, std::nullopt};
  } else if (d.type == "solde_ligne") {
    // For solde_ligne, `valeur` is the wanted total in cents for the whole quantity `q` of the
    // key, in thousandths of a unit.
    const int64_t montant = d.valeur;
    const int64_t q = quantiteDeCle(lignes, key);
    if (q <= 0)
      throw ErreurMetier("Cette ligne n’a pas de quantité : il n’y a pas de prix unitaire à calculer.");
    if (montant < 0)
      throw ErreurMetier("Montant illisible — chiffres et deux décimales au plus (ex. 20 ou 19,90).");
    std::optional<int64_t> u;
    // The candidate unit price in milli-cents is montant × 10^6 / q. For example, 1990 cents over
    // q = 3000 gives 663333.
    const Large u0 = roundHalfEvenDiv(static_cast<Large>(montant) * 1000000, q);
    // Rounding u0 may not give back the exact amount, so its two neighbours are tried too. For
    // 663333, 3000 × 663333 / 10^6 = 1989.999, which rounds to 1990 and is accepted.
    for (Large c : {u0, u0 - 1, u0 + 1}) {
      if (c < 0) continue;
      if (roundHalfEvenDiv(static_cast<Large>(q) * c, 1000000) == montant) {
        u = versI64(c);
        break;
      }
    }
    if (!u)
      throw ErreurMetier("Aucun prix unitaire ne donne exactement " + formatEuros(montant) + " pour " +
                         formatMilliemes(q) +
                         " : le prix unitaire s’arrête à 5 décimales. Essayez un montant voisin.");
    // The gross total sums every cart line sharing this key, not only the first one.
    int64_t brut = 0;
    for (const CartLine& x : lignes)
      if (x.key == key) brut += totalLigne(x.qtyMilli, x.unitPriceCents, x.unitPriceMilliCents);
    // As with solde, a wanted total above the gross raises the unit price to `u` rather than
    // storing a negative discount.
    if (montant > brut) {
      majorer(*l, *u, q);
      remises.erase(key);
      ctx.changer(normaliser(std::move(lignes), remises, ctx.etat(), false));
      return {{"key", key}, {"majoration", true}};
    }
    if (montant == brut) return nullptr;
    // The quantity the total was set for is kept so the label can show it; `valeur` stays the
    // target total, and pricing discounts base minus it.
    d.qtyMilliRef = q;
    d.valeurMilliCents.reset();
  } else {
    throw ErreurMetier("Type de remise inconnu.");
  }
  // Storing replaces any earlier discount on the key; only lineDiscounts is patched, so the cart
  // lines are left as they are.
  remises[key] = d;
  ctx.changer({{"lineDiscounts", ecrireLineDiscounts(remises)}});
  return {{"key", key}};
}

Json setLineDiscount(ContexteVente& ctx, const Json& a) {
  // A manual line discount needs the "remise_manuelle" right; ready-made ones below only need
  // "vendre".
  ctx.exiger("remise_manuelle");
  const Json* d = champDefini(a, "discount");
  if (!d || !d->is_object()) throw ErreurMetier("Remise illisible.");
  return poserRemiseLigne(ctx, argTexte(a, "key"), d->get<LineDiscount>());
}

Json remisePredefinie(ContexteVente& ctx, const Json& a) {
  // The id comes from a `remise` object when one is given, otherwise from the `remiseId` argument.
  const std::string id = champDefini(a, "remise") ? texteDe(a["remise"], "id") : argTexte(a, "remiseId");
  for (const Json& r : ctx.etat().value("remisesPredefinies", Json::array()))
    if (texteDe(r, "id") == id) {
      // An inactive entry stops the search and ends in the same "no longer exists" error as an
      // unknown id.
      if (!booleenOu(r, "actif", true)) break;
      return r;
    }
  throw ErreurMetier("Cette remise n’existe plus : choisissez-en une autre.");
}

// The terms of a ready-made discount, a fixed amount counted `fois` times.
template <class Remise>
void appliquerTermesPredefinis(Remise& d, const Json& r, const Json& a) {
  // `fois` is at least 1, so zero or negative counts act as a single use.
  const int64_t fois = std::max<int64_t>(entierOu(a, "fois", 1), 1);
  d.type = texteDe(r, "type", "pct");
  d.valeur = entierOu(r, "valeur");
  if (d.type == "eur") {
    // A fixed amount is multiplied by the count: 500 cents with fois = 3 stores 1500 and quantite
    // = 3. Percentages ignore `fois`.
    d.valeur = versI64(static_cast<Large>(d.valeur) * fois);
    if (fois > 1) d.quantite = fois;
  }
  d.plafondCents = entierOpt(r, "plafondCents");
  d.motif = texteDe(r, "nom");
}

Json setLineDiscountPredefinie(ContexteVente& ctx, const Json& a) {
  ctx.exiger("vendre");
  LineDiscount d;
  appliquerTermesPredefinis(d, remisePredefinie(ctx, a), a);
  return poserRemiseLigne(ctx, argTexte(a, "key"), d);
}

Json removeLineDiscount(ContexteVente& ctx, const Json& a) {
  // An absent key is not an error; the map is rewritten unchanged.
  LineDiscounts remises = lireLineDiscounts(ctx.etat().value("lineDiscounts", Json::object()));
  remises.erase(argTexte(a, "key"));
  ctx.changer({{"lineDiscounts", ecrireLineDiscounts(remises)}});
  return nullptr;
}

Json clearLineDiscounts(ContexteVente& ctx, const Json&) {
  ctx.changer({{"lineDiscounts", Json::object()}});
  return nullptr;
}

// ---- Ticket discounts ----------------------------------------------------------

std::vector<CartDiscount> remisesTicket(ContexteVente& ctx) {
  return lireCartDiscounts(ctx.etat().value("cartDiscounts", Json::array()));
}

Json addCashierDiscount(ContexteVente& ctx, const Json& a) {
  ctx.exiger("remise_manuelle");
  CartDiscount d;
  d.source = "manuelle";
  d.type = texteDe(a, "type", "eur");
  const int64_t valeur = entierOu(a, "valeur");
  const int64_t fois = std::max<int64_t>(entierOu(a, "fois", 1), 1);
  const std::string motif = argTexte(a, "motif");
  if (d.type == "pct") {
    if (valeur <= 0 || valeur > 1000000) throw ErreurMetier("Le pourcentage doit être entre 0 et 100.");
    d.valeur = valeur;
    // Without a motif the label is built from the rate.
    d.motif = motif.empty() ? "Remise " + formatTaux(valeur) + " %" : motif;
  } else if (d.type == "eur") {
    if (valeur <= 0) throw ErreurMetier("Le montant de la remise doit être supérieur à 0.");
    // As with ready-made discounts, the amount is multiplied by `fois`, and `quantite` keeps the
    // count for the label.
    d.valeur = versI64(static_cast<Large>(valeur) * fois);
    if (fois > 1) d.quantite = fois;
    d.motif = motif.empty() ? "Remise" : motif;
  } else {
    throw ErreurMetier("Type de remise inconnu.");
  }
  auto liste = remisesTicket(ctx);
  liste.push_back(d);
  ctx.changer({{"cartDiscounts", ecrireCartDiscounts(liste)}});
  // The returned index is the discount's position in cartDiscounts, which removeCashierDiscount
  // expects.
  return {{"index", liste.size() - 1}};
}

Json addPredefinedDiscount(ContexteVente& ctx, const Json& a) {
  ctx.exiger("vendre");
  const Json r = remisePredefinie(ctx, a);
  CartDiscount d;
  d.source = "predefinie";
  appliquerTermesPredefinis(d, r, a);
  d.refId = texteDe(r, "id");
  auto liste = remisesTicket(ctx);
  liste.push_back(d);
  ctx.changer({{"cartDiscounts", ecrireCartDiscounts(liste)}});
  return {{"index", liste.size() - 1}};
}

bool recompenseSurTicket(const std::vector<CartDiscount>& liste) {
  // Only reward discounts that are not the tier discount count here.
  return std::any_of(liste.begin(), liste.end(),
                     [](const CartDiscount& d) { return d.recompensePour && !d.palier; });
}

void retirerPalier(std::vector<CartDiscount>& liste) {
  liste.erase(std::remove_if(liste.begin(), liste.end(), [](const CartDiscount& d) { return d.estPalier(); }),
              liste.end());
}

Json appliquerRemiseRecompense(ContexteVente& ctx, const Json& a) {
  ctx.exiger("vendre");
  const Json& etat = ctx.etat();
  // A reward discount must belong to a customer, so a cart without one is refused before anything
  // changes.
  if (!champDefini(etat, "customer")) throw ErreurMetier("Remise de récompense sans client : refusée.");
  const Json* r = champDefini(a, "remise");
  if (!r || !r->is_object()) throw ErreurMetier("Remise illisible.");
  CartDiscount d = r->get<CartDiscount>();
  // Without an explicit owner the reward is tied to the current customer.
  if (!d.recompensePour) d.recompensePour = texteDe(etat["customer"], "id");
  // Clearing `palier` keeps a reward from being counted or removed as the tier discount.
  d.palier.reset();
  auto liste = remisesTicket(ctx);
  Json patch = Json::object();
  // When the tier discount cannot be combined with rewards, it is removed. The "retiree" flag then
  // stops poserPalier's automatic path from putting it back.
  if (!booleenOu(etat, "remisePalierCumulable")) {
    const bool avaitPalier =
        std::any_of(liste.begin(), liste.end(), [](const CartDiscount& x) { return x.estPalier(); });
    retirerPalier(liste);
    if (avaitPalier || champDefini(etat, "remisePalierPosee")) {
      patch["remisePalierRetiree"] = true;
      patch["remisePalierPosee"] = nullptr;
    }
  }
  liste.push_back(d);
  patch["cartDiscounts"] = ecrireCartDiscounts(liste);
  ctx.changer(patch);
  return {{"index", liste.size() - 1}};
}

// An index outside the list is ignored and returns null without a change.
Json removeCashierDiscount(ContexteVente& ctx, const Json& a) {
  auto liste = remisesTicket(ctx);
  const int64_t i = entierOu(a, "index", -1);
  if (i < 0 || i >= static_cast<int64_t>(liste.size())) return nullptr;
  Json patch = Json::object();
  // Removing the tier discount by hand marks it withdrawn, as decocherRemisePalier does, so it is
  // not re-added automatically.
  if (liste[static_cast<size_t>(i)].estPalier()) {
    patch["remisePalierRetiree"] = true;
    patch["remisePalierPosee"] = nullptr;
  }
  liste.erase(liste.begin() + i);
  patch["cartDiscounts"] = ecrireCartDiscounts(liste);
  ctx.changer(patch);
  return nullptr;
}

Json clearCashierDiscounts(ContexteVente& ctx, const Json&) {
  // This clears the remembered tier but leaves remisePalierRetiree as it is.
  ctx.changer({{"cartDiscounts", Json::array()}, {"remisePalierPosee", nullptr}});
  return nullptr;
}

// ---- Tier discount ---------------------------------------------------------------

CartDiscount remiseDePalier(const Json& palier, const std::string& clientId) {
  CartDiscount d;
  d.source = "manuelle";
  const std::string nom = texteDe(palier, "palier");
  const std::string type = texteDe(palier, "type");
  const int64_t valeur = entierOu(palier, "valeur");
  // Percent tiers are whole percents turned into millionths (10 becomes 100000). Other tiers are
  // whole euros turned into cents (5 becomes 500).
  if (type == "pourcentage" || type == "pct") {
    d.type = "pct";
    d.valeur = versI64(static_cast<Large>(valeur) * 10000);
    d.motif = "Remise " + nom + " -" + std::to_string(valeur) + " %";
  } else {
    d.type = "eur";
    d.valeur = versI64(static_cast<Large>(valeur) * 100);
    d.motif = "Remise " + nom + " -" + formatMontant(d.valeur) + " €";
  }
  d.recompensePour = clientId;
  // Setting `palier` is what makes estPalier() true for this discount.
  d.palier = nom;
  return d;
}

Json poserPalier(ContexteVente& ctx, const Json& a, bool coche) {
  const Json& etat = ctx.etat();
  // An explicit `cumulable` argument overrides the stored setting and is saved back in the patch.
  const bool cumulable =
      a.contains("cumulable") ? booleenOu(a, "cumulable") : booleenOu(etat, "remisePalierCumulable");
  const Json* palier = champDefini(a, "palier");
  // Without a tier in the arguments, the one set earlier is reused.
  if (!palier) palier = champDefini(etat, "remisePalierPosee");
  auto liste = remisesTicket(ctx);
  Json patch = {{"remisePalierCumulable", cumulable}};
  const Json* client = champDefini(etat, "customer");
  // With no customer or no readable tier, any tier discount is removed and the remembered tier
  // cleared.
  if (!client || !palier || !palier->is_object()) {
    retirerPalier(liste);
    patch["cartDiscounts"] = ecrireCartDiscounts(liste);
    patch["remisePalierPosee"] = nullptr;
    ctx.changer(patch);
    return nullptr;
  }
  // `coche` is the cashier's explicit choice: it clears the withdrawn flag. When the two cannot be
  // combined, it drops pending and applied rewards and every reward discount on the ticket.
  if (coche) {
    patch["remisePalierRetiree"] = false;
    if (!cumulable) {
      patch["recompensesEnAttente"] = nullptr;
      patch["remisesAppliquees"] = Json::array();
      liste.erase(std::remove_if(liste.begin(), liste.end(),
                                 [](const CartDiscount& d) { return d.recompensePour && !d.palier; }),
                  liste.end());
    }
  } else {
    // On the automatic path, a tier the cashier withdrew stays off.
    if (booleenOu(etat, "remisePalierRetiree")) return nullptr;
    const Json* attente = champDefini(etat, "recompensesEnAttente");
    const bool enAttente =
        attente && !(attente->is_array() && attente->empty()) && !(attente->is_object() && attente->empty());
    const Json appliquees = etat.value("remisesAppliquees", Json::array());
    if (!cumulable &&
        (enAttente || (appliquees.is_array() && !appliquees.empty()) || recompenseSurTicket(liste))) {
      // A reward already wins over a non-cumulable tier, so only the cumulable flag is saved.
      ctx.changer(patch);
      return nullptr;
    }
  }
  ctx.exiger("vendre");
  retirerPalier(liste);
  // The tier discount goes first so the ordered ticket-discount pass computes it before the
  // others.
  liste.insert(liste.begin(), remiseDePalier(*palier, texteDe(*client, "id")));
  patch["cartDiscounts"] = ecrireCartDiscounts(liste);
  patch["remisePalierPosee"] = {{"palier", texteDe(*palier, "palier")},
                                {"type", texteDe(*palier, "type")},
                                {"valeur", entierOu(*palier, "valeur")}};
  ctx.changer(patch);
  return nullptr;
}

Json poserRemisePalier(ContexteVente& ctx, const Json& a) { return poserPalier(ctx, a, false); }
Json cocherRemisePalier(ContexteVente& ctx, const Json& a) { return poserPalier(ctx, a, true); }

Json decocherRemisePalier(ContexteVente& ctx, const Json&) {
  auto liste = remisesTicket(ctx);
  retirerPalier(liste);
  // The withdrawn flag keeps later automatic calls of poserRemisePalier from restoring the tier.
  ctx.changer({{"cartDiscounts", ecrireCartDiscounts(liste)}, {"remisePalierRetiree", true}});
  return nullptr;
}

}  // namespace

namespace vente_interne {

void installerActionsRemises(ActionsVente& actions) {
  // Each action name used by callers maps to its handler here.
  ajouterActions(actions, {
                              {"setLineDiscount", setLineDiscount},
                              {"setLineDiscountPredefinie", setLineDiscountPredefinie},
                              {"removeLineDiscount", removeLineDiscount},
                              {"clearLineDiscounts", clearLineDiscounts},
                              {"addCashierDiscount", addCashierDiscount},
                              {"addPredefinedDiscount", addPredefinedDiscount},
                              {"appliquerRemiseRecompense", appliquerRemiseRecompense},
                              {"removeCashierDiscount", removeCashierDiscount},
                              {"clearCashierDiscounts", clearCashierDiscounts},
                              {"poserRemisePalier", poserRemisePalier},
                              {"cocherRemisePalier", cocherRemisePalier},
                              {"decocherRemisePalier", decocherRemisePalier},
                          });
}

}  // namespace vente_interne

}  // namespace kivano
