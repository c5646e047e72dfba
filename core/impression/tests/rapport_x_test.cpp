// The X reading with its sales section, and the cash state report.
#include "core/impression/rapport_x.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/impression/etat_caisse.h"
#include "core/impression/tests/decodeur_essai.h"

using namespace kivano;
using essai::decoderEnLignes;

TEST(RapportX, SectionVentesComptesIndemnitesEtARetrouver) {
  // credit payments print as "Sur compte" and online payments as "Paiement en ligne", with the
  // transaction count in parentheses where one is given. Amounts may be strings.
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
  // The default 80 mm paper gives 42 columns, so each rule is 42 characters.
  const std::vector<std::string> l =
      decoderEnLignes(imprimerRapportX(x, lireReglagesImpression({{"footerText", ""}})));
  // The section is found by its header, so lines above it can change without shifting the
  // comparison.
  auto debut = std::find(l.begin(), l.end(), "L*11|VENTES (chiffre d'affaires)");
  ASSERT_NE(debut, l.end());
  // One rule between the VAT table and the section, not two.
  EXPECT_EQ(*(debut - 2), "L 11|   TTC                            120,00 €");
  // CA TTC is 50 + 40 + 15 + 15 − 20 (gift cards) + 1,50 (excédent) = 101,50, of which the 15,00
  // on account is not collected. Cash to recover is 40 + 7 settled − 2 returned = 45,00. The
  // indemnities paid and annulled net to zero. The closing lines come from salesTtcCents and
  // refundsTtcCents.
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
  // A null seqTo prints as "-".
  EXPECT_NE(std::find(l.begin(), l.end(), "L 11|Séquences                           30 à -"), l.end());
}

TEST(EtatCaisse, PeriodeDeDeuxJoursAvecTiroirOuvert) {
  // Payment amounts are read from montantCents here. The printed movement total is
  // mouvementsCents, −200, matching 100 in and 300 out. An empty byRate prints "Aucune vente sur
  // la période".
  const Json etat = {
      {"du", "2026-03-13"},
      {"au", "2026-03-14"},
      {"tickets", 20},
      {"retours", 1},
      {"panierMoyenCents", 1250},
      {"byRate", Json::array()},
      {"byPayment", {{{"method", "cash"}, {"transactions", 12}, {"montantCents", "15000"}}}},
      {"mouvements",
       {{{"type", "apport"}, {"amountCents", 100}}, {{"type", "prelevement"}, {"amountCents", 300}}}},
      {"mouvementsCents", -200},
      {"parJour",
       {{{"businessDate", "2026-03-13"}, {"tickets", 8}, {"ventesTtcCents", 9000}, {"retoursTtcCents", 0}},
        {{"businessDate", "2026-03-14"},
         {"tickets", 12},
         {"ventesTtcCents", 16000},
         {"retoursTtcCents", 1000}}}},
      {"ventesTtcCents", 25000},
      {"retoursTtcCents", 1000},
      {"netTtcCents", 24000},
      {"especesCents", 15000},
      {"tiroir", {{"fondOuvertureCents", 15000}, {"theoriqueCents", 29800}}}};
  const std::vector<std::string> l = decoderEnLignes(
      imprimerEtatCaisse(etat, lireReglagesImpression({{"paperWidthMm", 58}, {"footerText", ""}})));
  // Each day prints its sales net of returns, so 16000 − 1000 gives 150,00 for the second day.
  // "Espèces encaissées (net)" is 24 characters, and 24 + 1 + 8 exceeds 32, so its amount wraps.
  // Without a count, the drawer section shows no gap.
  const std::vector<std::string> attendu = {
      "[init table 19]",
      "~",
      "C*21|ÉTAT DE CAISSE",
      "C 11|Du 13/03/2026 au 14/03/2026",
      "C 11|Document de gestion - non fiscal",
      "~",
      "L 11|--------------------------------",
      "L 11|Tickets de vente              20",
      "L 11|Retours                        1",
      "L 11|Panier moyen             12,50 €",
      "L 11|--------------------------------",
      "L 11|Aucune vente sur la période",
      "L 11|--------------------------------",
      "L*11|Encaissements par mode (net)",
      "L 11|Espèces (12)            150,00 €",
      "L 11|--------------------------------",
      "L*11|Mouvements d'espèces",
      "L 11|2 mouvement(s)           -2,00 €",
      "L 11|--------------------------------",
      "L*11|Détail par journée",
      "L 11|13/03/2026 (8)           90,00 €",
      "L 11|14/03/2026 (12)         150,00 €",
      "L 11|--------------------------------",
      "L 11|Ventes TTC              250,00 €",
      "L 11|Retours                  10,00 €",
      "L*11|Chiffre d'affaires      240,00 €",
      "L 11|Espèces encaissées (net)",
      "L 11|                        150,00 €",
      "L 11|--------------------------------",
      "L*11|Tiroir (session en cours)",
      "L 11|Fond de caisse          150,00 €",
      "L 11|Espèces théoriques      298,00 €",
      "L 11|Aucun écart tant que le tiroir",
      "L 11|n'est pas compté.",
  };
  ASSERT_GE(l.size(), attendu.size());
  EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + attendu.size()), attendu);
}
