/*
 * Integer money, quantity and rate helpers of the sale: half-even division, checked narrowing from
 * the 128-bit Large to int64, largest-remainder sharing, French display strings and a strict
 * decimal reader. The formatters share two private helpers, one grouping integer digits by three
 * with spaces and one taking an absolute value without overflow. Each formatter splits that
 * absolute value into integer and fractional parts and writes the sign itself. The arithmetic
 * throws ErreurMetier on input outside its domain, while lireDecimal reports failure through its
 * return value.
 */
#include "core/vente/nombres.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "core/commun/erreurs.h"

namespace kivano {

// Compares twice the remainder with the divisor to round down, round up, or keep the even quotient
// on an exact half: 25/10 gives q=2, r=5, 2r=10=d, so 2 stays; 35/10 gives odd q=3, so 4.
Large roundHalfEvenDiv(Large n, Large d) {
  if (d <= 0) throw ErreurMetier("roundHalfEvenDiv: le dénominateur doit être strictement positif");
  if (n < 0) throw ErreurMetier("roundHalfEvenDiv: numérateur négatif non encore supporté");
  const Large q = n / d;
  const Large r = n % d;
  const Large deuxR = 2 * r;
  if (deuxR < d) return q;
  if (deuxR > d) return q + 1;
  return (q % 2 == 0) ? q : q + 1;
}

// Negating before and after makes halves round symmetrically around zero: -35/10 gives -4 and
// -25/10 gives -2.
Large roundHalfEvenDivSigne(Large n, Large d) {
  if (n < 0) return -roundHalfEvenDiv(-n, d);
  return roundHalfEvenDiv(n, d);
}

int64_t versI64(Large v) {
  if (v > static_cast<Large>(std::numeric_limits<int64_t>::max()) ||
      v < static_cast<Large>(std::numeric_limits<int64_t>::min()))
    throw ErreurMetier("Montant trop grand : il dépasse ce que la caisse peut enregistrer.");
  return static_cast<int64_t>(v);
}

// Weights below zero are clamped to 0 both in the sum and in each share, so they never receive
// anything.
std::vector<int64_t> partagerPlusGrandReste(int64_t total, const std::vector<int64_t>& poids) {
  std::vector<int64_t> parts(poids.size(), 0);
  Large somme = 0;
  for (int64_t w : poids) somme += std::max<int64_t>(w, 0);
  if (total <= 0 || somme <= 0) return parts;
  std::vector<Large> restes(poids.size(), 0);
  Large distribue = 0;
  for (size_t i = 0; i < poids.size(); ++i) {
    // total × weight is formed in 128 bits; the floor share and its remainder against the weight
    // sum decide the order in which leftover cents go out.
    const Large produit = static_cast<Large>(total) * std::max<int64_t>(poids[i], 0);
    parts[i] = static_cast<int64_t>(produit / somme);
    restes[i] = produit % somme;
    distribue += parts[i];
  }
  int64_t reste = static_cast<int64_t>(total - distribue);
  std::vector<size_t> ordre(poids.size());
  std::iota(ordre.begin(), ordre.end(), 0);
  // stable_sort keeps index order among equal remainders, which sends ties to the earlier entry:
  // 100 over weights 1,1,1 gives floors 33,33,33, remainders 1,1,1 and one leftover cent, so
  // 34,33,33.
  std::stable_sort(ordre.begin(), ordre.end(), [&](size_t a, size_t b) { return restes[a] > restes[b]; });
  // The leftover equals the sum of remainders divided by the weight sum, so more entries have a
  // positive remainder than there are cents to give, and each gets at most one.
  for (size_t i = 0; reste > 0 && i < ordre.size(); ++i, --reste) parts[ordre[i]] += 1;
  return parts;
}

namespace {

// Puts a space before every digit whose distance from the end is a multiple of three: 1234567
// becomes "1 234 567".
std::string chiffresAvecSeparateurs(uint64_t entier) {
  std::string s = std::to_string(entier);
  std::string out;
  const int n = static_cast<int>(s.size());
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ' ';
    out += s[i];
  }
  return out;
}

// Computes |v| as -(v+1)+1 in unsigned arithmetic, so INT64_MIN maps to 2^63 instead of
// overflowing on negation.
uint64_t valeurAbsolue(int64_t v) {
  return v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
}

}  // namespace

// Always two decimals after a comma, with the sign ahead of the grouped euros: -123456 gives "-1
// 234,56".
std::string formatMontant(int64_t cents) {
  const uint64_t a = valeurAbsolue(cents);
  std::string frac = std::to_string(a % 100);
  if (frac.size() < 2) frac = "0" + frac;
  return std::string(cents < 0 ? "-" : "") + chiffresAvecSeparateurs(a / 100) + "," + frac;
}

std::string formatEuros(int64_t cents) { return formatMontant(cents) + " €"; }

// One euro is 100000 milli-cents; the fraction is padded to five digits, then trailing zeros are
// dropped down to two: 45700 gives "0,457 €" and 1250000 gives "12,50 €".
std::string formatPrixFin(int64_t milliCents) {
  const uint64_t a = valeurAbsolue(milliCents);
  std::string frac = std::to_string(a % 100000);
  while (frac.size() < 5) frac = "0" + frac;
  while (frac.size() > 2 && frac.back() == '0') frac.pop_back();
  return std::string(milliCents < 0 ? "-" : "") + chiffresAvecSeparateurs(a / 100000) + "," + frac + " €";
}

// 55000 ppm gives integer 5 and remainder 5000, padded to "5000" and trimmed to "5", so "5,5";
// 200000 has no remainder and prints "20".
std::string formatTaux(int64_t ppm) {
  const uint64_t a = valeurAbsolue(ppm);
  std::string s = std::string(ppm < 0 ? "-" : "") + std::to_string(a / 10000);
  if (a % 10000 != 0) {
    std::string frac = std::to_string(a % 10000);
    while (frac.size() < 4) frac = "0" + frac;
    while (frac.back() == '0') frac.pop_back();
    s += "," + frac;
  }
  return s;
}

// Rounds ppm to tenths of a percent half-even before splitting: 55000 ppm is 55 tenths, "5,5 %";
// 196500 ppm is 196.5 tenths, rounded to the even 196, "19,6 %".
std::string formatTauxPourcent(int64_t ppm) {
  const bool negatif = ppm < 0;
  const uint64_t dixiemes =
      static_cast<uint64_t>(roundHalfEvenDiv(static_cast<Large>(valeurAbsolue(ppm)), 1000));
  std::string s = std::string(negatif ? "-" : "") + std::to_string(dixiemes / 10);
  if (dixiemes % 10 != 0) s += "," + std::to_string(dixiemes % 10);
  return s + " %";
}

std::string formatMilliemes(int64_t milli) {
  const uint64_t a = valeurAbsolue(milli);
  std::string s = std::string(milli < 0 ? "-" : "") + std::to_string(a / 1000);
  if (a % 1000 != 0) {
    std::string frac = std::to_string(a % 1000);
    while (frac.size() < 3) frac = "0" + frac;
    while (frac.back() == '0') frac.pop_back();
    s += "," + frac;
  }
  return s;
}

// Leading and trailing spaces and tabs are trimmed first; any other character, a sign or an inner
// space included, makes the read fail.
bool lireDecimal(const std::string& texteBrut, int decimales, int64_t& resultat) {
  size_t debut = 0, fin = texteBrut.size();
  while (debut < fin && (texteBrut[debut] == ' ' || texteBrut[debut] == '\t')) ++debut;
  while (fin > debut && (texteBrut[fin - 1] == ' ' || texteBrut[fin - 1] == '\t')) --fin;
  const std::string t = texteBrut.substr(debut, fin - debut);
  if (t.empty()) return false;
  Large entier = 0, fraction = 0;
  // nbDecimales stays -1 until a separator is seen, which is how a second comma or point is
  // detected.
  int nbDecimales = -1, nbChiffres = 0;
  for (char c : t) {
    if (c == ',' || c == '.') {
      if (nbDecimales >= 0) return false;
      nbDecimales = 0;
    } else if (c >= '0' && c <= '9') {
      if (nbDecimales >= 0) {
        if (++nbDecimales > decimales) return false;
        fraction = fraction * 10 + (c - '0');
      } else {
        entier = entier * 10 + (c - '0');
        // The integer part is checked as it grows, so a long digit string cannot overflow Large;
        // the fraction needs no check because it holds at most `decimales` digits.
        if (entier > static_cast<Large>(std::numeric_limits<int64_t>::max())) return false;
      }
      ++nbChiffres;
    } else {
      return false;
    }
  }
  // A lone separator such as "," is refused, while ".5" and "5." are read as 0.5 and 5.
  if (nbChiffres == 0) return false;
  Large echelle = 1;
  for (int i = 0; i < decimales; ++i) echelle *= 10;
  // Pads the fraction to `decimales` digits: "12,5" with two decimals reads entier 12 and fraction
  // 5 after one digit, scaled to 50, giving 1250.
  for (int i = std::max(nbDecimales, 0); i < decimales; ++i) fraction *= 10;
  const Large v = entier * echelle + fraction;
  // Checked again because entier × echelle can exceed int64 even when entier alone fits; on any
  // refusal `resultat` keeps its prior value.
  if (v > static_cast<Large>(std::numeric_limits<int64_t>::max())) return false;
  resultat = static_cast<int64_t>(v);
  return true;
}

}  // namespace kivano
