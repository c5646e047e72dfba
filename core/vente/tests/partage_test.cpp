// Split bill: equal parts, by article, discounts per part, conservation.
#include "core/vente/partage.h"

#include <gtest/gtest.h>

#include <random>

#include "core/commun/erreurs.h"
#include "core/vente/totaux.h"

namespace kivano {
namespace {

// Tests for splitting a cart into priced parts. The builders below make cart lines, and Panier
// runs the pricing and totals functions over them. Each test then follows the same order: totals,
// then lignesAPartager, then sub-carts from partsEgales or partsParArticle, then chiffrerParts
// against the cart total. The checks cover exact per-part amounts, conservation of money and
// quantities on random carts, how a line discount is spread over pieces, how a fine price is
// rounded on the last piece, and the ErreurMetier messages raised on refusal.
CartLine ligne(const std::string& key, int64_t cents, int64_t qty = 1000, bool mesure = false) {
  CartLine l;
  l.key = key;
  l.productId = "p-" + key;
  l.variantId = "v-" + key;
  l.label = "Article " + key;
  l.unitPriceCents = cents;
  l.qtyMilli = qty;
  l.byMeasure = mesure;
  if (mesure) l.unit = "kg";
  return l;
}

// Builds a line whose price is given in thousandths of a cent. It starts from a line at price 0,
// then takes both price fields from prixFinNormalise, so the cent and milli-cent values always
// come from one normalisation.
CartLine ligneFine(const std::string& key, int64_t milliCents, int64_t qty) {
  CartLine l = ligne(key, 0, qty);
  const PrixNormalise p = prixFinNormalise(milliCents);
  l.unitPriceCents = p.cents;
  l.unitPriceMilliCents = p.milliCents;
  return l;
}

// Groups lines with per-line and ticket discounts, so every test gets its totals through
// calculerTarification and then totauxPanier, with the same fixed flag and empty arguments.
struct Panier {
  std::vector<CartLine> lignes;
  LineDiscounts remisesLigne;
  std::vector<CartDiscount> remisesTicket;

  TotauxPanier totaux() const {
    const CartPricing p = calculerTarification(lignes, false, {}, remisesTicket, remisesLigne);
    return totauxPanier(lignes, false, p, remisesTicket);
  }
};

// Returns the text of the ErreurMetier thrown by f, or "(aucune erreur)" when f returns normally,
// so refusal tables can compare messages with EXPECT_EQ. Any other exception type escapes and
// fails the test.
std::string message(const std::function<void()>& f) {
  try {
    f();
  } catch (const ErreurMetier& e) {
    return e.what();
  }
  return "(aucune erreur)";
}

// The parts add up to the cart and each line's quantities conserve it.
void verifierConservation(const Panier& panier, const std::vector<SousPanier>& sous, const char* contexte) {
  const TotauxPanier t = panier.totaux();
  const std::vector<PartPrix> parts = chiffrerParts(lignesAPartager(t), sous, t.resultat.totaux.totalCents);
  int64_t somme = 0;
  std::map<std::string, int64_t> quantites;
  for (const PartPrix& p : parts) {
    int64_t totalPart = 0;
    for (const LignePart& l : p.lignes) {
      EXPECT_GE(l.remiseCents, 0) << contexte;
      // A piece's discount must stay between 0 and its gross. The gross is recomputed from the
      // piece's own quantity and price, so a piece whose price was rewritten must still agree with
      // totalLigne.
      EXPECT_LE(l.remiseCents, l.brutCents) << contexte;
      EXPECT_EQ(l.brutCents,
                totalLigne(l.ligne.qtyMilli, l.ligne.unitPriceCents, l.ligne.unitPriceMilliCents));
      quantites[l.ligne.key] += l.ligne.qtyMilli;
      totalPart += l.netCents();
    }
    EXPECT_EQ(totalPart, p.totalCents) << contexte;
    somme += p.totalCents;
  }
  EXPECT_EQ(somme, t.resultat.totaux.totalCents) << contexte;
  // The tolerance is one thousandth per part, so a line's summed quantities may drift from the
  // cart's by at most parts.size(). ControlesDeConservation accepts a 1001 piece within this
  // margin.
  for (const CartLine& l : panier.lignes)
    EXPECT_LE(std::llabs(quantites[l.key] - l.qtyMilli), static_cast<int64_t>(parts.size()))
        << contexte << " " << l.key;
}

// The single 1000-thousandth line splits into 334, 333 and 333, and the first part takes the
// leftover thousandth. At 10,00 € per unit, each part's cents equal its thousandths.
TEST(Partage, UnArticleEnTroisPartsEgales) {
  Panier panier{{ligne("a", 1000)}, {}, {}};
  const TotauxPanier t = panier.totaux();
  const auto lignes = lignesAPartager(t);
  const auto parts = chiffrerParts(lignes, partsEgales(lignes, 3), t.resultat.totaux.totalCents);
  ASSERT_EQ(parts.size(), 3u);
  const std::vector<int64_t> q = {334, 333, 333}, montants = {334, 333, 333};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(parts[i].lignes.size(), 1u);
    EXPECT_EQ(parts[i].lignes[0].ligne.qtyMilli, q[i]);
    EXPECT_EQ(parts[i].totalCents, montants[i]);
    EXPECT_EQ(parts[i].lignes[0].remiseCents, 0);
  }
}

TEST(Partage, PartsEgalesEquilibreesEntreLignes) {
  struct Cas {
    const char* nom;
    Panier panier;
    int n;
    std::vector<int64_t> totaux;  // expected part totals
  };
  std::vector<Cas> cas = {
      // Two beers at 5 € in 3: the line is cut, not dealt whole.
      {"deux_pieces_en_trois", {{ligne("b", 500, 2000)}, {}, {}}, 3, {334, 333, 333}},
      // A 1 € discount on 10 €: the net parts still add up to 9 €.
      {"remise", {{ligne("a", 1000)}, {{"a", {"eur", 100}}}, {}}, 3, {300, 300, 300}},
      // Two lines: the second line's largest piece goes to the part that is behind.
      {"deux_lignes", {{ligne("a", 1000), ligne("b", 100)}, {}, {}}, 3, {367, 367, 366}},
      // A free line is split by quantity only.
      {"gratuit", {{ligne("g", 0, 3000)}, {}, {}}, 2, {0, 0}},
  };
  // In deux_lignes, line a splits 334/333/333 and line b's 100 c splits 34/33/33. The 34 goes to
  // part 2, which is behind part 1, giving 334+33, 333+34 and 333+33, that is 367, 367 and 366.
  for (const Cas& c : cas) {
    const TotauxPanier t = c.panier.totaux();
    const auto lignes = lignesAPartager(t);
    const auto parts = chiffrerParts(lignes, partsEgales(lignes, c.n), t.resultat.totaux.totalCents);
    std::vector<int64_t> totaux;
    for (const PartPrix& p : parts) totaux.push_back(p.totalCents);
    EXPECT_EQ(totaux, c.totaux) << c.nom;
  }
}

TEST(Partage, ConservationSurDesPaniersAleatoires) {
  // The fixed seed makes the 300 trials repeat identically, so the trial number in each failure
  // context points to one cart.
  std::mt19937 alea(20261215);
  auto entre = [&](int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(alea); };
  for (int essai = 0; essai < 300; ++essai) {
    Panier panier;
    const int nbLignes = static_cast<int>(entre(1, 6));
    for (int i = 0; i < nbLignes; ++i) {
      const std::string k = "l" + std::to_string(i);
      // The four branches give whole pieces at a cent price, by-measure lines at a cent price,
      // whole pieces at a fine price, and by-measure lines at a fine price.
      switch (entre(0, 3)) {
        case 0:
          panier.lignes.push_back(ligne(k, entre(1, 50000), 1000 * entre(1, 12)));
          break;
        case 1:
          panier.lignes.push_back(ligne(k, entre(1, 4000), entre(1, 5000), true));
          break;
        case 2:
          panier.lignes.push_back(ligneFine(k, entre(1, 5000000), 1000 * entre(1, 9)));
          break;
        default:
          panier.lignes.push_back(ligneFine(k, entre(1, 3000000), entre(1, 3000)));
          panier.lignes.back().byMeasure = true;
      }
      // One chance in three of a line discount, either "pct" or "eur"; the ticket discount below
      // uses the same odds.
      if (entre(0, 2) == 0)
        panier.remisesLigne[k] =
            entre(0, 1) ? LineDiscount{"pct", entre(1, 1000000)} : LineDiscount{"eur", entre(1, 3000)};
    }
    if (entre(0, 2) == 0) {
      CartDiscount d;
      d.type = entre(0, 1) ? "pct" : "eur";
      d.valeur = d.type == "pct" ? entre(1, 500000) : entre(1, 2000);
      panier.remisesTicket.push_back(d);
    }
    const auto lignes = lignesAPartager(panier.totaux());
    const int n = static_cast<int>(entre(2, 8));
    const std::string ctx = "essai " + std::to_string(essai) + " n=" + std::to_string(n);
    // The same shareable lines are checked twice: once split into 2 to 8 equal parts, then split
    // by article.
    verifierConservation(panier, partsEgales(lignes, n), (ctx + " égal").c_str());

    std::vector<Affectation> affectations;
    for (const CartLine& l : panier.lignes) {
      if (entre(0, 3) == 0) continue;  // left for the last part
      Affectation a{l.key, {}};
      // Only whole-piece lines of at least two pieces are cut. The first part gets one piece and
      // the second gets between 1 and qty−1 pieces. The pop_back drops the second piece if the two
      // together would exceed the line, and any remainder stays with part 1.
      if (!l.byMeasure && l.qtyMilli >= 2000 && entre(0, 1)) {
        a.parts.push_back({static_cast<int>(entre(1, 3)), 1000});
        a.parts.push_back({static_cast<int>(entre(1, 3)), 1000 * entre(0, l.qtyMilli / 1000 - 2) + 1000});
        if (a.parts[0].qtyMilli.value() + a.parts[1].qtyMilli.value() > l.qtyMilli) a.parts.pop_back();
      } else {
        a.parts.push_back({static_cast<int>(entre(1, 3)), std::nullopt});
      }
      affectations.push_back(a);
    }
    verifierConservation(panier, partsParArticle(lignes, affectations), (ctx + " article").c_str());
  }
}

TEST(Partage, RemiseParPiece) {
  struct Cas {
    const char* nom;
    int64_t remise, brutLigne;
    std::vector<int64_t> quantites, bruts, attendu;
  };
  const std::vector<Cas> cas = {
      {"proportionnelle", 100, 1000, {500, 300, 200}, {500, 300, 200}, {50, 30, 20}},
      {"plus_grand_reste", 100, 1000, {334, 333, 333}, {334, 333, 333}, {34, 33, 33}},
      // 2 c of excess over the line gross: one cent each to the pieces with the most room.
      {"excedent_absorbe", 0, 1000, {334, 334, 334}, {334, 334, 334}, {1, 1, 0}},
      // Capped at the line gross.
      {"plafonnee", 5000, 1000, {500, 500}, {500, 500}, {500, 500}},
      // A piece cannot hold its proportional share: the overflow moves to the other piece.
      {"debordement", 600, 1000, {500, 500}, {100, 900}, {100, 500}},
  };
  // In plus_grand_reste, the shares of 100 c are 33.4, 33.3 and 33.3. Flooring gives 33 each, and
  // the spare cent goes to the largest remainder, giving 34. In debordement, 300 c each is due,
  // but the 100 c piece caps at 100, so the other 200 c move to the 900 c piece, which then
  // carries 500.
  for (const Cas& c : cas)
    EXPECT_EQ(repartirRemiseLigne(c.remise, c.brutLigne, c.quantites, c.bruts), c.attendu) << c.nom;
  // Pieces short of the line cannot carry its whole discount.
  EXPECT_EQ(message([] {
              repartirRemiseLigne(1000, 1000, {500, 500}, {500, 499});
            }),
            "split : remise de 1000 c impossible à répartir sur les parts");
}

TEST(Partage, PrixFinDerniereReprise) {
  // 3 × 3,3333 € = 10,00 € but each piece alone rounds to 3,33 €.
  Panier panier{{ligneFine("f", 333330, 3000)}, {}, {}};
  const TotauxPanier t = panier.totaux();
  ASSERT_EQ(t.resultat.totaux.totalCents, 1000);
  const auto lignes = lignesAPartager(t);
  // Alone, each piece at 333330 mc rounds to 333 c. The last piece is re-priced to 333500 mc,
  // which is 334 c, so the three parts reach the 1000 c total, while part 1 keeps the original
  // price.
  const auto parts =
      chiffrerParts(lignes, partsParArticle(lignes, {{"f", {{1, 1000}, {2, 1000}, {3, 1000}}}}), 1000);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].totalCents, 333);
  EXPECT_EQ(parts[1].totalCents, 333);
  EXPECT_EQ(parts[2].totalCents, 334);
  const CartLine& der = parts[2].lignes[0].ligne;
  EXPECT_EQ(der.unitPriceMilliCents, 333500);
  EXPECT_EQ(der.unitPriceCents, 334);
  EXPECT_EQ(parts[0].lignes[0].ligne.unitPriceMilliCents, 333330);
}

TEST(Partage, ParArticle) {
  Panier panier{{ligne("biere", 500, 3000), ligne("fromage", 2390, 457, true), ligne("cafe", 150)}, {}, {}};
  const auto lignes = lignesAPartager(panier.totaux());
  // One beer to part 2, part 1 keeps the rest; the cheese whole to part 2; the coffee unassigned.
  const auto parts = partsParArticle(lignes, {{"biere", {{2, 1000}}}, {"fromage", {{2, std::nullopt}}}});
  // Parts are numbered from 1. The beer's 3000 minus the 1000 sent to part 2 leaves 2000 in part
  // 1. The unassigned coffee forms a third part after the numbered ones.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].size(), 1u);
  EXPECT_EQ(parts[0][0].qtyMilli, 2000);
  ASSERT_EQ(parts[1].size(), 2u);
  EXPECT_EQ(parts[1][0].qtyMilli, 1000);
  EXPECT_EQ(parts[1][1].qtyMilli, 457);
  ASSERT_EQ(parts[2].size(), 1u);
  EXPECT_EQ(parts[2][0].key, "cafe");

  // Nothing given for a line: part 1; parts left empty are dropped.
  const auto vides = partsParArticle(
      lignes, {{"biere", {}}, {"fromage", {{4, std::nullopt}}}, {"cafe", {{4, std::nullopt}}}});
  // Biere has an empty assignment, so it goes to part 1. Fromage and cafe both go to part 4. Parts
  // 2 and 3 are empty and are removed, which leaves two parts.
  ASSERT_EQ(vides.size(), 2u);
  EXPECT_EQ(vides[0][0].key, "biere");

  struct Refus {
    std::vector<Affectation> affectations;
    std::string message;
  };
  // Six refusals: 2000+2000 is four pieces of a three-piece line; a by-measure line cannot be cut;
  // 1500 is not a whole piece; the key is unknown; part 0 is outside 1 to 50; the same line is
  // assigned twice.
  const std::vector<Refus> refus = {
      {{{"biere", {{2, 2000}, {3, 2000}}}},
       "« Article biere » : plus d'exemplaires attribués (4) qu'il n'y en a (3)."},
      {{{"fromage", {{1, 200}, {2, 257}}}},
       "« Article fromage » se vend à la mesure : la ligne va entière dans une seule part."},
      {{{"biere", {{2, 1500}}}},
       "« Article biere » : indiquez un nombre entier d'exemplaires pour chaque part."},
      {{{"x", {}}}, "split : ligne inconnue « x » dans les sous-paniers"},
      {{{"biere", {{0, std::nullopt}}}}, "Numéro de part invalide : entre 1 et 50."},
      {{{"biere", {}}, {"biere", {}}}, "« Article biere » : ligne attribuée deux fois."},
  };
  for (const Refus& r : refus)
    EXPECT_EQ(message([&] { partsParArticle(lignes, r.affectations); }), r.message);
}

TEST(Partage, ControlesDeConservation) {
  Panier panier{{ligne("a", 1000, 2000), ligne("b", 300)}, {}, {}};
  const auto lignes = lignesAPartager(panier.totaux());
  struct Refus {
    std::vector<SousPanier> parts;
    int64_t total;
    std::string message;
  };
  // chiffrerParts checks keys, then each line's quantity total, then the amount against the given
  // total, then empty parts. Being 3 thousandths short fails the quantity check. Being 1 short
  // passes it, but then fails on the amount: 999+1000+300 = 2299.
  const std::vector<Refus> refus = {
      {{{{"a", 2000}, {"z", 1000}}}, 2300, "split : ligne inconnue « z » dans les sous-paniers"},
      {{{{"a", 1000}}, {{"a", 997}, {"b", 1000}}},
       2300,
       "split non conservatif pour « a » (1997 ≠ 2000 millièmes)"},
      {{{{"a", 2000}}}, 2000, "split non conservatif pour « b » (0 ≠ 1000 millièmes)"},
      {{{{"a", 2000}}, {{"b", 1000}}},
       2299,
       "split non conservatif en MONTANT (Σ des parts 2300 ≠ addition 2299 centimes)"},
      // Short of the line on a cent price: nothing closes the gap.
      {{{{"a", 1000}}, {{"a", 999}, {"b", 1000}}},
       2300,
       "split non conservatif en MONTANT (Σ des parts 2299 ≠ addition 2300 centimes)"},
      {{{{"a", 2000}}, {}, {{"b", 1000}}}, 2300, "split : la part 2 est vide"},
  };
  for (const Refus& r : refus)
    EXPECT_EQ(message([&] { chiffrerParts(lignes, r.parts, r.total); }), r.message);
  // One thousandth over per part is absorbed as discount.
  const auto parts = chiffrerParts(lignes, {{{"a", 1001}}, {{"a", 1000}, {"b", 1000}}}, 2300);
  // Part 1 grosses 1001 c and part 2 grosses 1300 c, 2301 c in all. The one cent over the 2300
  // total is taken off as discount.
  EXPECT_EQ(parts[0].totalCents + parts[1].totalCents, 2300);
}

TEST(Partage, AcompteRefuse) {
  CartLine acompte = ligne("rdv", -2000);
  acompte.acompteDeduit = AcompteDeduit{"ac-1", "2026-12-01"};
  Panier panier{{ligne("a", 5000), acompte}, {}, {}};
  // A line carrying acompteDeduit makes lignesAPartager refuse the whole ticket, before any part
  // is formed.
  EXPECT_EQ(message([&] { lignesAPartager(panier.totaux()); }),
            "Un ticket qui déduit un acompte payé en ligne ne se partage pas : encaissez-le en une fois.");
}

}  // namespace
}  // namespace kivano
