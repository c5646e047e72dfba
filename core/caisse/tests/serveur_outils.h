#pragma once
// A till of the tests linked to a real kivano-backoffice: the server link
// with short time-outs and no periodic signal, paired with the demo shop.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>

#include "core/commun/boucle.h"
#include "core/commun/horloge.h"
#include "core/etat/caisse.h"
#include "core/fiscal/tests/caisse_fiscale.h"
#include "core/sync/installation.h"
#include "core/sync/module_sync.h"
#include "server/src/serveur_test_lanceur.h"

namespace kivano::test {

// Real time (the server checks session expiry), the server's address, the link installed.
// `periodeMoteurMs`: the engine's period, for tests that run passes themselves.
inline void installerLienServeur(Caisse& caisse, backoffice::ServeurTestLanceur& serveur,
                                 int64_t delaiMs = 4000,
                                 std::optional<int64_t> periodeMoteurMs = std::nullopt) {
  fixerHorlogePourTests(nullptr);
  caisse.adresseServeur = serveur.adresse();
  brancherCycleSansEffet(caisse);
  OptionsSync options;
  options.client.delaiInteractifMs = options.client.delaiNormalMs = delaiMs;
  options.premierSignalMs = options.periodeSignalMs = 3'600'000;
  if (periodeMoteurMs) options.moteur.periodeMs = *periodeMoteurMs;
  installerSync(caisse, options);
}

// Pairs with the demo shop; the pairing's failure, null when paired.
inline std::exception_ptr appairerBoutiqueDemo(Caisse& caisse, Boucle& boucle,
                                               backoffice::ServeurTestLanceur& serveur) {
  std::promise<std::exception_ptr> p;
  auto f = p.get_future();
  boucle.poster([&] {
    moduleSync(caisse)->connecter({{"type", "boutique"},
                                   {"identifiant", serveur.demo().shopLogin},
                                   {"password", serveur.demo().motDePasse}},
                                  [&](std::exception_ptr e) { p.set_value(e); });
  });
  if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return std::make_exception_ptr(std::runtime_error("appairage sans réponse"));
  return f.get();
}

// Stops the engine the pairing started and waits for its pass: tests drive the steps themselves.
inline bool arreterMoteur(Caisse& caisse, Boucle& boucle) {
  std::promise<void> arret;
  auto f = arret.get_future();
  boucle.poster([&] { moduleSync(caisse)->moteur().arreter([&] { arret.set_value(); }); });
  return f.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

// One "synchronise now" pass and its result.
inline Json passeSynchro(Caisse& caisse, Boucle& boucle, int secondes = 60) {
  auto p = std::make_shared<std::promise<Json>>();
  auto f = p->get_future();
  boucle.poster([&caisse, p] {
    moduleSync(caisse)->moteur().synchroniserMaintenant([p](const Json& r) { p->set_value(r); });
  });
  EXPECT_EQ(f.wait_for(std::chrono::seconds(secondes)), std::future_status::ready);
  return f.get();
}

}  // namespace kivano::test
