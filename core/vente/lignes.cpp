/*
 * Converts cart lines between CartLine and JSON, builds a line from a catalogue product and
 * variant, and turns a line into its ticket entry. Prices are kept in cents, plus a milli-cent
 * price only when the price is not a whole number of cents (prixFinNormalise). construireLigne
 * produces lines in that form, and ligneTicket emits the milli-cent price only when it changes the
 * line total. The eco-participation is clamped when a line is built and checked again against the
 * line total on the ticket. to_json and from_json mirror each other, so a stored cart round-trips.
 */
#include "core/vente/lignes.h"

#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/vente/nombres.h"
#include "core/vente/totaux.h"

namespace kivano {

int64_t CartLine::prixUnitaireMilli() const {
  // The exact milli-cent price wins; otherwise the cents are scaled by 1000 in Large, so 250 cents
  // gives 250000.
  if (unitPriceMilliCents) return *unitPriceMilliCents;
  return versI64(static_cast<Large>(unitPriceCents) * 1000);
}

namespace {
template <class T>
void siPresent(Json& j, const char* nom, const std::optional<T>& v) {
  // Absent optionals are left out of the JSON entirely.
  if (v) j[nom] = *v;
}
}  // namespace

void to_json(Json& j, const CartLine& l) {
  // categoryId, marque and vatRateOnSitePpm are always written, as null when absent.
  j = Json{{"key", l.key},
           {"productId", l.productId},
           {"variantId", l.variantId},
           {"categoryId", l.categoryId ? Json(*l.categoryId) : Json(nullptr)},
           {"marque", l.marque ? Json(*l.marque) : Json(nullptr)},
           {"label", l.label},
           {"emoji", l.emoji},
           {"unitPriceCents", l.unitPriceCents},
           {"vatRatePpm", l.vatRatePpm},
           {"vatRateOnSitePpm", l.vatRateOnSitePpm ? Json(*l.vatRateOnSitePpm) : Json(nullptr)},
           {"unit", l.unit},
           {"byMeasure", l.byMeasure},
           {"ageRestricted", l.ageRestricted},
           {"ecoTaxeCents", l.ecoTaxeCents},
           {"qtyMilli", l.qtyMilli}};
  siPresent(j, "unitPriceMilliCents", l.unitPriceMilliCents);
  siPresent(j, "formatId", l.formatId);
  siPresent(j, "formatLibelle", l.formatLibelle);
  siPresent(j, "qtyBaseParFormatMilli", l.qtyBaseParFormatMilli);
  if (l.giftCardIssue) j["giftCardIssue"] = true;
  siPresent(j, "prixOrigineCents", l.prixOrigineCents);
  siPresent(j, "prixOrigineMilliCents", l.prixOrigineMilliCents);
  siPresent(j, "prixMajoreQtyMilliRef", l.prixMajoreQtyMilliRef);
  // aModificateurs records that the stored line had a modifiers array, so an empty [] survives a
  // round trip instead of disappearing.
  if (l.aModificateurs || !l.modifiers.empty()) {
    Json m = Json::array();
    for (const Modificateur& x : l.modifiers) m.push_back({{"label", x.label}, {"priceCents", x.priceCents}});
    j["modifiers"] = m;
  }
  siPresent(j, "menuId", l.menuId);
  siPresent(j, "menuLabel", l.menuLabel);
  if (l.isMenuComponent) j["isMenuComponent"] = true;
  if (l.acompteDeduit)
    j["acompteDeduit"] = {{"acompteId", l.acompteDeduit->acompteId}, {"payeLe", l.acompteDeduit->payeLe}};
  siPresent(j, "trackStock", l.trackStock);
}

void from_json(const Json& j, CartLine& l) {
  // Resetting first means fields missing from j take the CartLine defaults rather than values left
  // from an earlier use of l.
  l = CartLine{};
  l.key = texteDe(j, "key");
  l.productId = texteDe(j, "productId");
  l.variantId = texteDe(j, "variantId");
  l.categoryId = texteOpt(j, "categoryId");
  l.marque = texteOpt(j, "marque");
  l.label = texteDe(j, "label");
  // Missing fields get fixed defaults: this emoji, a rate of 200000, unit "piece" and a quantity
  // of 1000.
  l.emoji = texteDe(j, "emoji", "🛒");
  l.unitPriceCents = entierOu(j, "unitPriceCents");
  l.unitPriceMilliCents = entierOpt(j, "unitPriceMilliCents");
  l.vatRatePpm = entierOu(j, "vatRatePpm", 200000);
  l.vatRateOnSitePpm = entierOpt(j, "vatRateOnSitePpm");
  l.unit = texteDe(j, "unit", "piece");
  l.byMeasure = booleenOu(j, "byMeasure");
  l.ageRestricted = booleenOu(j, "ageRestricted");
  l.ecoTaxeCents = entierOu(j, "ecoTaxeCents");
  l.qtyMilli = entierOu(j, "qtyMilli", 1000);
  l.formatId = texteOpt(j, "formatId");
  l.formatLibelle = texteOpt(j, "formatLibelle");
  l.qtyBaseParFormatMilli = entierOpt(j, "qtyBaseParFormatMilli");
  l.giftCardIssue = booleenOu(j, "giftCardIssue");
  l.prixOrigineCents = entierOpt(j, "prixOrigineCents");
  l.prixOrigineMilliCents = entierOpt(j, "prixOrigineMilliCents");
  l.prixMajoreQtyMilliRef = entierOpt(j, "prixMajoreQtyMilliRef");
  if (const Json* m = champDefini(j, "modifiers"); m && m->is_array()) {
    l.aModificateurs = true;
    for (const Json& e : *m) l.modifiers.push_back({texteDe(e, "label"), entierOu(e, "priceCents")});
  }
  l.menuId = texteOpt(j, "menuId");
  l.menuLabel = texteOpt(j, "menuLabel");
  l.isMenuComponent = booleenOu(j, "isMenuComponent");
  if (const Json* a = champDefini(j, "acompteDeduit"); a && a->is_object())
    l.acompteDeduit = AcompteDeduit{texteDe(*a, "acompteId"), texteDe(*a, "payeLe")};
  l.trackStock = booleenOpt(j, "trackStock");
}

std::vector<CartLine> lirePanier(const Json& cart) {
  std::vector<CartLine> lignes;
  if (cart.is_array())
    for (const Json& e : cart) lignes.push_back(e.get<CartLine>());
  return lignes;
}

Json ecrirePanier(const std::vector<CartLine>& lignes) {
  Json j = Json::array();
  for (const CartLine& l : lignes) j.push_back(l);
  return j;
}

PrixNormalise prixFinNormalise(int64_t p) {
  // Negative prices are refused; construireLigne clamps to 0 before calling this. Cents are
  // rounded half to even: 12345 gives 12 cents and keeps 12345, 12500 gives 12 cents, and 13000
  // gives 13 cents with no milli-cent price.
  if (p < 0) throw ErreurMetier("prixFinNormalise: prix négatif");
  PrixNormalise r;
  r.cents = versI64(roundHalfEvenDiv(p, 1000));
  if (p % 1000 != 0) r.milliCents = p;
  return r;
}

int64_t tauxEffectif(const CartLine& l, bool surPlace) {
  // The on-site rate applies only on site and only when the line has one.
  return (surPlace && l.vatRateOnSitePpm) ? *l.vatRateOnSitePpm : l.vatRatePpm;
}

CartLine construireLigne(const Produit& p, const Variante& v, const FormatVente* format,
                         const Surcharges& surcharges) {
  CartLine l;
  l.productId = p.id;
  l.variantId = v.id;
  // The key is "p1:v1", or "p1:v1:f1" with a format, so lines for the same variant and format
  // share a key.
  l.key = p.id + ":" + v.id + (format ? ":" + format->id : "");
  l.categoryId = p.categoryId;
  l.marque = p.marque;
  l.label = libelleLigne(p, v);
  l.emoji = p.emoji;
  const PrixNormalise prix = prixFinNormalise(std::max<int64_t>(prixEffectifMilli(v, format, surcharges), 0));
  l.unitPriceCents = prix.cents;
  l.unitPriceMilliCents = prix.milliCents;
  l.vatRatePpm = v.vatRatePpm;
  l.vatRateOnSitePpm = v.vatRateOnSitePpm;
  l.unit = v.unit.empty() ? "piece" : v.unit;
  l.ageRestricted = v.ageRestricted;
  int64_t eco = v.ecoTaxeCents.value_or(0);
  const int64_t prixUnitaireVariante =
      versI64(roundHalfEvenDiv(std::max<int64_t>(prixEffectifMilli(v, nullptr, surcharges), 0), 1000));
  // The eco-tax is checked against the variant's own price without the format. It is dropped when
  // it is not positive, or when it exceeds a positive price.
  if (eco <= 0 || (prixUnitaireVariante > 0 && eco > prixUnitaireVariante)) eco = 0;
  if (format) {
    // With a format, the eco-tax scales by the format's base quantity in thousandths, rounded half
    // to even: 50 cents with quantiteBaseMilli 6000 gives 300.
    eco = versI64(roundHalfEvenDiv(static_cast<Large>(eco) * format->quantiteBaseMilli, 1000));
    l.formatId = format->id;
    l.formatLibelle = format->libelle;
    l.qtyBaseParFormatMilli = format->quantiteBaseMilli;
    l.label += " · " + format->libelle;
  }
  l.ecoTaxeCents = eco;
  l.qtyMilli = 1000;
  // trackStock is forced false for a "presta" product or an untracked variant; otherwise it stays
  // unset.
  if (p.typeArticle == "presta" || !v.trackStock) l.trackStock = false;
  return l;
}

int64_t ecoParticipationTicket(const CartLine& l, int64_t lineTotal) {
  // Lines sold by measure, or without an eco-tax, contribute none. Otherwise the eco-tax is
  // ecoTaxeCents × qtyMilli / 1000 rounded half to even, with a negative quantity counted as 0: 30
  // cents at 2500 gives 75. An amount above the line total is logged and left off the ticket.
  if (l.byMeasure || l.ecoTaxeCents <= 0) return 0;
  const int64_t eco =
      versI64(roundHalfEvenDiv(static_cast<Large>(l.ecoTaxeCents) * std::max<int64_t>(l.qtyMilli, 0), 1000));
  if (eco > lineTotal) {
    consoleErreur("éco-participation", std::to_string(eco) + " c > total de ligne " +
                                           std::to_string(lineTotal) +
                                           " c : omise sur le ticket, fiche article à corriger.");
    return 0;
  }
  return eco;
}

namespace {
std::string joindre(const std::vector<std::string>& v, const std::string& sep) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? sep : "") + v[i];
  return s;
}
}  // namespace

Json ligneTicket(const CartLine& l, bool surPlace, const RemisesDeLigne& remises,
                 std::optional<int64_t> coutMoyenCents, std::optional<int64_t> coutVarianteCents) {
  // A deposit deduction is emitted as one unit with no variant and an acompte reference marked
  // "deduit", without discounts, cost or eco-tax.
  if (l.estDeductionAcompte()) {
    return Json{{"variantId", nullptr},
                {"label", l.label},
                {"qtyMilli", 1000},
                {"unitPriceCents", l.unitPriceCents},
                {"vatRatePpm", tauxEffectif(l, surPlace)},
                {"acompte", {{"acompteId", l.acompteDeduit->acompteId}, {"role", "deduit"}}}};
  }
  Json j = {{"variantId", l.variantId},
            {"label", l.label},
            {"qtyMilli", l.qtyMilli},
            {"unitPriceCents", l.unitPriceCents}};
  // The milli-cent price is written only when it yields a different line total than the rounded
  // cents.
  if (l.unitPriceMilliCents) {
    const int64_t fin = lineTotalCentsFin(l.qtyMilli, *l.unitPriceMilliCents);
    if (fin != lineTotalCents(l.qtyMilli, l.unitPriceCents))
      j["unitPriceMilliCents"] = *l.unitPriceMilliCents;
  }
  j["vatRatePpm"] = tauxEffectif(l, surPlace);
  if (remises.discountCents > 0) {
    j["discountCents"] = remises.discountCents;
    j["discountLabel"] = remises.labels.empty() ? std::string("Remise") : joindre(remises.labels, " + ");
  }
  if (remises.remiseLigneCents > 0) {
    j["remiseLigneCents"] = remises.remiseLigneCents;
    j["remiseLigneLabel"] =
        remises.remiseLigneLabels.empty() ? std::string("Remise") : joindre(remises.remiseLigneLabels, " + ");
  }
  // The average cost takes precedence over the variant's own cost.
  if (coutMoyenCents)
    j["costCents"] = *coutMoyenCents;
  else if (coutVarianteCents)
    j["costCents"] = *coutVarianteCents;
  if (l.giftCardIssue) j["giftCardIssue"] = true;
  // The total uses the milli-cent price only when it was written, so the eco-tax check runs
  // against the same total the ticket implies.
  const int64_t total = totalLigne(l.qtyMilli, l.unitPriceCents,
                                   j.contains("unitPriceMilliCents") ? l.unitPriceMilliCents : std::nullopt);
  if (int64_t eco = ecoParticipationTicket(l, total); eco > 0) j["ecoTaxeCents"] = eco;
  if (l.formatId) j["formatId"] = *l.formatId;
  // The base quantity is the per-format base × qtyMilli / 1000: 6000 at 2000 gives 12000. It is
  // written only when positive.
  if (l.qtyBaseParFormatMilli && *l.qtyBaseParFormatMilli > 0) {
    const int64_t base = versI64(roundHalfEvenDiv(
        static_cast<Large>(*l.qtyBaseParFormatMilli) * std::max<int64_t>(l.qtyMilli, 0), 1000));
    if (base > 0) j["qtyBaseMilli"] = base;
  }
  return j;
}

}  // namespace kivano
