// Equal parts: each line cut into n quantities whose amounts are as even
// as possible while their sum still covers the line.
#include <algorithm>
#include <numeric>
#include <optional>
#include <tuple>

#include "core/commun/erreurs.h"
#include "core/vente/nombres.h"
#include "core/vente/partage.h"
#include "core/vente/totaux.h"

namespace kivano {

namespace {

// Quantities [lo, hi] that all give the same gross amount.
struct Plage {
  // brut is the gross in cents shared by every quantity in [lo, hi].
  int64_t lo = 0, hi = 0, brut = 0;
};

// For one line and n pieces, looks for piece quantities whose grosses sum to the line gross plus
// at most n cents, kept as even as possible. It assumes the gross never falls as the quantity
// grows, which the binary searches of plageDe rely on.
class Decoupe {
 public:
  Decoupe(const CartLine& l, int n) : l_(l), n_(n), q_(l.qtyMilli), g_(brut(l.qtyMilli)) {}

  // Quantity of each of the n pieces; empty when no candidate fits.
  std::vector<int64_t> quantites() const {
    const std::vector<Plage> plages = voisines();
    std::optional<Candidat> meilleur;
    // Tries each range alone for all n pieces, then each pair of a higher range i and a lower
    // range j, with y pieces in the higher one, y from 1 to n − 1.
    for (size_t i = 0; i < plages.size(); ++i) {
      evaluer(plages[i], plages[i], n_, meilleur);
      for (size_t j = i; j-- > 0;)
        for (int y = 1; y < n_; ++y) evaluer(plages[i], plages[j], y, meilleur);
    }
    if (!meilleur) return {};
    std::vector<int64_t> lo, capacites;
    for (int k = 0; k < n_; ++k) {
      const Plage& p = k < meilleur->y ? meilleur->haute : meilleur->basse;
      lo.push_back(p.lo);
      capacites.push_back(p.hi - p.lo);
    }
    const int64_t sommeLo = std::accumulate(lo.begin(), lo.end(), int64_t{0});
    const int64_t sommeHi = sommeLo + std::accumulate(capacites.begin(), capacites.end(), int64_t{0});
    // Each piece starts at its range's low end and may rise to its high end without changing its
    // gross. The target is the line quantity pulled into what the ranges allow, so the sum can
    // miss it by at most n thousandths, the limit evaluer enforces.
    const int64_t cible = std::clamp(q_, sommeLo, sommeHi);
    const std::vector<int64_t> extra = partagerPlusGrandReste(cible - sommeLo, capacites);
    for (int k = 0; k < n_; ++k) lo[k] += extra[k];
    return lo;
  }

  // Even division, the first pieces taking the extra thousandths; empty
  // when the pieces fall short of the line.
  std::vector<int64_t> divisionSimple() const {
    std::vector<int64_t> q;
    Large somme = 0;
    for (int k = 0; k < n_; ++k) {
      // Example: 1000 thousandths in 3 gives 334, 333, 333.
      q.push_back(q_ / n_ + (k < q_ % n_ ? 1 : 0));
      somme += brut(q.back());
    }
    if (somme < g_) return {};
    return q;
  }

 private:
  struct Candidat {
    Plage haute, basse;
    int y = 0;  // pieces in `haute`, the others in `basse`
    int64_t ecartParts = 0, excedent = 0, ecartQuantite = 0;
    // Smaller is better: first the spread between the fairest shares, then the cents of excess
    // gross, then the quantity gap; a tie keeps the earlier candidate.
    bool avant(const Candidat& o) const {
      return std::tie(ecartParts, excedent, ecartQuantite) <
             std::tie(o.ecartParts, o.excedent, o.ecartQuantite);
    }
  };

  int64_t brut(int64_t q) const { return totalLigne(q, l_.unitPriceCents, l_.unitPriceMilliCents); }

  Plage plageDe(int64_t q) const {
    Plage p{q, q, brut(q)};
    // Binary search for the lowest quantity in [0, q] with the same gross, then for the highest in
    // [q, Q].
    int64_t bas = 0, haut = q;  // first quantity with the same amount
    while (bas < haut) {
      const int64_t m = bas + (haut - bas) / 2;
      if (brut(m) == p.brut)
        haut = m;
      else
        bas = m + 1;
    }
    p.lo = bas;
    bas = q, haut = q_;  // last one, never above the line
    while (bas < haut) {
      const int64_t m = haut - (haut - bas) / 2;
      if (brut(m) == p.brut)
        bas = m;
      else
        haut = m - 1;
    }
    p.hi = bas;
    return p;
  }

  // The range of the quantity nearest Q/n and up to 4 ranges each side, ascending.
  std::vector<Plage> voisines() const {
    // Q / n rounded to the nearest thousandth and capped at Q. Example: Q = 1000, n = 3 gives
    // (2000 + 3) / 6 = 333.
    const int64_t q0 = std::min(q_, (2 * q_ + n_) / (2 * static_cast<int64_t>(n_)));
    std::vector<Plage> bas, haut;
    const Plage centre = plageDe(q0);
    // Neighbours stop at quantity 0 and at Q, so either side may hold fewer than 4.
    for (Plage p = centre; bas.size() < 4 && p.lo > 0;) bas.push_back(p = plageDe(p.lo - 1));
    for (Plage p = centre; haut.size() < 4 && p.hi < q_;) haut.push_back(p = plageDe(p.hi + 1));
    std::vector<Plage> toutes(bas.rbegin(), bas.rend());
    toutes.push_back(centre);
    toutes.insert(toutes.end(), haut.begin(), haut.end());
    return toutes;
  }

  void evaluer(const Plage& haute, const Plage& basse, int y, std::optional<Candidat>& meilleur) const {
    const int64_t b = n_ - y;
    const Large somme = static_cast<Large>(y) * haute.brut + static_cast<Large>(b) * basse.brut;
    const Large excedent = somme - g_;
    // The pieces must cover the line gross and overshoot it by at most n cents;
    // repartirRemiseLigne takes that excess back as discount.
    if (excedent < 0 || excedent > n_) return;
    const Large lo = static_cast<Large>(y) * haute.lo + static_cast<Large>(b) * basse.lo;
    const Large hi = static_cast<Large>(y) * haute.hi + static_cast<Large>(b) * basse.hi;
    const Large ecartQ = q_ < lo ? lo - q_ : (q_ > hi ? q_ - hi : 0);
    // The reachable quantity sums must come within n thousandths of the line, the tolerance
    // chiffrerParts allows.
    if (ecartQ > n_) return;
    std::vector<int64_t> poids(y, haute.brut);
    poids.resize(n_, basse.brut);
    // Shares the line gross in proportion to the piece grosses; the gap between the largest and
    // smallest share measures how uneven the parts are.
    const std::vector<int64_t> justes = partagerPlusGrandReste(g_, poids);
    const auto [mn, mx] = std::minmax_element(justes.begin(), justes.end());
    Candidat c{haute, basse, y, *mx - *mn, static_cast<int64_t>(excedent), static_cast<int64_t>(ecartQ)};
    if (!meilleur || c.avant(*meilleur)) meilleur = c;
  }

  const CartLine& l_;
  int n_;
  int64_t q_, g_;
};

}  // namespace

std::vector<SousPanier> partsEgales(const std::vector<LigneAPartager>& lignes, int n) {
  if (n < 2 || n > kPartsMax)
    throw ErreurMetier("Nombre de parts : entre 2 et " + std::to_string(kPartsMax) + ".");
  std::vector<SousPanier> parts(n);
  std::vector<Large> cumul(n, 0);
  for (const LigneAPartager& entree : lignes) {
    const CartLine& l = entree.ligne;
    const Decoupe decoupe(l, n);
    std::vector<int64_t> q = decoupe.quantites();
    // When no range pair fits, the even division is tried; when that too falls short, the whole
    // line goes to the first part.
    if (q.empty()) q = decoupe.divisionSimple();
    const int64_t brutLigne = totalLigne(l.qtyMilli, l.unitPriceCents, l.unitPriceMilliCents);
    if (q.empty()) {
      ajouterAuSousPanier(parts[0], l.key, l.qtyMilli);
      // Running totals are net of discount, so later lines balance what each part actually pays.
      cumul[0] += brutLigne - entree.remiseCents;
      continue;
    }
    std::vector<int64_t> bruts;
    for (int64_t x : q) bruts.push_back(totalLigne(x, l.unitPriceCents, l.unitPriceMilliCents));
    const std::vector<int64_t> remises = repartirRemiseLigne(entree.remiseCents, brutLigne, q, bruts);
    std::vector<size_t> ordre(q.size());
    std::iota(ordre.begin(), ordre.end(), 0);
    // Pieces are sorted by net, descending, and parts by running total, ascending; both sorts are
    // stable. The largest piece goes to the part furthest behind, and ties stay in index order.
    std::stable_sort(ordre.begin(), ordre.end(),
                     [&](size_t a, size_t b) { return bruts[a] - remises[a] > bruts[b] - remises[b]; });
    // Largest piece to the part furthest behind, and so on.
    std::vector<size_t> retard(parts.size());
    std::iota(retard.begin(), retard.end(), 0);
    std::stable_sort(retard.begin(), retard.end(), [&](size_t a, size_t b) { return cumul[a] < cumul[b]; });
    for (size_t r = 0; r < ordre.size(); ++r) {
      const size_t k = ordre[r], p = retard[r];
      // A zero quantity, as when the line holds fewer than n thousandths, adds nothing to any
      // part.
      if (q[k] <= 0) continue;
      ajouterAuSousPanier(parts[p], l.key, q[k]);
      cumul[p] += bruts[k] - remises[k];
    }
  }
  // Parts left with no piece are dropped, so fewer than n parts may come back.
  std::erase_if(parts, [](const SousPanier& p) { return p.empty(); });
  return parts;
}

}  // namespace kivano
