#pragma once
// A till paired with a real kivano-backoffice started for the test (its demo
// shop), as a fixture. The automatic pass that pairing starts is stopped, so
// that a test drives the steps it checks by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/caisse/etapes_sync.h"
#include "core/caisse/tests/serveur_outils.h"
#include "core/caisse/tests/session_outils.h"
#include "core/sync/installation.h"

namespace kivano::test {

class CaisseAppairee : public AvecSessionCaisse {
 protected:
  // The client's time-out, for requests that carry much.
  virtual int64_t delaiClientMs() const { return 4000; }
  // What the test installs once the sync module is there, before pairing.
  virtual void installerAvantAppairage() {}

  void SetUp() override {
    AvecSessionCaisse::SetUp();
    installerLienServeur(*caisse, serveur, delaiClientMs());
    installerAvantAppairage();
    ASSERT_FALSE(appairerBoutiqueDemo(*caisse, boucle, serveur));
    ASSERT_TRUE(arreterMoteur(*caisse, boucle));
  }
  void TearDown() override {
    desinstallerSync(*caisse);
    AvecSessionCaisse::TearDown();
  }

  // Runs a step-like function on the till loop and waits for its outcome.
  Json surLaBoucle(const std::function<void(std::function<void(Json)>)>& lancer, int secondes = 60) {
    std::promise<Json> p;
    auto f = p.get_future();
    boucle.poster([&] { lancer([&](Json issue) { p.set_value(std::move(issue)); }); });
    if (f.wait_for(std::chrono::seconds(secondes)) != std::future_status::ready)
      throw std::runtime_error("pas de fin");
    return f.get();
  }

  backoffice::ServeurTestLanceur serveur;
};

// With this folder's sync steps installed and the engine never started by
// the till's own cycle.
class AvecCaisseAppairee : public CaisseAppairee {
 protected:
  int64_t delaiClientMs() const override { return 8000; }
  void installerAvantAppairage() override {
    installerEtapesSync(*caisse);
    boucle.executer([&] { caisse->crochets.demarrerSync = [](Caisse&) {}; });
  }
};

}  // namespace kivano::test
