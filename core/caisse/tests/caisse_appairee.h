#pragma once
// A till with its fiscal identity, paired with a real kivano-backoffice
// started for the test, with this folder's sync steps installed. The
// automatic pass that pairing starts is stopped: the tests drive the steps
// themselves, and a pass running beside them would race them.
#include <gtest/gtest.h>

#include <future>

#include "core/caisse/etapes_sync.h"
#include "core/caisse/tests/session_outils.h"
#include "core/sync/installation.h"
#include "core/sync/module_sync.h"
#include "server/src/serveur_test_lanceur.h"

namespace kivano::test {

class AvecCaisseAppairee : public AvecSessionCaisse {
 protected:
  void SetUp() override {
    AvecSessionCaisse::SetUp();
    fixerHorlogePourTests(nullptr);  // real time: the server checks session expiry
    caisse->adresseServeur = serveur.adresse();
    brancherCycleSansEffet(*caisse);
    OptionsSync o;
    o.client.delaiInteractifMs = o.client.delaiNormalMs = 8000;
    o.premierSignalMs = o.periodeSignalMs = 3'600'000;
    installerSync(*caisse, o);
    installerEtapesSync(*caisse);
    boucle.executer([&] { caisse->crochets.demarrerSync = [](Caisse&) {}; });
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
    std::promise<void> arret;
    auto fa = arret.get_future();
    boucle.poster([&] { moduleSync(*caisse)->moteur().arreter([&] { arret.set_value(); }); });
    ASSERT_EQ(fa.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  void TearDown() override {
    desinstallerSync(*caisse);
    AvecSessionCaisse::TearDown();
  }

  backoffice::ServeurTestLanceur serveur;
};

}  // namespace kivano::test
