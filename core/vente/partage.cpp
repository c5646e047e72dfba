/*
 * Prices a split bill and checks that it conserves the cart. lignesAPartager turns the cart totals
 * into lines, each with its discount capped at its gross. The sub-carts built from those lines
 * come back to chiffrerParts. It cuts each line into one piece per part and lets the last piece
 * close a fine-price shortfall. It then spreads the line discount over the pieces with
 * repartirRemiseLigne and walks the parts again, in the same order, to attach each piece's
 * discount. ajouterParPlusGrandeMarge places leftover cents where gross has the most room, and
 * prixFinPourTotal finds the lowest fine price that reaches a total.
 */
#include "core/vente/partage.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/vente/nombres.h"
#include "core/vente/panier.h"
#include "core/vente/totaux.h"

namespace kivano {

namespace {

std::string cle(const std::string& k) { return "« " + k + " »"; }

// Gross in cents of the line at a given quantity, using the line's own unit prices; whole lines
// and pieces go through the same rounding, so their amounts compare directly.
int64_t brutDe(const CartLine& l, int64_t qtyMilli) {
  return totalLigne(qtyMilli, l.unitPriceCents, l.unitPriceMilliCents);
}

// Adds `montant` cents to `remises`, each cent to the piece with the most
// room left (ties: lower index). False when the room runs out.
bool ajouterParPlusGrandeMarge(std::vector<int64_t>& remises, const std::vector<int64_t>& bruts,
                               int64_t montant) {
  // Levels the largest margins down step by step. Example: bruts {500, 300}, remises {0, 0},
  // montant 250: the first pass raises piece 0 by the gap of 200, to margin 300; the second finds
  // both at 300 and splits the last 50 as 25 each, giving remises {225, 25}.
  const size_t n = remises.size();
  while (montant > 0) {
    int64_t r1 = 0, r2 = 0;
    for (size_t i = 0; i < n; ++i) r1 = std::max(r1, bruts[i] - remises[i]);
    // r1 starts at 0, so negative margins never count as room; with no positive margin left, the
    // remaining cents cannot be placed.
    if (r1 <= 0) return false;
    std::vector<size_t> tete;
    for (size_t i = 0; i < n; ++i) {
      const int64_t marge = bruts[i] - remises[i];
      if (marge == r1)
        tete.push_back(i);
      else
        r2 = std::max(r2, marge);
    }
    const int64_t k = static_cast<int64_t>(tete.size());
    // r2 is the next margin below the head, or 0, so pas is positive and raising the head by pas
    // brings it level with the next group.
    const int64_t pas = r1 - r2;
    if (montant >= static_cast<Large>(k) * pas) {
      for (size_t i : tete) remises[i] += pas;
      montant -= k * pas;
    } else {
      const int64_t chacun = montant / k;
      int64_t reste = montant % k;
      // The remainder cents go one each to the first head indices, which gives the lower-index tie
      // rule.
      for (size_t i : tete) remises[i] += chacun + (reste-- > 0 ? 1 : 0);
      montant = 0;
    }
  }
  return true;
}

// Smallest fine price at which `qtyMilli` totals at least `cible` cents.
int64_t prixFinPourTotal(int64_t qtyMilli, int64_t cible) {
  // The starting point is the price at which qtyMilli × p / 1 000 000 equals cible − ½; the two
  // loops then correct it up and down, which assumes lineTotalCentsFin grows with p. qtyMilli must
  // be positive.
  int64_t p = versI64(static_cast<Large>(std::max<int64_t>(2 * cible - 1, 0)) * 1000000 / (2 * qtyMilli));
  while (lineTotalCentsFin(qtyMilli, p) < cible) ++p;
  while (p > 0 && lineTotalCentsFin(qtyMilli, p - 1) >= cible) --p;
  return p;
}

}  // namespace

void ajouterAuSousPanier(SousPanier& part, const std::string& key, int64_t q) {
  for (QuantitePart& e : part)
    if (e.key == key) {
      // A repeated key merges into its entry, so a part never holds two entries for one line.
      e.qtyMilli += q;
      return;
    }
  part.push_back({key, q});
}

std::vector<LigneAPartager> lignesAPartager(const TotauxPanier& totaux) {
  std::vector<LigneAPartager> lignes;
  std::set<std::string> cles;
  for (size_t i = 0; i < totaux.lignes.size(); ++i) {
    const CartLine& l = totaux.lignes[i];
    // Any deposit deduction line refuses the whole split.
    if (l.estDeductionAcompte()) throw ErreurMetier(kRefusPartageAcompte);
    // Keys must be unique: chiffrerParts indexes lines by key, and a duplicate would hide one of
    // them.
    if (!cles.insert(l.key).second)
      throw ErreurMetier("split : ligne " + cle(l.key) + " en double dans le panier");
    // The discount comes from the ticket line at the same index, or 0 when the ticket has fewer
    // lines; it is clamped to [0, gross], so no piece can be asked for more than the line holds.
    const int64_t remise =
        i < totaux.lignesTicket.size() ? entierOu(totaux.lignesTicket[i], "discountCents") : 0;
    lignes.push_back({l, std::clamp<int64_t>(remise, 0, std::max<int64_t>(brutDe(l, l.qtyMilli), 0))});
  }
  return lignes;
}

std::vector<int64_t> repartirRemiseLigne(int64_t remiseLigne, int64_t brutLigne,
                                         const std::vector<int64_t>& quantites,
                                         const std::vector<int64_t>& bruts) {
  // The discount is first shared in proportion to the pieces' quantities.
  const int64_t remise = std::clamp<int64_t>(remiseLigne, 0, std::max<int64_t>(brutLigne, 0));
  std::vector<int64_t> remises = partagerPlusGrandReste(remise, quantites);
  Large somme = 0;
  for (int64_t b : bruts) somme += b;
  // A positive ecart is extra gross that per-piece rounding created over the line; taking it as
  // discount keeps the pieces' net equal to the line's net. Example: a line gross of 1000 cut into
  // three pieces of 334 gives ecart 2, placed on the pieces with the most room.
  const int64_t ecart = versI64(somme - brutLigne);
  const auto echec = [&] {
    return ErreurMetier("split : remise de " + std::to_string(remise + std::max<int64_t>(ecart, 0)) +
                        " c impossible à répartir sur les parts");
  };
  if (ecart > 0 && !ajouterParPlusGrandeMarge(remises, bruts, ecart)) throw echec();
  // Pieces whose discount passed their gross, or whose gross is negative, are capped; the overflow
  // is placed again on pieces with room, so the total discount is unchanged.
  int64_t debord = 0;
  for (size_t i = 0; i < remises.size(); ++i) {
    const int64_t plafond = std::max<int64_t>(bruts[i], 0);
    if (remises[i] > plafond) {
      debord += remises[i] - plafond;
      remises[i] = plafond;
    }
    remises[i] = std::max<int64_t>(remises[i], 0);
  }
  if (!ajouterParPlusGrandeMarge(remises, bruts, debord)) throw echec();
  return remises;
}

std::vector<PartPrix> chiffrerParts(const std::vector<LigneAPartager>& lignes,
                                    const std::vector<SousPanier>& parts, int64_t totalPanierCents) {
  // lignesAPartager refuses duplicate keys, so each key maps to one index.
  std::map<std::string, size_t> indexParCle;
  for (size_t i = 0; i < lignes.size(); ++i) indexParCle[lignes[i].ligne.key] = i;

  // Quantities per part and line, merged when a key comes twice.
  const size_t nbParts = parts.size();
  std::vector<std::vector<std::pair<size_t, int64_t>>> entrees(nbParts);
  for (size_t p = 0; p < nbParts; ++p) {
    for (const QuantitePart& q : parts[p]) {
      auto it = indexParCle.find(q.key);
      if (it == indexParCle.end())
        throw ErreurMetier("split : ligne inconnue " + cle(q.key) + " dans les sous-paniers");
      if (q.qtyMilli <= 0 || q.qtyMilli > kQuantiteMaxMilli)
        throw ErreurMetier("split : quantité " + std::to_string(q.qtyMilli) + " invalide pour " + cle(q.key) +
                           " sur la part " + std::to_string(p + 1));
      auto& e = entrees[p];
      auto deja = std::find_if(e.begin(), e.end(), [&](const auto& x) { return x.first == it->second; });
      if (deja != e.end())
        deja->second += q.qtyMilli;
      else
        e.push_back({it->second, q.qtyMilli});
    }
    // A part that lists nothing is refused rather than priced at zero.
    if (entrees[p].empty()) throw ErreurMetier("split : la part " + std::to_string(p + 1) + " est vide");
  }

  // Pieces of each line in part order.
  struct Piece {
    size_t part;
    CartLine ligne;
    int64_t brut;
  };
  // Each part merged its entries per line, so a line has at most one piece per part, pushed in
  // part order; the final loop relies on this same order.
  std::vector<std::vector<Piece>> pieces(lignes.size());
  for (size_t p = 0; p < nbParts; ++p)
    for (const auto& [i, q] : entrees[p]) {
      CartLine c = lignes[i].ligne;
      c.qtyMilli = q;
      pieces[i].push_back({p, c, brutDe(c, q)});
    }

  std::vector<std::map<std::string, int64_t>> remisesParPart(nbParts);
  for (size_t i = 0; i < lignes.size(); ++i) {
    const CartLine& l = lignes[i].ligne;
    auto& ps = pieces[i];
    Large somme = 0;
    for (const Piece& x : ps) somme += x.ligne.qtyMilli;
    // Piece quantities may drift from the line by one thousandth per part, which the equal split
    // needs when it rounds; more drift, or a line no part takes, is refused. Example: 1000 over 3
    // parts as 333 × 3 gives 999, within 3.
    if (ps.empty() || somme - l.qtyMilli > static_cast<Large>(nbParts) ||
        l.qtyMilli - somme > static_cast<Large>(nbParts))
      throw ErreurMetier("split non conservatif pour " + cle(l.key) + " (" + std::to_string(versI64(somme)) +
                         " ≠ " + std::to_string(l.qtyMilli) + " millièmes)");
    const int64_t brutLigne = brutDe(l, l.qtyMilli);
    Large brutPieces = 0;
    for (const Piece& x : ps) brutPieces += x.brut;
    // Only fine-priced lines are patched: the last piece gets the smallest fine price whose gross
    // reaches its own gross plus the shortfall, and its cents price is normalised from that.
    if (brutPieces < brutLigne && l.unitPriceMilliCents) {
      // A fine price rounded piece by piece falls short: the last piece closes the gap.
      Piece& der = ps.back();
      const int64_t prix = prixFinPourTotal(der.ligne.qtyMilli, der.brut + versI64(brutLigne - brutPieces));
      const PrixNormalise n = prixFinNormalise(prix);
      der.ligne.unitPriceCents = n.cents;
      der.ligne.unitPriceMilliCents = prix;
      der.brut = brutDe(der.ligne, der.ligne.qtyMilli);
    }
    std::vector<int64_t> quantites, bruts;
    for (const Piece& x : ps) {
      quantites.push_back(x.ligne.qtyMilli);
      bruts.push_back(x.brut);
    }
    const std::vector<int64_t> remises =
        repartirRemiseLigne(lignes[i].remiseCents, brutLigne, quantites, bruts);
    // One entry per line and part, since merged entries leave a single piece per part.
    for (size_t k = 0; k < ps.size(); ++k) remisesParPart[ps[k].part][l.key] = remises[k];
  }
  if (remisesParPart.size() != nbParts)
    throw ErreurMetier("split : " + std::to_string(remisesParPart.size()) +
                       " répartition(s) de remise pour " + std::to_string(nbParts) + " part(s)");

  std::vector<PartPrix> sortie(nbParts);
  // suivante[i] is the next unused piece of line i; walking parts and entries in the order the
  // pieces were built takes them back one for one.
  std::vector<size_t> suivante(lignes.size(), 0);
  Large somme = 0;
  for (size_t p = 0; p < nbParts; ++p) {
    for (const auto& [i, q] : entrees[p]) {
      const Piece& x = pieces[i][suivante[i]++];
      const int64_t remise = remisesParPart[p].at(x.ligne.key);
      if (remise < 0 || remise > std::max<int64_t>(x.brut, 0))
        throw ErreurMetier("split : remise de " + std::to_string(remise) + " c sur la part " +
                           std::to_string(p + 1) + " pour " + cle(x.ligne.key) + " (brut " +
                           std::to_string(x.brut) + " c)");
      // ligneRemisee records that the whole line carried a discount, even when this piece's share
      // is 0.
      sortie[p].lignes.push_back({x.ligne, x.brut, remise, lignes[i].remiseCents > 0});
      sortie[p].totalCents += x.brut - remise;
    }
    somme += sortie[p].totalCents;
  }
  // The part totals must add up exactly to the cart total the caller gave; any rounding left over
  // refuses the split.
  if (somme != totalPanierCents)
    throw ErreurMetier("split non conservatif en MONTANT (Σ des parts " + std::to_string(versI64(somme)) +
                       " ≠ addition " + std::to_string(totalPanierCents) + " centimes)");
  return sortie;
}

}  // namespace kivano
