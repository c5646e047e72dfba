/*
 * Converts line and ticket discounts to and from JSON and computes a cart's pricing. Promotions
 * come first, then line discounts on the rest of each key, then ticket discounts in list order on
 * what remains. The ticket totals are shared back over keys by weight. totauxPanier then spreads
 * each key's discount over that key's lines in cart order and caps deposit deductions per VAT
 * rate. It then builds the ticket totals and the recap rows. The recap's ticket rows rely on
 * manualByIndex staying index-aligned with cartDiscounts.
 */
#include "core/vente/tarification.h"

#include <algorithm>

#include "core/commun/json_acces.h"
#include "core/vente/nombres.h"

namespace kivano {

void to_json(Json& j, const LineDiscount& d) {
  // Optional fields are written only when set, so absent keys read back as empty.
  j = Json{{"type", d.type}, {"valeur", d.valeur}};
  if (d.valeurMilliCents) j["valeurMilliCents"] = *d.valeurMilliCents;
  if (d.motif) j["motif"] = *d.motif;
  if (d.plafondCents) j["plafondCents"] = *d.plafondCents;
  if (d.quantite) j["quantite"] = *d.quantite;
  if (d.qtyMilliRef) j["qtyMilliRef"] = *d.qtyMilliRef;
}

void from_json(const Json& j, LineDiscount& d) {
  // Resetting first keeps values from an earlier content of `d` from surviving when the JSON lacks
  // them.
  d = LineDiscount{};
  d.type = texteDe(j, "type");
  d.valeur = entierOu(j, "valeur");
  d.valeurMilliCents = entierOpt(j, "valeurMilliCents");
  d.motif = texteOpt(j, "motif");
  d.plafondCents = entierOpt(j, "plafondCents");
  d.quantite = entierOpt(j, "quantite");
  d.qtyMilliRef = entierOpt(j, "qtyMilliRef");
}

void to_json(Json& j, const CartDiscount& d) {
  // plafondCents and refId are always written, as null when empty; the other optional fields are
  // only written when set.
  j = Json{{"source", d.source}, {"type", d.type},
           {"valeur", d.valeur}, {"plafondCents", d.plafondCents ? Json(*d.plafondCents) : Json(nullptr)},
           {"motif", d.motif},   {"refId", d.refId ? Json(*d.refId) : Json(nullptr)}};
  if (d.quantite) j["quantite"] = *d.quantite;
  if (d.recompensePour) j["recompensePour"] = *d.recompensePour;
  if (d.palier) j["palier"] = *d.palier;
}

void from_json(const Json& j, CartDiscount& d) {
  d = CartDiscount{};
  // Missing source and type default to manual and fixed-amount.
  d.source = texteDe(j, "source", "manuelle");
  d.type = texteDe(j, "type", "eur");
  d.valeur = entierOu(j, "valeur");
  d.plafondCents = entierOpt(j, "plafondCents");
  d.motif = texteDe(j, "motif");
  d.refId = texteOpt(j, "refId");
  d.quantite = entierOpt(j, "quantite");
  d.recompensePour = texteOpt(j, "recompensePour");
  d.palier = texteOpt(j, "palier");
}

LineDiscounts lireLineDiscounts(const Json& j) {
  LineDiscounts d;
  // Input that is not an object gives an empty map, and entries that are not objects are skipped.
  if (j.is_object())
    for (auto it = j.begin(); it != j.end(); ++it)
      if (it.value().is_object()) d[it.key()] = it.value().get<LineDiscount>();
  return d;
}

Json ecrireLineDiscounts(const LineDiscounts& d) {
  Json j = Json::object();
  for (const auto& [k, v] : d) j[k] = v;
  return j;
}

std::vector<CartDiscount> lireCartDiscounts(const Json& j) {
  std::vector<CartDiscount> v;
  // Input that is not an array gives an empty list.
  if (j.is_array())
    for (const Json& e : j) v.push_back(e.get<CartDiscount>());
  return v;
}

Json ecrireCartDiscounts(const std::vector<CartDiscount>& d) {
  Json j = Json::array();
  for (const CartDiscount& x : d) j.push_back(x);
  return j;
}

Json versJson(const CartPricing& p) {
  Json j;
  j["perLineCents"] = p.perLineCents;
  Json applied = Json::array();
  for (const Applique& a : p.applied) applied.push_back(versJson(a));
  j["applied"] = applied;
  j["promoTotalCents"] = p.promoTotalCents;
  j["lineManualTotalCents"] = p.lineManualTotalCents;
  Json parCle = Json::object();
  for (const auto& [k, v] : p.lineManualByKey)
    parCle[k] = {{"montantCents", v.montantCents}, {"motif", v.motif}};
  j["lineManualByKey"] = parCle;
  j["partTicketByKey"] = p.partTicketByKey;
  j["libellesTicket"] = p.libellesTicket;
  j["manualTotalCents"] = p.manualTotalCents;
  j["totalCents"] = p.totalCents;
  // The set is written as an array in the set's sorted order. promoParCle and promoLabelsParCle
  // are not written.
  j["matchedKeys"] = Json(std::vector<std::string>(p.matchedKeys.begin(), p.matchedKeys.end()));
  j["perLineLabels"] = p.perLineLabels;
  j["manualByIndex"] = p.manualByIndex;
  return j;
}

std::string libelleRemiseLigne(const LineDiscount& d, const CartLine* ligne) {
  std::string label;
  // A non-empty motif always wins over the built-in labels.
  if (d.motif && !d.motif->empty()) {
    label = *d.motif;
  } else if (d.type == "solde") {
    label = "Prix soldé";
  } else if (d.type == "solde_ligne") {
    if (!d.qtyMilliRef) {
      label = "Remise";
    } else {
      std::string quantite = formatMilliemes(*d.qtyMilliRef);
      if (ligne && ligne->byMeasure) quantite += " " + libelleUnite(ligne->unit);
      label = "Remise · " + quantite + " pour " + formatEuros(d.valeur);
    }
  } else {
    label = "Remise article";
  }
  if (d.type == "eur" && d.quantite && *d.quantite > 1)
    label += " · " + formatEuros(d.valeur / *d.quantite) + " × " + std::to_string(*d.quantite);
  return label;
}

namespace {
std::string libelleRemiseTicket(const CartDiscount& d) {
  // An empty motif falls back to a generic label.
  std::string label = d.motif.empty() ? std::string("Remise") : d.motif;
  if (d.type == "eur" && d.quantite && *d.quantite > 1)
    label += " · " + formatEuros(d.valeur / *d.quantite) + " × " + std::to_string(*d.quantite);
  return label;
}
}  // namespace

CartPricing calculerTarification(const std::vector<CartLine>& panier, bool /*surPlace*/,
                                 const std::vector<Promotion>& promotions,
                                 const std::vector<CartDiscount>& cartDiscounts,
                                 const LineDiscounts& lineDiscounts) {
  CartPricing r;
  std::vector<std::string> cles;
  std::map<std::string, int64_t> brut;
  std::map<std::string, bool> eligible;
  std::map<std::string, const CartLine*> premiereLigne;
  std::vector<EntreePromo> entrees;
  Large brutPanier = 0;
  for (const CartLine& l : panier) {
    // Deposit deductions take no part in pricing. Keys are listed in order of first appearance,
    // and lines sharing a key add up.
    if (l.estDeductionAcompte()) continue;
    if (!brut.count(l.key)) {
      cles.push_back(l.key);
      eligible[l.key] = true;
      premiereLigne[l.key] = &l;
    }
    const int64_t total =
        totalLigne(std::max<int64_t>(l.qtyMilli, 0), l.unitPriceCents, l.unitPriceMilliCents);
    brut[l.key] += total;
    brutPanier += total;
    // A key with any gift card issue line is left out of the tier-discount base.
    if (l.giftCardIssue) eligible[l.key] = false;
    entrees.push_back(
        {l.key, l.productId, l.categoryId, l.marque, l.unitPriceCents, l.unitPriceMilliCents, l.qtyMilli});
  }

  // 2. Promotions.
  ResultatPromotions promos = appliquerPromotions(entrees, promotions);
  for (const Applique& a : promos.applied) {
    r.applied.push_back(a);
    r.promoTotalCents += a.amountCents;
  }
  r.matchedKeys = promos.matchedKeys;
  std::map<std::string, int64_t> pr;
  for (const std::string& k : cles)
    pr[k] = std::min(promos.perLineCents.count(k) ? promos.perLineCents.at(k) : 0, brut[k]);

  // 3. Line discounts.
  std::map<std::string, int64_t> ld;
  for (const std::string& k : cles) {
    auto it = lineDiscounts.find(k);
    if (it == lineDiscounts.end()) continue;
    const LineDiscount& d = it->second;
    // Line discounts work on what the promotion left on the key.
    const int64_t base = brut[k] - pr[k];
    Large montant = 0;
    if (d.type == "pct") {
      // The rate is in millionths and rounded half-even: base 2000 at 150000 gives 300.
      montant = base > 0 ? roundHalfEvenDiv(
                               static_cast<Large>(base) * std::clamp<int64_t>(d.valeur, 0, 1000000), 1000000)
                         : 0;
    } else if (d.type == "eur") {
      montant = d.valeur;
    } else if (d.type == "solde") {
      Large prixSolde = 0;
      for (const CartLine& l : panier)
        if (l.key == k && !l.estDeductionAcompte())
          prixSolde += totalLigne(std::max<int64_t>(l.qtyMilli, 0), d.valeur, d.valeurMilliCents);
      // Solde discounts the gap between the current base and the lines at the sale price: base
      // 1000 with a sale total of 800 gives 200.
      montant = base - prixSolde;
    } else if (d.type == "solde_ligne") {
      montant = static_cast<Large>(base) - d.valeur;
    }
    // A result is floored at 0, then capped by plafondCents, then by the base.
    if (montant < 0) montant = 0;
    if (d.plafondCents && montant > *d.plafondCents) montant = *d.plafondCents;
    if (montant > base) montant = std::max<int64_t>(base, 0);
    const int64_t m = versI64(montant);
    if (m > 0) {
      const std::string label = libelleRemiseLigne(d, premiereLigne[k]);
      ld[k] = m;
      r.lineManualByKey[k] = {m, label};
      r.lineManualTotalCents += m;
      r.applied.push_back({"ligne", std::nullopt, label, m});
    }
  }

  // 4. What remains.
  int64_t reste = std::max<int64_t>(versI64(brutPanier) - r.promoTotalCents - r.lineManualTotalCents, 0);
  std::map<std::string, int64_t> e;
  int64_t baseEligible = 0;
  for (const std::string& k : cles) {
    e[k] = brut[k] - pr[k] - ld[k];
    // Only eligible keys with a positive net build the tier base.
    if (eligible[k] && e[k] > 0) baseEligible += e[k];
  }

  // 5. Ticket discounts in order.
  int64_t pris = 0, totalHorsPalier = 0, totalPalier = 0;
  std::vector<std::string> libellesPalier, libellesAutres;
  for (const CartDiscount& d : cartDiscounts) {
    int64_t base = reste;
    // The tier discount is limited both to what eligible keys have left after earlier ticket
    // discounts and to the remainder.
    if (d.estPalier()) base = std::max<int64_t>(std::min(baseEligible - pris, reste), 0);
    int64_t montant = 0;
    if (base > 0) {
      if (d.type == "pct")
        montant = versI64(
            roundHalfEvenDiv(static_cast<Large>(base) * std::clamp<int64_t>(d.valeur, 0, 1000000), 1000000));
      else
        montant = std::min(d.valeur, base);
      if (d.plafondCents && montant > *d.plafondCents) montant = *d.plafondCents;
      montant = std::clamp<int64_t>(montant, 0, base);
    }
    // One amount is pushed for every discount, zero included, so indexes match cartDiscounts.
    r.manualByIndex.push_back(montant);
    const std::string label = libelleRemiseTicket(d);
    r.libellesTicket.push_back(label);
    if (montant > 0) {
      (d.estPalier() ? libellesPalier : libellesAutres).push_back(label);
      r.applied.push_back({d.source, d.refId, label, montant});
      // Each applied amount lowers the base of the discounts after it.
      pris += montant;
      reste -= montant;
      r.manualTotalCents += montant;
      if (d.estPalier())
        totalPalier += montant;
      else
        totalHorsPalier += montant;
    }
  }

  // 6. Shares of the ticket discounts.
  std::vector<int64_t> poidsTous, poidsEligibles;
  for (const std::string& k : cles) {
    poidsTous.push_back(std::max<int64_t>(e[k], 0));
    poidsEligibles.push_back(eligible[k] ? std::max<int64_t>(e[k], 0) : 0);
  }
  // Non-tier discounts are shared over every key by its net, the tier only over eligible keys. By
  // largest remainder, 10 over weights 2000 and 1000 gives 7 and 3.
  const auto partsTous = partagerPlusGrandReste(totalHorsPalier, poidsTous);
  const auto partsPalier = partagerPlusGrandReste(totalPalier, poidsEligibles);

  // 7–8. Per line.
  for (size_t i = 0; i < cles.size(); ++i) {
    const std::string& k = cles[i];
    const int64_t part = partsTous[i] + partsPalier[i];
    // A key's total discount never exceeds its gross.
    r.perLineCents[k] = std::min(pr[k] + ld[k] + part, brut[k]);
    r.partTicketByKey[k] = part;
    r.promoParCle[k] = pr[k];
    std::vector<std::string> labels;
    if (pr[k] > 0 && promos.nomsParCle.count(k)) {
      r.promoLabelsParCle[k] = promos.nomsParCle.at(k);
      labels = promos.nomsParCle.at(k);
    }
    if (ld[k] > 0) labels.push_back(r.lineManualByKey[k].motif);
    if (part > 0) {
      for (const std::string& l : libellesAutres) labels.push_back(l);
      // Tier labels only go on eligible keys.
      if (eligible[k])
        for (const std::string& l : libellesPalier) labels.push_back(l);
    }
    r.perLineLabels[k] = labels;
  }
  // The total discount is the sum of the three stages.
  r.totalCents = r.promoTotalCents + r.lineManualTotalCents + r.manualTotalCents;
  return r;
}

RemisesDeLigne remisesDeCle(const CartPricing& p, const std::string& key) {
  RemisesDeLigne r;
  auto total = p.perLineCents.find(key);
  // An unknown key yields an empty result.
  if (total == p.perLineCents.end()) return r;
  r.discountCents = total->second;
  if (auto l = p.perLineLabels.find(key); l != p.perLineLabels.end()) r.labels = l->second;
  const int64_t part = p.partTicketByKey.count(key) ? p.partTicketByKey.at(key) : 0;
  // The line's own discount is its total discount without its share of the ticket discounts.
  r.remiseLigneCents = std::max<int64_t>(r.discountCents - part, 0);
  if (auto l = p.promoLabelsParCle.find(key); l != p.promoLabelsParCle.end()) r.remiseLigneLabels = l->second;
  if (auto l = p.lineManualByKey.find(key); l != p.lineManualByKey.end())
    r.remiseLigneLabels.push_back(l->second.motif);
  return r;
}

std::vector<CartLine> plafonnerAcomptes(const std::vector<CartLine>& panier, bool surPlace,
                                        const std::map<std::string, int64_t>& remiseParCle) {
  std::map<int64_t, Large> disponible;
  std::map<std::string, int64_t> remiseRestante = remiseParCle;
  for (const CartLine& l : panier) {
    if (l.estDeductionAcompte()) continue;
    const int64_t total =
        totalLigne(std::max<int64_t>(l.qtyMilli, 0), l.unitPriceCents, l.unitPriceMilliCents);
    // A key's discount is used up across that key's lines in cart order, each taking at most its
    // own total.
    int64_t& reste = remiseRestante[l.key];
    const int64_t remise = std::min(reste, total);
    reste -= remise;
    // What remains is pooled per effective VAT rate.
    disponible[tauxEffectif(l, surPlace)] += total - remise;
  }
  std::vector<CartLine> sortie;
  for (const CartLine& l : panier) {
    if (!l.estDeductionAcompte()) {
      sortie.push_back(l);
      continue;
    }
    const int64_t taux = tauxEffectif(l, surPlace);
    const int64_t depot =
        -totalLigne(std::max<int64_t>(l.qtyMilli, 0), -l.unitPriceCents,
                    l.unitPriceMilliCents ? std::optional<int64_t>(-*l.unitPriceMilliCents) : std::nullopt);
    Large& dispo = disponible[taux];
    // A deduction takes at most its own size and what its rate still has. Deductions of the same
    // rate draw from the pool in cart order.
    const int64_t pris = versI64(std::min<Large>(std::max<int64_t>(-depot, 0), std::max<Large>(dispo, 0)));
    // A deduction with nothing left to take is dropped from the output.
    if (pris <= 0) continue;
    dispo -= pris;
    CartLine c = l;
    // The kept deduction becomes one unit at minus the amount taken.
    c.qtyMilli = 1000;
    c.unitPriceCents = -pris;
    c.unitPriceMilliCents.reset();
    sortie.push_back(c);
  }
  return sortie;
}

TotauxPanier totauxPanier(const std::vector<CartLine>& panier, bool surPlace, const CartPricing& pricing,
                          const std::vector<CartDiscount>& cartDiscounts) {
  TotauxPanier t;
  // Deposits are capped with the same per-key discounts the ticket lines receive.
  t.lignes = plafonnerAcomptes(panier, surPlace, pricing.perLineCents);
  t.lignesTicket = Json::array();
  std::map<std::string, int64_t> remiseRestante = pricing.perLineCents;
  Large eco = 0;
  for (const CartLine& l : t.lignes) {
    Json j = {{"key", l.key},
              {"label", l.label},
              {"qtyMilli", l.qtyMilli},
              {"unitPriceCents", l.unitPriceCents},
              {"vatRatePpm", tauxEffectif(l, surPlace)}};
    if (l.unitPriceMilliCents) j["unitPriceMilliCents"] = *l.unitPriceMilliCents;
    if (l.estDeductionAcompte()) {
      j["acompte"] = {{"acompteId", l.acompteDeduit->acompteId}, {"role", "deduit"}};
    } else {
      const int64_t total =
          totalLigne(std::max<int64_t>(l.qtyMilli, 0), l.unitPriceCents, l.unitPriceMilliCents);
      int64_t& reste = remiseRestante[l.key];
      // As in plafonnerAcomptes, a key's discount fills its lines in order, each line at most its
      // own total.
      const int64_t remise = std::clamp<int64_t>(reste, 0, std::max<int64_t>(total, 0));
      reste -= remise;
      if (remise > 0) j["discountCents"] = remise;
      if (!l.byMeasure && l.ecoTaxeCents > 0)
        eco += roundHalfEvenDiv(static_cast<Large>(l.ecoTaxeCents) * std::max<int64_t>(l.qtyMilli, 0), 1000);
    }
    t.lignesTicket.push_back(std::move(j));
  }
  t.resultat = computeTicketTotals(t.lignesTicket);
  t.ecoParticipationCents = versI64(eco);

  // All HT rows come before all VAT rows, one of each per rate.
  for (const TotalTaux& r : t.resultat.totaux.byRate)
    t.recap.push_back({"ht", "HT " + formatTauxPourcent(r.ratePpm), r.htCents, false});
  for (const TotalTaux& r : t.resultat.totaux.byRate)
    t.recap.push_back({"tva", "dont TVA " + formatTauxPourcent(r.ratePpm), r.vatCents, false});
  if (t.ecoParticipationCents > 0)
    t.recap.push_back({"eco", "dont éco-participation", t.ecoParticipationCents, false});
  for (const Applique& a : pricing.applied)
    if (a.source == "promo_auto") t.recap.push_back({"promo", a.motif, a.amountCents, false});
  for (const Applique& a : pricing.applied)
    if (a.source == "ligne") t.recap.push_back({"remiseLigne", a.motif, a.amountCents, false});
  // Both sizes bound the loop. A ticket discount that gave nothing is still listed but marked
  // without effect.
  for (size_t i = 0; i < cartDiscounts.size() && i < pricing.manualByIndex.size(); ++i) {
    const int64_t m = pricing.manualByIndex[i];
    t.recap.push_back({"remiseTicket", pricing.libellesTicket[i], m, m == 0});
  }
  if (pricing.totalCents > 0) t.recap.push_back({"totalRemises", "Total remises", pricing.totalCents, false});
  t.recap.push_back({"total", "Total TTC", t.resultat.totaux.totalCents, false});
  return t;
}

Json versJson(const TotauxPanier& t) {
  Json recap = Json::array();
  for (const LigneRecap& r : t.recap) {
    Json e = {{"genre", r.genre}, {"libelle", r.libelle}, {"montantCents", r.montantCents}};
    // sansEffet is only written when true.
    if (r.sansEffet) e["sansEffet"] = true;
    recap.push_back(e);
  }
  return {{"totals", versJson(t.resultat.totaux)},
          {"lignes", t.resultat.lignes},
          {"ecoParticipationCents", t.ecoParticipationCents},
          {"recap", recap}};
}

}  // namespace kivano
