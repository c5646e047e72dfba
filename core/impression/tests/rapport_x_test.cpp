// The X reading and its sales section.
#include "core/impression/rapport_x.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/impression/tests/decodeur_essai.h"

using namespace kivano;
using essai::decoderEnLignes;

TEST(RapportX, SectionVentesComptesIndemnitesEtARetrouver) {
  const Json x = {
      {"period", "2026-03-14"},
      {"registerId", "REG-1"},
      {"ticketCount", 12},
      {"refundCount", 1},
      {"seqFrom", 30},
      {"seqTo", nullptr},
      {"byRate",
       {{{"ratePpm", "200000"}, {"ttcCents", "12000"}, {"htCents", "10000"}, {"vatCents", "2000"}}}},
      {"byPayment",
       {{{"method", "card"}, {"amountCents", 5000}, {"transactions", 3}},
        {{"method", "cash"}, {"amountCents", "4000"}, {"transactions", 8}},
        {{"method", "credit"}, {"amountCents", 1500}},
        {{"method", "online"}, {"amountCents", 1500}}}},
      {"excedentNonRenduCents", 150},
      {"cartesCadeauVenduesTtcCents", 2000},
      {"compteClient",
       {{"reglements", {{{"method", "cash"}, {"amountCents", 700}}}},
        {"rendus", {{{"method", "cash"}, {"amountCents", 200}}}}}},
      {"indemnites", {{{"moyen", "especes"}, {"amountCents", 500}}}},
      {"indemnitesAnnulees", {{{"moyen", "especes"}, {"amountCents", 500}}}},
      {"salesTtcCents", 14000},
      {"refundsTtcCents", 2000},
  };
  const std::vector<std::string> l =
      decoderEnLignes(imprimerRapportX(x, lireReglagesImpression({{"footerText", ""}})));
  auto debut = std::find(l.begin(), l.end(), "L*11|VENTES (chiffre d'affaires)");
  ASSERT_NE(debut, l.end());
  // One rule between the VAT table and the section, not two.
  EXPECT_EQ(*(debut - 2), "L 11|   TTC                            120,00 €");
  const std::vector<std::string> attendu = {
      "L*11|VENTES (chiffre d'affaires)",
      "L 11|------------------------------------------",
      "L 11|Carte (Nb : 3)                     50,00 €",
      "L 11|Espèces (Nb : 8)                   40,00 €",
      "L 11|Sur compte                         15,00 €",
      "L 11|TR papier                           1,50 €",
      "L 11|  dont excédent non rendu           1,50 €",
      "L 11|Paiement en ligne                  15,00 €",
      "L 11|Cartes cadeau vendues (hors CA)   -20,00 €",
      "L*11|CA TTC                            101,50 €",
      "L 11|dont non encaissé                  15,00 €",
      "~",
      "L 11|------------------------------------------",
      "L*11|COMPTES CLIENTS (hors CA)",
      "L 11|------------------------------------------",
      "L 11|Règlements d'ardoise",
      "L 11|   Espèces                          7,00 €",
      "L 11|Dépôts d'avance                     0,00 €",
      "L 11|Avances rendues",
      "L 11|   Espèces                          2,00 €",
      "~",
      "L 11|------------------------------------------",
      "L*11|INDEMNITÉS VERSÉES (HORS CA)",
      "L 11|------------------------------------------",
      "L 11|   Espèces                          5,00 €",
      "L 11|Indemnités annulées",
      "L 11|   Espèces                         -5,00 €",
      "L 11|Net des indemnités",
      "L 11|   Aucune                           0,00 €",
      "~",
      "L 11|------------------------------------------",
      "L*11|À RETROUVER",
      "L 11|------------------------------------------",
      "L 11|Carte                              50,00 €",
      "L 11|   -> télécollecte du jour",
      "L 11|Espèces                            45,00 €",
      "L 11|   -> tiroir (hors fond)",
      "L 11|Chèque                              0,00 €",
      "L 11|   -> remise de chèques",
      "L 11|TR papier                           1,50 €",
      "L 11|Paiement en ligne                  15,00 €",
      "L 11|   -> compte Stripe du salon",
      "~",
      "L 11|Ventes du jour (TTC)              140,00 €",
      "L 11|Retours du jour                    20,00 €",
      "L 11|Cartes cadeau vendues (hors CA)    20,00 €",
  };
  ASSERT_GE(static_cast<size_t>(l.end() - debut), attendu.size());
  EXPECT_EQ(std::vector<std::string>(debut, debut + attendu.size()), attendu);
  EXPECT_NE(std::find(l.begin(), l.end(), "L 11|Séquences                           30 à -"), l.end());
}
