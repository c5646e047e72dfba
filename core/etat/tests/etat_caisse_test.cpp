#include "core/etat/etat_caisse.h"

#include <gtest/gtest.h>

#include "core/commun/erreurs.h"
#include "core/etat/actions.h"

using namespace kivano;

TEST(EtatCaisse, ModificationNotifieSeulementLesChampsChanges) {
  Boucle boucle;
  EtatCaisse etat(boucle);
  std::vector<Json> patches;
  etat.observer([&](const Json& patch, uint64_t) { patches.push_back(patch); });
  boucle.executer([&] {
    EXPECT_EQ(etat.champ("regimeDroits"), "ancien");
    etat.modifier({{"ready", true}, {"online", true}});
    etat.modifier({{"online", true}});
  });
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0], (Json{{"ready", true}}));
  EXPECT_EQ(etat.instantane()["ready"], true);
  EXPECT_EQ(etat.version(), 1u);
}

TEST(Actions, AppelParNomEtRefus) {
  Boucle boucle;
  Actions actions(boucle);
  actions.enregistrer("doubler", [&](const Json& a) {
    EXPECT_TRUE(boucle.surLaBoucle());
    return Json(a.at("n").get<int>() * 2);
  });
  EXPECT_EQ(actions.appeler("doubler", {{"n", 21}}), 42);
  try {
    actions.appeler("inconnue", Json::object());
    FAIL();
  } catch (const ErreurMetier& e) {
    EXPECT_STREQ(e.what(), "Action inconnue : inconnue");
  }
}

// Two subsystems claiming one name: the second would silently win, so it fails the start.
TEST(Actions, UnNomNeSEnregistreQuUneFois) {
  Boucle boucle;
  Actions actions(boucle);
  actions.enregistrer("doubler", [](const Json&) { return Json(1); });
  EXPECT_THROW(actions.enregistrer("doubler", [](const Json&) { return Json(2); }), std::logic_error);
  EXPECT_THROW(actions.remplacer("absente", [](const Json&) { return Json(); }), std::logic_error);
  actions.remplacer("doubler", [](const Json&) { return Json(3); });
  EXPECT_EQ(actions.appeler("doubler", Json::object()), 3);
}
