// Counting the drawer: amounts typed in French, the grid, and the rules that
// tell a real count from a grid nobody touched.
#include <gtest/gtest.h>

#include "core/caisse/comptage.h"
#include "core/caisse/session.h"
#include "core/caisse/tests/session_outils.h"
#include "core/db/meta.h"

namespace kivano {
namespace {

using test::ms;

// Each case goes through lireMontantFrancais, and nullopt marks a rejected entry. Both comma and
// dot act as the decimal mark. Plain and narrow no-break spaces group thousands, and a trailing €
// is allowed. Empty text, letters, three decimals, a minus sign, two decimal marks, € between the
// digits, a bare trailing comma and a 20-digit value are all rejected.
TEST(ComptageCaisse, MontantsTapesEnFrancais) {
  const struct {
    const char* texte;
    std::optional<int64_t> cents;
  } cas[] = {
      {"150", 15000},
      {"152,50", 15250},
      {"152.5", 15250},
      {"0", 0},
      {",50", 50},
      {"1 234,56 €", 123456},
      {"1\u202f234,56", 123456},
      {" 7 € ", 700},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"12,345", std::nullopt},
      {"-5", std::nullopt},
      {"1,2,3", std::nullopt},
      {"12€50", std::nullopt},
      {"12,", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(lireMontantFrancais(c.texte), c.cents) << c.texte;
}

TEST(ComptageCaisse, TotalDeLaGrille) {
  // Unknown denominations, negative and non-numeric counts are ignored; fractions dropped.
  Json grille{{"50000", 1}, {"2000", "3"}, {"200", 2.9}, {"1", 7}, {"50", -4}, {"300", 5}, {"10", "x"}};
  // Worked total: 1×50000 + 3×2000 ("3" read as 3) + 2×200 (2.9 truncated) + 7×1 = 56407. The -4
  // under "50", the unknown "300" and the "x" under "10" add nothing.
  EXPECT_EQ(totalGrille(grille), 50000 + 6000 + 400 + 7);
  // Normalising keeps only the entries the total counted, with their counts turned into integers.
  EXPECT_EQ(normaliserGrille(grille), (Json{{"50000", 1}, {"2000", 3}, {"200", 2}, {"1", 7}}));
  // The grid has 15 denominations, starting at 500 €; index 9 is the 50-cent coin, which is why
  // "50" counts as a known denomination above.
  EXPECT_EQ(coupures().size(), 15u);
  EXPECT_EQ(coupures().front().cents, 50000);
  EXPECT_STREQ(coupures()[9].libelle, "0,50 €");
}

// Rule table for evaluerComptage, which takes the detail grid, the typed total and three flags. It
// yields whether the drawer counts as counted, the cents and a message.
TEST(ComptageCaisse, ReglesDuComptage) {
  const Json grille{{"1000", 2}};
  const struct {
    const char* nom;
    Json detail, total;
    bool prefillee, touchee, controleIntact;
    bool compte;
    int64_t cents;
    // An empty message means the count is accepted.
    std::string message;
  } cas[] = {
      {"rien", nullptr, nullptr, false, false, false, false, 0, TIROIR_NON_COMPTE},
      {"total vide", nullptr, "  ", false, false, false, false, 0, TIROIR_NON_COMPTE},
      {"grille vide", Json::object(), nullptr, false, false, false, false, 0, TIROIR_NON_COMPTE},
      {"zéro tapé", nullptr, "0", false, false, false, true, 0, ""},
      {"total tapé", nullptr, "152,50", false, false, false, true, 15250, ""},
      {"illisible", nullptr, "12,3,4", false, false, false, false, 0, MONTANT_ILLISIBLE},
      {"préremplie intacte", grille, nullptr, true, false, false, false, 0, GRILLE_NON_RETOUCHEE},
      {"son propre contrôle", grille, nullptr, true, false, true, true, 2000, ""},
      {"préremplie corrigée", grille, nullptr, true, true, false, true, 2000, ""},
      {"grille à zéro touchée", Json{{"1000", 0}}, nullptr, false, true, false, true, 0, ""},
  };
  // A blank total or an empty grid counts as nothing typed, while a typed "0" is a real count of
  // zero. A prefilled, untouched grid is refused unless controleIntact is set. A zero grid counts
  // only once it has been touched.
  for (const auto& c : cas) {
    auto e = evaluerComptage(c.detail, c.total, c.prefillee, c.touchee, c.controleIntact);
    EXPECT_EQ(e.compte, c.compte) << c.nom;
    EXPECT_EQ(e.countedCents, c.cents) << c.nom;
    EXPECT_EQ(e.message, c.message) << c.nom;
  }
}

using ComptageSession = test::AvecSessionCaisse;

// The control count matches the 2000 float, so it stands in for a real count. The gap is 0 until
// the theoretical cash moves.
TEST_F(ComptageSession, ControlePropreValableTantQueRienNeBouge) {
  appeler("openSession", {{"openingFloatCents", 2000}});
  const Json grille{{"1000", 2}};
  appeler("enregistrerComptageControle", {{"detail", grille}});
  Json g = appeler("grilleComptage");
  EXPECT_EQ(g["origine"], "controle");
  EXPECT_EQ(g["detail"], grille);
  EXPECT_EQ(g["coupures"][0], (Json{{"cents", 50000}, {"libelle", "500 €"}, {"type", "billet"}}));

  const Json intacte{
      {"detail", grille}, {"totalSaisi", nullptr}, {"grillePrefillee", true}, {"touchee", false}};
  Json r = appeler("evaluerComptage", intacte);
  EXPECT_EQ(r["compte"], true);
  EXPECT_EQ(r["countedCents"], 2000);
  EXPECT_EQ(r["ecartCents"], 0);

  // A card sale changes nothing in the drawer; a cash sale does.
  horloge += 60'000;
  // A card sale leaves the theoretical cash at 2000, so the control stays valid.
  sceller("SALE", isoUtc(horloge), carte(900));
  EXPECT_EQ(appeler("evaluerComptage", intacte)["compte"], true);
  // 500 in cash raises the theoretical cash to 2500. The untouched grid no longer proves a count,
  // so it is refused and the new expected amount is reported.
  sceller("SALE", isoUtc(horloge), especes(500));
  r = appeler("evaluerComptage", intacte);
  EXPECT_EQ(r["compte"], false);
  EXPECT_EQ(r["message"], GRILLE_NON_RETOUCHEE);
  EXPECT_EQ(r["theoreticalCashCents"], 2500);

  // A new control count, then a movement.
  horloge += 60'000;
  // A fresh control of 2×1000 + 1×500 = 2500 matches again.
  appeler("enregistrerComptageControle", {{"detail", Json{{"1000", 2}, {"500", 1}}}});
  Json apres = intacte;
  apres["detail"] = Json{{"1000", 2}, {"500", 1}};
  EXPECT_EQ(appeler("evaluerComptage", apres)["compte"], true);
  horloge += 1000;
  // A 100 deposit into the drawer invalidates that control too.
  appeler("addCashMovement", {{"type", "apport"}, {"amountCents", 100}});
  EXPECT_EQ(appeler("evaluerComptage", apres)["compte"], false);
}

TEST_F(ComptageSession, GrillePreRempliePuisLaDerniereFermeture) {
  // With no session and no stored composition, the grid has no origin.
  EXPECT_TRUE(appeler("grilleComptage")["origine"].is_null());
  // A composition stored in the meta table gives the grid the "report" origin.
  metaSet(db(), "compositionTiroirReportee", Json{{"200", 4}});
  EXPECT_EQ(appeler("grilleComptage")["origine"], "report");

  appeler("openSession", {{"openingFloatCents", 0}});
  horloge += 3'600'000;
  // The closing count becomes the next prefill, with origin "cloture".
  appeler("closeSession", {{"countedCents", 0}, {"comptageSaisi", true}, {"cashCountDetail", {{"5000", 1}}}});
  Json g = appeler("grilleComptage");
  EXPECT_EQ(g["origine"], "cloture");
  EXPECT_EQ(g["detail"], (Json{{"5000", 1}}));
  // The close time is 08:00Z plus 3,600,000 ms, which is 09:00Z.
  EXPECT_EQ(g["le"], "2026-03-03T09:00:00.000Z");

  // The drawer of a closed session never counts as "own control count".
  Json r =
      appeler("evaluerComptage", {{"detail", g["detail"]}, {"grillePrefillee", true}, {"touchee", false}});
  EXPECT_EQ(r["message"], GRILLE_NON_RETOUCHEE);
}

TEST_F(ComptageSession, DroitsDemandesEtRefusSansEcriture) {
  std::vector<std::string> demandes;
  // Records every right requested and grants only "vendre", so each call that needs another right
  // is refused.
  actions.remplacer("exigerDroit", [&](const Json& a) -> Json {
    demandes.push_back(a["droit"]);
    if (a["droit"] != "vendre") throw ErreurMetier("Droit requis", "DroitRequisError");
    return Json::object();
  });
  appeler("openSession", {{"openingFloatCents", 0}});
  EXPECT_EQ(refus("addCashMovement", {{"type", "apport"}, {"amountCents", 100}}), "Droit requis");
  EXPECT_EQ(refus("closeSession", {{"countedCents", 0}, {"comptageSaisi", true}}), "Droit requis");
  EXPECT_EQ(refus("enregistrerComptageControle", {{"detail", Json::object()}}), "Droit requis");
  // These are the four requests in call order across openSession and the three refused calls, each
  // refusal stopping at its refused right.
  EXPECT_EQ(demandes,
            (std::vector<std::string>{"vendre", "ouvrir_tiroir", "cloturer_caisse", "cloturer_caisse"}));
  // A refusal writes nothing: no cash movement, the session stays open, and no counting is left in
  // progress.
  EXPECT_EQ(db().count(magasins::CASH_MOVEMENTS), 0);
  EXPECT_EQ(champ("session")["status"], "open");
  EXPECT_FALSE(champ("session").contains("comptageEnCours"));

  // Grants every right so that the close can go through.
  actions.remplacer("exigerDroit", [](const Json&) { return Json::object(); });
  EXPECT_FALSE(champ("operator").is_null());
  appeler("closeSession", {{"countedCents", 0}, {"comptageSaisi", true}});
  // Closing logs the cashier out.
  EXPECT_TRUE(champ("operator").is_null());
  EXPECT_TRUE(champ("activeCashierId").is_null());
}

}  // namespace
}  // namespace kivano
