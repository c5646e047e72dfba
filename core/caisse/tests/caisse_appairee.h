#pragma once
// A till with an open cash session paired with a real kivano-backoffice
// started for the test (its demo shop), on real time since the server checks
// session expiry. The automatic pass that pairing starts is stopped, so that
// a test drives the steps it checks by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/caisse/tests/session_outils.h"
#include "core/sync/installation.h"
#include "core/sync/module_sync.h"
#include "server/src/serveur_test_lanceur.h"

namespace kivano::test {

class CaisseAppairee : public AvecSessionCaisse {
 protected:
  // The client's time-out, for requests that carry much.
  virtual int64_t delaiClientMs() const { return 4000; }
  // What the test installs once the sync module is there, before pairing.
  virtual void installerAvantAppairage() {}

  void SetUp() override {
    AvecSessionCaisse::SetUp();
    fixerHorlogePourTests(nullptr);
    caisse->adresseServeur = serveur.adresse();
    brancherCycleSansEffet(*caisse);
    OptionsSync options;
    options.client.delaiInteractifMs = options.client.delaiNormalMs = delaiClientMs();
    options.premierSignalMs = options.periodeSignalMs = 3'600'000;
    installerSync(*caisse, options);
    installerAvantAppairage();
    appairer();
    arreterPasseAutomatique();
  }
  void TearDown() override {
    desinstallerSync(*caisse);
    AvecSessionCaisse::TearDown();
  }

  void appairer() {
    std::promise<std::exception_ptr> p;
    auto f = p.get_future();
    boucle.poster([&] {
      moduleSync(*caisse)->connecter({{"type", "boutique"},
                                      {"identifiant", serveur.demo().shopLogin},
                                      {"password", serveur.demo().motDePasse}},
                                     [&](std::exception_ptr e) { p.set_value(e); });
    });
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    if (auto e = f.get()) std::rethrow_exception(e);
  }
  void arreterPasseAutomatique() {
    std::promise<void> arret;
    auto f = arret.get_future();
    boucle.poster([&] { moduleSync(*caisse)->moteur().arreter([&] { arret.set_value(); }); });
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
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

}  // namespace kivano::test
