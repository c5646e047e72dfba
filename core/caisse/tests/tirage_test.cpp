// The roster pull and the role profiles against the real kivano-backoffice.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/caisse/caissiers_tirage.h"
#include "core/caisse/droits.h"
#include "core/caisse/etapes_sync.h"
#include "core/caisse/profils_droits.h"
#include "core/caisse/tests/caissiers_fixture.h"
#include "core/sync/installation.h"
#include "core/sync/module_sync.h"
#include "server/src/serveur_test_lanceur.h"

namespace kivano {
namespace {

using backoffice::Panne;
using backoffice::ServeurTestLanceur;

// Fixture that runs a real back-office test server next to the till from test::PosteCaissiers and
// installs sync, the roster pull and the sync steps on `caisse`. Tests drive it through actions,
// then wait on state fields and meta by polling them.
class Tirage : public test::PosteCaissiers {
 protected:
  void SetUp() override {
    PosteCaissiers::SetUp();
    fixerHorlogePourTests(nullptr);  // real time: the server checks session expiry
    caisse->adresseServeur = serveur.adresse();
    test::brancherCycleSansEffet(*caisse);
    // optionsSync() is virtual, so a subclass such as TirageAChaquePasse can change the engine
    // period before sync is installed.
    installerSync(*caisse, optionsSync());
    installerTirageCaissiers(*caisse);
    installerEtapesSync(*caisse);
  }
  // Both client delays are 8 s. The first and periodic signals are 3'600'000 ms, which is one
  // hour, far beyond the longest wait in these tests (30 s in connecter).
  virtual OptionsSync optionsSync() {
    OptionsSync options;
    options.client.delaiInteractifMs = options.client.delaiNormalMs = 8000;
    options.premierSignalMs = options.periodeSignalMs = 3'600'000;
    return options;
  }
  void TearDown() override {
    // Sync is removed before the base teardown, the reverse of the order used in SetUp.
    desinstallerSync(*caisse);
    PosteCaissiers::TearDown();
  }

  // Runs the connection on the event loop and blocks the test thread on a promise that the
  // completion callback fills with its exception_ptr. A null pointer is success; any other is
  // rethrown here so the test sees the failure.
  void connecter(const Json& identifiants) {
    std::promise<std::exception_ptr> p;
    auto f = p.get_future();
    boucle.poster(
        [&] { moduleSync(*caisse)->connecter(identifiants, [&](std::exception_ptr e) { p.set_value(e); }); });
    // ASSERT_EQ inside a void helper records a fatal failure and returns from the helper when no
    // result came within 30 s.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    if (auto e = f.get()) std::rethrow_exception(e);
  }
  void connecterBoutique() {
    connecter({{"type", "boutique"}, {"identifiant", demo.shopLogin}, {"password", demo.motDePasse}});
  }

  // Waits for the outcome numbered `numero` (any number when null) of a state field.
  Json issue(const std::string& champ_, const Json& numero = nullptr) {
    // Polls every 20 ms, 600 times, so about 12 s pass before the failure is added and null is
    // returned.
    for (int i = 0; i < 600; ++i) {
      const Json e = champ(champ_);
      // An outcome counts only once its etat has left "en_cours". With numero 5 requested, a
      // finished outcome numbered 4 still in the field is ignored and polling goes on.
      if (e.is_object() && e["etat"] != "en_cours" && (numero.is_null() || e["numero"] == numero)) return e;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "pas d'issue pour " << champ_;
    return nullptr;
  }
  // The action's immediate answer must say enCours and carries the numero of the run it started.
  // Waiting on that numero keeps an earlier outcome from being taken for this one.
  Json lancer(const std::string& action, const std::string& champ_, const Json& args = Json::object()) {
    const Json r = appeler(action, args);
    EXPECT_EQ(r["enCours"], true);
    return issue(champ_, r["numero"]);
  }

  // Linear search of the pulled roster by id; returns null when the id is not in it.
  Json caissierServeur(const std::string& staffId) {
    for (const auto& c : champ("cashiers"))
      if (c.value("id", "") == staffId) return c;
    return nullptr;
  }

  ServeurTestLanceur serveur;
  // Bound after serveur because members are initialised in declaration order.
  const backoffice::IdentifiantsDemo& demo = serveur.demo();
};

TEST_F(Tirage, LaConnexionTireLEquipeAvecSesCodesEtSonRegime) {
  // The regime is set on the server before any connection, so the very first pull must already
  // bring "nouveau".
  backoffice::fixerRegimeCommerce(serveur.stockage(), demo.commerceId, "nouveau");
  // Before connecting, the manual refresh is refused with the not-connected message.
  EXPECT_EQ(refus("actualiserCaissiers"), "Cette caisse n’est pas connectée à Kivano.");

  connecterBoutique();
  const Json fin = issue("tirageCaissiers");
  ASSERT_EQ(fin["etat"], "reussi") << fin.dump();
  EXPECT_EQ(champ("regimeDroits"), "nouveau");
  // The regime is checked both in the state field and in the stored meta key.
  EXPECT_EQ(meta(CLE_REGIME_DROITS), Json("nouveau"));
  const Json lea = caissierServeur(demo.staffId);
  ASSERT_TRUE(lea.is_object()) << champ("cashiers").dump();
  EXPECT_EQ(lea["name"], "Léa Martin");
  EXPECT_EQ(lea["role"], "manager");
  // The pulled roles make demo.staffId the manager and demo.staffId2 a cashier.
  EXPECT_EQ(caissierServeur(demo.staffId2)["role"], "cashier");

  // The code drawn by the server opens the shift on this till, offline rules included.
  EXPECT_EQ(refus("takeShift", {{"cashierId", demo.staffId}, {"pin", demo.codeCaisse2}}),
            "Code PIN incorrect.");
  // The other member's code was refused just before. An empty refusal here means takeShift went
  // through, which activeCashierId confirms next.
  EXPECT_EQ(refus("takeShift", {{"cashierId", demo.staffId}, {"pin", demo.codeCaisse}}), "");
  EXPECT_EQ(champ("activeCashierId"), demo.staffId);
}

TEST_F(Tirage, AuDemarrageAvecUneSessionStockee) {
  connecterBoutique();
  const Json premier = issue("tirageCaissiers");
  // The field is cleared so that the wait below cannot return the first outcome again.
  modifier({{"tirageCaissiers", nullptr}});
  // A restart of the engine (as at start, or after a shop switch) begins with a full sweep.
  boucle.executer([&] {
    // Stopping and starting the engine on the loop thread, through executer, stands for a restart
    // of the engine.
    caisse->crochets.arreterSync(*caisse);
    caisse->crochets.demarrerSync(*caisse);
  });
  const Json second = issue("tirageCaissiers");
  EXPECT_EQ(second["etat"], "reussi");
  // The numero exactly one above the first proves a new pull ran rather than a leftover outcome
  // being read.
  EXPECT_EQ(second["numero"], premier["numero"].get<int>() + 1);
}

// Same fixture with a 100 ms engine period, so passes follow each other quickly.
class TirageAChaquePasse : public Tirage {
 protected:
  OptionsSync optionsSync() override {
    OptionsSync options = Tirage::optionsSync();
    options.moteur.periodeMs = 100;
    return options;
  }
  // Waits for a pass result matching `condition`.
  Json passe(const std::function<bool(const Json&)>& condition) {
    // 500 polls of 20 ms, about 10 s, on the last pass result.
    for (int i = 0; i < 500; ++i) {
      const Json p = champ("dernierePasse");
      if (p.is_object() && condition(p)) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "pas de passe attendue : " << champ("dernierePasse").dump();
    return nullptr;
  }
};

TEST_F(TirageAChaquePasse, LEquipeNEstRetireeQueQuandElleChangeSurLeSite) {
  connecterBoutique();
  const Json premier = issue("tirageCaissiers");
  ASSERT_EQ(premier["etat"], "reussi");
  // The first pass after connecting is a full sweep, and that sweep runs the roster pull.
  const Json complete = passe([](const Json& p) { return p["fastPath"]["sweep"] == true; });
  EXPECT_EQ(complete["issue"]["caissiers.pull"]["etat"], "terminee");
  EXPECT_TRUE(complete["caissiers"].get<bool>());

  // Nothing changed on the site: the next passes skip the pull.
  const Json rapide = passe([](const Json& p) { return p["fastPath"]["sweep"] == false; });
  // While nothing changes on the server, passes skip the roster pull with motif sommet_inchange,
  // and the pull outcome keeps the same numero.
  EXPECT_EQ(rapide["issue"]["caissiers.pull"]["motif"], "sommet_inchange");
  EXPECT_EQ(rapide["fastPath"]["sautes"], Json::array({"caissiers"}));
  EXPECT_EQ(champ("tirageCaissiers")["numero"], premier["numero"]);

  // A change on the site is pulled by the next pass.
  backoffice::activerMembre(serveur.stockage(), demo.staffId2, false);
  // The member deactivated on the server just above is the change to detect. Waiting on the next
  // numero means the wait ends only on a pull started after that change.
  const Json suivant = issue("tirageCaissiers", premier["numero"].get<int>() + 1);
  EXPECT_EQ(suivant["etat"], "reussi");
  EXPECT_FALSE(caissierServeur(demo.staffId2)["active"].get<bool>());
}

TEST_F(Tirage, UnTirageQuiEchoueNeChangeRien) {
  connecterBoutique();
  ASSERT_EQ(issue("tirageCaissiers")["etat"], "reussi");
  // Roster and stored meta taken before the failures, to compare after each one.
  const Json roster = champ("cashiers");
  const auto stocke = meta(CASHIERS_KEY);

  // The server changes meanwhile, but its answer never arrives.
  backoffice::fixerRegimeCommerce(serveur.stockage(), demo.commerceId, "nouveau");
  // Three server-side changes (regime, staffId's code removed, staffId2 inactive) that a failed
  // pull must not bring even in part.
  backoffice::retirerCodeMembre(serveur.stockage(), demo.staffId, maintenantMs());
  backoffice::activerMembre(serveur.stockage(), demo.staffId2, false);
  struct Cas {
    const char* nom;
    std::function<void()> panne, reparer;
  };
  // Each case breaks the server one way and repairs it; the two cases run one after the other in
  // the same test.
  const Cas cas[] = {
      {"erreur 500", [&] { serveur.fixerPanne(Panne::Erreur500); },
       [&] { serveur.fixerPanne(Panne::Aucune); }},
      {"serveur arrêté", [&] { serveur.arreter(); }, [&] { serveur.redemarrer(); }},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    c.panne();
    const Json fin = lancer("actualiserCaissiers", "tirageCaissiers");
    // The server is repaired as soon as the outcome is known, before the checks, so the next case
    // and the final pull start from a working server.
    c.reparer();
    EXPECT_EQ(fin["etat"], "echec");
    EXPECT_FALSE(fin.value("message", "").empty());
    EXPECT_EQ(champ("cashiers"), roster);
    // "ancien" is still the regime, so nothing of the failed answer was applied.
    EXPECT_EQ(champ("regimeDroits"), "ancien");
    EXPECT_EQ(meta(CASHIERS_KEY), stocke);
  }

  // Back online, the next pull brings every change at once.
  const Json fin = lancer("actualiserCaissiers", "tirageCaissiers");
  ASSERT_EQ(fin["etat"], "reussi") << fin.dump();
  EXPECT_EQ(champ("regimeDroits"), "nouveau");
  EXPECT_FALSE(caissierServeur(demo.staffId2)["active"].get<bool>());
  // codePose false reflects the code removed on the server for staffId.
  EXPECT_EQ(caissierServeur(demo.staffId)["codePose"], false);
}

TEST_F(Tirage, ProfilsLusEtRegles) {
  EXPECT_EQ(refus("lireProfilsDroits"), "Cette caisse n’est pas connectée à Kivano.");
  EXPECT_EQ(refus("enregistrerProfilDroits", {{"profil_id", "caissier"}}),
            "Cette caisse n’est pas connectée à Kivano.");
  // The missing profil_id is refused even while disconnected, so that check comes before the
  // connection check.
  EXPECT_EQ(refus("enregistrerProfilDroits", {{"chemins_fermes", Json::array()}}), "Choisissez un profil.");
  connecterBoutique();
  ASSERT_EQ(issue("tirageCaissiers")["etat"], "reussi");
  // Closing screens of a profile is a manager's setting.
  EXPECT_EQ(refus("enregistrerProfilDroits", {{"profil_id", "caissier"}}), RESPONSABLE_REQUIS);
  appeler("takeShift", {{"cashierId", demo.staffId}, {"pin", demo.codeCaisse}});

  Json lus = lancer("lireProfilsDroits", "profilsDroits");
  ASSERT_EQ(lus["etat"], "pret") << lus.dump();
  // Three profiles come back, and caissier is the first of them.
  ASSERT_EQ(lus["profils"].size(), 3u);
  EXPECT_EQ(lus["profils"][0]["profil_id"], "caissier");
  EXPECT_EQ(lus["profils"][0]["nom"], "Caissier");

  // Sent with a duplicate, space-padded path and an empty block name.
  Json pose = lancer("enregistrerProfilDroits", "reglageProfilDroits",
                     {{"profil_id", "caissier"},
                      {"chemins_fermes", Json::array({"/stock", " /stock ", "/dashboard-ventes"})},
                      {"blocs_fermes", Json::array({"fournisseurs", ""})}});
  ASSERT_EQ(pose["etat"], "reussi") << pose.dump();
  // The counts, 2 screens and 1 block, are what remains once " /stock " is merged with "/stock"
  // and the empty block is dropped, as the re-read below shows.
  EXPECT_EQ(pose["message"],
            "Caissier : 2 écran(s) et 1 bloc(s) fermés. Les équipiers concernés le verront à leur prochaine "
            "connexion.");
  lus = lancer("lireProfilsDroits", "profilsDroits");
  EXPECT_EQ(lus["profils"][0]["chemins_fermes"], Json::array({"/stock", "/dashboard-ventes"}));
  EXPECT_EQ(lus["profils"][0]["blocs_fermes"], Json::array({"fournisseurs"}));

  // The server's refusal is shown as it words it.
  pose = lancer("enregistrerProfilDroits", "reglageProfilDroits",
                {{"profil_id", "caissier"}, {"chemins_fermes", Json::array({"/caissiers"})}});
  // The refusal text comes from the server unchanged.
  EXPECT_EQ(pose["etat"], "echec");
  EXPECT_EQ(pose["message"], "L’écran Caissiers ne peut pas être fermé.");

  // A cashier's session may read but not set them.
  connecter({{"type", "equipier"}, {"identifiant", demo.staffCode2}, {"password", demo.motDePasse}});
  // A cashier session (staffCode2) is refused even when it passes the manager's code in
  // codeResponsable.
  pose = lancer(
      "enregistrerProfilDroits", "reglageProfilDroits",
      {{"profil_id", "caissier"}, {"chemins_fermes", Json::array()}, {"codeResponsable", demo.codeCaisse}});
  EXPECT_EQ(pose["etat"], "echec");
  EXPECT_EQ(pose["message"], "Seul un responsable peut choisir les écrans fermés de chaque profil.");
  // The earlier setting still has its two closed screens, so the refused save changed nothing.
  EXPECT_EQ(lancer("lireProfilsDroits", "profilsDroits")["profils"][0]["chemins_fermes"].size(), 2u);
}

}  // namespace
}  // namespace kivano
