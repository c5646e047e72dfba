#pragma once
// A till of the session fixtures paired with the demo shop of a test server:
// real time (the server checks session expiry), short request time-outs, and
// the passes run by hand (the engine stopped once connected).
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/commun/boucle.h"
#include "core/commun/horloge.h"
#include "core/etat/caisse.h"
#include "core/fiscal/tests/caisse_fiscale.h"
#include "core/sync/installation.h"
#include "core/sync/module_sync.h"
#include "server/src/serveur_test_lanceur.h"

namespace kivano::test {

inline void installerSyncEssai(Caisse& caisse, backoffice::ServeurTestLanceur& serveur, int64_t delaiMs) {
  fixerHorlogePourTests(nullptr);
  caisse.adresseServeur = serveur.adresse();
  brancherCycleSansEffet(caisse);
  OptionsSync options;
  options.client.delaiInteractifMs = options.client.delaiNormalMs = delaiMs;
  options.premierSignalMs = options.periodeSignalMs = 3'600'000;
  installerSync(caisse, options);
}

inline void connecterBoutiqueDemo(Caisse& caisse, Boucle& boucle, backoffice::ServeurTestLanceur& serveur) {
  std::promise<std::exception_ptr> p;
  auto f = p.get_future();
  boucle.poster([&] {
    moduleSync(caisse)->connecter({{"type", "boutique"},
                                   {"identifiant", serveur.demo().shopLogin},
                                   {"password", serveur.demo().motDePasse}},
                                  [&](std::exception_ptr e) { p.set_value(e); });
  });
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_FALSE(f.get());
  boucle.executer([&] { moduleSync(caisse)->moteur().arreter(); });
}

}  // namespace kivano::test
