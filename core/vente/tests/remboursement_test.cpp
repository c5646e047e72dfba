// Refund arithmetic and credit-note codes, without a till.
#include <gtest/gtest.h>

#include "core/commun/erreurs.h"
#include "core/vente/avoirs.h"
#include "core/vente/remboursement_calcul.h"
#include "core/vente/totaux.h"

namespace kivano {
namespace {

// Tests refund arithmetic on JSON sale tickets, and the rules for parsing, numbering, finding and
// refusing credit notes. vente wraps lines and payments into a SALE ticket. rembourser chains
// lignesRemboursables and ligneDeRemboursement, then records the result as an earlier refund, so
// each later step only sees what is left of the line. The tests require successive refunds to add
// back exactly to the line's discount, rounding, eco-tax and base quantity, and require
// ErreurMetier on any over-refund.
Json vente(const Json& lignes,
           const Json& paiements = Json::array({{{"method", "cash"}, {"amountCents", "1"}}})) {
  return Json{{"ticketType", "SALE"}, {"lines", lignes}, {"payments", paiements}};
}

// Refunds `f` of line 0 after the refunds already made, as a new refund ticket.
Json rembourser(const Json& v, std::vector<Json>& faits, int64_t f) {
  auto lignes = lignesRemboursables(v, faits);
  Json l = ligneDeRemboursement(lignes.at(0), f);
  faits.push_back(Json{{"lines", Json::array({l})}});
  return l;
}

TEST(Remboursement, LesPartsSuccessivesFontExactementLaLigne) {
  struct Cas {
    const char* nom;
    Json ligne;
    std::vector<int64_t> pas;
    std::vector<int64_t> remises;  // discount of each step
    std::vector<int64_t> nets;     // total − discount of each step
  };
  // Quantities and prices appear both as JSON strings and as numbers, so the readers under test
  // must accept either form.
  const std::vector<Cas> cas = {
      {"remise de 1,00 € sur 3 pièces",
       {{"variantId", "v"},
        {"label", "Bol"},
        {"qtyMilli", "3000"},
        {"unitPriceCents", "500"},
        {"vatRatePpm", 200000},
        {"discountCents", "100"},
        {"discountLabel", "Promo"}},
       {1000, 1000, 1000},
       {33, 34, 33},
       {467, 466, 467}},
      {"prix fin arrondi au centime",
       {{"variantId", "v"},
        {"label", "Vis"},
        {"qtyMilli", 3000},
        {"unitPriceCents", 124},
        {"unitPriceMilliCents", 123500},
        {"vatRatePpm", 200000}},
       {1000, 1000, 1000},
       {0, 1, 1},
       {124, 123, 123}},
      {"éco-participation et quantité de base au prorata",
       {{"variantId", "v"},
        {"label", "Lampe"},
        {"qtyMilli", 2000},
        {"unitPriceCents", 1001},
        {"vatRatePpm", 200000},
        {"discountCents", 3},
        {"ecoTaxeCents", 5},
        {"qtyBaseMilli", 3000}},
       {500, 1500},
       {1, 2},
       {499, 1500}},
  };
  // In the fine-price case, each piece is refunded at 124 c. The "Arrondi au centime" discounts of
  // 0, 1 and 1 bring the three refunds to 370 c. In the eco-tax case, the 3 c discount splits 1
  // and 2 over 500 and 1500 thousandths.
  for (const Cas& c : cas) {
    const Json v = vente(Json::array({c.ligne}));
    std::vector<Json> faits;
    int64_t eco = 0, base = 0;
    for (size_t i = 0; i < c.pas.size(); ++i) {
      const Json l = rembourser(v, faits, c.pas[i]);
      const int64_t remise = l.value("discountCents", int64_t{0});
      EXPECT_EQ(remise, c.remises[i]) << c.nom << " pas " << i;
      const int64_t total =
          totalLigne(l["qtyMilli"], l["unitPriceCents"],
                     l.contains("unitPriceMilliCents") ? std::optional<int64_t>(l["unitPriceMilliCents"])
                                                       : std::nullopt);
      EXPECT_EQ(total - remise, c.nets[i]) << c.nom << " pas " << i;
      eco += l.value("ecoTaxeCents", int64_t{0});
      base += l.value("qtyBaseMilli", int64_t{0});
      if (i == 1 && c.ligne.contains("unitPriceMilliCents")) {
        EXPECT_EQ(l["discountLabel"], "Arrondi au centime");
      }
    }
    // The eco-tax and the base quantity are prorated per step, but must add back to exactly 5 c
    // and 3000.
    if (c.ligne.contains("ecoTaxeCents")) {
      EXPECT_EQ(eco, 5) << c.nom;
      EXPECT_EQ(base, 3000) << c.nom;
    }
    // Nothing remains: one more piece is an over-refund.
    try {
      rembourser(v, faits, 1000);
      ADD_FAILURE() << c.nom;
    } catch (const ErreurMetier& e) {
      EXPECT_NE(std::string(e.what()).find("Sur-remboursement interdit"), std::string::npos) << e.what();
    }
  }
}

TEST(Remboursement, RemboursementsAnterieursRapprochesParSignature) {
  const Json l = {{"variantId", "v"},
                  {"label", "Pain"},
                  {"qtyMilli", 1000},
                  {"unitPriceCents", 120},
                  {"vatRatePpm", 55000}};
  // Two identical lines: an earlier refund of 1,5 fills the first, then half of the second.
  const Json v = vente(Json::array({l, l}));
  Json r = l;
  r["qtyMilli"] = "1500";
  // The earlier refund matches both identical lines in order. Its 1500 fills the first line's
  // 1000, and the remaining 500 comes off the second line.
  auto lignes = lignesRemboursables(v, {Json{{"lines", Json::array({r})}}});
  ASSERT_EQ(lignes.size(), 2u);
  EXPECT_EQ(lignes[0].resteMilli(), 0);
  EXPECT_EQ(lignes[1].resteMilli(), 500);
  // The message reports the request and the remainder in thousandths.
  try {
    ligneDeRemboursement(lignes[1], 1000);
    ADD_FAILURE();
  } catch (const ErreurMetier& e) {
    EXPECT_STREQ(
        e.what(),
        "Sur-remboursement interdit sur « Pain » : demandé 1000, reste remboursable 500 (millièmes).");
  }
  // A deposit received or an online payment is not given back at the till.
  EXPECT_THROW(lignesRemboursables(
                   vente(Json::array({l}), Json::array({{{"method", "online"}, {"amountCents", 120}}})), {}),
               ErreurMetier);
}

TEST(Remboursement, AcompteDeduitRestePayeEnLigne) {
  const Json a = {{"variantId", "a"},
                  {"label", "Soin"},
                  {"qtyMilli", 2000},
                  {"unitPriceCents", 500},
                  {"vatRatePpm", 200000}};
  const Json b = {{"variantId", "b"},
                  {"label", "Crème"},
                  {"qtyMilli", 1000},
                  {"unitPriceCents", 500},
                  {"vatRatePpm", 200000}};
  const Json acompte = {{"variantId", nullptr}, {"label", "Acompte"},
                        {"qtyMilli", 1000},     {"unitPriceCents", "-300"},
                        {"vatRatePpm", 200000}, {"acompte", {{"acompteId", "ac-1"}, {"role", "deduit"}}}};
  const Json v =
      vente(Json::array({a, b, acompte}), Json::array({{{"method", "cash"}, {"amountCents", 1200}}}));
  // The 300 c deduction is shared in proportion to gross: line a at 1000 c takes 200 and line b at
  // 500 c takes 100. Refunding one of a's two pieces withholds half its share, 100 c, as a
  // labelled discount.
  auto lignes = lignesRemboursables(v, {});
  ASSERT_EQ(lignes.size(), 2u);  // the deduction is not a refundable line
  EXPECT_EQ(lignes[0].acompteDeduitCents, 200);
  EXPECT_EQ(lignes[1].acompteDeduitCents, 100);
  const Json l = ligneDeRemboursement(lignes[0], 1000);
  EXPECT_EQ(l["discountCents"], 100);
  EXPECT_EQ(l["discountLabel"], "Acompte payé en ligne, non rendu au comptoir");
  // A sale whose deduction left nothing paid has nothing to give back.
  EXPECT_TRUE(lignesRemboursables(vente(Json::array({a, acompte}), Json::array()), {}).empty());
}

TEST(Remboursement, RetenueRepartieAuPlusGrandReste) {
  Json lignes = Json::array(
      {Json{{"qtyMilli", 1000}, {"unitPriceCents", 1000}, {"vatRatePpm", 200000}},
       Json{{"qtyMilli", 1000}, {"unitPriceCents", 1000}, {"vatRatePpm", 200000}, {"discountCents", 0}}});
  // 501 c withheld over two equal lines must add up to 501 exactly. The label is written even on
  // the line that had no discountCents key.
  appliquerRetenue(lignes, 501, "Retenue");
  EXPECT_EQ(lignes[0]["discountCents"].get<int64_t>() + lignes[1]["discountCents"].get<int64_t>(), 501);
  EXPECT_EQ(lignes[0]["discountLabel"], "Retenue");
}

TEST(Avoirs, SaisieDuCodeEtDuNumero) {
  struct Cas {
    const char* saisi;
    const char* code;
    int64_t numero;
  };
  const Cas cas[] = {
      {"BON-7K3M-XQ9A", "BON-7K3M-XQ9A", 0},
      {" bon 7k3m xq9a ", "BON-7K3M-XQ9A", 0},
      {"bon7k3mxq9a", "BON-7K3M-XQ9A", 0},
      {"BON)è\"K')X_Q9", "BON-73K4-X8Q9", 0},  // AZERTY scanner: ")" for "-", è→7, "→3, '→4, _→8
      {"BON)-K3M)XQçA", "BON-6K3M-XQ9A", 0},   // with ")" present, "-" is the digit 6
      {"AVR-0000012", "", 12},
      {"12", "", 12},
      {"AVR)àààààé&", "", 21},
      {"BON-0000-0000", "", 0},  // 0 is not in the alphabet
      {"n'importe quoi", "", 0},
  };
  // lireSaisieBon ignores case, spaces and missing dashes for codes. A credit-note number is read
  // either with its prefix or as bare digits. Input matching neither form yields neither value.
  for (const Cas& c : cas) {
    const SaisieBon s = lireSaisieBon(c.saisi);
    EXPECT_EQ(s.code.value_or(""), c.code) << c.saisi;
    EXPECT_EQ(s.numero.value_or(0), c.numero) << c.saisi;
  }
  // A freshly generated code must read back unchanged, and numbers are shown zero-padded to seven
  // digits.
  const std::string code = nouveauCodeAvoir();
  EXPECT_EQ(lireSaisieBon(code).code.value_or(""), code);
  EXPECT_EQ(numeroAvoirAffiche(12), "AVR-0000012");
}

TEST(Avoirs, ExpirationNumeroEtRecherche) {
  // ajouterMois clamps the day to the last day of the target month, and this end of month depends
  // on leap years.
  EXPECT_EQ(ajouterMois("2024-01-31", 1), "2024-02-29");
  EXPECT_EQ(ajouterMois("2023-01-31", 1), "2023-02-28");
  EXPECT_EQ(ajouterMois("2024-11-15", 12), "2025-11-15");
  const std::vector<Json> avoirs = {
      {{"id", "a1"}, {"code", "BON-AAAA-AAAA"}, {"numero", 5}, {"registerId", "R1"}, {"statut", "actif"}},
      {{"id", "a2"}, {"code", "BON-BBBB-BBBB"}, {"numero", 5}, {"registerId", "R2"}, {"statut", "actif"}},
      {{"id", "a3"}, {"code", "BON-CCCC-CCCC"}, {"numero", 9}, {"registerId", "R2"}, {"statut", "utilise"}},
      {{"id", "a4"}, {"code", "BON-DDDD-DDDD"}, {"numero", 7}, {"customerId", "cl-1"}, {"statut", "actif"}},
  };
  // With no register, the next number is the overall maximum plus one: 9+1. For R1, a1's 5 and
  // a4's 7 count (a4 has no registerId), while R2's notes do not, which gives 8.
  EXPECT_EQ(prochainNumeroAvoir(avoirs, ""), 10);
  EXPECT_EQ(prochainNumeroAvoir(avoirs, "R1"), 8);
  // A bare number resolves within the given register. A used note is not found. A note with a
  // customerId is found only for that customer, and a note without one is found for anyone.
  EXPECT_EQ((*trouverAvoir(avoirs, lireSaisieBon("5"), {}, "R2"))["id"], "a2");
  EXPECT_FALSE(trouverAvoir(avoirs, lireSaisieBon("BON-CCCC-CCCC"), {}, "R2"));  // used up
  EXPECT_FALSE(trouverAvoir(avoirs, lireSaisieBon("BON-DDDD-DDDD"), {"cl-2"}, "R1"));
  EXPECT_TRUE(trouverAvoir(avoirs, lireSaisieBon("BON-DDDD-DDDD"), {"cl-1"}, "R1"));
  EXPECT_TRUE(trouverAvoir(avoirs, lireSaisieBon("BON-AAAA-AAAA"), {"cl-2"}, "R1"));  // anonymous note
  const Json carte = {{"carteCadeau", true}, {"expireLe", "2024-02-29"}};
  // A gift card is still accepted on its expiry day and refused the day after. A "boutique" note
  // is refused in any other commerce.
  EXPECT_EQ(refusAvoir(carte, "S1", "2024-03-01", true, true).value_or(""),
            "Cette carte cadeau a expiré le 29/02/2024.");
  EXPECT_FALSE(refusAvoir(carte, "S1", "2024-02-29", true, true));
  EXPECT_EQ(refusAvoir(Json{{"commerceId", "S2"}, {"portee", "boutique"}}, "S1", "2024-01-01", true, true)
                .value_or(""),
            "Ce bon n’est valable que dans la boutique qui l’a émis.");
}

}  // namespace
}  // namespace kivano
