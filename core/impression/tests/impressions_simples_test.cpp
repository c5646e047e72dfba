// The test ticket's ruler, the voucher and the drawer count printouts.
#include "core/impression/impressions_simples.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/impression/comptage_tiroir.h"
#include "core/impression/recu_compte.h"
#include "core/impression/tests/decodeur_essai.h"

using namespace kivano;
using essai::decoderEnLignes;

TEST(TicketDeTest, RegleEtAccents) {
  // The ruler marks every fifth column with '+', places each tens number so it ends on its column,
  // and is cut at the width, so 32 stops two dots after 30.
  EXPECT_EQ(regleDeColonnes(24), "....+...10....+...20....");
  EXPECT_EQ(regleDeColonnes(32), "....+...10....+...20....+...30..");
  EXPECT_EQ(regleDeColonnes(42), "....+...10....+...20....+...30....+...40..");

  // 58 mm paper gives 32 columns, so the separator and ruler lines are 32 characters wide.
  const std::vector<std::string> l =
      decoderEnLignes(imprimerTest(lireReglagesImpression({{"paperWidthMm", 58}, {"footerText", ""}})));
  const std::vector<std::string> attendu = {
      "[init table 19]",
      "~",
      "C*21|TICKET DE TEST",
      "~",
      "L 11|Accents : àéèêçûô ÀÉÈÇ € 1 234,56 €",
      "L 11|Colonne gauche            Droite",
      "L 11|--------------------------------",
      "L*11|Règle - colonnes réellement imprimées",
      "L 11|....+...10....+...20....+...30..",
      "L 11|                              32",
      "L 11|Réglage actuel : 32 colonnes",
      "L 11|Si cette règle passe à la ligne, réduisez ce nombre",
      "L 11|dans Réglages jusqu'à ce qu'elle tienne sur une ligne.",
      "L 11|--------------------------------",
      "C 11|~",
  };
  ASSERT_GE(l.size(), attendu.size());
  // Only the first 14 expected entries are compared, and the stream must end with a cut.
  EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 14),
            std::vector<std::string>(attendu.begin(), attendu.begin() + 14));
  EXPECT_EQ(l.back(), "[cut]");
}

TEST(Bon, AvoirEtCarteCadeau) {
  const ReglagesImpression r = lireReglagesImpression({{"footerText", ""}});
  BonImprimable cadeau;
  cadeau.nature = "cadeau";
  // 5000 cents prints as "50,00 €" at double width and height.
  cadeau.montantCents = 5000;
  cadeau.code = "BON-7K3M-Q9XA";
  cadeau.origineLabel = "De la part de Lucie";
  cadeau.emisLe = "14/03/2026";
  // The ISO date is printed day first in the validity line.
  cadeau.valableJusquau = "2027-03-14";
  // With this scope, the validity line names the shop from nomBoutique.
  cadeau.portee = "boutique";
  cadeau.nomBoutique = "Épicerie du Marché";
  const std::vector<std::string> attendu = {
      "[init table 19]",
      "~",
      "C*11|BON CADEAU",
      "~",
      "C*22|50,00 €",
      "~",
      "C 11|BON-7K3M-Q9XA",
      "C 11|De la part de Lucie",
      "C 11|Émis le 14/03/2026",
      "C*11|Valable jusqu'au 14/03/2027",
      "~",
      "[code128 BON-7K3M-Q9XA]",
      "~",
      "L 11|------------------------------------------",
      "C 11|Valable uniquement à Épicerie du Marché.",
      "C 11|Non remboursable en espèces.",
      "C 11|À présenter en caisse. Ce bon n'est pas un",
      "C 11|justificatif fiscal.",
      "~",
      "~",
      "~",
      "~",
      "[cut]",
  };
  // This is a full comparison, so the four trailing feeds and the cut are pinned too.
  EXPECT_EQ(decoderEnLignes(imprimerBon(cadeau, r)), attendu);

  BonImprimable avoir;
  avoir.nature = "avoir";
  avoir.montantCents = 1800;
  // Printed as AVR- followed by the number on seven digits.
  avoir.numero = 42;
  avoir.nominatif = true;
  avoir.portee = "enseigne";
  const std::vector<std::string> l = decoderEnLignes(imprimerBon(avoir, r));
  EXPECT_EQ(l[2], "C*11|AVOIR");
  EXPECT_EQ(l[6], "C 11|AVR-0000042");
  EXPECT_EQ(l[9], "C 11|Bon nominatif : utilisable par son");
  // The avoir printout contains no barcode entry.
  for (const std::string& ligne : l) EXPECT_EQ(ligne.find("[code128"), std::string::npos);
}

TEST(ComptageTiroir, ControleEnCoursEtMouvements) {
  const Json session = {{"businessDate", "2026-03-14"},
                        {"openingFloatCents", "15000"},
                        {"theoreticalCashCents", 0},
                        {"closingCountedCents", 0}};
  // apport and depot_refuse print with +, while prelevement and the unknown type print with −. The
  // unknown type keeps its raw name. The reason replaces the type label (remise_banque), and the
  // motif is appended in parentheses.
  const Json mouvements = {{{"type", "apport"}, {"amountCents", 2000}, {"motif", "monnaie"}},
                           {{"type", "prelevement"}, {"amountCents", "5000"}, {"reason", "remise_banque"}},
                           {{"type", "depot_refuse"}, {"amountCents", 300}},
                           {{"type", "inconnu_x"}, {"amountCents", 100}}};
  // The theoretical cash comes from controle, not from the session or the movements (150 + 20 − 50
  // + 3 − 1 would give 122,00). 204,50 − 200,00 is a 4,50 shortfall, printed in bold.
  const Json controle = {{"theoriqueCents", 20450}, {"compteCents", "20000"}};
  const std::vector<std::string> l =
      decoderEnLignes(imprimerComptage(session, mouvements, "Camille", controle,
                                       lireReglagesImpression({{"paperWidthMm", 58}, {"footerText", ""}})));
  const std::vector<std::string> attendu = {
      "[init table 19]",
      "~",
      "C*21|COMPTAGE TIROIR",
      "C 11|Journée 2026-03-14",
      "C 11|Opérateur : Camille",
      "C 11|Contrôle en cours de journée -",
      "C 11|sans clôture",
      "~",
      "L 11|--------------------------------",
      "L 11|Fond de caisse          150,00 €",
      "L 11|Apport (monnaie)        +20,00 €",
      "L 11|Remise en banque        -50,00 €",
      "L 11|Dépôt refusé             +3,00 €",
      "L 11|inconnu_x                -1,00 €",
      "L 11|--------------------------------",
      "L 11|Espèces théoriques      204,50 €",
      "L 11|Espèces comptées        200,00 €",
      "L*11|Écart (manquant)          4,50 €",
      "~",
      "C 11|Contrôle interne - non fiscal",
  };
  ASSERT_GE(l.size(), attendu.size());
  EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + attendu.size()), attendu);
}

TEST(RecuCompte, ReglementEnDeuxPartsAvecVentesSoldees) {
  // Worked through the expected lines: the UTC time 09:30 prints as 10:30, and the phone's
  // bullets, absent from the one-byte table, print as '*'. A positive balance reads "vous devez"
  // and −250 reads "votre avance 2,50 €". A sale with ticketSeq is a ticket line whose amount
  // wraps to its own line, and one without it reads "vente du". The signature keeps its first and
  // last four characters.
  const Json recu = {
      {"numero", "RC-000017"},
      {"dateIso", "2026-03-14T09:30:00Z"},
      {"boutique", "Épicerie du Marché"},
      {"caisse", "Caisse 1"},
      {"caissier", "Camille"},
      {"client", {{"nom", "M. Durand"}, {"telMasque", "06 •• •• •• 42"}}},
      {"operation", "reglement"},
      {"parts",
       {{{"libelle", "Espèces"}, {"amountCents", 2000}}, {{"libelle", "Carte"}, {"amountCents", "1500"}}}},
      {"soldeAvantCents", 3500},
      {"soldeApresCents", -250},
      {"ventesSoldees",
       {{{"ticketSeq", 41}, {"date", "2026-03-02"}, {"amountCents", 3500}},
        {{"date", "2026-02-27"}, {"amountCents", 0}}}},
      {"signatureCourte", "a1b2c3d4e5f6"},
      {"duplicata", true}};
  const std::vector<std::string> l = decoderEnLignes(
      imprimerRecuCompte(recu, 60, lireReglagesImpression({{"paperWidthMm", 58}, {"footerText", ""}})));
  // The shop name prints at double width, so 32 columns leave 16 and the 18-character name wraps
  // after "du".
  const std::vector<std::string> attendu = {
      "[init table 19]",
      "C*22|Épicerie du",
      "C*22|Marché",
      "~",
      "C*11|*** DUPLICATA ***",
      "C*11|REÇU DE COMPTE CLIENT",
      "C 11|RC-000017",
      "~",
      "L 11|Date            14/03/2026 10:30",
      "L 11|Caisse                  Caisse 1",
      "L 11|Caissier                 Camille",
      "L 11|Client                 M. Durand",
      "L 11|Tél.              06 ** ** ** 42",
      "L 11|--------------------------------",
      "C*12|RÈGLEMENT D'ARDOISE",
      "L 11|Espèces                  20,00 €",
      "L 11|Carte                    15,00 €",
      "L*11|TOTAL                    35,00 €",
      "L 11|--------------------------------",
      "L 11|Solde avant   vous devez 35,00 €",
      "L*11|Solde après  votre avance 2,50 €",
      "L 11|--------------------------------",
      "L 11|Ventes soldées",
      "L 11|ticket n° 41 du 02/03/2026",
      "L 11|                         35,00 €",
      "L 11|vente du 27/02/2026       0,00 €",
      "L 11|--------------------------------",
      "C 11|Ce reçu n'est pas une facture.",
      "C 11|Opération hors chiffre",
      "C 11|d'affaires.",
      "C 11|Signature : a1b2...e5f6",
  };
  ASSERT_GE(l.size(), attendu.size());
  EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + attendu.size()), attendu);
}
