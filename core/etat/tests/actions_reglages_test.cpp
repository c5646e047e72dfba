/*
 * Checks the settings actions the screens call through Actions. installerReglages runs on a Caisse
 * whose settings live in a temporary folder. Each write, read and delete then goes through
 * actions.appeler, and an observer on Reglages sees the result. All three actions refuse the
 * session and device keys, and the device token already stored stays as it was.
 */
#include "core/etat/actions_reglages.h"

#include <gtest/gtest.h>

#include "core/commun/erreurs.h"
#include "core/db/reglages.h"
#include "core/db/tests/outils_test.h"
#include "core/etat/caisse.h"

namespace kivano {
namespace {

// Native command handler whose every call throws ErreurCommande, so no settings action here can
// rely on a native command.
struct SansNatif : CommandesNatives {
  ReponseNative appeler(const std::string&, const Json&, const std::vector<uint8_t>&,
                        const std::map<std::string, std::string>&) override {
    throw ErreurCommande("ABSENT");
  }
};

TEST(ActionsReglages, ReglagesDepuisLesEcrans) {
  test::DossierTemp d;
  Reglages reglages(d.chemin);
  Boucle boucle;
  EtatCaisse etat(boucle);
  Actions actions(boucle);
  SansNatif natifs;
  Caisse caisse{boucle, etat, actions, natifs};
  caisse.reglages = &reglages;
  installerReglages(caisse);
  std::optional<std::string> vu;
  reglages.observer([&](const std::string&, const std::optional<std::string>& v) { vu = v; });

  actions.appeler("reglageEcrire", {{"cle", REGLAGE_APPARENCE}, {"valeur", {{"theme", "foret"}}}});
  EXPECT_EQ(vu, R"({"theme":"foret"})");
  EXPECT_EQ(actions.appeler("reglageLire", {{"cle", REGLAGE_APPARENCE}})["valeur"], R"({"theme":"foret"})");
  actions.appeler("reglageEcrire", {{"cle", REGLAGE_THEME}, {"valeur", "sombre"}});
  EXPECT_EQ(reglages.theme(), "sombre");
  actions.appeler("reglageSupprimer", {{"cle", REGLAGE_THEME}});
  EXPECT_TRUE(actions.appeler("reglageLire", {{"cle", REGLAGE_THEME}})["valeur"].is_null());
  // A write that names no cle is refused with ErreurMetier instead of being stored under some key.
  EXPECT_THROW(actions.appeler("reglageEcrire", {{"valeur", "x"}}), ErreurMetier);

  // The server session and the device token never pass through the windows.
  reglages.ecrire(REGLAGE_DEVICE, std::string(64, 'a'));
  for (const char* action : {"reglageLire", "reglageEcrire", "reglageSupprimer"})
    for (const char* cle : {REGLAGE_SESSION, REGLAGE_DEVICE})
      EXPECT_THROW(actions.appeler(action, {{"cle", cle}, {"valeur", "x"}}), ErreurMetier)
          << action << " " << cle;
  // The 64-character token written straight into Reglages is unchanged after the six refused
  // calls, so no refused write or delete touched it.
  EXPECT_EQ(reglages.jetonAppareil(), std::string(64, 'a'));
  boucle.arreter();
}

}  // namespace
}  // namespace kivano
