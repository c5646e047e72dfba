// Commissioning a new register chain on a till paired with the real
// kivano-backoffice: run to its end, then the start-up on the new generation;
// and a run stopped after the native switch, finished by the start-up.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/caisse/clotures.h"
#include "core/caisse/depot_archives_caisse.h"
#include "core/caisse/mise_en_service_caisse.h"
#include "core/caisse/pousse_fiscale.h"
#include "core/caisse/tests/caisse_appairee.h"
#include "core/caisse/tests/session_outils.h"
#include "core/db/meta.h"
#include "core/db/reglages.h"
#include "core/sync/client_kivano.h"
#include "core/sync/installation.h"
#include "core/sync/module_sync.h"
#include "server/src/serveur_test_lanceur.h"

namespace kivano {
namespace {

class MiseEnServiceServeur : public test::CaisseAppairee {
 protected:
  int64_t delaiClientMs() const override { return 8000; }
  void installerAvantAppairage() override {
    installerDepotArchives(*caisse);
    installerPousseFiscale(*caisse);
    installerClotures(*caisse);
    installerMiseEnService(*caisse);
  }
  void SetUp() override {
    CaisseAppairee::SetUp();
    sceller("SALE", "2026-03-03T09:00:00.000Z", especes(250));
    sceller("SALE", "2026-03-03T09:05:00.000Z", especes(1200));
    ancien = registre();
  }

  // Waits for the run's thread to end; the state field then.
  Json attendreFin() {
    Json m;
    for (int i = 0; i < 600; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      m = boucle.executer([&] { return etat.champ("miseEnService"); });
      if (m.is_object() && m["enCours"] == false) break;
    }
    return m;
  }
  // What a restart does: the fiscal identity loaded afresh (the native
  // generation selects the database), then the journal's start-up steps.
  void redemarrer() {
    boucle.executer([&] {
      etat.modifier({{"fiscal", caisse->crochets.chargerIdentiteFiscale(*caisse)}});
      demarrageMiseEnService(*caisse);
    });
  }
  std::string commerce() { return bases->profilActif(); }
  Json ouvertureJournalisee() {
    for (const Json& e : evenements("PARAM_CHANGE"))
      if (e.value("sens", "") == "OUVERTURE_DE_CHAINE") return e;
    return nullptr;
  }

  std::string ancien;
};

TEST_F(MiseEnServiceServeur, PreconditionsPuisChaineCloseEtNouvelleChaineOuverte) {
  Json apercu = boucle.executer([&] { return appeler("miseEnServiceApercu"); });
  EXPECT_EQ(apercu["registre"], ancien);
  EXPECT_EQ(apercu["generation"], 2);
  EXPECT_EQ(boucle.executer([&] {
    return refus("lancerMiseEnService", {{"note", "trop court"}});
  }),
            "La note doit dire pourquoi cette caisse repart (20 caractères au moins).");

  boucle.executer([&] {
    appeler("lancerMiseEnService", {{"note", "Poste remplacé après la panne de mars 2026"}});
  });
  Json fin = attendreFin();
  ASSERT_EQ(fin["etape"], "TERMINEE") << fin.dump();
  EXPECT_TRUE(fin["erreur"].is_null()) << fin.dump();
  const std::string nouveau = fin["registreNouveau"];

  // The old chain: last Z sealed, closing entry journalled, declared closed on the server.
  auto vieille = bases->ouvrirProfil(commerce(), 1);
  Json p = metaGet(*vieille, "miseEnServiceEnCours").value_or(Json::object());
  EXPECT_EQ(p["dernierTicketSeq"], 2);
  EXPECT_GE(p["dernierZSeq"].get<int64_t>(), 1);
  bool cloture = false;
  for (const Json& e : allJetEntries(*vieille)) {
    const Json c = Json::parse(e["payloadCanonical"].get<std::string>());
    cloture |= c.value("sens", "") == "CLOTURE_DE_CHAINE" && c["registreNouveau"] == nouveau;
  }
  EXPECT_TRUE(cloture);
  EXPECT_EQ(reglages->generation(commerce()), 2);
  EXPECT_EQ(natives.appelerJson("fiscal_generation_lire", {{"commerceId", commerce()}}), 2);

  // Start-up on the new generation: new register, opening entry, witness gone.
  redemarrer();
  EXPECT_EQ(registre(), nouveau);
  EXPECT_EQ(identiteFiscale(*caisse).etat()["lastSequence"], 0);
  const Json ouverture = ouvertureJournalisee();
  ASSERT_TRUE(ouverture.is_object());
  EXPECT_EQ(ouverture["remplace"], ancien);
  EXPECT_EQ(ouverture["generation"], 2);
  EXPECT_FALSE(reglages->miseEnService(commerce()));
  EXPECT_TRUE(metaGet(db(), "miseEnServiceOrigine"));
}

TEST_F(MiseEnServiceServeur, InterrompueApresLaBasculeEtAcheveeAuDemarrage) {
  // No device token: the session renewal for the new chain fails, after the switch.
  const std::string jeton = *reglages->jetonAppareil();
  reglages->supprimer(REGLAGE_DEVICE);
  boucle.executer([&] {
    appeler("lancerMiseEnService", {{"note", "Poste remplacé après la panne de mars 2026"}});
  });
  Json arret = attendreFin();
  EXPECT_EQ(arret["etape"], "TROUSSEAU") << arret.dump();
  EXPECT_NE(arret["erreur"].get<std::string>().find("n’a pas renouvelé la session"), std::string::npos);
  EXPECT_EQ(boucle.executer([&] { return refus("abandonnerMiseEnService", Json::object()); }),
            "Cette mise en service est déjà déclarée au serveur : elle ne s’abandonne plus, elle doit aller "
            "au bout (« Reprendre »).");
  reglages->ecrire(REGLAGE_DEVICE, jeton);

  redemarrer();
  EXPECT_NE(registre(), ancien);
  ASSERT_TRUE(ouvertureJournalisee().is_object());
  EXPECT_FALSE(reglages->miseEnService(commerce()));
  auto vieille = bases->ouvrirProfil(commerce(), 1);
  EXPECT_FALSE(metaGet(*vieille, "miseEnServiceEnCours"));  // finished by the start-up
}

}  // namespace
}  // namespace kivano
