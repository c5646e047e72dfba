#include "core/etat/verrou_changement.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "core/commun/erreurs.h"

using namespace kivano;

// An operation that finishes later (pairing waiting for the server) holds
// the chain: the next one starts only after its `fin`, even if it throws.
TEST(VerrouChangement, OperationsEnChaineSansEntrelacement) {
  Boucle boucle;
  VerrouChangement verrou(boucle);
  std::vector<std::string> trace;
  VerrouChangement::Fin finPremiere;
  verrou.enchainer([&](VerrouChangement::Fin fin) {
    trace.push_back("1 début");
    finPremiere = fin;
  });
  verrou.enchainer([&](VerrouChangement::Fin) {
    // A reload called from inside the operation runs within it.
    trace.push_back(verrou.executer([] { return Json("2"); }).get<std::string>());
    throw std::runtime_error("échec");
  });
  auto troisieme = std::async(std::launch::async, [&] {
    return verrou.executer([&] {
      trace.push_back("3");
      return Json(3);
    });
  });
  boucle.executer([] {});
  boucle.executer([&] {
    EXPECT_TRUE(verrou.occupe());
    EXPECT_EQ(trace, (std::vector<std::string>{"1 début"}));
    // The loop cannot wait for itself: refused while the chain is busy.
    EXPECT_THROW(verrou.executer([] { return Json(); }), ErreurMetier);
    trace.push_back("1 fin");
    finPremiere();
    finPremiere();  // a second call is harmless
  });
  EXPECT_EQ(troisieme.get(), 3);
  EXPECT_EQ(trace, (std::vector<std::string>{"1 début", "1 fin", "2", "3"}));
  boucle.executer([] {});  // the release is posted right after the result
  boucle.executer([&] {
    EXPECT_FALSE(verrou.occupe());
    EXPECT_EQ(verrou.executer([] { return Json("sur la boucle"); }), "sur la boucle");
  });
}
