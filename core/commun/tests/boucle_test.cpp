/*
 * Checks the loop's order and thread: posted tasks run in order on the loop, executer rethrows a
 * task's exception in the caller, delayed posts fire, and a nested executer from the loop runs
 * inline.
 */
#include "core/commun/boucle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace kivano;

TEST(Boucle, ExecuteDansLOrdreSurUnSeulFil) {
  Boucle boucle;
  std::vector<int> ordre;
  for (int i = 0; i < 100; ++i) boucle.poster([&ordre, i] { ordre.push_back(i); });
  // executer waits for its result, and tasks run in posting order, so the hundred posted before it
  // are done by then.
  const bool surBoucle = boucle.executer([&] { return boucle.surLaBoucle(); });
  EXPECT_TRUE(surBoucle);
  ASSERT_EQ(ordre.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ordre[i], i);
}

TEST(Boucle, PropageLesErreursEtMinuteries) {
  Boucle boucle;
  EXPECT_THROW(boucle.executer([]() -> int { throw std::runtime_error("non"); }), std::runtime_error);
  std::promise<int> fini;
  boucle.posterApres(20, [&] { fini.set_value(2); });
  boucle.posterApres(5, [&] { boucle.poster([] {}); });
  EXPECT_EQ(fini.get_future().get(), 2);
  // A nested call from the loop runs inline instead of deadlocking.
  EXPECT_EQ(boucle.executer([&] { return boucle.executer([] { return 7; }); }), 7);
}
