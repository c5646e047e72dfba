// The daily closure Z printout.
#include "core/impression/cloture_z.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/impression/tests/decodeur_essai.h"

using namespace kivano;
using essai::decoderEnLignes;

// Checks that libelleJour names the weekday and reformats the day, then decodes a whole Z printout
// and compares its head and its tail line by line.
TEST(ClotureZ, TotauxTiroirEtFin) {
  EXPECT_EQ(libelleJour("2026-03-14"), "Samedi 14/03/2026");
  // A day that does not exist is returned as given, not reformatted.
  EXPECT_EQ(libelleJour("2026-02-30"), "2026-02-30");

  // Amounts are strings of cents and counts are numbers. The 20 % and 0 % sales give 100,00 € HT
  // and 20,00 € of VAT, or 120,00 € TTC, and the 12,00 € refund leaves 108,00 € net.
  const Json z = {
      {"registerId", "REG-1"},
      {"period", "2026-03-14"},
      {"closureSeq", 7},
      {"salesTtcCents", "17000"},
      {"refundsTtcCents", "1200"},
      {"byRate",
       {{{"ratePpm", "200000"}, {"ttcCents", "12000"}, {"htCents", "10000"}, {"vatCents", "2000"}},
        {{"ratePpm", "0"}, {"ttcCents", "5000"}, {"htCents", "5000"}, {"vatCents", "0"}}}},
      {"byRateRefunds",
       {{{"ratePpm", "200000"}, {"ttcCents", "1200"}, {"htCents", "1000"}, {"vatCents", "200"}}}},
      {"byPayment", {{{"method", "card"}, {"amountCents", "15800"}}}},
      {"ticketCount", 9},
      {"refundCount", 1},
      {"seqFrom", 12},
      {"seqTo", 22},
      {"cartesCadeauVenduesTtcCents", "5000"},
      {"hash", "0123456789abcdef0123456789abcdef"},
      {"signature", "ZmVkY2JhOTg3NjU0MzIxMA=="},
      {"softwareVersion", "0.2.292"}};
  // The opening float is 150,00 €, and the evening count of 155,00 € is set against 150,00 €
  // expected, so the tail shows a 5,00 € excess. The card count of 9 comes from here, because the
  // byPayment row carries no count.
  const Json options = {{"fondMatinCents", 15000},     {"transactions", {{"card", 9}}},
                        {"mouvements", Json::array()}, {"fondSoirCents", 15500},
                        {"theoriqueCents", 15000},     {"fondLendemainCents", 15000}};
  // footerText is set empty, and the expected tail shows no footer text before the blank feeds and
  // the cut.
  const std::vector<std::string> l =
      decoderEnLignes(imprimerClotureZ(z, options,
                                       lireReglagesImpression({{"shopName", "Épicerie du Marché"},
                                                               {"phone", "01 23 45 67 89"},
                                                               {"siret", "123"},
                                                               {"footerText", ""}})));
  // Going by these expectations, each decoded line gives the alignment (C or L), "*" when bold,
  // the width and height digits, then "|" and the text, while "~" is a blank feed. TVA nette is
  // 20,00 − 2,00 = 18,00 €.
  const std::vector<std::string> debut = {
      "[init table 19]",
      "C*22|Épicerie du Marché",
      "C 11|01 23 45 67 89",
      "~",
      "L 11|Samedi 14/03/2026",
      "L 11|Tiroir à l'ouverture : 150,00 €",
      "~",
      "L 11|------------------------------------------",
      "L*11|Totaux chiffre d'affaires :",
      "L 11|------------------------------------------",
      "L 11|Ventes HT                         100,00 €",
      "L 11|TVA sur ventes                     20,00 €",
      "L 11|   dont TVA 20 % (ventes)          20,00 €",
      "L 11|   dont TVA 0 % (ventes)            0,00 €",
      "L 11|Ventes TTC                        120,00 €",
      "L 11|Retours TTC (1)                    12,00 €",
      "L 11|Net TTC                           108,00 €",
      "L 11|Cartes cadeau vendues (hors CA)    50,00 €",
      "L 11|TVA sur retours                     2,00 €",
      "L 11|   dont TVA 20 % (retours)          2,00 €",
      "L 11|TVA nette                          18,00 €",
      "~",
      "L 11|------------------------------------------",
      "L*11|VENTES (chiffre d'affaires)",
      "L 11|------------------------------------------",
      "L 11|Carte (Nb : 9)                    158,00 €",
  };
  // This ASSERT runs first, so a short output stops before the slice below reads past its end.
  ASSERT_GE(l.size(), debut.size());
  EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + debut.size()), debut);

  // The tail is found by its bold heading rather than by a fixed index, so the middle of the
  // printout can change length.
  const auto fin = std::find(l.begin(), l.end(), "L*11|Entrées / sorties de caisse :");
  ASSERT_NE(fin, l.end());
  const std::vector<std::string> attendu = {
      "L*11|Entrées / sorties de caisse :",
      "L 11|------------------------------------------",
      "L 11|Aucun mouvement",
      "~",
      "L 11|Tiroir à la fermeture             155,00 €",
      "L 11|   dont écart (excédent)            5,00 €",
      "L*11|Fond de caisse du lendemain       150,00 €",
      "~",
      "C 11|--- FIN ---",
      "L 11|Clôture Z n°7                    Tickets 9",
      "L 11|Séquences                          12 à 22",
      "L 11|Empreinte 0123456789abcdef",
      "L 11|Signature ZmVkY2JhOTg3NjU0",
      "L 11|Caisse REG-1 · v0.2.292",
      "~",
      "C 11|SIRET : 123",
      "~",
      "~",
      "~",
      "~",
      "[cut]",
  };
  ASSERT_GE(static_cast<size_t>(l.end() - fin), attendu.size());
  // Comparing up to the very end also checks that nothing follows the cut; the hash and the
  // signature print shortened.
  EXPECT_EQ(std::vector<std::string>(fin, l.end()), attendu);
}
