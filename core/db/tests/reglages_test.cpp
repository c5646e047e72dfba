#include "core/db/reglages.h"

#include <gtest/gtest.h>

#include "core/db/tests/outils_test.h"

namespace kivano {
namespace {

TEST(Reglages, ValeursParDefautEtValidation) {
  test::DossierTemp d;
  Reglages r(d.chemin);
  EXPECT_EQ(r.largeurTicket(), 520);
  EXPECT_EQ(r.theme(), "systeme");
  EXPECT_EQ(r.apparence(), (Json{{"theme", "kivano"}, {"impose", false}}));
  EXPECT_FALSE(r.session());

  struct Cas {
    const char* cle;
    std::string valeur;
    std::function<bool()> attendu;
  };
  std::vector<Cas> cas = {
      {REGLAGE_TICKET_LARGEUR, "100", [&] { return r.largeurTicket() == 340; }},
      {REGLAGE_TICKET_LARGEUR, "5000", [&] { return r.largeurTicket() == 900; }},
      {REGLAGE_TICKET_LARGEUR, "large", [&] { return r.largeurTicket() == 520; }},
      {REGLAGE_TICKET_LARGEUR, "600", [&] { return r.largeurTicket() == 600; }},
      {REGLAGE_THEME, "violet", [&] { return r.theme() == "systeme"; }},
      {REGLAGE_THEME, "sombre", [&] { return r.theme() == "sombre"; }},
      {REGLAGE_DEVICE, std::string(64, 'A'), [&] { return !r.jetonAppareil(); }},
      {REGLAGE_DEVICE, std::string(64, 'a'), [&] { return r.jetonAppareil() == std::string(64, 'a'); }},
      {REGLAGE_SESSION, "{pas du json", [&] { return !r.session(); }},
      {REGLAGE_SESSION, "[1]", [&] { return !r.session(); }},
      {REGLAGE_SESSION, R"({"commerce":{"id":"c7"}})", [&] { return r.commerceDeLaSession() == "c7"; }},
      {REGLAGE_APPARENCE, R"({"theme":"ma-boutique","impose":"oui"})",
       [&] {
         return r.apparence() == Json{{"theme", "ma-boutique"}, {"impose", false}};
       }},
      {REGLAGE_DEVICE_ID, "pas-un-uuid", [&] { return !r.identifiantPoste(); }},
  };
  for (const auto& c : cas) {
    r.ecrire(c.cle, c.valeur);
    EXPECT_TRUE(c.attendu()) << c.cle << " = " << c.valeur;
  }
  std::string id = r.identifiantPosteOuNouveau();
  EXPECT_EQ(r.identifiantPoste(), id);
  EXPECT_EQ(r.identifiantPosteOuNouveau(), id);
}

TEST(Reglages, ChangementsNotifiesMemeDepuisUnAutreProcessus) {
  test::DossierTemp d;
  Reglages a(d.chemin);
  Reglages b(d.chemin);  // another process on the same data folder
  std::vector<std::pair<std::string, std::optional<std::string>>> vus;
  a.observer([&](const std::string& c, const std::optional<std::string>& v) { vus.emplace_back(c, v); });
  a.ecrire(REGLAGE_THEME, "clair");
  ASSERT_EQ(vus.size(), 1u);
  EXPECT_EQ(vus[0].second, "clair");

  b.ecrire(REGLAGE_KDS, R"({"n":1})");
  b.supprimer(REGLAGE_THEME);
  a.relireChangementsExternes();
  ASSERT_EQ(vus.size(), 3u);
  EXPECT_EQ(a.kds().value()["n"], 1);
  EXPECT_FALSE(a.lire(REGLAGE_THEME));
  bool themeSupprime = false;
  for (const auto& [c, v] : vus) themeSupprime = themeSupprime || (c == REGLAGE_THEME && !v);
  EXPECT_TRUE(themeSupprime);
  a.relireChangementsExternes();  // nothing new
  EXPECT_EQ(vus.size(), 3u);
}

TEST(Reglages, MagasinIllisibleLitToutCommeAbsent) {
  test::DossierTemp d;
  std::filesystem::create_directories(d / "reglages.sqlite");  // a folder where the file should be
  Reglages r(d.chemin);
  r.ecrire(REGLAGE_THEME, "sombre");  // ignored
  EXPECT_FALSE(r.lire(REGLAGE_THEME));
  EXPECT_EQ(r.theme(), "systeme");
  EXPECT_EQ(r.generation("c1"), 1);
}

TEST(Reglages, LesJetonsNeVontJamaisAuxFenetres) {
  EXPECT_FALSE(evenementReglage(REGLAGE_SESSION, R"({"token":"secret"})").has_value());
  EXPECT_FALSE(evenementReglage(REGLAGE_DEVICE, std::string(64, 'a')).has_value());
  EXPECT_EQ(*evenementReglage(REGLAGE_THEME, "sombre"), (Json{{"cle", REGLAGE_THEME}, {"valeur", "sombre"}}));
  EXPECT_EQ(*evenementReglage(REGLAGE_THEME, std::nullopt),
            (Json{{"cle", REGLAGE_THEME}, {"valeur", nullptr}}));
}

}  // namespace
}  // namespace kivano
