// The sale ticket laid out from a sealed record (assembled by the fiscal
// builder, amounts as texts), read back through the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/commun/chiffrement.h"
#include "core/fiscal/scellement_ticket.h"
#include "core/impression/impression_ticket.h"
#include "core/impression/tests/decodeur_essai.h"
#include "core/impression/texte_colonnes.h"

using namespace kivano;
using essai::decoderEnLignes;

namespace {

// Builds the sale records and shop settings the cases print, runs them through imprimerTicket and
// compares the decoded lines, one string per printed line or command, with full expected layouts
// or chosen slices. ticketScelle passes a three-line, two-payment draft through assemblerTicket,
// so the cases that use it read the sealed form, with amounts as texts rather than the draft's
// integers. boutique fills every settings field, including a small logo, and lets a case change
// only the paper width. The cases cover the 80 mm and 58 mm layouts, duplicate, gift and training
// tickets, gift-card sales, header fallbacks, legacy refunds and damaged records that must still
// print.
Json ticketScelle(const std::string& type = "SALE") {
  const Json brouillon = {
      {"ticketType", type},
      {"businessDate", "2026-03-14"},
      {"timestampUtc", "2026-03-14T17:05:09.120Z"},
      {"tzOffsetMin", 60},
      {"operatorId", "c1"},
      {"operatorLabel", "Camille Martin"},
      {"operatorRole", "cashier"},
      {"customerId", nullptr},
      {"lines",
       {{{"variantId", "v-cafe"},
         {"label", "Café moulu 250 g"},
         {"qtyMilli", 2000},
         {"unitPriceCents", 450},
         {"vatRatePpm", 55000},
         {"discountCents", 90},
         {"discountLabel", "Promo café"},
         {"remiseLigneCents", 90},
         {"remiseLigneLabel", "Promo café"}},
        {{"variantId", "v-pomme"},
         {"label", "Pommes Gala"},
         {"qtyMilli", 1500},
         {"unitPriceCents", 299},
         {"vatRatePpm", 55000}},
        {{"variantId", "v-mug"},
         {"label", "Mug émaillé"},
         {"qtyMilli", 1000},
         {"unitPriceCents", 1290},
         {"vatRatePpm", 200000},
         {"discountCents", 129},
         {"discountLabel", "Remise fidélité"}}}},
      {"payments",
       {{{"method", "meal_voucher"}, {"amountCents", 850}, {"excedentNonRenduCents", 150}},
        {{"method", "cash"}, {"amountCents", 1569}}}},
  };
  // The expected layouts print this record as ticket A1B2C3-2026-000042, one past lastSequence 41
  // and in the business year 2026.
  return assemblerTicket(brouillon, {{"registerId", "REG-00000000000000000a1b2c3"}, {"lastSequence", 41}});
}

// The logo is 16 x 2 dots, so 2 bytes per row times 2 rows gives the four bytes encoded here, and
// the layouts start with a logo command; paper width 80 gives 42-column rules below and 58 gives
// 32.
ReglagesImpression boutique(int papier = 80) {
  return lireReglagesImpression(
      {{"shopName", "Épicerie du Marché"},
       {"addressLine1", "12 rue des Lilas, 75011 Paris"},
       {"phone", "01 23 45 67 89"},
       {"openingHours", "Mar-Sam 9:00–19:30"},
       {"siret", "123 456 789 00012"},
       {"vatNumber", "FR12345678901"},
       {"qrUrl", "https://epicerie.example/avis"},
       {"qrLabel", "Votre avis compte"},
       {"paperWidthMm", papier},
       {"logoRaster",
        {{"widthDots", 16}, {"heightDots", 2}, {"dataBase64", base64({0xFF, 0x00, 0x0F, 0xF0})}}}});
}

std::vector<std::string> lignes(const Octets& o) { return decoderEnLignes(o); }

}  // namespace

// The printer takes the builder's output as it is: line totals come back as texts, and 2419 is
// 9,00 + 4,48 + 12,90 minus the discounts 0,90 and 1,29.
TEST(TicketDeVente, LeRecordScelleEstBienCeluiDuBuilderFiscal) {
  const Json t = ticketScelle();
  ASSERT_TRUE(t["lines"][0]["lineTotalCents"].is_string());
  EXPECT_EQ(t["totals"]["totalCents"], "2419");
}

TEST(TicketDeVente, Gabarit80mm) {
  OptionsImpressionTicket o;
  // The Rendu line comes from this option, not from the record; the duplicate case leaves it unset
  // and prints no Rendu line.
  o.renduCents = 431;
  const std::vector<std::string> attendu = {
      "[init table 19]",
      "[logo 16x2]",
      "~",
      "C*22|Épicerie du Marché",
      "~",
      "C 11|12 rue des Lilas",
      "C 11|75011 Paris",
      "C 11|Tél. 01 23 45 67 89",
      "~",
      "C 11|Mar-Sam 9:00-19:30",
      "~",
      "L 11|14/03/2026 18:05",
      "L 11|Ticket A1B2C3-2026-000042",
      "L 11|Opérateur : Camille Martin",
      "L 11|------------------------------------------",
      "L 11|2 x Café moulu 250 g                9,00 €",
      "L 11|   (4,50 € / unité)",
      "L 11|   Promo café                      -0,90 €",
      "L 11|   Prix remisé                      8,10 €",
      "L 11|1,5 x Pommes Gala                   4,48 €",
      "L 11|   (2,99 € / unité)",
      "L 11|1 x Mug émaillé                    12,90 €",
      "L 11|------------------------------------------",
      "L 11|Sous-total                         26,38 €",
      "L 11|Remise fidélité                    -1,29 €",
      "L*11|Total des remises                  -2,19 €",
      "L 11|------------------------------------------",
      "L*22|TOTAL         24,19 €",
      "L 11|TVA 20 % (HT 9,68 €)                1,93 €",
      "L 11|TVA 5,5 % (HT 11,92 €)              0,66 €",
      "L 11|------------------------------------------",
      "L 11|TR papier                          10,00 €",
      "L 11|  dont 1,50 € non rendu",
      "L 11|Espèces                            15,69 €",
      "L 11|Rendu                               4,31 €",
      "~",
      "C 11|Merci de votre visite !",
      "~",
      "C 11|Votre avis compte",
      "[qr https://epicerie.example/avis]",
      "~",
      "C 11|SIRET 123 456 789 00012",
      "C 11|TVA FR12345678901",
      "~",
      "~",
      "~",
      "~",
      "[cut]",
  };
  // In the expected layout, 1,5 x 2,99 € = 4,485 prints 4,48. The café's discount equals its own
  // line discount, so it shows under the line with its Prix remisé, while the mug's 1,29 is
  // grouped below the subtotal as Remise fidélité. The 20 % base 11,61 splits into HT 9,68 and
  // 1,93. The meal voucher prints 10,00 because its 1,50 excess is added to the 8,50 it settles.
  EXPECT_EQ(lignes(imprimerTicket(ticketScelle(), boutique(), o)), attendu);
}

TEST(TicketDeVente, Duplicata58mm) {
  OptionsImpressionTicket o;
  // The duplicate heading follows the hours and a closing notice precedes the thanks; at 58 mm the
  // shop name wraps in two, and TOTAL keeps 4 spaces so that 5 + 4 + 7 columns make 16.
  o.duplicata = true;
  const std::vector<std::string> attendu = {
      "[init table 19]",
      "[logo 16x2]",
      "~",
      "C*22|Épicerie du",
      "C*22|Marché",
      "~",
      "C 11|12 rue des Lilas",
      "C 11|75011 Paris",
      "C 11|Tél. 01 23 45 67 89",
      "~",
      "C 11|Mar-Sam 9:00-19:30",
      "~",
      "C*21|DUPLICATA",
      "~",
      "L 11|14/03/2026 18:05",
      "L 11|Ticket A1B2C3-2026-000042",
      "L 11|Opérateur : Camille Martin",
      "L 11|--------------------------------",
      "L 11|2 x Café moulu 250 g      9,00 €",
      "L 11|   (4,50 € / unité)",
      "L 11|   Promo café            -0,90 €",
      "L 11|   Prix remisé            8,10 €",
      "L 11|1,5 x Pommes Gala         4,48 €",
      "L 11|   (2,99 € / unité)",
      "L 11|1 x Mug émaillé          12,90 €",
      "L 11|--------------------------------",
      "L 11|Sous-total               26,38 €",
      "L 11|Remise fidélité          -1,29 €",
      "L*11|Total des remises        -2,19 €",
      "L 11|--------------------------------",
      "L*22|TOTAL    24,19 €",
      "L 11|TVA 20 % (HT 9,68 €)      1,93 €",
      "L 11|TVA 5,5 % (HT 11,92 €)    0,66 €",
      "L 11|--------------------------------",
      "L 11|TR papier                10,00 €",
      "L 11|  dont 1,50 € non rendu",
      "L 11|Espèces                  15,69 €",
      "~",
      "C 11|DUPLICATA - ne constitue pas un",
      "C 11|justificatif fiscal original",
      "~",
      "C 11|Merci de votre visite !",
      "~",
      "C 11|Votre avis compte",
      "[qr https://epicerie.example/avis]",
      "~",
      "C 11|SIRET 123 456 789 00012",
      "C 11|TVA FR12345678901",
      "~",
      "~",
      "~",
      "~",
      "[cut]",
  };
  EXPECT_EQ(lignes(imprimerTicket(ticketScelle(), boutique(58), o)), attendu);
}

TEST(TicketDeVente, TicketCadeauSansAucunPrix) {
  OptionsImpressionTicket o;
  o.sansPrix = true;
  const std::vector<std::string> l = lignes(imprimerTicket(ticketScelle(), boutique(), o));
  // Index 11 skips the header lines shared with the sale layout (init, logo, name, three address
  // lines, hours and their separators); the slice runs through the 16 lines from the gift heading
  // to the non-fiscal notice.
  const std::vector<std::string> corps(l.begin() + 11, l.begin() + 27);
  const std::vector<std::string> attendu = {
      "C*21|TICKET CADEAU",
      "C 11|Sans prix - pour un échange",
      "~",
      "L 11|14/03/2026 18:05",
      "L 11|Ticket A1B2C3-2026-000042",
      "L 11|Opérateur : Camille Martin",
      "L 11|------------------------------------------",
      "L 11|2 x Café moulu 250 g",
      "L 11|1,5 x Pommes Gala",
      "L 11|1 x Mug émaillé",
      "L 11|------------------------------------------",
      "C 11|Échange ou avoir possible sur présentation",
      "C 11|de ce ticket, dans les conditions du",
      "C 11|magasin.",
      "~",
      "C 11|Document non fiscal - ne vaut pas facture.",
  };
  EXPECT_EQ(corps, attendu);
  // No euro sign may appear on any line, so totals, VAT and payments must all be left out.
  for (const std::string& ligne : l) EXPECT_EQ(ligne.find("€"), std::string::npos) << ligne;
}

TEST(TicketDeVente, TicketEcoleEtPrenomSeul) {
  OptionsImpressionTicket o;
  o.prenomSeul = true;
  // A TRAINING record puts its heading at index 11, right after the shared header, and prenomSeul
  // cuts "Camille Martin" to its first word.
  const std::vector<std::string> l = lignes(imprimerTicket(ticketScelle("TRAINING"), boutique(), o));
  ASSERT_GT(l.size(), 15u);
  EXPECT_EQ(l[11], "C*11|TICKET ÉCOLE - NON FISCAL");
  EXPECT_EQ(l[12], "~");
  EXPECT_EQ(l[15], "L 11|Opérateur : Camille");
}

TEST(TicketDeVente, CartesCadeauHorsTvaEtMentionLegale) {
  const Json brouillon = {
      {"ticketType", "SALE"},
      {"businessDate", "2026-03-14"},
      {"timestampUtc", "2026-03-14T09:00:00Z"},
      {"tzOffsetMin", 60},
      {"operatorLabel", "Camille Martin"},
      {"lines",
       {{{"variantId", nullptr},
         {"label", "Carte cadeau"},
         {"qtyMilli", 1000},
         {"unitPriceCents", 5000},
         {"vatRatePpm", 0},
         {"giftCardIssue", true}},
        {{"variantId", "v-mug"},
         {"label", "Mug"},
         {"qtyMilli", 1000},
         {"unitPriceCents", 1200},
         {"vatRatePpm", 200000}}}},
      {"payments", {{{"method", "card"}, {"amountCents", 6200}}}},
  };
  const Json t =
      assemblerTicket(brouillon, {{"registerId", "REG-00000000000000000a1b2c3"}, {"lastSequence", 0}});
  const std::vector<std::string> l = lignes(imprimerTicket(t, boutique(), {}));
  // The slice is anchored on the TOTAL line, because the item lines above it vary with the
  // wrapping.
  const auto debut = std::find(l.begin(), l.end(), "L*22|TOTAL         62,00 €");
  ASSERT_NE(debut, l.end());
  const std::vector<std::string> attendu = {
      "L*22|TOTAL         62,00 €",
      "L 11|TVA 20 % (HT 10,00 €)               2,00 €",
      "L 11|Cartes cadeau                      50,00 €",
      "L 11|TVA non applicable : bon à usages",
      "L 11|multiples (art. 256 ter CGI)",
      "L 11|------------------------------------------",
      "L 11|Carte                              62,00 €",
      "~",
  };
  // The 0 % row holds exactly the 50,00 gift card, so it is dropped and the Cartes cadeau line
  // with its legal notice takes its place; the mug's 12,00 at 20 % splits into HT 10,00 and 2,00.
  EXPECT_EQ(std::vector<std::string>(debut, debut + 8), attendu);
}

TEST(TicketDeVente, EnTeteSelonLeNomEtLeLogo) {
  ReglagesImpression r = boutique();
  r.shopName = "Quincaillerie-droguerie Dupont";  // a word of 23 characters on 21
  r.logoRaster->donneesBase64 = "pas du base64 !";
  const std::vector<std::string> l = lignes(imprimerTicket(ticketScelle(), r, {}));
  // The 23-character word cannot fit the 21 large columns, so the name prints once at the smaller
  // size; the logo text is not valid base64, so no logo command comes first and the name sits at
  // index 1.
  EXPECT_EQ(l[1], "C*12|Quincaillerie-droguerie Dupont");
  // A logo that is too wide is also left out rather than printed.
  r.logoRaster = LogoRaster{600, 1, base64(std::vector<uint8_t>(75, 0xFF))};  // wider than 504 dots
  EXPECT_EQ(lignes(imprimerTicket(ticketScelle(), r, {}))[1], "C*12|Quincaillerie-droguerie Dupont");
}

TEST(TicketDeVente, RetourEtOrigines) {
  const Json retour = {
      {"ticketType", "REFUND"},
      {"registerId", "ACLOG"},
      {"sequenceNumber", 812},
      {"businessDate", "2019-01-01"},
      {"timestampUtc", "pas une date"},
      {"lines",
       {{{"label", "Mug"}, {"qtyMilli", "1000"}, {"unitPriceCents", "850"}, {"lineTotalCents", "850"}}}},
      {"totals", {{"totalCents", "850"}}},
      {"payments", {{{"method", "meal_voucher"}, {"amountCents", "850"}, {"excedentNonRenduCents", "150"}}}}};
  // A legacy ACLOG refund with text-only amounts, no operator, a timestamp that does not parse and
  // null settings must still lay out.
  const std::vector<std::string> l = lignes(imprimerTicket(retour, lireReglagesImpression(nullptr), {}));
  const std::vector<std::string> attendu = {
      "L 11|pas une date",
      "L 11|Retour Ancienne caisse n° 812",
      "L 11|Ancienne caisse - ticket repris, non fiscal",
  };
  // The unparsed timestamp prints verbatim, followed by the legacy number and the origin notice.
  EXPECT_EQ(std::vector<std::string>(l.begin() + 2, l.begin() + 5), attendu);
  // In a refund, a voucher's excess is worded as handed back whole rather than as kept.
  EXPECT_NE(std::find(l.begin(), l.end(), "L 11|  titre rendu entier, dont 1,50 € d'excédent"), l.end());

  Json sansTicket = retour;
  sansTicket["registerId"] = "REG-00000000000000000a1b2c3";
  sansTicket["correction"] = {{"sansTicket", true}, {"refAncienTicket", "T-889"}};
  // A no-receipt correction with a reference joins both parts with a middle dot; ticketImprimable
  // is checked directly, without printing.
  EXPECT_EQ(ticketImprimable(sansTicket).origineLabel, "Retour sans ticket · Réf. ancien ticket T-889");
}

TEST(TicketDeVente, UnRecordAbimeSImprimeQuandMeme) {
  const Json abimes[] = {
      nullptr,
      Json::array(),
      {{"lines", "x"}, {"payments", 3}, {"totals", "?"}},
      {{"lines", {1, "a", nullptr, {{"qtyMilli", "beaucoup"}, {"label", 7}}}}},
      {{"lines", {{{"qtyMilli", 1500}, {"unitPriceMilliCents", 1234560}}}}, {"tzOffsetMin", "x"}}};
  // Each shape (null, an array, fields of the wrong type, junk lines, a text offset) must neither
  // throw when printed nor when decoded.
  for (const Json& t : abimes) {
    Octets o;
    EXPECT_NO_THROW(o = imprimerTicket(t, boutique(58), {})) << t;
    EXPECT_NO_THROW(lignes(o)) << t;
  }
  // A fine unit price prints with its sub-cent digits.
  const auto l = lignes(imprimerTicket(abimes[4], boutique(58), {}));
  // 1234560 thousandths of a cent are 1234,56 cents, so 12,3456 €; unitPriceCents is missing and
  // the fine price is used instead.
  EXPECT_NE(std::find(l.begin(), l.end(), "L 11|   (12,3456 € / unité)"), l.end());
}
