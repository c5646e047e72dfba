#pragma once
// Ticket totals and VAT breakdown: line totals, grouping by rate (highest
// first), HT/VAT split once per rate on the discounted TTC sum.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

// half-even(qty × cents / 1000); "lineTotalCents: quantité négative non supportée".
int64_t lineTotalCents(int64_t qtyMilli, int64_t unitPriceCents);
// half-even(qty × milli-cents / 1000000); "lineTotalCentsFin: quantité négative non supportée".
int64_t lineTotalCentsFin(int64_t qtyMilli, int64_t unitPriceMilliCents);
// The rule that applies: fine price when present, else cents.
int64_t totalLigne(int64_t qtyMilli, int64_t unitPriceCents, std::optional<int64_t> unitPriceMilliCents);

struct TotalTaux {
  int64_t ratePpm = 0;
  int64_t ttcCents = 0;
  int64_t htCents = 0;
  int64_t vatCents = 0;
};

struct Totaux {
  int64_t totalCents = 0;
  std::vector<TotalTaux> byRate;  // highest rate first
};
Json versJson(const Totaux& t);
Totaux lireTotaux(const Json& j);

// HT = half-even(TTC × 10^6 / (10^6 + rate)); VAT = TTC − HT.
TotalTaux ventilerTva(int64_t ttcCents, int64_t ratePpm);

struct ResultatTotaux {
  Json lignes;  // input lines, each with `lineTotalCents`
  Totaux totaux;
};
// Lines are ticket lines before totals (descriptive fields pass through).
ResultatTotaux computeTicketTotals(const Json& lignes);

}  // namespace kivano
