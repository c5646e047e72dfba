// Starts the real kivano-pos binary headless, as a shop's PC would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/commun/json.h"
#include "core/commun/tests/processus_essai.h"

using kivano::Json;
namespace fs = std::filesystem;

namespace {

// Path of the built binary: KIVANO_BUILD_DIR when set, otherwise the current directory, followed
// by app/kivano-pos.
fs::path binaire() {
  const char* build = std::getenv("KIVANO_BUILD_DIR");
  return fs::path(build ? build : ".") / "app" / "kivano-pos";
}

// The till's binary with these arguments, without a display.
struct Processus : kivano::test::ProcessusEssai {
  explicit Processus(std::vector<std::string> args) : ProcessusEssai(binaire(), std::move(args)) {}
};

class Lancement : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep each test's data folder apart; removing it first drops
    // anything left by an earlier run.
    donnees = fs::temp_directory_path() / ("kivano-lancement-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(donnees);
    fs::create_directories(donnees);
  }
  void TearDown() override { fs::remove_all(donnees); }
  fs::path donnees;
};

// Port of the first loopback URL in the output; 0 when none is printed, which the callers treat as
// failure.
uint16_t portDe(const std::string& sortie) {
  std::smatch m;
  if (!std::regex_search(sortie, m, std::regex(R"(http://127\.0\.0\.1:(\d+))"))) return 0;
  return static_cast<uint16_t>(std::stoi(m[1]));
}

TEST_F(Lancement, SansFenetreRepondAvecJetonEtUneSeuleInstance) {
  const auto fichierJeton = donnees / "jeton";
  Processus caisse(
      {"--headless", "--data-dir", donnees.string(), "--port", "0", "--token-file", fichierJeton.string()});
  // Waits for the ready line; the output read so far is printed if it never comes.
  ASSERT_TRUE(caisse.attendre("Kivano POS est prêt")) << caisse.lu;
  EXPECT_TRUE(caisse.attendre("[fiscal] espace de noms du trousseau : kivano.pos.fiscal"));
  const uint16_t port = portDe(caisse.lu);
  ASSERT_NE(port, 0);

  struct stat st {};
  ASSERT_EQ(stat(fichierJeton.c_str(), &st), 0);
  // The token file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string jeton;
  std::ifstream(fichierJeton) >> jeton;
  // A 64-character token.
  EXPECT_EQ(jeton.size(), 64u);
  // The printed address carries the token after "#jeton=", the same token as the file.
  EXPECT_NE(caisse.lu.find("#jeton=" + jeton), std::string::npos);

  httplib::Client c("127.0.0.1", port);
  EXPECT_EQ(c.Get("/api/state")->status, 401);
  auto r = c.Get("/api/state", {{"Authorization", "Bearer " + jeton}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(Json::parse(r->body)["etat"].contains("ready"));
  // The launched binary also refuses a foreign Host, even with the right token.
  EXPECT_EQ(c.Get("/api/state", {{"Authorization", "Bearer " + jeton}, {"Host", "exemple.test"}})->status,
            403);
  // An unknown command is a 400, not a crash of the process.
  EXPECT_EQ(c.Post("/api/command/commande_inexistante", {{"Authorization", "Bearer " + jeton}}, "{}",
                   "application/json")
                ->status,
            400);

  // A second launch on the same data folder hands over and leaves.
  Processus second({"--headless", "--data-dir", donnees.string()});
  // A second launch on the same folder exits with 0, prints the first instance's address and
  // leaves the first running.
  EXPECT_EQ(second.codeSortie(), 0);
  EXPECT_NE(second.lu.find("Kivano POS tourne déjà : http://127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << second.lu;
  EXPECT_TRUE(caisse.vivant());
}

TEST_F(Lancement, PortOccupeOuDossierInutilisable) {
  // Holds a loopback port so that the till cannot take it.
  httplib::Server occupant;
  const int port = occupant.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  Processus caisse({"--headless", "--data-dir", donnees.string(), "--port", std::to_string(port)});
  // A taken port makes the launch exit with 1 and a message saying the port is already in use.
  EXPECT_EQ(caisse.codeSortie(), 1);
  EXPECT_NE(caisse.lu.find("erreur au lancement de Kivano POS"), std::string::npos) << caisse.lu;
  EXPECT_NE(caisse.lu.find("déjà occupé"), std::string::npos) << caisse.lu;

  // A regular file placed where a folder is needed makes the data folder impossible to create.
  std::ofstream(donnees / "fichier") << "x";
  Processus bloque({"--headless", "--data-dir", (donnees / "fichier" / "sous-dossier").string()});
  EXPECT_EQ(bloque.codeSortie(), 1);
  EXPECT_NE(bloque.lu.find("erreur au lancement de Kivano POS : dossier de données inutilisable"),
            std::string::npos)
      << bloque.lu;
}

}  // namespace
