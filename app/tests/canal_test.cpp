/*
 * Drives CanalUi end to end, the loopback HTTP channel between the till's page and its services,
 * through an httplib client and raw sockets. Each SetUp writes a one-page interface folder, builds
 * a configuration with a new token, starts the channel and keeps the port that demarrer returns;
 * TearDown stops it before deleting the folder. The scripted services choose an outcome from the
 * action or command name alone, so each test reaches a given path by its URL. The tests cover
 * token, Host and Origin checks, page security headers, how errors are shaped and referenced, JSON
 * nesting limits, slow clients, the cap on streams, oversized heads and event broadcast.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <future>

#include "app/src/canal/canal_ui.h"
#include "app/tests/connexion_brute.h"
#include "core/commun/erreurs.h"

using namespace kivano;
using kivano::test::ConnexionBrute;

namespace {

class CanalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test processes that run at the same time out of each
    // other's folders.
    dossier = std::filesystem::temp_directory_path() / ("kivano-canal-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dossier);
    // The page served at "/", which the page tests expect to answer 200.
    std::ofstream(dossier / "index.html") << "<!doctype html><title>Kivano POS</title>";
    ConfigurationCanal config;
    config.dossierInterface = dossier;
    config.jeton = nouveauJeton();
    // This address must appear in the page's connect-src policy, checked in
    // PagesAvecPolitiqueDeSecuriteEtSansEvasion.
    config.adresseServeur = "https://bo.example.test";
    config.portImpose = true;
    config.port = 0;
    // Kept because config is local to SetUp and every authorised request needs the token.
    jeton = config.jeton;
    ServicesCanal services;
    // Version 3 is what RefuseSansJetonHoteOuOrigineEtrangers reads back once the token is
    // accepted.
    services.etat = [] { return Json{{"etat", {{"ready", false}}}, {"version", 3}}; };
    services.action = [](const std::string& nom, const Json& args) -> Json {
      // A business error carries its own kind, which the channel must pass through as
      // {"error","kind"} with status 400.
      if (nom == "refuser") throw ErreurMetier("Droit requis : remise", "DroitRequisError");
      // The next three names fail inside the service with a parse error, a missing key and a
      // runtime error; each must come back as ErreurTechnique with a reference, never with this
      // detail.
      if (nom == "json") return Json::parse("{\"prix\": ");
      if (nom == "arguments") return args.at("absent");
      if (nom == "panne") throw std::runtime_error("disk I/O error (sqlite 10)");
      return Json{{"nom", nom}, {"args", args}};
    };
    services.commande = [](const std::string& nom, const Json& args, const std::vector<uint8_t>& corps,
                           const std::map<std::string, std::string>& entetes) -> ReponseNative {
      // The third field set to true makes the reply raw bytes, served as application/octet-stream,
      // including a zero byte and 255.
      if (nom == "archive_lire") return ReponseNative{nullptr, {1, 2, 0, 255}, true};
      if (nom == "archive_ecrire")
        return ReponseNative{
            // Echoing the body size and a request header shows that both reach the command
            // unchanged.
            Json{{"octets", corps.size()}, {"registre", entetes.at("register-id")}}, {}, false};
      if (nom == "fiscal_verify") return ReponseNative{Json(args.at("hashHex") == "ok"), {}, false};
      if (nom == "panne") throw std::runtime_error("disque plein");
      // Any other name fails with ErreurCommande, whose text the channel answers as is.
      throw ErreurCommande("commande inconnue : " + nom);
    };
    canal = std::make_unique<CanalUi>(config, services);
    port = canal->demarrer();
  }
  void TearDown() override {
    canal->arreter();
    std::filesystem::remove_all(dossier);
  }
  // emplace adds to the header multimap, so a caller's own Authorization stays as well and the
  // request then carries two of them.
  httplib::Headers avecJeton(httplib::Headers h = {}) {
    h.emplace("Authorization", "Bearer " + jeton);
    return h;
  }
  httplib::Client client() { return httplib::Client("127.0.0.1", port); }

  std::filesystem::path dossier;
  std::string jeton;
  std::unique_ptr<CanalUi> canal;
  uint16_t port = 0;
};

TEST_F(CanalTest, RefuseSansJetonHoteOuOrigineEtrangers) {
  auto c = client();
  auto r = c.Get("/api/state");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  r = c.Get("/api/state", avecJeton({{"Authorization", "Bearer 00"}}));
  EXPECT_EQ(r->status, 401);  // two Authorization headers never pass
  r = c.Get("/api/state", avecJeton());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(Json::parse(r->body)["version"], 3);

  // A page of another site reaching the loopback port (DNS rebinding, CSRF).
  r = c.Get("/api/state", avecJeton({{"Host", "evil.example:" + std::to_string(port)}}));
  // The token is right, yet a Host naming another site gets 403 rather than 401.
  EXPECT_EQ(r->status, 403);
  // A foreign Origin on a POST is refused in the same way.
  r = c.Post("/api/action/x", avecJeton({{"Origin", "http://evil.example"}}), "{}", "application/json");
  EXPECT_EQ(r->status, 403);
  // Pages need no token but still check Host.
  r = c.Get("/", {{"Host", "attaquant.test"}});
  EXPECT_EQ(r->status, 403);
  // An Origin equal to the channel's own loopback address is accepted.
  r = c.Get("/", {{"Origin", "http://127.0.0.1:" + std::to_string(port)}});
  EXPECT_EQ(r->status, 200);
}

TEST_F(CanalTest, PagesAvecPolitiqueDeSecuriteEtSansEvasion) {
  auto c = client();
  auto r = c.Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  const std::string csp = r->get_header_value("Content-Security-Policy");
  // connect-src must list the page itself, the loopback port and the configured server address, in
  // that order.
  EXPECT_NE(
      csp.find("connect-src 'self' http://127.0.0.1:" + std::to_string(port) + " https://bo.example.test"),
      std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
  EXPECT_NE(csp.find("form-action 'none'"), std::string::npos);
  // A path with encoded "../" answers 404 like any file that is absent from the folder.
  EXPECT_EQ(c.Get("/..%2f..%2fetc%2fpasswd")->status, 404);
  EXPECT_EQ(c.Get("/absent.js")->status, 404);
}

TEST_F(CanalTest, ActionsEtCommandes) {
  auto c = client();
  auto r = c.Post("/api/action/ajouter", avecJeton(), R"({"n":1})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The scripted action echoes its arguments, so this shows the JSON body arrived as the args
  // object.
  EXPECT_EQ(Json::parse(r->body)["args"]["n"], 1);

  r = c.Post("/api/action/refuser", avecJeton(), "{}", "application/json");
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(Json::parse(r->body), (Json{{"error", "Droit requis : remise"}, {"kind", "DroitRequisError"}}));

  // A body that does not parse, an array and a bare string are all refused: only a JSON object is
  // taken as arguments.
  for (const char* mauvais : {"{", "[1,2]", "\"texte\""}) {
    r = c.Post("/api/action/ajouter", avecJeton(), mauvais, "application/json");
    EXPECT_EQ(r->status, 400) << mauvais;
    EXPECT_TRUE(Json::parse(r->body)["error"].is_string());
  }

  r = c.Post("/api/command/fiscal_verify", avecJeton(), R"({"hashHex":"ok"})", "application/json");
  // The command's JSON value is sent as the bare body, here the literal true.
  EXPECT_EQ(r->body, "true");
  // A command's failure answers its own text.
  r = c.Post("/api/command/inexistante", avecJeton(), "{}", "application/json");
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(Json::parse(r->body),
            (Json{{"error", "commande inconnue : inexistante"}, {"kind", "ErreurCommande"}}));

  r = c.Post("/api/command/archive_ecrire", avecJeton({{"register-id", "REG-1"}, {"zip-sha256", "ab"}}),
             std::string("\x50\x4b\x00\x01", 4), "application/octet-stream");
  EXPECT_EQ(Json::parse(r->body), (Json{{"octets", 4}, {"registre", "REG-1"}}));
  r = c.Post("/api/command/archive_lire", avecJeton(), "{}", "application/json");
  EXPECT_EQ(r->body, std::string("\x01\x02\x00\xff", 4));
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/octet-stream");
}

// The page gets one French sentence and a reference; the log line holds the
// detail under the same reference.
TEST_F(CanalTest, PanneTechniqueMontreUneReferenceEtJournaliseLeDetail) {
  // Each case pairs a route with a fragment of the internal error that must stay out of the answer
  // but appear in the log.
  struct Cas {
    const char* chemin;
    const char* detail;
  };
  const Cas cas[] = {
      {"/api/action/json", "parse_error"},
      {"/api/action/arguments", "absent"},
      {"/api/action/panne", "disk I/O error"},
      {"/api/command/panne", "disque plein"},
  };
  auto c = client();
  for (const auto& k : cas) {
    // The detail is logged on stderr, so stderr is captured around each request.
    testing::internal::CaptureStderr();
    auto r = c.Post(k.chemin, avecJeton(), "{}", "application/json");
    const std::string journal = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << k.chemin;
    EXPECT_EQ(r->status, 400) << k.chemin;
    const Json corps = Json::parse(r->body);
    EXPECT_EQ(corps["kind"], "ErreurTechnique") << k.chemin;
    const std::string reference = corps.value("reference", "");
    // The reference is expected to be eight characters long; it links the answer to the log line.
    ASSERT_EQ(reference.size(), 8u) << k.chemin;
    EXPECT_EQ(corps["error"], "Erreur technique : l'opération n'a pas abouti. Référence " + reference +
                                  " à donner à l'assistance.")
        << k.chemin;
    // The internal detail must not leak into the body sent to the page.
    EXPECT_EQ(r->body.find(k.detail), std::string::npos) << k.chemin;
    const auto ligne = journal.find("[réf. " + reference + "]");
    ASSERT_NE(ligne, std::string::npos) << journal;
    // Searching from the reference tag onwards ties the detail to that log line and not to an
    // earlier one.
    EXPECT_NE(journal.find(k.detail, ligne), std::string::npos) << journal;
  }
}

TEST_F(CanalTest, ArgumentsTropImbriquesRefusesSansPlanter) {
  // 100000 nested arrays, far beyond the 64-level limit named in the answer.
  const std::string profond = std::string(100000, '[') + std::string(100000, ']');
  auto c = client();
  // The scripted action would echo a name such as reglageEcrire, so a 400 here shows the depth
  // check runs before any service is called, for actions and commands alike.
  for (const char* chemin : {"/api/action/reglageEcrire", "/api/command/fiscal_verify"}) {
    auto r = c.Post(chemin, avecJeton(), "{\"valeur\":" + profond + "}", "application/json");
    ASSERT_TRUE(r) << chemin;
    EXPECT_EQ(r->status, 400) << chemin;
    EXPECT_EQ(Json::parse(r->body)["error"], "Données refusées : le JSON imbrique plus de 64 niveaux.");
  }
  // Three levels of nesting stay within the limit and are served normally.
  auto r = c.Post("/api/action/ajouter", avecJeton(), R"({"n":[[[1]]]})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(CanalTest, ClientsLentsEtFluxNeBloquentPasLaCaisse) {
  const std::string hote = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Heads that never end, as a stuck page or a slow client would send them.
  std::vector<std::unique_ptr<ConnexionBrute>> lentes;
  // 30 heads without their closing blank line, each holding a connection open.
  for (int i = 0; i < 30; ++i) {
    lentes.push_back(std::make_unique<ConnexionBrute>(port));
    ASSERT_TRUE(lentes.back()->connecte());
    lentes.back()->envoyer("GET /api/state HTTP/1.1\r\n" + hote);
  }
  const std::string demandeFlux =
      "GET /api/events HTTP/1.1\r\n" + hote + "Authorization: Bearer " + jeton + "\r\n\r\n";
  std::vector<std::unique_ptr<ConnexionBrute>> flux;
  // Eight event streams are accepted; the ninth is refused with 503.
  for (int i = 0; i < 8; ++i) {
    flux.push_back(std::make_unique<ConnexionBrute>(port));
    flux.back()->envoyer(demandeFlux);
    // lire stops at the first blank line, so only the stream's status line and headers are read.
    EXPECT_EQ(flux.back()->lire().rfind("HTTP/1.1 200", 0), 0u) << i;
  }
  ConnexionBrute neuvieme(port);
  neuvieme.envoyer(demandeFlux);
  EXPECT_EQ(neuvieme.lire().rfind("HTTP/1.1 503", 0), 0u);

  // With the stalled heads and eight open streams, an ordinary request must still be answered
  // within 3 seconds.
  auto c = client();
  c.set_read_timeout(3, 0);
  auto r = c.Get("/api/state", avecJeton());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);

  // A closed stream frees its place.
  flux.pop_back();
  bool place = false;
  // Up to 100 tries 20 ms apart give the channel about two seconds to notice the closed stream;
  // each failed try's socket closes at the end of its iteration.
  for (int i = 0; i < 100 && !place; ++i) {
    canal->publier("etat", Json::object());  // the stream notices its closed peer when it writes
    ConnexionBrute encore(port);
    encore.envoyer(demandeFlux);
    place = encore.lire().rfind("HTTP/1.1 200", 0) == 0;
    if (!place) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(place);
}

TEST_F(CanalTest, EnTetesDemesuresRefuses) {
  const std::string debut = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::string nombreux = debut;
  // 150 extra headers exceed the header count limit.
  for (int i = 0; i < 150; ++i) nombreux += "X-Bourrage-" + std::to_string(i) + ": a\r\n";
  ConnexionBrute trop(port);
  trop.envoyer(nombreux + "\r\n");
  // The refusal's body ends with "}", so reading up to it takes in the whole answer.
  const std::string reponse = trop.lire("}");
  EXPECT_EQ(reponse.rfind("HTTP/1.1 431", 0), 0u) << reponse;
  EXPECT_NE(reponse.find("Requête refusée : en-têtes trop nombreux ou trop longs."), std::string::npos);

  // A megabyte of headers: refused after the first few kilobytes, never stored.
  ConnexionBrute enorme(port);
  enorme.envoyer(debut);
  const std::string ligne(1000, 'a');
  bool envoye = true;
  // About a megabyte in 1000 lines; sending stops early once the channel closes the socket and
  // send fails.
  for (int i = 0; i < 1000 && envoye; ++i) envoye = enorme.envoyer("X-Long: " + ligne + "\r\n");
  EXPECT_EQ(enorme.lire().find("HTTP/1.1 200"), std::string::npos);

  // After both refusals the channel still serves requests.
  auto c = client();
  c.set_read_timeout(3, 0);
  auto r = c.Get("/api/state", avecJeton());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(CanalTest, EvenementsDiffusesAuxFenetres) {
  std::promise<std::string> recu;
  // Reads /api/events in its own thread, because Get blocks for as long as the stream lasts.
  std::thread lecteur([&] {
    auto c = client();
    std::string tampon;
    bool fini = false;
    c.Get("/api/events", avecJeton(), [&](const char* data, size_t n) {
      tampon.append(data, n);
      // Waits for a complete event, ended by a blank line, that names etat; fini keeps the promise
      // from being set twice.
      if (!fini && tampon.find("\n\n") != std::string::npos &&
          tampon.find("event: etat") != std::string::npos) {
        fini = true;
        recu.set_value(tampon);
        // Returning false ends Get, which lets the thread be joined below.
        return false;
      }
      return true;
    });
  });
  auto futur = recu.get_future();
  // The stream may open after the first publication: publish until it lands.
  for (int i = 0; i < 100 && futur.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++i)
    canal->publier("etat", Json{{"patch", {{"ready", true}}}, {"version", 4}});
  // Two seconds more for the event to arrive before the test fails.
  ASSERT_EQ(futur.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_NE(futur.get().find(R"(data: {"patch":{"ready":true},"version":4})"), std::string::npos);
  lecteur.join();
}

}  // namespace
