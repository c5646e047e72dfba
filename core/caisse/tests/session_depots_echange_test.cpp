// The exchange pass of web-till deposits through the real server client,
// against a small loopback server that answers as the test tells it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <mutex>
#include <thread>

#include "core/caisse/depots_caisse_web.h"
#include "core/caisse/tests/session_outils.h"
#include "core/db/meta.h"
#include "core/sync/installation.h"
#include "core/sync/module_sync.h"

namespace kivano {
namespace {

// Fixture that pairs a till session with the real sync module. It points that module at an httplib
// server on the loopback address, whose handlers log every request and answer with whatever the
// test has put in `reponses`.
class EchangeDepots : public test::AvecSessionCaisse {
 protected:
  void SetUp() override {
    AvecSessionCaisse::SetUp();
    // The path capture is the kind of send, such as "accepter" or "refuser". Each request is
    // logged as "kind body" with its Authorization header, and the handler runs on the server's
    // thread.
    serveur.Post(R"(/api/pos/caisse-web/depots/(\w+))",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   std::lock_guard<std::mutex> v(verrou);
                   recus.push_back(req.matches[1].str() + " " + req.body);
                   jetons.push_back(req.get_header_value("Authorization"));
                   // A kind with no scripted answer gets 200 with {"deja": false}.
                   auto [status, corps] = reponses.count(req.matches[1].str())
                                              ? reponses[req.matches[1].str()]
                                              : std::pair<int, Json>{200, Json{{"deja", false}}};
                   res.status = status;
                   res.set_content(corps.dump(), "application/json");
                 });
    // The read of declarations always returns one pending deposit, d9, for the register named in
    // the query.
    serveur.Get("/api/pos/caisse-web/depots", [this](const httplib::Request& req, httplib::Response& res) {
      // The hook runs before the lock and before the answer is sent, so a test can change the till
      // mid-exchange.
      if (pendantLecture) pendantLecture();
      std::lock_guard<std::mutex> v(verrou);
      recus.push_back("GET " + req.get_param_value("register_id"));
      Json d{{"id", "d9"},
             {"registerIdPoste", req.get_param_value("register_id")},
             {"statut", "en_attente"},
             {"montantCents", 1500},
             {"declareLe", "2026-03-03T07:00:00.000Z"}};
      res.set_content(Json{{"depots", Json::array({d})}}.dump(), "application/json");
    });
    // Binding first gives the port before the address is written into the till and before
    // listening starts on its own thread.
    port = serveur.bind_to_any_port("127.0.0.1");
    fil = std::thread([this] { serveur.listen_after_bind(); });

    // The stored token is what the client sends as "Bearer jeton-test".
    reglages->ecrireJson(REGLAGE_SESSION, Json{{"token", "jeton-test"}, {"commerce", {{"id", "local"}}}});
    caisse->adresseServeur = "http://127.0.0.1:" + std::to_string(port);
    OptionsSync o;
    // With an hourly signal, no periodic signal fires during a test.
    o.premierSignalMs = 3'600'000;
    o.periodeSignalMs = 3'600'000;
    test::brancherCycleSansEffet(*caisse);
    installerSync(*caisse, o);
  }
  // Sync is removed before the server stops. stop() makes listen_after_bind return, so the join
  // can finish.
  void TearDown() override {
    desinstallerSync(*caisse);
    serveur.stop();
    fil.join();
    AvecSessionCaisse::TearDown();
  }

  // Runs one exchange on the till's loop. `valide` is handed to the exchange as its validity
  // check. The call throws if the summary does not arrive within 30 s.
  Json passe(std::function<bool()> valide = [] { return true; }) {
    std::promise<Json> p;
    auto f = p.get_future();
    boucle.poster([&] { echangerDepotsCaisseWeb(*caisse, valide, [&](Json bilan) { p.set_value(bilan); }); });
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      throw std::runtime_error("pas de fin");
    return f.get();
  }

  httplib::Server serveur;
  std::thread fil;
  int port = 0;
  std::mutex verrou;
  std::vector<std::string> recus;
  std::vector<std::string> jetons;
  std::map<std::string, std::pair<int, Json>> reponses;
  std::function<void()> pendantLecture;  // on the server's thread, before it answers
};

TEST_F(EchangeDepots, UnArretGardeLaSuitePourLaPasseSuivante) {
  appeler("openSession", {{"openingFloatCents", 0}});
  appeler("accepterDepotCaisseWeb", {{"depot", {{"id", "d1"}, {"montantCents", 2500}}}});
  appeler("refuserDepotCaisseWeb", {{"depot", {{"id", "d2"}}}, {"motif", "pas vu"}});
  // A 429 on the refusal stops the pass.
  reponses["refuser"] = {429, Json::object()};

  Json b = passe();
  EXPECT_EQ(b["arrete"], true);
  // Only the acceptance got through. There is no GET, because the stop happens before the
  // declarations are read.
  EXPECT_EQ(b["envoyes"], 1);
  ASSERT_EQ(recus.size(), 2u);
  EXPECT_EQ(recus[0].rfind("accepter ", 0), 0u);
  // substr(9) drops the "accepter " prefix. The movement id is "CM-DCW-" followed by the deposit
  // id.
  EXPECT_EQ(Json::parse(recus[0].substr(9)),
            (Json{{"depotId", "d1"}, {"registerId", registre()}, {"mouvementId", "CM-DCW-d1"}}));
  EXPECT_EQ(jetons[0], "Bearer jeton-test");
  // The refusal stays queued as "a_envoyer" for the next pass.
  EXPECT_EQ((*metaGet(db(), CLE_DEPOTS_REFUS))["d2"]["etat"], "a_envoyer");

  // Next pass: only the refusal again, then the declarations are read.
  reponses["refuser"] = {200, Json{{"deja", true}}};
  recus.clear();
  // The acknowledged acceptance is not sent again. The refusal is answered "deja": true, it moves
  // to "envoye", and d9 is stored as pending.
  b = passe();
  EXPECT_EQ(b["arrete"], false);
  EXPECT_EQ(b["depots"], 1);
  ASSERT_EQ(recus.size(), 2u);
  EXPECT_EQ(recus[0].rfind("refuser ", 0), 0u);
  EXPECT_EQ(recus[1], "GET " + registre());
  EXPECT_EQ((*metaGet(db(), CLE_DEPOTS_REFUS))["d2"]["etat"], "envoye");
  EXPECT_EQ((*metaGet(db(), CLE_DEPOTS_EN_ATTENTE))["depots"][0]["id"], "d9");
}

// The shop changes while the declarations are being read: the answer is
// dropped, neither shop's database gets it.
TEST_F(EchangeDepots, UnChangementDeBoutiquePendantLEchangeNEcritRien) {
  const std::string depart = boucle.executer([&] { return bases->nomBaseActive(); });
  const std::string profilDepart = boucle.executer([&] { return bases->profilActif(); });
  // Switches the active base from the server's thread while it handles the GET, before the answer
  // goes out.
  pendantLecture = [&] { boucle.executer([&] { bases->switchDatabase(std::string("autre-boutique")); }); };
  // Once the switch has happened, the check fails, the pass stops with motif "bascule", and no
  // deposits are reported.
  const Json b = passe([&] { return bases->nomBaseActive() == depart; });
  EXPECT_EQ(b["arrete"], true);
  EXPECT_EQ(b["motif"], "bascule");
  EXPECT_EQ(b["depots"], nullptr);
  boucle.executer([&] {
    EXPECT_NE(bases->nomBaseActive(), depart);
    EXPECT_FALSE(metaGet(db(), CLE_DEPOTS_EN_ATTENTE).has_value());
    // The local profile is reopened by passing nullopt, any other by its name. In both bases the
    // pending key is absent.
    bases->switchDatabase(profilDepart == PROFIL_LOCAL ? std::nullopt
                                                       : std::optional<std::string>(profilDepart));
    EXPECT_EQ(bases->nomBaseActive(), depart);
    EXPECT_FALSE(metaGet(db(), CLE_DEPOTS_EN_ATTENTE).has_value());
  });
}

}  // namespace
}  // namespace kivano
