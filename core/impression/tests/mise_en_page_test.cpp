// Fixed-pitch text helpers and the reading of the print settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/impression/libelles_mouvements.h"
#include "core/impression/reglages_impression.h"
#include "core/impression/texte_colonnes.h"

using namespace kivano;
using Lignes = std::vector<std::string>;

TEST(TexteColonnes, CoupeSurLesBlancsEtTailleLesMotsTropLongs) {
  // Runs of spaces collapse and leading and trailing spaces are dropped. Empty text gives no
  // lines.
  EXPECT_EQ(couperLignes("  un   deux trois ", 8), (Lignes{"un deux", "trois"}));
  EXPECT_EQ(couperLignes("", 8), Lignes{});
  const std::string long50(50, 'x');
  // A word longer than the width is cut at the width, so 50 characters at 42 give 42 and 8.
  EXPECT_EQ(couperLignes(long50, 42), (Lignes{std::string(42, 'x'), std::string(8, 'x')}));
  // The remainder of a cut word carries on with the next words.
  EXPECT_EQ(couperLignes("ab cdefghij k", 4), (Lignes{"ab", "cdef", "ghij", "k"}));
  // Characters, not bytes.
  EXPECT_EQ(couperLignes("éééé èèè", 7), (Lignes{"éééé", "èèè"}));
}

TEST(TexteColonnes, DeuxColonnesAligneLaDroiteSurLaLargeur) {
  // The right part shares the line when left + 1 space + right fits. "Douze caract" is 12 + 1 + 7
  // = 20 and fits, while "Quatorze carac" makes 22 and sends the amount to its own line.
  EXPECT_EQ(deuxColonnes("Total", "12,00 €", 20), "Total        12,00 €");
  EXPECT_EQ(deuxColonnes("Quatorze carac", "12,00 €", 20), "Quatorze carac\n             12,00 €");
  EXPECT_EQ(deuxColonnes("Douze caract", "12,00 €", 20), "Douze caract 12,00 €");
  EXPECT_EQ(deuxColonnes("", "1,00 €", 10), "    1,00 €");
  // A right part that fills the width on its own goes under the left part, with no padding.
  EXPECT_EQ(deuxColonnes("Nom", "0123456789", 10), "Nom\n0123456789");
  EXPECT_EQ(deuxColonnes("   Prix remisé", "1,00 €", 24), "   Prix remisé    1,00 €");
  EXPECT_EQ(deuxColonnes("un libellé assez long pour deux lignes", "3,50 €", 20),
            "un libellé assez\nlong pour deux\nlignes        3,50 €");
  // "Œ" prints as "OE": two columns on paper.
  EXPECT_EQ(deuxColonnes("Œufs", "1,00 €", 14), "Œufs   1,00 €");
  EXPECT_EQ(regle(5), "-----");
}

TEST(TexteColonnes, AdresseEtHoraires) {
  // Splits at commas and at " - ", dropping empty pieces such as the one from ",,".
  EXPECT_EQ(lignesAdresse("12 rue des Lilas, Bât. B - 2e étage,, 75011 Paris", 42),
            (Lignes{"12 rue des Lilas", "Bât. B", "2e étage", "75011 Paris"}));
  EXPECT_EQ(lignesAdresse("Saint-Malo", 42), (Lignes{"Saint-Malo"}));

  // Groups split at " · ". A range that does not fit goes on the next line, indented by the width
  // of the days part "Lun-Ven " (8 columns).
  EXPECT_EQ(lignesHoraires("Lun-Ven 9:00–12:00 14:00–19:00 · Fermé le dimanche", 24),
            (Lignes{"Lun-Ven 9:00–12:00 ", "        14:00–19:00", "Fermé le dimanche"}));
  EXPECT_EQ(lignesHoraires("Lun-Ven 9:00–12:00 14:00–19:00", 42), (Lignes{"Lun-Ven 9:00–12:00 14:00–19:00"}));
  // Days too wide for the first range: ranges indented by 2 under them.
  EXPECT_EQ(lignesHoraires("Lundi mardi mercredi 9:00-12:00", 24),
            (Lignes{"Lundi mardi mercredi", "  9:00-12:00        "}));
}

TEST(ReglagesImpression, NormaliseChampParChamp) {
  const ReglagesImpression defaut = lireReglagesImpression(nullptr);
  EXPECT_EQ(defaut.footerText, "Merci de votre visite !");
  EXPECT_EQ(defaut.printerPort, 9100);
  EXPECT_EQ(defaut.printerTransport, "network");
  EXPECT_EQ(defaut.paperWidthMm, 80);
  EXPECT_TRUE(defaut.openDrawerOnCash);
  EXPECT_FALSE(imprimanteConfiguree(defaut));

  // Each field falls back to its default on its own. A number for shopName, port 70000, "USB" in
  // capitals, the width as a string, "non" for a boolean and a logo 0 dots high are all rejected,
  // while footerText is kept.
  const ReglagesImpression r =
      lireReglagesImpression({{"shopName", 12},
                              {"footerText", "À bientôt"},
                              {"printerPort", 70000},
                              {"printerTransport", "USB"},
                              {"printerHost", "  "},
                              {"paperWidthMm", "58"},
                              {"openDrawerOnCash", "non"},
                              {"logoRaster", {{"widthDots", 8}, {"heightDots", 0}, {"dataBase64", "AA=="}}}});
  EXPECT_EQ(r.shopName, "");
  EXPECT_EQ(r.footerText, "À bientôt");
  EXPECT_EQ(r.printerPort, 9100);
  EXPECT_EQ(r.printerTransport, "network");
  EXPECT_EQ(r.paperWidthMm, 80);
  EXPECT_TRUE(r.openDrawerOnCash);
  EXPECT_FALSE(r.logoRaster);
  EXPECT_FALSE(imprimanteConfiguree(r));
  // A USB transport with a printer name counts as configured. A blank host, as above, does not.
  EXPECT_TRUE(
      imprimanteConfiguree(lireReglagesImpression({{"printerTransport", "usb"}, {"printerName", "EPSON"}})));
}

TEST(ReglagesImpression, ColonnesSelonLePapierEtLeReglage) {
  const struct {
    Json stocke;
    int colonnes;
  } cas[] = {
      {Json::object(), 42},
      {{{"paperWidthMm", 58}}, 32},
      {{{"printerCols", 20}}, 42},
      {{{"printerCols", 70}}, 42},
      {{{"paperWidthMm", 58}, {"printerCols", 70}}, 32},
      {{{"printerCols", 24}}, 24},
      {{{"printerCols", 64}}, 64},
      {{{"printerCols", 40.5}}, 42},
      {{{"printerCols", "48"}}, 42},
  };
  for (const auto& c : cas)
    EXPECT_EQ(colonnesImprimees(lireReglagesImpression(c.stocke)), c.colonnes) << c.stocke;
  // The logo width limit in dots follows the paper: 384 for 58 mm and 504 by default.
  EXPECT_EQ(largeurLogoMax(lireReglagesImpression({{"paperWidthMm", 58}})), 384);
  EXPECT_EQ(largeurLogoMax(lireReglagesImpression(Json::object())), 504);
}

namespace kivano {
namespace {

// The list label and the printed label can differ. An unknown type is returned as it stands,
// depot_refuse has no list label of its own, and "autre" gives an empty reason label.
TEST(LibellesMouvements, ListesEtTicketsPartagentLaMemeTable) {
  const struct {
    const char* type;
    const char* liste;
    const char* imprime;
  } cas[] = {
      {"apport", "Apport", "Apport"},
      {"reglement_ardoise", "Règlement ardoise", "Règl. ardoise"},
      {"depot_refuse", "depot_refuse", "Dépôt refusé"},
      {"inconnu", "inconnu", "inconnu"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(libelleTypeMouvement(c.type), c.liste) << c.type;
    EXPECT_EQ(libelleTypeMouvementImprime(c.type), c.imprime) << c.type;
  }
  EXPECT_EQ(libelleRaisonMouvement("transfert_caisse"), "Transfert vers une autre caisse");
  EXPECT_EQ(libelleRaisonMouvement("autre"), "");
}

}  // namespace
}  // namespace kivano
