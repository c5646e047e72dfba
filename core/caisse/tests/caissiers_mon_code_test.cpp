// A cashier changes its own code through the site; the site is a small
// loopback HTTP server whose answer each test chooses.
#include "core/caisse/caissiers_mon_code.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/caisse/essais_code.h"
#include "core/caisse/tests/caissiers_fixture.h"
#include "core/sync/installation.h"
#include "core/sync/module_sync.h"

namespace kivano {
namespace {

using test::caissier;

// The answer the fake site gives. A null body means the response carries no content.
struct ReponseSite {
  int status = 200;
  Json corps = nullptr;
};

class MonCode : public test::PosteCaissiers {
 protected:
  void SetUp() override {
    PosteCaissiers::SetUp();
    // The handler runs on the httplib thread. It records the request body and the Authorization
    // header under the lock, then answers with whatever `reponse` holds at that moment.
    site.Post("/api/pos/caissiers/mon-code", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> garde(verrou);
      // Parsing without exceptions turns a malformed body into a discarded value instead of
      // throwing inside the server thread.
      recu = Json::parse(req.body, nullptr, false);
      autorisation = req.get_header_value("Authorization");
      res.status = reponse.status;
      if (!reponse.corps.is_null()) res.set_content(reponse.corps.dump(), "application/json");
    });
    // The port is picked from free loopback ports. Listening runs on its own thread so the test
    // thread can drive the till, and the till is pointed at that port.
    const int port = site.bind_to_any_port("127.0.0.1");
    ecoute = std::thread([this] { site.listen_after_bind(); });
    caisse->adresseServeur = "http://127.0.0.1:" + std::to_string(port);
    // The session token here is what the site must receive as "Bearer jeton-test".
    reglages->ecrireJson(REGLAGE_SESSION, {{"token", "jeton-test"}, {"commerce", {{"id", "com-1"}}}});
    OptionsSync options;
    // Both signal periods are set to one hour, so the sync module sends no periodic signal during
    // a test.
    options.premierSignalMs = options.periodeSignalMs = 3'600'000;
    test::brancherCycleSansEffet(*caisse);
    installerSync(*caisse, options);

    // Léa must change her code and takes the shift with "1234". Taking the shift is what makes
    // "codeConnu" true.
    Json lea = caissier("st-lea", "Léa", "cashier", "1234");
    lea["doitChanger"] = true;
    poserRoster(Json::array({lea, caissier("cash-loc", "Local", "cashier", "1111")}));
    appeler("takeShift", {{"cashierId", "st-lea"}, {"pin", "1234"}});
  }
  void TearDown() override {
    // Sync is uninstalled before the site stops, and the listener thread is joined so it does not
    // outlive the fixture.
    desinstallerSync(*caisse);
    site.stop();
    if (ecoute.joinable()) ecoute.join();
    PosteCaissiers::TearDown();
  }

  // Sends the change and waits for its outcome.
  Json changer(ReponseSite r, const Json& args = {{"codeActuel", ""}, {"nouveauCode", "246810"}}) {
    {
      // Locked because the handler thread reads `reponse`.
      std::lock_guard<std::mutex> garde(verrou);
      reponse = std::move(r);
    }
    // The action returns at once with "enCours" and a "numero". The outcome arrives later in the
    // "changementCode" field and is matched by that number. Polling is capped at 400 × 25 ms,
    // about 10 s.
    const Json lance = appeler("changerMonCode", args);
    EXPECT_EQ(lance["enCours"], true);
    for (int i = 0; i < 400; ++i) {
      const Json issue = champ("changementCode");
      if (issue.is_object() && issue["numero"] == lance["numero"] && issue["etat"] != "en_cours")
        return issue;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "pas de réponse du site";
    return nullptr;
  }

  httplib::Server site;
  std::thread ecoute;
  std::mutex verrou;
  ReponseSite reponse;
  Json recu;
  std::string autorisation;
};

TEST_F(MonCode, ReussiteRemplaceLEmpreinteEtJournalise) {
  EXPECT_EQ(champ("codeAChanger"), (Json{{"cashierId", "st-lea"}, {"codeConnu", true}}));
  const EmpreinteCode nouvelle = empreinteCode("246810");
  const Json issue = changer(
      {200,
       {{"ok", true},
        {"empreinte",
         {{"alg", "pbkdf2-sha256"}, {"iter", 210000}, {"sel", nouvelle.sel}, {"hash", nouvelle.hash}}}}});
  EXPECT_EQ(issue["etat"], "reussi");
  EXPECT_EQ(autorisation, "Bearer jeton-test");
  // The code typed at shift taking stood in for the current code.
  EXPECT_EQ(recu["staffId"], "st-lea");
  EXPECT_EQ(recu["codeActuel"], "1234");
  EXPECT_EQ(recu["nouveauCode"], "246810");
  // The request also names the till's fiscal register id.
  EXPECT_EQ(recu["register_id"], champ("fiscal")["registerId"]);

  // On success the stored fingerprint is replaced, "doitChanger" is cleared, and the
  // pending-change field is emptied. The published entry is recomputed from the stored record.
  const Json lea = (*meta(CASHIERS_KEY))[0];
  EXPECT_EQ(lea["pinHash"], nouvelle.hash);
  EXPECT_EQ(lea["doitChanger"], false);
  EXPECT_TRUE(champ("codeAChanger").is_null());
  EXPECT_EQ(champ("cashiers")[0], caissierPublic(lea));
  const auto journal = evenements("PARAM_CHANGE");
  // Exactly one PARAM_CHANGE is written, marked with "auteur" "soi".
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0], (Json{{"scope", "cashier"},
                              {"action", "pin"},
                              {"cashierId", "st-lea"},
                              {"pinSet", true},
                              {"auteur", "soi"}}));
}

TEST_F(MonCode, RefusDuSite) {
  // Bodies as JSON texts: a table of Json members trips GCC's uninitialised-read warning.
  struct Cas {
    int status;
    const char* corps;
    std::string message;
    bool injoignable;
  };
  // Each case gives a status, a body, the message expected and whether the site counts as
  // unreachable. 12:34Z in July is shown as 14:34, Paris summer time. A 401 is read by its body:
  // "motif" "code_faux" means a wrong code, otherwise the token is rejected. Only the 500 is
  // flagged unreachable, with the body's "error" as message. A 200 without a fingerprint is
  // unreadable.
  const std::vector<Cas> cas = {
      {401, R"({"motif":"code_faux"})", "Code actuel incorrect.", false},
      {429, R"({"bloqueJusqua":"2026-07-01T12:34:00.000Z"})", "Trop d'essais : réessayez à 14:34", false},
      {429, "null", "Trop d'essais : réessayez à plus tard", false},
      {401, R"({"error":"jeton"})", "Cette caisse n’est plus reconnue par le site.", false},
      {500, R"({"error":"Base du site en panne."})", "Base du site en panne.", true},
      {403, "null", "Refus du site (403).", false},
      {200, R"({"ok":true})", "Réponse du site illisible : le code n’a pas été changé sur ce poste.", false},
  };
  for (const auto& c : cas) {
    // A body of "null" parses to null, so the site answers with no content.
    const Json issue = changer(ReponseSite{c.status, Json::parse(c.corps)});
    EXPECT_EQ(issue["etat"], "echec") << c.message;
    EXPECT_EQ(issue.value("message", ""), c.message);
    EXPECT_EQ(issue.value("injoignable", false), c.injoignable) << c.message;
  }
  // Nothing changed locally; only the wrong current code was counted; the
  // till keeps its session.
  EXPECT_EQ((*meta(CASHIERS_KEY))[0]["doitChanger"], true);
  // Only the "code_faux" case counts as a failed attempt for Léa.
  EXPECT_EQ((*meta(CLE_ESSAIS_CODE))["equipier:st-lea"]["echecs"], 1);
  // Even the token-rejected 401 leaves the till's session in place.
  EXPECT_TRUE(reglages->session().has_value());
  EXPECT_TRUE(evenements("PARAM_CHANGE").empty());
}

TEST_F(MonCode, RefusAvantLEnvoi) {
  // The checks before sending refuse in order: a 5-digit code, then offline, then no session, then
  // a cashier with no server id.
  EXPECT_EQ(refus("changerMonCode", {{"codeActuel", "1234"}, {"nouveauCode", "12345"}}),
            "Le nouveau code doit faire 4 ou 6 chiffres.");
  modifier({{"online", false}});
  EXPECT_EQ(refus("changerMonCode", {{"codeActuel", "1234"}, {"nouveauCode", "1357"}}),
            "Changer son code demande Internet. La prise de poste, elle, marche sans.");
  modifier({{"online", true}});
  reglages->supprimer(REGLAGE_SESSION);
  // The client is reloaded so that it sees the deleted session.
  boucle.executer([&] { moduleSync(*caisse)->client().recharger(); });
  EXPECT_EQ(refus("changerMonCode", {{"codeActuel", "1234"}, {"nouveauCode", "1357"}}),
            "Caisse non activée : impossible de joindre le site.");
  appeler("takeShift", {{"cashierId", "cash-loc"}, {"pin", "1111"}});
  // The message names the site host and port, with the port taken from the till's address.
  EXPECT_EQ(
      refus("changerMonCode", {{"codeActuel", "1111"}, {"nouveauCode", "1357"}}),
      "Ce caissier n’est pas encore connu du site : demandez au patron de poser son code sur 127.0.0.1:" +
          caisse->adresseServeur.substr(caisse->adresseServeur.rfind(':') + 1) + ".");
}

// Each UTC instant is shown in Paris local time. On 2026-03-29, 01:00Z jumps to 03:00. On
// 2026-10-25, 01:00Z falls back to 02:00. 23:30Z on 31 December crosses into the next day at
// 00:30.
TEST(HeureParis, HiverEteEtBascules) {
  const std::vector<std::pair<const char*, const char*>> cas = {
      {"2026-01-15T08:05:00.000Z", "09:05"}, {"2026-07-01T12:34:00.000Z", "14:34"},
      {"2026-03-29T00:59:00.000Z", "01:59"}, {"2026-03-29T01:00:00.000Z", "03:00"},
      {"2026-10-25T00:59:00.000Z", "02:59"}, {"2026-10-25T01:00:00.000Z", "02:00"},
      {"2026-12-31T23:30:00.000Z", "00:30"}};
  for (const auto& [iso, heure] : cas) EXPECT_EQ(heureParis(*lireIso(iso)), heure) << iso;
}

}  // namespace
}  // namespace kivano
