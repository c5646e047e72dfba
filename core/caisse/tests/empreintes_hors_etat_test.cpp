// Code and badge fingerprints never leave the till: every window reads the
// till state and the answers of the actions, so neither may carry them.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "core/caisse/caissiers_fusion.h"
#include "core/caisse/droits.h"
#include "core/caisse/tests/caissiers_fixture.h"

namespace kivano {
namespace {

using test::caissier;

// Keys named like a fingerprint, and values equal to a known one, anywhere in `valeur`.
void chercherEmpreintes(const Json& valeur, const std::set<std::string>& secrets, const std::string& chemin,
                        std::vector<std::string>& trouvees) {
  static const std::set<std::string> cles = {"pinHash", "pinSalt", "badgeEmpreinte", "pin", "badgeCode"};
  if (valeur.is_object()) {
    for (auto it = valeur.begin(); it != valeur.end(); ++it) {
      // The operator record keeps its always-empty `pin`.
      const bool pinVide = it.key() == "pin" && it.value() == "";
      if (cles.count(it.key()) && !pinVide) trouvees.push_back(chemin + "." + it.key());
      chercherEmpreintes(it.value(), secrets, chemin + "." + it.key(), trouvees);
    }
  } else if (valeur.is_array()) {
    for (size_t i = 0; i < valeur.size(); ++i)
      chercherEmpreintes(valeur[i], secrets, chemin + "[" + std::to_string(i) + "]", trouvees);
  } else if (valeur.is_string() && secrets.count(valeur.get<std::string>())) {
    trouvees.push_back(chemin + " = " + valeur.get<std::string>());
  }
}

class EmpreintesHorsEtat : public test::PosteCaissiers {
 protected:
  void SetUp() override {
    PosteCaissiers::SetUp();
    jeton = etat.observer([this](const Json& patch, uint64_t) {
      std::lock_guard<std::mutex> g(verrou);
      publie.push_back(patch);
    });
  }
  void TearDown() override {
    etat.oublier(jeton);
    PosteCaissiers::TearDown();
  }
  // Runs an action and keeps its answer (or its refusal's details) with what was published.
  void geste(const std::string& nom, const Json& args = Json::object()) {
    try {
      publie.push_back(appeler(nom, args));
    } catch (const ErreurMetier& e) {
      publie.push_back(e.details());
    }
  }
  std::vector<std::string> fuites(const std::set<std::string>& secrets) {
    std::vector<std::string> trouvees;
    std::lock_guard<std::mutex> g(verrou);
    for (size_t i = 0; i < publie.size(); ++i)
      chercherEmpreintes(publie[i], secrets, "#" + std::to_string(i), trouvees);
    chercherEmpreintes(etat.instantane(), secrets, "etat", trouvees);
    return trouvees;
  }

  int jeton = 0;
  std::mutex verrou;
  std::vector<Json> publie;
};

TEST_F(EmpreintesHorsEtat, NiLEtatNiLesReponsesNeLesPortent) {
  const std::string badge = "KVB-23456789ABCD";
  Json lea = caissier("c-lea", "Léa", "cashier", "1234");
  lea["badgeEmpreinte"] = empreinteBadge(badge);
  const Json max = caissier("c-max", "Max", "manager", "2468");
  poserRoster(Json::array({lea, max, caissier("c-tom", "Tom", "cashier")}));
  // The boot's loader, as a start would.
  modifier(
      boucle.executer([&] { return caisse->crochets.chargeurs.at("cashiers")(*caisse, Json::object()); }));

  geste("takeShift", {{"cashierId", "c-lea"}, {"pin", "1234"}});
  geste("takeShiftParBadge", {{"badge", badge}});
  geste("requireManagerAccord", {{"code", "2468"}});
  geste("codeDePosteValide", {{"code", "2468"}});
  geste("droitsDuPoste");
  geste("takeShift", {{"cashierId", "c-max"}, {"pin", "2468"}});
  geste("saveCashier", {{"cashier", {{"name", "Zoé"}, {"role", "manager"}}}});
  geste("saveCashier", {{"cashier", {{"id", "c-lea"}, {"name", "Léa M."}}}});
  geste("setCashierPin", {{"cashierId", "c-tom"}, {"pin", "1357"}});
  geste("deleteCashier", {{"cashierId", "c-tom"}});
  // The server's roster, with fingerprints and badges, in the new regime.
  const EmpreinteCode serveur = empreinteCode("9753");
  publie.push_back(boucle.executer([&] {
    return fusionnerCaissiersServeur(
        *caisse,
        {{"regime", "nouveau"},
         {"caissiers",
          {{{"staffId", "st-ana"},
            {"prenom", "Ana"},
            {"nom", "Nouvelle"},
            {"niveau", 2},
            {"empreinte",
             {{"alg", "pbkdf2-sha256"}, {"iter", 210000}, {"sel", serveur.sel}, {"hash", serveur.hash}}},
            {"changeLe", "2026-12-01T10:00:00.000Z"},
            {"badge", empreinteBadge("KVB-ZZZZZZZZZZZZ")},
            {"droits", {"vendre"}},
            {"patron", true}}}}});
  }));
  geste("takeShift", {{"cashierId", "st-ana"}, {"pin", "9753"}});
  geste("accorderSurPlace", {{"droits", {"vendre"}}, {"code", "9753"}, {"geste", "essai"}});
  geste("lockShift");

  // Every fingerprint the till holds, read from its database.
  std::set<std::string> secrets;
  const Json stocke = *meta(CASHIERS_KEY);
  for (const auto& c : stocke)
    for (const char* cle : {"pinHash", "pinSalt", "badgeEmpreinte"})
      if (c.value(cle, Json()).is_string()) secrets.insert(c[cle].get<std::string>());
  ASSERT_GE(secrets.size(), 7u);  // three codes (hash and salt) and two badges at least
  EXPECT_EQ(fuites(secrets), std::vector<std::string>{});

  // Windows still see who has a code.
  std::map<std::string, bool> codes;
  for (const auto& c : champ("cashiers")) codes[c["id"]] = c["codePose"];
  EXPECT_EQ(codes["c-lea"], true);
  EXPECT_EQ(codes["st-ana"], true);
  EXPECT_EQ(codes.count("c-tom"), 0u);
  // And the till still checks codes from its memory.
  EXPECT_EQ(refus("takeShift", {{"cashierId", "st-ana"}, {"pin", "0000"}}), "Code PIN incorrect.");
  EXPECT_EQ(refus("takeShift", {{"cashierId", "st-ana"}, {"pin", "9753"}}), "");
}

TEST_F(EmpreintesHorsEtat, EtatRemplaceSansLaMemoireNOuvrePasSansCode) {
  poserRoster(Json::array({caissier("c-lea", "Léa", "cashier", "1234")}));
  // Another writer replaces the state's list: no fingerprint there, the code stays required.
  Json liste = champ("cashiers");
  liste[0]["name"] = "Léa (copie)";
  modifier({{"cashiers", liste}});
  EXPECT_EQ(refus("takeShift", {{"cashierId", "c-lea"}, {"pin", ""}}), "Code PIN incorrect.");
  EXPECT_EQ(refus("takeShift", {{"cashierId", "c-lea"}, {"pin", "1234"}}), "Code PIN incorrect.");
}

}  // namespace
}  // namespace kivano
