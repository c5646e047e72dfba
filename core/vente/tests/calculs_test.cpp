// Numbers, catalogue view and totals of the sale.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <random>

#include "core/commun/erreurs.h"
#include "core/vente/catalogue.h"
#include "core/vente/lignes.h"
#include "core/vente/nombres.h"
#include "core/vente/totaux.h"

namespace kivano {
namespace {

// Runs f and returns the text of the std::exception it throws, or an empty string when f returns
// normally. An expectation of "" therefore means the call succeeded. An exception not derived from
// std::exception is not caught and propagates.
std::string messageDe(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Each case is numerator, denominator and the quotient rounded half to even. 5/2 = 2,5 gives 2 and
// 7/2 = 3,5 gives 4, each going to the even neighbour. 14/10 and 16/10 round to the nearest. 115
// 000 000 / 1 200 000 ≈ 95,83 gives 96, the same net as 1,15 € at 20 % in the totals.
TEST(Nombres, ArrondiAuPairEtRefus) {
  struct Cas {
    int64_t n, d, attendu;
  };
  for (const Cas& c : std::vector<Cas>{{5, 2, 2},
                                       {7, 2, 4},
                                       {1, 2, 0},
                                       {3, 2, 2},
                                       {14, 10, 1},
                                       {16, 10, 2},
                                       {0, 7, 0},
                                       {999, 1000, 1},
                                       {115000000, 1200000, 96}})
    EXPECT_EQ(static_cast<int64_t>(roundHalfEvenDiv(c.n, c.d)), c.attendu) << c.n << "/" << c.d;
  // Both guards throw instead of returning a value: a zero denominator, and a negative numerator,
  // which only the signed variant accepts.
  EXPECT_EQ(messageDe([] { roundHalfEvenDiv(1, 0); }),
            "roundHalfEvenDiv: le dénominateur doit être strictement positif");
  EXPECT_EQ(messageDe([] { roundHalfEvenDiv(-1, 2); }),
            "roundHalfEvenDiv: numérateur négatif non encore supporté");
  // −5/2 = −2,5 lies halfway between −3 and −2, so half to even gives the even −2.
  EXPECT_EQ(static_cast<int64_t>(roundHalfEvenDivSigne(-5, 2)), -2);
}

// partagerPlusGrandReste(total, weights) splits total in proportion to the weights. For 50 over
// {300, 250} the exact shares are 27,27 and 22,73, the floors 27 and 22. The one leftover unit
// goes to the larger remainder, giving {27, 23}. With equal remainders the unit goes to the
// earliest weight, as the first two cases show.
TEST(Nombres, PlusGrandResteEgalitesVersLaPremiere) {
  EXPECT_EQ(partagerPlusGrandReste(1, {100, 100, 100}), (std::vector<int64_t>{1, 0, 0}));
  EXPECT_EQ(partagerPlusGrandReste(2, {100, 100, 100}), (std::vector<int64_t>{1, 1, 0}));
  EXPECT_EQ(partagerPlusGrandReste(50, {300, 250}), (std::vector<int64_t>{27, 23}));
  // A zero total, and weights that are all zero, both give all-zero parts.
  EXPECT_EQ(partagerPlusGrandReste(0, {1, 2}), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(partagerPlusGrandReste(10, {0, 0}), (std::vector<int64_t>{0, 0}));
  // Large weights stay exact (products above 64 bits).
  const int64_t grand = 4'000'000'000'000'000'000;
  // Each total × weight product is 1,6 × 10^37, far past 64 bits, yet the two parts must still add
  // back exactly to the total.
  auto parts = partagerPlusGrandReste(grand, {grand, grand});
  EXPECT_EQ(parts[0] + parts[1], grand);
}

// Cents print with a decimal comma, thousands grouped by a space and the euro sign after. For −5
// the minus stays in front of the zero.
TEST(Nombres, AffichageFrancais) {
  EXPECT_EQ(formatEuros(1250), "12,50 €");
  EXPECT_EQ(formatEuros(-5), "-0,05 €");
  EXPECT_EQ(formatEuros(123456789), "1 234 567,89 €");
  // formatPrixFin takes milli-cents (100 000 = 1 €) and keeps two to five decimals. 45 700 gives
  // 0,457 and 12 345 gives 0,12345, but a round euro still shows ",00".
  EXPECT_EQ(formatPrixFin(45700), "0,457 €");
  EXPECT_EQ(formatPrixFin(100000), "1,00 €");
  EXPECT_EQ(formatPrixFin(12345), "0,12345 €");
  // Rates are in parts per million, so 55 000 ppm is 5,5 and 200 000 is 20. Trailing zeros and a
  // bare comma are dropped. formatMilliemes divides by 1000 the same way.
  EXPECT_EQ(formatTaux(55000), "5,5");
  EXPECT_EQ(formatTaux(200000), "20");
  EXPECT_EQ(formatTaux(21000), "2,1");
  EXPECT_EQ(formatTauxPourcent(55000), "5,5 %");
  EXPECT_EQ(formatTauxPourcent(0), "0 %");
  EXPECT_EQ(formatMilliemes(1500), "1,5");
  EXPECT_EQ(formatMilliemes(10000), "10");
  // lireDecimal parses into an integer scaled by 10^places. "19,90" at 2 places gives 1990, and
  // "0.457" at 5 places gives 45 700. Comma and dot are both read as the separator, and missing
  // decimals are padded.
  int64_t v = 0;
  EXPECT_TRUE(lireDecimal("19,90", 2, v));
  EXPECT_EQ(v, 1990);
  EXPECT_TRUE(lireDecimal("0.457", 5, v));
  EXPECT_EQ(v, 45700);
  // Rejected inputs are empty text, more decimals than the scale allows, a sign, repeated
  // separators, letters and inner spaces. Only the return value is checked, not what v holds
  // afterwards.
  for (const char* faux : {"", "1,234", "-1", "1,2,3", "abc", "1 2"})
    EXPECT_FALSE(lireDecimal(faux, 2, v)) << faux;
}

// One piece (1000 milli) at 999 999 999 999 milli-cents is 999 999 999,999 cents. That rounds to
// 10^9 and still fits.
TEST(Nombres, DepassementRefuseJamaisTronque) {
  // 999 999 999 999 milli-cents × 100 000 000 pieces does not fit 64-bit cents.
  EXPECT_EQ(lineTotalCentsFin(1000, 999'999'999'999), 1'000'000'000);
  // With 10^14 milli-pieces and an 18-digit milli-cent price, the cent total is beyond int64. The
  // function throws ErreurMetier instead of wrapping.
  EXPECT_THROW(lineTotalCentsFin(100'000'000'000'000, 999'999'999'999'999'999), ErreurMetier);
  // The whole-cent path refuses too: 9 × 10^18 milli-pieces times 9 × 10^15 cents cannot be held
  // in 64 bits.
  EXPECT_THROW(lineTotalCents(9'000'000'000'000'000'000, 9'000'000'000'000'000), ErreurMetier);
}

// Builds a Produit through the same JSON reader the catalogue uses.
Produit produit(const Json& j) { return lireProduit(j); }

// Minimal variant JSON for lireVariante: an id, a price in cents and a 20 % VAT rate in ppm.
Json varianteJson(const std::string& id, int64_t cents) {
  return {{"id", id}, {"priceCents", cents}, {"vatRatePpm", 200000}};
}

// prixEffectifMilli answers in milli-cents, so 500 cents comes back as 500 000. Formats carry
// their own price and a base quantity in thousandths of the variant's unit.
TEST(Catalogue, PrixEffectifAvecFormatsEtPrixBoutique) {
  Json v = varianteJson("v1", 500);
  v["formats"] = Json::array(
      {{{"id", "f5"},
        {"libelle", "Boîte de 5"},
        {"quantiteBaseMilli", 5000},
        {"priceCents", 2000},
        {"parDefaut", true}},
       {{"id", "f10"}, {"libelle", "Boîte de 10"}, {"quantiteBaseMilli", 10000}, {"priceCents", 3500}},
       {{"id", "f0"}, {"libelle", "Gratuit"}, {"quantiteBaseMilli", 2000}, {"priceCents", 0}},
       {{"id", "fx"},
        {"libelle", "Retiré"},
        {"quantiteBaseMilli", 3000},
        {"priceCents", 900},
        {"actif", false}}});
  const Variante var = lireVariante(v);
  Surcharges aucune;
  // Shop overrides are keyed either by variant id alone or by "variant|format". Here the "v1|f10"
  // entry carries a price of 0.
  Surcharges boutique = lireSurcharges(
      Json{{"v1", {{"cle", "v1"}, {"variantId", "v1"}, {"prixCents", 1800}}},
           {"v1|f10", {{"cle", "v1|f10"}, {"variantId", "v1"}, {"formatId", "f10"}, {"prixCents", 0}}}});
  struct Cas {
    const char* format;
    const Surcharges* s;
    int64_t attendu;
  };
  // Each case pairs an optional format id with an override set and the expected milli-cent price.
  // nullptr means selling the variant without a format.
  for (const Cas& c : std::vector<Cas>{{nullptr, &aucune, 500000},
                                       {"f5", &aucune, 2000000},
                                       {"f10", &aucune, 3500000},
                                       {nullptr, &boutique, 1800000},
                                       // default format, no shop price of its own: the variant's shop price
                                       {"f5", &boutique, 1800000},
                                       // a shop price of 0 is not usable: the format's own price
                                       {"f10", &boutique, 3500000}}) {
    // A null format makes prixEffectifMilli work from the variant's own price and its
    // variant-level override.
    const FormatVente* f = c.format ? trouverFormat(var, c.format) : nullptr;
    EXPECT_EQ(prixEffectifMilli(var, f, *c.s), c.attendu) << (c.format ? c.format : "-");
  }
  // Formats priced at 0 or marked inactive are dropped, leaving f5 and f10 with the flagged
  // default first.
  auto formats = formatsUtilisables(var, aucune);
  ASSERT_EQ(formats.size(), 2u);    // the free one and the inactive one are not offered
  EXPECT_EQ(formats[0]->id, "f5");  // the starred default first
  EXPECT_EQ(formatParDefaut(var, aucune)->id, "f5");

  // Several starred defaults from the server: only the first keeps it; none → the largest.
  Json w = varianteJson("v2", 100);
  w["formats"] = Json::array({{{"id", "a"}, {"quantiteBaseMilli", 2000}, {"priceCents", 150}},
                              {{"id", "b"}, {"quantiteBaseMilli", 6000}, {"priceCents", 400}}});
  // With no flagged default, formatParDefaut picks b, the format with the larger base quantity
  // (6000 against 2000).
  EXPECT_EQ(formatParDefaut(lireVariante(w), aucune)->id, "b");
  w["formats"][0]["parDefaut"] = true;
  w["formats"][1]["parDefaut"] = true;
  // Both formats are flagged, but lireVariante keeps the flag on the first and clears it on the
  // later one.
  const Variante w2 = lireVariante(w);
  EXPECT_EQ(formatParDefaut(w2, aucune)->id, "a");
  EXPECT_FALSE(w2.formats[1].parDefaut);

  // Only unusable formats: sells as a plain variant.
  Json u = varianteJson("v3", 250);
  // A base quantity of 0 makes the only format unusable, so no format is offered.
  u["formats"] = Json::array({{{"id", "z"}, {"quantiteBaseMilli", 0}, {"priceCents", 100}}});
  EXPECT_TRUE(formatsUtilisables(lireVariante(u), aucune).empty());
}

TEST(Catalogue, LibellesSansRepetition) {
  struct Cas {
    Json variante;
    std::string attendu;
  };
  // libelleLigne joins the product name, variant name and attributes with " · ", skipping an
  // attribute the name already states. "10ml" in the name hides volume 10 000 (10 ml), but "100
  // ml" does not. "0.8 OHMS" hides 800 (0,8 Ω). A flavour equal to the name apart from case and
  // accents is dropped, and a zero resistance is omitted.
  const std::vector<Cas> cas = {
      {{{"id", "a"}, {"name", "Fraise 10ml"}, {"volumeMl", 10000}}, "E-liquide · Fraise 10ml"},
      {{{"id", "a"}, {"name", "Fraise"}, {"volumeMl", 10000}, {"nicotineMg", 3000}},
       "E-liquide · Fraise · 10 ml · 3 mg"},
      {{{"id", "a"}, {"name", "Fraise 100 ml"}, {"volumeMl", 10000}}, "E-liquide · Fraise 100 ml · 10 ml"},
      {{{"id", "a"}, {"name", "Coil 0.8 OHMS"}, {"resistanceOhm", 800}}, "E-liquide · Coil 0.8 OHMS"},
      {{{"id", "a"}, {"name", "Coil"}, {"resistanceOhm", 800}, {"couleur", "Rouge"}},
       "E-liquide · Coil · 0,8 Ω · Rouge"},
      {{{"id", "a"}, {"name", "Crème brûlée"}, {"saveur", "creme BRULEE"}}, "E-liquide · Crème brûlée"},
      {{{"id", "a"}, {"resistanceOhm", 0}, {"saveur", "Menthe"}}, "E-liquide · Menthe"},
  };
  Produit p = produit({{"id", "p"}, {"name", "E-liquide"}});
  for (const Cas& c : cas) EXPECT_EQ(libelleLigne(p, lireVariante(c.variante)), c.attendu);
}

TEST(Catalogue, LigneDePanierEtDeTicket) {
  Produit p = produit({{"id", "p"}, {"name", "Vis"}, {"categoryId", "c1"}});
  Surcharges s;
  // 0,457 € × 100: the fine price changes the total and stays on the ticket.
  Variante fine = lireVariante({{"id", "v"}, {"priceCents", 46}, {"priceMilliCents", 45700}});
  // A line built without a format is keyed "productId:variantId" and copies both the cent price
  // and the milli-cent price.
  CartLine l = construireLigne(p, fine, nullptr, s);
  EXPECT_EQ(l.key, "p:v");
  EXPECT_EQ(l.unitPriceCents, 46);
  EXPECT_EQ(l.unitPriceMilliCents, 45700);
  // 100 000 milli-pieces is 100 pieces. The cent rule gives 100 × 46 = 4600 c, but 100 × 45 700
  // milli-cents gives 4570 c. The two rules differ, so the ticket line carries both prices.
  l.qtyMilli = 100000;
  Json t = ligneTicket(l, false, {}, std::nullopt, std::nullopt);
  EXPECT_EQ(t["unitPriceMilliCents"], 45700);
  EXPECT_EQ(t["unitPriceCents"], 46);
  // One piece at 0,457 €: both rules give 46 c, the fine price is dropped.
  l.qtyMilli = 1000;
  EXPECT_FALSE(ligneTicket(l, false, {}, std::nullopt, std::nullopt).contains("unitPriceMilliCents"));
  // 1,0000 € keeps no fine price at all.
  Variante ronde = lireVariante({{"id", "v"}, {"priceCents", 100}, {"priceMilliCents", 100000}});
  // 100 000 milli-cents is exactly 100 cents, so the line keeps no milli-cent price.
  EXPECT_FALSE(construireLigne(p, ronde, nullptr, s).unitPriceMilliCents.has_value());
  // A negative fine price throws instead of being normalised.
  EXPECT_EQ(messageDe([] { prixFinNormalise(-1); }), "prixFinNormalise: prix négatif");

  // Eco-participation above the unit price counts as none; a format multiplies it.
  Variante eco = lireVariante({{"id", "e"}, {"priceCents", 300}, {"ecoTaxeCents", 500}});
  // An eco-participation of 500 c on a 300 c unit price is set to 0 on the line.
  EXPECT_EQ(construireLigne(p, eco, nullptr, s).ecoTaxeCents, 0);
  Variante eco2 = lireVariante(
      {{"id", "e"},
       {"priceCents", 300},
       {"ecoTaxeCents", 7},
       {"formats",
        {{{"id", "b"}, {"libelle", "Lot de 3"}, {"quantiteBaseMilli", 2500}, {"priceCents", 700}}}}});
  // With a format the key gains ":formatId" and the label appends the format's libelle. The eco
  // amount is scaled by the base quantity: 7 × 2500 / 1000 = 17,5, and half to even gives 18.
  CartLine lf = construireLigne(p, eco2, &eco2.formats[0], s);
  EXPECT_EQ(lf.key, "p:e:b");
  EXPECT_EQ(lf.ecoTaxeCents, 18);  // 7 × 2,5 = 17,5 → 18
  EXPECT_EQ(lf.label, "Vis · Lot de 3");
  lf.qtyMilli = 2000;
  lf.vatRateOnSitePpm = 100000;
  // Passing true selects vatRateOnSitePpm (100 000) as the ticket's rate, and the last argument
  // lands as costCents. Two units of the 2500 format give qtyBaseMilli 2 × 2500 = 5000 and eco 2 ×
  // 18 = 36.
  Json tf = ligneTicket(lf, true, {}, std::nullopt, 120);
  EXPECT_EQ(tf["qtyBaseMilli"], 5000);
  EXPECT_EQ(tf["formatId"], "b");
  EXPECT_EQ(tf["vatRatePpm"], 100000);
  EXPECT_EQ(tf["ecoTaxeCents"], 36);
  EXPECT_EQ(tf["costCents"], 120);
  // No discount was given, so the key is absent rather than 0.
  EXPECT_FALSE(tf.contains("discountCents"));
  // Eco larger than a discounted-to-nothing line is left off.
  CartLine gratuit = lf;
  // 2 × 10 c = 20 c of goods is below the 36 c of eco, so the ticket line leaves eco out.
  gratuit.unitPriceCents = 10;
  EXPECT_FALSE(ligneTicket(gratuit, false, {}, std::nullopt, std::nullopt).contains("ecoTaxeCents"));
}

TEST(Catalogue, QuantiteLibreParPaliers) {
  // The bulk variant is priced only through tiers, 100 g at 2,50 € and 500 g at 10 €. Quantities
  // are thousandths of a gram.
  Variante vrac = lireVariante(
      {{"id", "v"},
       {"priceCents", 0},
       {"unit", "g"},
       {"formats",
        {{{"id", "100"}, {"libelle", "100 g"}, {"quantiteBaseMilli", 100000}, {"priceCents", 250}},
         {{"id", "500"}, {"libelle", "500 g"}, {"quantiteBaseMilli", 500000}, {"priceCents", 1000}}}}});
  Surcharges s;
  // 15 g below the smallest tier: pro rata of 100 g.
  auto q15 = prixQuantiteLibre(vrac, 15000, s);
  // 15 000 / 100 000 × 250 c = 37,5 c = 37 500 milli-cents, kept unrounded. The smallest tier
  // prices quantities below it.
  EXPECT_EQ(q15.prixMilli, 37500);
  EXPECT_EQ(q15.palierFormatId, "100");
  // 450 g on the 100 g tier costs 11,25 €; 500 g costs 10 €: hint.
  auto q450 = prixQuantiteLibre(vrac, 450000, s);
  // 450 g stays on the 100 g tier: 4,5 × 250 c = 1125 c. The next tier's flat 1000 c is cheaper,
  // so the hint names it.
  EXPECT_EQ(q450.prixMilli, 1125000);
  EXPECT_EQ(q450.conseil, "💡 500 g reviendrait à 10,00 €, moins cher.");
  // 600 g on the 500 g tier: 12 €, no next tier.
  auto q600 = prixQuantiteLibre(vrac, 600000, s);
  // 600 g uses the 500 g tier, 1,2 × 1000 c = 1200 c, with no larger tier left to suggest.
  EXPECT_EQ(q600.prixMilli, 1200000);
  EXPECT_FALSE(q600.conseil.has_value());
  // The milli-cent price always rounds to the cents of the exact quotient.
  Variante fin = lireVariante({{"id", "f"}, {"priceCents", 3}, {"priceMilliCents", 2501}});
  // For q thousandths at 2501 milli-cents per unit, prixMilli rounded to cents must equal half to
  // even of q × 2501 / 10^6 computed directly. q runs 1, 8, 15, … below 3000.
  for (int64_t q = 1; q < 3000; q += 7) {
    auto r = prixQuantiteLibre(fin, q, s);
    EXPECT_EQ(roundHalfEvenDiv(r.prixMilli, 1000), roundHalfEvenDiv(static_cast<Large>(q) * 2501, 1000000))
        << q;
  }
}

TEST(Catalogue, NumeroDeTicketAffiche) {
  // The displayed number is built from three parts: an upper-cased six-character code taken from
  // the register id, the year from the date, and the sequence padded to six digits.
  EXPECT_EQ(numeroTicketAffiche("REG-00000000000000000a1b2c3", "2025-03-01", 42), "A1B2C3-2025-000042");
  // A short register id gives 000000.
  EXPECT_EQ(numeroTicketAffiche("REG-12", "2025-03-01", 1), "000000-2025-000001");
  // An unreadable date gives 0000, and a seven-digit sequence is printed whole.
  EXPECT_EQ(numeroTicketAffiche("REG-aaaaaaaaaaaaaaaaaaaaaaaa", "??", 1234567), "AAAAAA-0000-1234567");
  // The "ACLOG" register id yields the old-till wording with the bare sequence instead.
  EXPECT_EQ(numeroTicketAffiche("ACLOG", "2019-01-01", 812), "Ancienne caisse n° 812");
}

// Builds a ticket line as computeTicketTotals reads it. discountCents and unitPriceMilliCents are
// written only when given, so a zero discount leaves the key out.
Json ligne(int64_t qty, int64_t cents, int64_t taux, int64_t remise = 0,
           std::optional<int64_t> milli = std::nullopt) {
  Json j = {{"label", "x"}, {"qtyMilli", qty}, {"unitPriceCents", cents}, {"vatRatePpm", taux}};
  if (remise) j["discountCents"] = remise;
  if (milli) j["unitPriceMilliCents"] = *milli;
  return j;
}

TEST(Totaux, CasDeReference) {
  // For 1,15 € at 20 %, HT = half-even(115 × 10^6 / 1 200 000) = 96, and VAT is the rest, 19.
  auto r = computeTicketTotals(Json::array({ligne(1000, 115, 200000)}));
  EXPECT_EQ(r.totaux.byRate[0].htCents, 96);
  EXPECT_EQ(r.totaux.byRate[0].vatCents, 19);

  // 3 pieces at 33 300 milli-cents is 99,9 c, rounded to 100 c; the cent price would give 3 × 33 =
  // 99. The fine price drives the line total.
  r = computeTicketTotals(Json::array({ligne(3000, 33, 200000, 0, 33300)}));
  EXPECT_EQ(r.lignes[0]["lineTotalCents"], 100);
  EXPECT_EQ(r.totaux.totalCents, 100);

  // Highest rate first; a fully discounted line keeps its rate with zeros; a gift card at 0.
  r = computeTicketTotals(
      Json::array({ligne(1000, 500, 55000), ligne(2000, 300, 200000, 600), ligne(1000, 5000, 0)}));
  // Rates come out highest first: 20 %, 5,5 %, 0 %. The 20 % line is 2 × 300 = 600 c with 600 c
  // off, so its bucket exists at 0 TTC and 0 HT. Its lineTotalCents stays 600, before the
  // discount. The total is 500 + 0 + 5000 = 5500.
  ASSERT_EQ(r.totaux.byRate.size(), 3u);
  EXPECT_EQ(r.totaux.byRate[0].ratePpm, 200000);
  EXPECT_EQ(r.totaux.byRate[0].ttcCents, 0);
  EXPECT_EQ(r.totaux.byRate[0].htCents, 0);
  EXPECT_EQ(r.totaux.byRate[1].ratePpm, 55000);
  EXPECT_EQ(r.totaux.byRate[2].ratePpm, 0);
  EXPECT_EQ(r.totaux.byRate[2].htCents, 5000);
  EXPECT_EQ(r.totaux.byRate[2].vatCents, 0);
  EXPECT_EQ(r.totaux.totalCents, 5500);
  EXPECT_EQ(r.lignes[1]["lineTotalCents"], 600);
}

TEST(Totaux, RefusDesEntreesIncoherentes) {
  struct Cas {
    Json lignes;
    std::string message;
  };
  // The deposit deduction is a line with a negative unit price and an acompte record whose role is
  // "deduit". The extra "autre" key is there to be dropped.
  Json depot = ligne(1000, -3000, 200000);
  depot["acompte"] = {{"acompteId", "a1"}, {"role", "deduit"}, {"autre", 1}};
  Json depotRemise = depot;
  depotRemise["discountCents"] = 5;
  // Each input must throw exactly this message. The function named in the first two shows whether
  // the cent path or the milli-cent path rejected the negative quantity. The other cases are a
  // negative discount, 101 c off a 100 c line, a discount on the deduction, and a negative VAT
  // rate.
  const std::vector<Cas> cas = {
      {Json::array({ligne(-1000, 100, 200000)}), "lineTotalCents: quantité négative non supportée"},
      {Json::array({ligne(-1000, 100, 200000, 0, 100500)}),
       "lineTotalCentsFin: quantité négative non supportée"},
      {Json::array({ligne(1000, 100, 200000, -1)}),
       "computeTicketTotals: remise de ligne négative interdite"},
      {Json::array({ligne(1000, 100, 200000, 101)}),
       "computeTicketTotals: remise de ligne supérieure au total de la ligne"},
      {Json::array({ligne(1000, 2000, 200000), depotRemise}),
       "computeTicketTotals: remise interdite sur une déduction d’acompte"},
      {Json::array({ligne(1000, 2000, 55000),
                    [&] {
                      Json d = depot;
                      // At 5,5 % only 20 € of goods exist, so the 30 € deduction exceeds that
                      // rate's amount.
                      d["vatRatePpm"] = 55000;
                      return d;
                    }()}),
       "L'acompte déduit dépasse le prix à 5,5 %."},
      {Json::array({ligne(1000, 100, -1)}), "vatBreakdown: taux de TVA négatif invalide"},
  };
  for (const Cas& c : cas) EXPECT_EQ(messageDe([&] { computeTicketTotals(c.lignes); }), c.message);
  // A deposit within the rate's amount: kept, the acompte record trimmed.
  auto r = computeTicketTotals(Json::array({ligne(1000, 5000, 200000), depot}));
  // 5000 − 3000 = 2000 c. The deduction keeps its negative line total, and the unknown acompte key
  // is removed.
  EXPECT_EQ(r.totaux.totalCents, 2000);
  EXPECT_EQ(r.lignes[1]["lineTotalCents"], -3000);
  EXPECT_FALSE(r.lignes[1]["acompte"].contains("autre"));
}

// Independent recomputation with OpenSSL's arbitrary-precision integers.
struct Grand {
  // Each Grand allocates its own BIGNUM and frees it in its destructor. Copying duplicates the
  // number and assignment is deleted, so two objects never share one BIGNUM.
  BIGNUM* bn = BN_new();
  Grand() = default;
  explicit Grand(int64_t v) {
    // The magnitude is stored as an unsigned word and the sign is set separately.
    BN_set_word(bn, static_cast<BN_ULONG>(v < 0 ? -v : v));
    BN_set_negative(bn, v < 0);
  }
  ~Grand() { BN_free(bn); }
  Grand(const Grand& o) : bn(BN_dup(o.bn)) {}
  Grand& operator=(const Grand&) = delete;
  // Converts through a decimal string. std::stoll throws std::out_of_range when the value does not
  // fit in 64 bits.
  int64_t i64() const {
    char* t = BN_bn2dec(bn);
    int64_t v = std::stoll(t);
    OPENSSL_free(t);
    return v;
  }
};

// Multiplies exactly, then divides by d for a quotient and remainder. It rounds up when twice the
// remainder exceeds d, or equals d with an odd quotient. Example: 3000 × 33 300 = 99 900 000,
// giving q 99 and r 900 000; 2r = 1 800 000 > 10^6, so the result is 100.
int64_t grandArrondi(int64_t a, int64_t b, int64_t d) {  // half-even(a × b / d), a×b ≥ 0
  BN_CTX* ctx = BN_CTX_new();
  Grand n, q, r, deux(2), dd(d), aa(a), bb(b), r2;
  BN_mul(n.bn, aa.bn, bb.bn, ctx);
  BN_div(q.bn, r.bn, n.bn, dd.bn, ctx);
  BN_mul(r2.bn, r.bn, deux.bn, ctx);
  const int c = BN_cmp(r2.bn, dd.bn);
  if (c > 0 || (c == 0 && BN_is_odd(q.bn))) BN_add_word(q.bn, 1);
  BN_CTX_free(ctx);
  return q.i64();
}

TEST(Totaux, ProprieteSurDesPaniersAleatoires) {
  // Runs 400 baskets of 1 to 12 lines from a fixed seed, so any failure reproduces. The expected
  // TTC per rate is summed from bignum-rounded line totals minus discounts, computed apart from
  // the code under test.
  std::mt19937_64 alea(20261215);
  const int64_t taux[] = {200000, 100000, 55000, 21000, 0};
  for (int essai = 0; essai < 400; ++essai) {
    Json lignes = Json::array();
    const int n = 1 + static_cast<int>(alea() % 12);
    std::map<int64_t, int64_t> attenduParTaux;
    for (int i = 0; i < n; ++i) {
      const int64_t qty = static_cast<int64_t>(alea() % 50000);
      // About one line in three gets a milli-cent price below 999 999 999 999. Its cent price is
      // that value rounded half to even, so the two fields agree.
      const bool fin = alea() % 3 == 0;
      const int64_t milli = fin ? static_cast<int64_t>(alea() % 999'999'999'999) : 0;
      const int64_t cents =
          fin ? static_cast<int64_t>(roundHalfEvenDiv(milli, 1000)) : static_cast<int64_t>(alea() % 100000);
      const int64_t t = taux[alea() % 5];
      const int64_t total = fin ? grandArrondi(qty, milli, 1000000) : grandArrondi(qty, cents, 1000);
      // The discount is drawn from 0 to the line total inclusive, so no line goes negative; a zero
      // total gets none.
      const int64_t remise = total > 0 ? static_cast<int64_t>(alea() % static_cast<uint64_t>(total + 1)) : 0;
      lignes.push_back(ligne(qty, cents, t, remise, fin ? std::optional<int64_t>(milli) : std::nullopt));
      attenduParTaux[t] += total - remise;
    }
    auto r = computeTicketTotals(lignes);
    int64_t somme = 0, precedent = INT64_MAX;
    for (const TotalTaux& e : r.totaux.byRate) {
      // Strictly decreasing rates mean each rate has a single bucket and the order is highest
      // first.
      EXPECT_LT(e.ratePpm, precedent);
      precedent = e.ratePpm;
      EXPECT_GE(e.ttcCents, 0);
      EXPECT_GE(e.htCents, 0);
      EXPECT_GE(e.vatCents, 0);
      // HT and VAT must add up exactly to TTC. HT must also equal half-even(TTC × 10^6 / (10^6 +
      // rate)), the net taken from the tax-inclusive amount.
      EXPECT_EQ(e.htCents + e.vatCents, e.ttcCents);
      EXPECT_EQ(e.ttcCents, attenduParTaux[e.ratePpm]);
      EXPECT_EQ(e.htCents, grandArrondi(e.ttcCents, 1000000, 1000000 + e.ratePpm));
      somme += e.ttcCents;
    }
    // The ticket total is the sum of the per-rate TTC amounts.
    EXPECT_EQ(r.totaux.totalCents, somme);
  }
}

}  // namespace
}  // namespace kivano
