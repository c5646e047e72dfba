// A child process commits tickets in a loop and is killed with SIGKILL at
// random moments: every ticket whose commit returned must survive, and the
// fiscal head must agree with the highest stored ticket.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/db/schema.h"
#include "core/db/tests/outils_test.h"
#include "core/fiscal/commits_fiscaux.h"

namespace kivano {
namespace {

// Runs in the forked child. It commits tickets from the stored head plus one, and writes each
// number to the pipe only after commitTicket has returned, so every number the parent reads was
// acknowledged. It never returns: a failed pipe write exits with 3, any exception with 2, and the
// parent reports either as a child that stopped on its own.
[[noreturn]] void enfantQuiVend(const std::filesystem::path& fichier, int tube) {
  try {
    auto base = BaseLocale::ouvrir(fichier, "kivano-pos-local", DB_VERSION, upgradeSchema);
    Json etat =
        metaGet(*base, CLE_ETAT_FISCAL).value_or(Json{{"lastSequence", 0}, {"headHash", HASH_GENESE}});
    // Every ticket carries 1500 bytes of lines, so each commit writes a sizeable record.
    std::string lignes(1500, 'x');
    while (true) {
      int64_t seq = etat["lastSequence"].get<int64_t>() + 1;
      Json t = test::ticket(seq);
      t["lignes"] = lignes;
      etat = commitTicket(*base, t, etat);
      if (write(tube, &seq, sizeof seq) != sizeof seq) _exit(3);
    }
  } catch (...) {
    _exit(2);
  }
}

TEST(Crash, ChaqueTicketAcquitteSurvitAUnKill) {
  test::DossierTemp d;
  auto fichier = d / "kivano-pos-local.sqlite";
  // Fixed seed: the 40 kill delays, each 5 to 120 ms, repeat on every run.
  std::mt19937 alea(12345);
  int64_t plusHautAcquitte = 0;
  for (int tour = 0; tour < 40; ++tour) {
    int tube[2];
    ASSERT_EQ(pipe(tube), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(tube[0]);
      enfantQuiVend(fichier, tube[1]);
    }
    close(tube[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 120)(alea)));
    kill(pid, SIGKILL);
    int statut = 0;
    waitpid(pid, &statut, 0);
    ASSERT_TRUE(WIFSIGNALED(statut)) << "l'enfant s'est arrêté seul, code " << WEXITSTATUS(statut);
    int64_t seq;
    while (read(tube[0], &seq, sizeof seq) == sizeof seq) plusHautAcquitte = std::max(plusHautAcquitte, seq);
    close(tube[0]);

    // The same file is reopened each round; the next child continues from whatever head this round
    // left.
    auto base = BaseLocale::ouvrir(fichier, "kivano-pos-local", DB_VERSION, upgradeSchema);
    auto dernier = dernierTicket(*base);
    int64_t plusHautStocke = dernier ? (*dernier)["sequenceNumber"].get<int64_t>() : 0;
    ASSERT_GE(plusHautStocke, plusHautAcquitte) << "tour " << tour;
    // Each child numbers from head plus one, so a row count equal to the highest number means
    // tickets 1 to N with no gap.
    ASSERT_EQ(base->count(magasins::TICKETS), plusHautStocke) << "trou dans la chaîne, tour " << tour;
    auto etat = metaGet(*base, CLE_ETAT_FISCAL);
    if (plusHautStocke > 0) {
      ASSERT_TRUE(etat);
      ASSERT_EQ((*etat)["lastSequence"], plusHautStocke) << "tour " << tour;
      ASSERT_EQ((*etat)["headHash"], test::hashDe(plusHautStocke));
    }
  }
  EXPECT_GT(plusHautAcquitte, 0);
}

}  // namespace
}  // namespace kivano
