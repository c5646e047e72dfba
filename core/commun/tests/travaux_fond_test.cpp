/*
 * Checks that a background work runs off the loop while the loop keeps answering, and that its
 * continuation then runs on the loop. It also checks that a work that throws posts nothing and
 * stops neither later works nor the loop.
 */
#include "core/commun/travaux_fond.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>

using namespace kivano;

TEST(TravauxDeFond, HorsDeLaBoucleEtSuiteSurElle) {
  Boucle boucle;
  TravauxDeFond travaux(boucle);
  std::promise<void> libere;
  auto attente = libere.get_future().share();
  std::promise<bool> suite;
  travaux.lancer([&, attente]() -> std::function<void()> {
    // Blocks only the work's own thread; the executer below must still return.
    attente.wait();  // the loop answers while the work waits
    return [&] { suite.set_value(boucle.surLaBoucle()); };
  });
  EXPECT_EQ(boucle.executer([] { return 7; }), 7);
  libere.set_value();
  EXPECT_TRUE(suite.get_future().get());

  // A failing work is logged and posts nothing; the loop goes on.
  testing::internal::CaptureStderr();
  std::promise<void> fini;
  travaux.lancer([]() -> std::function<void()> { throw std::runtime_error("base illisible"); });
  travaux.lancer([&]() -> std::function<void()> { return [&] { fini.set_value(); }; });
  fini.get_future().get();
  EXPECT_EQ(boucle.executer([] { return 8; }), 8);
  // The captured log is discarded; only the flow is checked.
  testing::internal::GetCapturedStderr();
}
