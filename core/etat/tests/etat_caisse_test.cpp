#include "core/etat/etat_caisse.h"

#include <gtest/gtest.h>

#include "core/commun/erreurs.h"
#include "core/etat/actions.h"
#include "core/etat/difference_lignes.h"

using namespace kivano;

TEST(EtatCaisse, ModificationNotifieSeulementLesChampsChanges) {
  Boucle boucle;
  EtatCaisse etat(boucle);
  std::vector<Json> patches;
  etat.observer([&](const Json& patch, uint64_t) { patches.push_back(patch); });
  boucle.executer([&] {
    EXPECT_EQ(etat.champ("porte"), "init");
    etat.modifier({{"ready", true}, {"online", true}});
    etat.modifier({{"online", true}});
  });
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0], (Json{{"ready", true}}));
  EXPECT_EQ(etat.instantane()["ready"], true);
  EXPECT_EQ(etat.version(), 1u);
}

namespace {

DeclarationEtat declarationEssai(const std::string& proprietaire, std::vector<ChampEtat> champs) {
  return DeclarationEtat{proprietaire, "essai", std::move(champs)};
}

}  // namespace

TEST(EtatCaisse, ChampsDeclaresUneFoisAvecLeursGroupes) {
  Boucle boucle;
  EtatCaisse etat(boucle);
  const auto a =
      declarationEssai("a", {{"panier", Json::array(), "any[]", "", {groupes::VENTE_EN_COURS}},
                             {"client", nullptr, "any", "", {groupes::VENTE_EN_COURS, groupes::BASE}}});
  const auto b =
      declarationEssai("b", {{"caissier", nullptr, "any", "", {groupes::PERSONNE, groupes::BASE}}});
  etat.declarer(a);
  etat.declarer(b);
  etat.declarer(a);  // the same owner installed again
  EXPECT_EQ(etat.instantane()["panier"], Json::array());
  EXPECT_EQ(etat.patchGroupe(groupes::PERSONNE), (Json{{"caissier", nullptr}}));
  EXPECT_EQ(etat.patchGroupe(groupes::VENTE_EN_COURS),
            (Json{{"panier", Json::array()}, {"client", nullptr}}));
  EXPECT_EQ(etat.patchInitial({"panier"}), (Json{{"panier", Json::array()}}));

  // Each of these fails the start: a field claimed by two owners (the state's own
  // included), a group nobody resets, a field nobody declared.
  try {
    etat.declarer(declarationEssai("c", {{"client", nullptr, "any", ""}}));
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "champ d'état déclaré deux fois : client (a et c)");
  }
  EXPECT_THROW(etat.declarer(declarationEssai("d", {{"ready", true, "boolean", ""}})), std::logic_error);
  EXPECT_THROW(etat.declarer(declarationEssai("e", {{"x", 0, "number", "", {"venteencours"}}})),
               std::logic_error);
  EXPECT_FALSE(etat.declare("x"));  // nothing of a refused declaration is kept
  EXPECT_THROW(etat.patchGroupe("panier"), std::logic_error);
  EXPECT_THROW(etat.patchInitial({"inconnu"}), std::logic_error);
}

// A derived field is recomputed only when one of its inputs is in the change,
// and travels in the same patch as the change that moved it.
TEST(EtatCaisse, DerivationRecalculeeSurSesEntreesSeulement) {
  Boucle boucle;
  EtatCaisse etat(boucle);
  ChampEtat somme{"somme", nullptr, "number | null", "", {}, true, {"x", "y"}};
  etat.declarer(declarationEssai(
      "essai", {{"x", 1, "number", ""}, {"y", 2, "number", ""}, {"z", 0, "number", ""}, somme}));
  int calculs = 0;
  std::vector<Json> patches;
  etat.observer([&](const Json& patch, uint64_t) { patches.push_back(patch); });
  boucle.executer([&] {
    EXPECT_THROW(etat.definirDerivation("z", [](const Json&) { return Json(0); }), std::logic_error);
    etat.definirDerivation("somme", [&](const Json& e) {
      ++calculs;
      return Json(e["x"].get<int>() + e["y"].get<int>());
    });
    EXPECT_EQ(etat.champ("somme"), 3);
    etat.modifier({{"z", 5}});
    etat.modifier({{"x", 1}});  // unchanged: not an input change
    EXPECT_EQ(calculs, 1);
    etat.modifier({{"x", 10}, {"z", 6}});
  });
  EXPECT_EQ(calculs, 2);
  EXPECT_EQ(patches.back(), (Json{{"x", 10}, {"z", 6}, {"somme", 12}}));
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

namespace {

// What a window does with the span it receives.
Json appliquer(Json avant, const Json& d) {
  Json apres = Json::array();
  const size_t debut = d["debut"], retires = d["retires"];
  for (size_t i = 0; i < debut; ++i) apres.push_back(avant[i]);
  for (const auto& l : d["ajouts"]) apres.push_back(l);
  for (size_t i = debut + retires; i < avant.size(); ++i) apres.push_back(avant[i]);
  return apres;
}

}  // namespace

TEST(DifferenceLignes, SeulesLesLignesChangeesPartent) {
  const Json a = Json{{"id", "a"}}, b = Json{{"id", "b"}}, c = Json{{"id", "c"}},
             b2 = Json{{"id", "b"}, {"q", 2}};
  struct Cas {
    Json avant, apres;
    size_t lignesEnvoyees;
  };
  const std::vector<Cas> cas = {
      {Json::array({a, b}), Json::array({a, b, c}), 1},      // a scan adds a line
      {Json::array({a, b, c}), Json::array({a, b2, c}), 1},  // a quantity changes in the middle
      {Json::array({a, b, c}), Json::array({a, c}), 0},      // a line removed
      {Json::array({a, a, a}), Json::array({a, a}), 0},      // repeated lines: head and tail never overlap
      {Json::array({a}), Json::array({a, a, a}), 2},
      {Json::array({b, c}), Json::array({a, b, c}), 1},  // a line in front
  };
  for (const auto& k : cas) {
    const auto d = differenceLignes(k.avant, k.apres);
    ASSERT_TRUE(d) << k.apres;
    EXPECT_EQ(appliquer(k.avant, *d), k.apres) << k.avant << " -> " << k.apres;
    EXPECT_EQ((*d)["ajouts"].size(), k.lignesEnvoyees) << k.apres;
  }
  // Sent whole: nothing kept, an emptied list, not a list on either side.
  EXPECT_FALSE(differenceLignes(Json::array({a}), Json::array({b})));
  EXPECT_FALSE(differenceLignes(Json::array({a, b}), Json::array()));
  EXPECT_FALSE(differenceLignes(nullptr, Json::array({a})));
  EXPECT_FALSE(differenceLignes(Json::array({a}), Json::object()));
}

TEST(EtatCaisse, LesFenetresRecoiventLesLignesChangeesDuPanier) {
  Boucle boucle;
  EtatCaisse etat(boucle);
  etat.declarer(DeclarationEtat{"vente", "essai", {{"cart", Json::array(), "any[]", ""}}});
  std::vector<Json> differences, patches;
  etat.observer([&](const Json& patch, uint64_t) { patches.push_back(patch); });
  etat.observerDifferences([&](const Json& d, uint64_t) { differences.push_back(d); });
  const Json l1 = {{"key", 1}, {"label", "Baguette"}}, l2 = {{"key", 2}, {"label", "Croissant"}};
  boucle.executer([&] {
    etat.modifier({{"cart", Json::array({l1})}, {"online", false}});
    etat.modifier({{"cart", Json::array({l1, l2})}});
  });
  ASSERT_EQ(differences.size(), 2u);
  // First line: the whole (one-line) cart; the second sends only the new line.
  EXPECT_EQ(differences[0], (Json{{"patch", {{"cart", Json::array({l1})}, {"online", false}}}}));
  EXPECT_EQ(differences[1],
            (Json{{"patch", Json::object()},
                  {"lignes", {{"cart", {{"debut", 1}, {"retires", 0}, {"ajouts", Json::array({l2})}}}}}}));
  // Other observers still see whole values.
  EXPECT_EQ(patches[1], (Json{{"cart", Json::array({l1, l2})}}));
  EXPECT_EQ(etat.instantane()["cart"], Json::array({l1, l2}));
}
