#pragma once
// Integer arithmetic of the sale: cents, milli-cents (1 cent = 1000),
// thousandths of quantity, parts per million. Intermediate products go
// through a 128-bit integer; what is stored must fit 64 bits.
#include <cstdint>
#include <string>
#include <vector>

namespace kivano {

using Large = __int128;

// Half-to-even division of n ≥ 0 by d > 0 (banker's rounding).
Large roundHalfEvenDiv(Large n, Large d);
// Same rule for a signed numerator (negate before and after).
Large roundHalfEvenDivSigne(Large n, Large d);

// Refuses, never wraps, a value that does not fit the stored 64-bit amount.
int64_t versI64(Large v);

// Largest remainder sharing of `total` over `poids`: floor shares, then the
// leftover cents one by one to the largest remainders, ties to the earlier
// entry. All zero when total ≤ 0 or the weights sum to ≤ 0; negative
// weights count as 0.
std::vector<int64_t> partagerPlusGrandReste(int64_t total, const std::vector<int64_t>& poids);

// Display: "12,50 €", "0,457 €" (2 to 5 decimals), "5,5" for a rate.
std::string formatEuros(int64_t cents);
std::string formatMontant(int64_t cents);  // "12,50" without the sign €
std::string formatPrixFin(int64_t milliCents);
// Rate as printed on the ticket: integer part of ppm/10000, then the
// remainder on four digits without trailing zeros ("5,5", "20", "2,1").
std::string formatTaux(int64_t ppm);
// Rate as a percentage with at most one decimal: "5,5 %".
std::string formatTauxPourcent(int64_t ppm);
// Thousandths as a decimal number, up to three decimals, comma separator:
// 1500 → "1,5", 10000 → "10".
std::string formatMilliemes(int64_t milli);

// Decimal text read as an integer number of 10^-decimales units: digits,
// one comma or point, at most `decimales` decimals. Refuses signs, spaces
// inside, and empty text (nullopt-like: returns false).
bool lireDecimal(const std::string& texte, int decimales, int64_t& resultat);

}  // namespace kivano
