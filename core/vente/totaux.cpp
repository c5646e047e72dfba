/*
 * Turns thousandth quantities and prices in cents or milli-cents into line totals with half-even
 * rounding. computeTicketTotals reads JSON ticket lines, stores each line's `lineTotalCents` and a
 * trimmed copy of its deposit record, and adds the line total minus its discount into one bucket
 * per VAT rate, ordered from the highest rate down. Each bucket's TTC is then split into HT and
 * VAT once through ventilerTva, and the grand total is the sum of all buckets. versJson and
 * lireTotaux carry Totaux to and from JSON.
 */
#include "core/vente/totaux.h"

#include <algorithm>
#include <map>

#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/vente/nombres.h"

namespace kivano {

int64_t lineTotalCents(int64_t qtyMilli, int64_t unitPriceCents) {
  if (qtyMilli < 0) throw ErreurMetier("lineTotalCents: quantité négative non supportée");
  // The product is formed in Large before dividing, then narrowed by versI64; e.g. 1500 milli ×
  // 199 c = 298500, /1000 = 298.5, which rounds half-even to 298.
  return versI64(roundHalfEvenDivSigne(static_cast<Large>(qtyMilli) * unitPriceCents, 1000));
}

int64_t lineTotalCentsFin(int64_t qtyMilli, int64_t unitPriceMilliCents) {
  if (qtyMilli < 0) throw ErreurMetier("lineTotalCentsFin: quantité négative non supportée");
  // Same rule with a price in milli-cents, so the divisor is 10^6; e.g. 3000 milli × 33300 =
  // 99900000, /10^6 = 99.9, which rounds to 100.
  return versI64(roundHalfEvenDivSigne(static_cast<Large>(qtyMilli) * unitPriceMilliCents, 1000000));
}

int64_t totalLigne(int64_t qtyMilli, int64_t unitPriceCents, std::optional<int64_t> unitPriceMilliCents) {
  return unitPriceMilliCents ? lineTotalCentsFin(qtyMilli, *unitPriceMilliCents)
                             : lineTotalCents(qtyMilli, unitPriceCents);
}

Json versJson(const Totaux& t) {
  Json parTaux = Json::array();
  for (const TotalTaux& r : t.byRate)
    parTaux.push_back(
        {{"ratePpm", r.ratePpm}, {"ttcCents", r.ttcCents}, {"htCents", r.htCents}, {"vatCents", r.vatCents}});
  return {{"totalCents", t.totalCents}, {"byRate", parTaux}};
}

Totaux lireTotaux(const Json& j) {
  Totaux t;
  t.totalCents = entierOu(j, "totalCents");
  if (const Json* b = champDefini(j, "byRate"); b && b->is_array())
    for (const Json& e : *b)
      t.byRate.push_back(
          {entierOu(e, "ratePpm"), entierOu(e, "ttcCents"), entierOu(e, "htCents"), entierOu(e, "vatCents")});
  return t;
}

TotalTaux ventilerTva(int64_t ttcCents, int64_t ratePpm) {
  if (ttcCents < 0) throw ErreurMetier("vatBreakdown: TTC négatif non supporté");
  if (ratePpm < 0) throw ErreurMetier("vatBreakdown: taux de TVA négatif invalide");
  TotalTaux t;
  t.ratePpm = ratePpm;
  t.ttcCents = ttcCents;
  t.htCents = versI64(
      roundHalfEvenDiv(static_cast<Large>(ttcCents) * 1000000, static_cast<Large>(1000000) + ratePpm));
  t.vatCents = ttcCents - t.htCents;
  return t;
}

ResultatTotaux computeTicketTotals(const Json& lignes) {
  ResultatTotaux r;
  r.lignes = Json::array();
  std::map<int64_t, Large, std::greater<int64_t>> parTaux;
  for (const Json& entree : lignes) {
    Json ligne = entree;
    const int64_t qty = entierOu(entree, "qtyMilli");
    const int64_t cents = entierOu(entree, "unitPriceCents");
    const std::optional<int64_t> milli = entierOpt(entree, "unitPriceMilliCents");
    const int64_t taux = entierOu(entree, "vatRatePpm");
    const Json* acompte = champDefini(entree, "acompte");
    // Only a deposit record whose role is "deduit" makes the line a deduction; a line with any
    // other deposit role is priced and discounted like an ordinary line.
    const bool deduction = acompte && texteDe(*acompte, "role") == "deduit";
    int64_t total, remise = 0;
    if (deduction) {
      if (entierOpt(entree, "discountCents").value_or(0) != 0)
        throw ErreurMetier("computeTicketTotals: remise interdite sur une déduction d’acompte");
      // A deduction carries a negative price, so the magnitude is rounded on the negated price and
      // the sign is restored afterwards, giving a negative line total.
      total = -totalLigne(qty, -cents, milli ? std::optional<int64_t>(-*milli) : std::nullopt);
    } else {
      total = totalLigne(qty, cents, milli);
      remise = entierOpt(entree, "discountCents").value_or(0);
      if (remise < 0) throw ErreurMetier("computeTicketTotals: remise de ligne négative interdite");
      // The line discount must lie between 0 and the line total; the range is checked only for
      // non-deduction lines, and a deduction must carry no discount at all.
      if (remise > total)
        throw ErreurMetier("computeTicketTotals: remise de ligne supérieure au total de la ligne");
    }
    // Only acompteId, role and mouvementId (when present) are copied into the output line; any
    // other field of the deposit record is left out.
    if (acompte) {
      Json copie = {{"acompteId", texteDe(*acompte, "acompteId")}};
      if (auto m = texteOpt(*acompte, "mouvementId")) copie["mouvementId"] = *m;
      copie["role"] = texteDe(*acompte, "role");
      ligne["acompte"] = copie;
    }
    ligne["lineTotalCents"] = total;
    // The bucket adds up the line net of its discount in Large, so deductions lower the TTC at
    // their own rate.
    parTaux[taux] += static_cast<Large>(total) - remise;
    r.lignes.push_back(std::move(ligne));
  }
  Large somme = 0;
  for (const auto& [taux, ttc] : parTaux) {
    // A bucket that ends below zero means deductions exceed what was sold at that rate; the error
    // names the rate. Buckets come out highest rate first because the map orders keys with
    // std::greater.
    if (ttc < 0) throw ErreurMetier("L'acompte déduit dépasse le prix à " + formatTaux(taux) + " %.");
    r.totaux.byRate.push_back(ventilerTva(versI64(ttc), taux));
    somme += ttc;
  }
  r.totaux.totalCents = versI64(somme);
  return r;
}

}  // namespace kivano
