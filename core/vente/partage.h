#pragma once
// Split bill: the cart cut into parts, each sealed as its own ticket. Pure
// functions: the caller hands the cart lines with their discounts and gets
// quantities per part, then the priced parts. Every line's pieces add up to
// the line, and the part totals add up exactly to the cart total.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/vente/lignes.h"
#include "core/vente/tarification.h"

namespace kivano {

inline constexpr const char* kRefusPartageAcompte =
    "Un ticket qui déduit un acompte payé en ligne ne se partage pas : encaissez-le en une fois.";

// A cart line to split and its total discount (capped at its gross).
struct LigneAPartager {
  CartLine ligne;
  int64_t remiseCents = 0;
};

// Cart lines of the totals with the discount each carries on the ticket.
// A deposit deduction refuses the split.
std::vector<LigneAPartager> lignesAPartager(const TotauxPanier& totaux);

// One entry of a sub-cart: the line's key and the quantity going to this part.
struct QuantitePart {
  std::string key;
  int64_t qtyMilli = 0;
};
using SousPanier = std::vector<QuantitePart>;
// Adds q to the key's entry, or a new entry at the end.
void ajouterAuSousPanier(SousPanier& part, const std::string& key, int64_t q);

// Most parts a bill may be split into.
constexpr int kPartsMax = 50;

// Equal parts: each line cut into n quantities of near-equal amounts,
// pieces dealt to the parts with the smallest running total. Empty parts
// are dropped.
std::vector<SousPanier> partsEgales(const std::vector<LigneAPartager>& lignes, int n);

// By article: the parts chosen for one line. Without quantities the whole
// line goes to `part` (1-based); with quantities, part 1 takes the rest.
struct AffectationPart {
  int part = 1;
  std::optional<int64_t> qtyMilli;
};
struct Affectation {
  std::string key;
  std::vector<AffectationPart> parts;
};
// Lines without an affectation form a last part. Empty parts are dropped.
std::vector<SousPanier> partsParArticle(const std::vector<LigneAPartager>& lignes,
                                        const std::vector<Affectation>& affectations);

// A priced piece of a line: the cart line with the part's quantity (and
// price, when a fine price had to close a gap) and its discount.
struct LignePart {
  CartLine ligne;
  int64_t brutCents = 0;
  int64_t remiseCents = 0;
  bool ligneRemisee = false;  // the whole line had a discount
  int64_t netCents() const { return brutCents - remiseCents; }
};
struct PartPrix {
  std::vector<LignePart> lignes;
  int64_t totalCents = 0;
};

// Prices the sub-carts and checks that they conserve the cart: quantities
// within one thousandth per part, discounts within each piece, totals
// adding up to `totalPanierCents`. Throws the refusal otherwise.
std::vector<PartPrix> chiffrerParts(const std::vector<LigneAPartager>& lignes,
                                    const std::vector<SousPanier>& parts, int64_t totalPanierCents);

// Discount of each piece of one line: the line's discount spread in
// proportion to quantity, the pieces' excess over the line gross taken as
// extra discount one cent at a time from the piece with the most room, each
// piece then held within [0, its gross].
std::vector<int64_t> repartirRemiseLigne(int64_t remiseLigne, int64_t brutLigne,
                                         const std::vector<int64_t>& quantites,
                                         const std::vector<int64_t>& bruts);

}  // namespace kivano
