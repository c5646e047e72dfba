// The sync engine: sweep rhythm, versions answer, and passes against the real
// kivano-backoffice with steps recorded by the tests.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/sync/issues_sync.h"
#include "core/sync/moteur_sync.h"
#include "core/sync/tests/poste_sync.h"
#include "server/src/administration.h"

using namespace kivano;
using namespace kivano::test;

// Checks the sync engine at two levels. First it calls the pure decision helpers directly: the
// sweep rhythm, the reading of the versions answer, and the outcome texts and groups. Then it runs
// whole passes on a paired till, against a test server launched by each test. Each pass is posted
// onto the till's loop, and the test thread blocks on a promise until the engine's result callback
// fires, so every expectation reads a finished pass. Step objects are captured by reference and
// read from the test thread.
TEST(Balayage, UnePasseSurDixEstComplete) {
  std::vector<int> completes;
  bool force = true;
  int compteur = 0;
  // Traces the rhythm with a period of 10. Pass 1 sweeps because force is true, and force is
  // cleared right after. The counter returned in compteurApres is fed back into the next call, so
  // pass 11 and pass 21 are the next full sweeps.
  for (int passe = 1; passe <= 25; ++passe) {
    const auto d = deciderBalayage(true, force, compteur, 10);
    force = false;
    compteur = d.compteurApres;
    if (d.balayage) completes.push_back(passe);
  }
  EXPECT_EQ(completes, (std::vector<int>{1, 11, 21}));
  // Without a versions answer every pass sweeps, and the rhythm starts again.
  EXPECT_TRUE(deciderBalayage(false, false, 3, 10).balayage);
  // The counter restarts at 1 whatever it held before (3 here), so the next ten-pass cycle is
  // counted from this sweep.
  EXPECT_EQ(deciderBalayage(false, false, 3, 10).compteurApres, 1);
}

TEST(Balayage, LectureDeLaReponseDesVersions) {
  // The period is kept only as a whole number: 2 and 1440 are kept. A missing key, 1, 1441, the
  // string "5" and 5.5 all fall back to the default of 10.
  const std::pair<const char*, int> rythmes[] = {{R"({})", 10},
                                                 {R"({"sweep_toutes_les": 1})", 10},
                                                 {R"({"sweep_toutes_les": 2})", 2},
                                                 {R"({"sweep_toutes_les": 1440})", 1440},
                                                 {R"({"sweep_toutes_les": 1441})", 10},
                                                 {R"({"sweep_toutes_les": "5"})", 10},
                                                 {R"({"sweep_toutes_les": 5.5})", 10}};
  // Streaming the input text into the failed expectation names the row that broke.
  for (const auto& [texte, attendu] : rythmes) EXPECT_EQ(lireToutesLes(Json::parse(texte)), attendu) << texte;

  // A 65-character version value; the expected result drops it, along with the empty clients value
  // and the unknown key.
  const std::string longue(65, 'a');
  // Versions are read only when fast_path.autorise is true and versions is an object; otherwise
  // the result is null. In the last case prix_boutique_sommet comes out as prix_boutique and
  // stock_seq "42" as stock. miroir_seq "4a" does not appear in the expected result.
  const std::pair<std::string, std::string> cas[] = {
      {R"({"fast_path": {"autorise": false}, "versions": {"caissiers": "v1"}})", "null"},
      {R"({"fast_path": {"autorise": true}, "versions": []})", "null"},
      {R"({"versions": {"caissiers": "v1"}})", "null"},
      {R"({"fast_path": {"autorise": true}, "versions": {"caissiers": "v1", "clients": "", "inconnu": "x",
          "catalogue": ")" +
           longue + R"("}, "prix_boutique_sommet": "p7", "stock_seq": "42", "miroir_seq": "4a"})",
       R"({"caissiers":"v1","prix_boutique":"p7","stock":"42"})"},
  };
  for (const auto& [reponse, attendu] : cas)
    EXPECT_EQ(lireVersions(Json::parse(reponse)).dump(), attendu) << reponse;
}

// Each issue builder produces a value that texteIssue turns into a fixed sentence. An unknown
// error reason gets the generic failure text, and a completed issue with a refusal flag gets its
// own partial-success text.
TEST(Issues, TextesEtGroupes) {
  EXPECT_EQ(texteIssue(issueNonTentee("hors_ligne")), "Pas de réseau : rien n'a été tenté.");
  EXPECT_EQ(texteIssue(issueErreur("auth")), "La caisse n’est plus reconnue. Reconnectez-la dans Réglages.");
  EXPECT_EQ(texteIssue(issueErreur("motif_inconnu")), "Échec, sans cause identifiée.");
  EXPECT_EQ(texteIssue(issueTerminee("observee", true, "refus")),
            "Des données ont circulé, une partie n’est pas passée.");
  EXPECT_EQ(texteIssue(issueTerminee("aucune")), "Rien à traiter cette fois.");
  // The group of a step key is the part before the dot.
  EXPECT_EQ(groupeIssue("catalogue.pull"), "catalogue");
  EXPECT_EQ(libelleGroupe("caissiers"), "Équipiers");
  // A group reads as its first error, else its completed parts merged.
  EXPECT_EQ(issueDeGroupe({issueTerminee("observee"), issueErreur("http")}), issueErreur("http"));
  // Among completed parts, "observee" wins over "aucune", so a group reports data moved if any
  // part saw some.
  EXPECT_EQ(issueDeGroupe({issueTerminee("aucune"), issueTerminee("observee")}), issueTerminee("observee"));
  EXPECT_EQ(issueDeGroupe({issueTerminee("aucune"), issueTerminee("aucune")}), issueTerminee("aucune"));
}

namespace {

// A step the test drives: records each run and answers what `reponses` says
// (the last answer repeats).
struct EtapeEnregistree {
  // Each run's context, in call order; its size also selects the answer for the current run.
  std::vector<ContexteEtape> passages;
  // One default answer, so a step set up with nothing else completes with nothing to do.
  std::vector<Json> reponses{issueTerminee("aucune")};
  // Counters handed to fin alongside the issue; the engine copies them into the pass result, as
  // the clientsModifies check further down shows.
  Json compteurs = nullptr;
  std::function<void()> pendant;  // run inside the step, before it ends

  // The step's lambda captures this, so the recorder must outlive every pass that runs it. Run n
  // answers reponses[min(n, size) - 1]: with three answers, runs 1 to 3 take them in order and
  // runs 4 onward repeat the third.
  EtapeSync etape(const std::string& cle, const std::string& domaine, const std::string& version) {
    return {cle, domaine, version, [this](const ContexteEtape& c, FinEtape fin) {
              passages.push_back(c);
              // Runs after the context is recorded and before fin, so a test can change the till
              // in the middle of a step.
              if (pendant) pendant();
              fin(reponses[std::min(passages.size(), reponses.size()) - 1], compteurs);
            }};
  }
};

struct PosteMoteur : Poste {
  explicit PosteMoteur(const std::string& adresse, OptionsSync options = optionsTests())
      : Poste(adresse, options) {}

  // executer returns only after the lambda has run on the loop, which is why capturing e by
  // reference here works.
  void ajouter(EtapeSync e) {
    boucle.executer([&] { module().moteur().ajouterEtape(std::move(e)); });
  }
  // The pass ends later through the callback, so the request is posted rather than executed;
  // attendre then blocks up to 30 s on the promise.
  Json passe() {
    std::promise<Json> p;
    auto f = p.get_future();
    boucle.poster([&] { module().moteur().synchroniserMaintenant([&](const Json& r) { p.set_value(r); }); });
    return attendre(f);
  }
  // Reads the network indicator state from the till's published state, on the loop.
  std::string reseau() { return champ("reseau")["etat"]; }
};

}  // namespace

// Registers three steps in reverse order. The second pass skips the step whose server version is
// unchanged, while the unversioned step runs on every pass.
TEST(Moteur, LesDomainesInchangesSontSautesEntreDeuxBalayages) {
  ServeurTestLanceur serveur;
  PosteMoteur poste(serveur.adresse());
  EtapeEnregistree equipe, clients, miroir;
  // One step that saw data and reports a counter, and one that fails with a server-side reason.
  clients.reponses = {issueTerminee("observee")};
  clients.compteurs = Json{{"clientsModifies", 2}};
  miroir.reponses = {issueErreur("non_disponible")};
  // Registered out of order: the pass still runs them in the fixed order.
  poste.ajouter(miroir.etape("miroir", "miroir", ""));
  poste.ajouter(equipe.etape("caissiers.pull", "caissiers", "caissiers"));
  poste.ajouter(clients.etape("clients", "clients", "clients"));
  poste.connecterOuEchouer(boutique(serveur));

  const Json premiere = poste.passe();
  // The first pass is a full sweep with the fast path active, because the server answered with
  // versions, and no domain is skipped.
  EXPECT_EQ(premiere["fastPath"], (Json{{"actif", true}, {"sweep", true}, {"sautes", Json::array()}}));
  EXPECT_EQ(premiere["issue"]["caissiers.pull"], issueTerminee("aucune"));
  EXPECT_EQ(premiere["issue"]["miroir"], issueErreur("non_disponible"));
  // A domain whose step failed shows its activity as "inconnue".
  EXPECT_EQ(premiere["activite"],
            (Json{{"caissiers", "aucune"}, {"clients", "observee"}, {"miroir", "inconnue"}}));
  EXPECT_EQ(premiere["clientsModifies"], 2);
  // The caissiers flag is true because its step ran this pass. Stock, which has no step
  // registered, is false, and caissiers turns false on the next pass once it is skipped.
  EXPECT_TRUE(premiere["caissiers"].get<bool>());
  EXPECT_FALSE(premiere["stock"].get<bool>());
  EXPECT_EQ(poste.champ("dernierePasse"), premiere);
  // Groups come out as clients, caissiers, miroir, not in registration order. The non_disponible
  // failure gets a neutral tone, unlike the network failure in a later test, which gets "erreur".
  EXPECT_EQ(
      poste.champ("synchroGroupes"),
      Json::parse(
          R"([{"groupe":"clients","libelle":"Clients","etat":"terminee","ton":"ok","texte":"Des données ont circulé."},
              {"groupe":"caissiers","libelle":"Équipiers","etat":"terminee","ton":"ok",
               "texte":"Rien à traiter cette fois."},
              {"groupe":"miroir","libelle":"Tickets de la boutique","etat":"erreur","ton":"neutre",
               "texte":"Le serveur n'a pas encore cette fonction."}])"));
  EXPECT_EQ(poste.champ("synchroEnCours"), false);
  EXPECT_EQ(poste.reseau(), "en_ligne");
  // The server's time was read: a measurement is stored.
  EXPECT_TRUE(
      poste.boucle.executer([&] { return metaGet(poste.bases->db(), CLE_MESURE_HORLOGE).has_value(); }));
  // Versions seen are persisted in the database meta, and only for domains the server versions.
  const Json vues = *poste.boucle.executer([&] { return metaGet(poste.bases->db(), CLE_VERSIONS_VUES); });
  ASSERT_TRUE(vues.contains("caissiers"));
  EXPECT_FALSE(vues.contains("clients"));  // not versioned by the server: pulled at every pass

  // Neither forced nor at the rhythm, and with caissiers' version unchanged, the second pass skips
  // it with reason "sommet_inchange". Clients runs again without a sweep.
  const Json rapide = poste.passe();
  EXPECT_EQ(rapide["fastPath"], (Json{{"actif", true}, {"sweep", false}, {"sautes", {"caissiers"}}}));
  EXPECT_EQ(rapide["issue"]["caissiers.pull"], issueNonTentee("sommet_inchange"));
  EXPECT_FALSE(rapide["caissiers"].get<bool>());
  EXPECT_EQ(equipe.passages.size(), 1u);
  EXPECT_EQ(clients.passages.size(), 2u);
  EXPECT_FALSE(clients.passages[1].balayage);

  // The team changes on the site: its version changes, the next pass pulls it.
  backoffice::activerMembre(serveur.stockage(), serveur.demo().staffId2, false);
  poste.passe();
  EXPECT_EQ(equipe.passages.size(), 2u);
  const Json vuesApres =
      *poste.boucle.executer([&] { return metaGet(poste.bases->db(), CLE_VERSIONS_VUES); });
  EXPECT_NE(vuesApres["caissiers"], vues["caissiers"]);
}

// A failed run does not store the new version, and neither does a completion carrying a refusal
// flag. Only a clean completion records it, and that is what allows the step to be skipped
// afterwards.
TEST(Moteur, UneEtapeEchoueeGardeLAncienneVersionEtRetenteAuPassageSuivant) {
  ServeurTestLanceur serveur;
  PosteMoteur poste(serveur.adresse());
  EtapeEnregistree equipe;
  equipe.reponses = {issueErreur("http"), issueTerminee("observee", true, "refus"), issueTerminee("aucune")};
  poste.ajouter(equipe.etape("caissiers.pull", "caissiers", "caissiers"));
  poste.connecterOuEchouer(boutique(serveur));

  poste.passe();                        // full sweep, fails
  poste.passe();                        // version still unseen: runs, but only in part
  poste.passe();                        // runs again, completes
  const Json derniere = poste.passe();  // now skipped
  // Three runs: the error, the partial run and the clean run. The fourth pass finds the version
  // stored and skips the step.
  EXPECT_EQ(equipe.passages.size(), 3u);
  EXPECT_EQ(derniere["issue"]["caissiers.pull"]["motif"], "sommet_inchange");
}

// The step sends a real request, so the network indicator follows actual exchanges with the
// server.
TEST(Moteur, ServeurArreteHorsLignepuisEnLigneAuRetour) {
  ServeurTestLanceur serveur;
  PosteMoteur poste(serveur.adresse());
  // A step exchanging with the server, as the real ones do.
  poste.ajouter({"caissiers.pull", "caissiers", "caissiers", [&poste](const ContexteEtape&, FinEtape fin) {
                   RequeteServeur r;
                   r.methode = "GET";
                   r.chemin = "/api/pos/caissiers?format=empreinte";
                   poste.module().client().appeler(r, [fin](ReponseServeur rep) {
                     // Any non-ok reply becomes an error carrying motifEchange's reason; with the
                     // server stopped that reason is "reseau".
                     fin(rep.ok() ? issueTerminee("aucune") : issueErreur(motifEchange(rep)), nullptr);
                   });
                 }});
  poste.connecterOuEchouer(boutique(serveur));
  poste.passe();
  EXPECT_EQ(poste.reseau(), "en_ligne");

  // With the server stopped the versions request fails, so the fast path turns inactive and the
  // pass sweeps every domain.
  serveur.arreter();
  const Json coupee = poste.passe();
  EXPECT_EQ(coupee["issue"]["caissiers.pull"], issueErreur("reseau"));
  EXPECT_EQ(coupee["fastPath"]["actif"], false);
  EXPECT_EQ(coupee["fastPath"]["sweep"], true);
  EXPECT_EQ(poste.reseau(), "hors_ligne");
  EXPECT_EQ(poste.champ("reseau")["libelle"], "Hors ligne");
  // A network failure shows an error tone on its group, unlike the neutral tone of
  // "non_disponible".
  EXPECT_EQ(poste.champ("synchroGroupes")[0]["ton"], "erreur");

  // One pass after the restart is enough for the indicator to come back online.
  serveur.redemarrer();
  poste.passe();
  EXPECT_EQ(poste.reseau(), "en_ligne");
}

// When the platform reports no network, the pass started by the engine is recorded as skipped and
// contacts nothing, not even the versions endpoint.
TEST(Moteur, SansReseauLeTopNeTentePasDePasse) {
  ServeurTestLanceur serveur;
  PosteMoteur poste(serveur.adresse());
  EtapeEnregistree equipe;
  poste.ajouter(equipe.etape("caissiers.pull", "caissiers", "caissiers"));
  poste.connecterOuEchouer(boutique(serveur));
  // Counted before the network drop, so the final check sees only requests made after it.
  const int versionsAvant = serveur.compteurRequetes("/api/pos/sync/versions");

  // Both calls run in the same loop task, so the engine starts while already seeing the network as
  // down.
  poste.boucle.executer([&] {
    poste.module().signalerReseauPlateforme(false);
    poste.module().moteur().demarrer();
  });
  // The pass started by demarrer completes asynchronously, so the test polls the published state.
  ASSERT_TRUE(patienter([&] { return poste.champ("dernierePasse").is_object(); }));
  const Json sautee = poste.champ("dernierePasse");
  EXPECT_EQ(sautee["skippedOffline"], true);
  EXPECT_EQ(sautee["issue"]["caissiers.pull"], issueNonTentee("hors_ligne"));
  EXPECT_EQ(poste.champ("synchroGroupes")[0]["texte"], "Pas de réseau : rien n'a été tenté.");
  EXPECT_EQ(poste.champ("synchroGroupes")[0]["ton"], "neutre");
  EXPECT_EQ(serveur.compteurRequetes("/api/pos/sync/versions"), versionsAvant);
  EXPECT_TRUE(equipe.passages.empty());
  EXPECT_EQ(poste.reseau(), "hors_ligne");

  // The network comes back: a full sweep at once.
  poste.boucle.executer([&] { poste.module().signalerReseauPlateforme(true); });
  // Signalling the network back triggers a pass with no request from the test, and that pass is a
  // full sweep.
  ASSERT_TRUE(patienter([&] { return equipe.passages.size() == 1; }));
  EXPECT_TRUE(equipe.passages[0].balayage);
  ASSERT_TRUE(patienter([&] { return poste.reseau() == "en_ligne"; }));
}

// A database switch during a step voids that step's result, even though it answered "observee",
// and every later step is marked not tried and never runs.
TEST(Moteur, UnChangementDeBoutiquePendantLaPasseArreteLesEtapesSuivantes) {
  ServeurTestLanceur serveur;
  PosteMoteur poste(serveur.adresse());
  EtapeEnregistree clients, equipe;
  clients.reponses = {issueTerminee("observee")};
  // Runs on the loop, inside the clients step, before that step calls fin.
  clients.pendant = [&] { poste.bases->switchDatabase(serveur.demo().commerce2Id); };
  poste.ajouter(clients.etape("clients", "clients", "clients"));
  poste.ajouter(equipe.etape("caissiers.pull", "caissiers", "caissiers"));
  poste.connecterOuEchouer(boutique(serveur));

  const Json r = poste.passe();
  EXPECT_EQ(r["issue"]["clients"], issueErreur("abandon_bascule"));
  EXPECT_EQ(r["issue"]["caissiers.pull"], issueNonTentee("abandon_bascule"));
  EXPECT_TRUE(equipe.passages.empty());
}

// No pairing call here: every step is marked "non_appairee", none runs, and the server receives no
// versions request.
TEST(Moteur, CaisseNonAppaireeRienNEstTente) {
  ServeurTestLanceur serveur;
  PosteMoteur poste(serveur.adresse());
  EtapeEnregistree equipe;
  poste.ajouter(equipe.etape("caissiers.pull", "caissiers", "caissiers"));
  const Json r = poste.passe();
  EXPECT_EQ(r["issue"]["caissiers.pull"], issueNonTentee("non_appairee"));
  EXPECT_TRUE(equipe.passages.empty());
  EXPECT_EQ(serveur.compteurRequetes("/api/pos/sync/versions"), 0);
}

// synchroniserBientot debounces. Three calls 100 ms apart with a 300 ms delay give one pass, about
// 300 ms after the third call.
TEST(Moteur, LesDemandesRapprocheesNeFontQuUnePasse) {
  ServeurTestLanceur serveur;
  OptionsSync options = optionsTests();
  options.moteur.delaiBientotMs = 300;
  PosteMoteur poste(serveur.adresse(), options);
  EtapeEnregistree equipe;
  // An empty version means the step is never skipped by the versions answer, so each pass runs it
  // once.
  poste.ajouter(equipe.etape("caissiers.pull", "caissiers", ""));
  poste.connecterOuEchouer(boutique(serveur));
  // The first pass after demarrer brings the count to 1 before the debounce is measured.
  poste.boucle.executer([&] { poste.module().moteur().demarrer(); });
  ASSERT_TRUE(patienter([&] { return equipe.passages.size() == 1; }));

  // Three local changes in a row: one pass, 300 ms after the last.
  for (int i = 0; i < 3; ++i) {
    poste.boucle.executer([&] { poste.module().moteur().synchroniserBientot(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(patienter([&] { return equipe.passages.size() == 2; }));
  // Twice the delay: a second scheduled pass would have run by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(equipe.passages.size(), 2u);

  // Asked while one runs, "sync now" runs one more pass after it.
  std::promise<Json> a, b;
  // The first request starts pass 3. The second arrives in the same loop task while pass 3 runs
  // and gets pass 4, so each promise is fulfilled and four runs are recorded in all.
  poste.boucle.executer([&] {
    poste.module().moteur().synchroniserMaintenant([&](const Json& r) { a.set_value(r); });
    poste.module().moteur().synchroniserMaintenant([&](const Json& r) { b.set_value(r); });
  });
  auto fa = a.get_future(), fb = b.get_future();
  attendre(fa);
  attendre(fb);
  EXPECT_EQ(equipe.passages.size(), 4u);
}

TEST(Moteur, LesEtapesSuiventLOrdreFixeDeLaPasse) {
  ServeurTestLanceur serveur;
  PosteMoteur poste(serveur.adresse());
  std::vector<std::string> ordre;
  // Registered in outcome-key order, which is not the order they run in.
  for (const char* cle :
       {"stock.push", "fiscal", "caisse_web", "archives", "prix.push", "prix.pull", "miroir"})
    poste.ajouter({cle, groupeIssue(cle), "", [&ordre, cle](const ContexteEtape&, FinEtape fin) {
                     ordre.push_back(cle);
                     fin(issueTerminee("aucune"), nullptr);
                   }});
  poste.connecterOuEchouer(boutique(serveur));
  poste.passe();
  // The run order differs from the registration order: prix steps first, miroir last.
  EXPECT_EQ(ordre, (std::vector<std::string>{"prix.push", "prix.pull", "stock.push", "fiscal", "caisse_web",
                                             "archives", "miroir"}));
}

namespace {

// A step whose request hangs on a slow server; records what it got back.
struct EtapeLente {
  // Set once the request has been sent, so the test knows the pass is held inside this step.
  std::promise<void> partie;
  // -1 means the request callback never ran; otherwise it holds the EchecHttp value the request
  // ended with.
  std::atomic<int> echec{-1};
  // Starts true, so reading false proves valide() was called after the stop and refused. Atomic
  // because the loop writes it and the test thread reads it.
  std::atomic<bool> valideApres{true};
  EtapeSync etape(PosteMoteur& poste, ServeurTestLanceur& serveur) {
    return {"caissiers.pull", "caissiers", "", [&, this](const ContexteEtape& ctx, FinEtape fin) {
              // Slows the server only once the step runs, so pairing and the versions request
              // answer at normal speed.
              serveur.fixerPanne(backoffice::Panne::Lente, 20'000);
              RequeteServeur r;
              r.methode = "GET";
              r.chemin = "/api/pos/caissiers?format=empreinte";
              // The callback keeps its own copy of the validity check instead of a reference into
              // the step's context.
              const auto valide = ctx.valide;
              poste.module().client().appeler(r, [this, valide, fin](ReponseServeur rep) {
                echec = static_cast<int>(rep.http.echec);
                // Tells whether what the step received may still be written; after the stop it
                // reports false.
                valideApres = valide();
                fin(issueErreur(motifEchange(rep)), nullptr);
              });
              partie.set_value();
            }};
  }
};

}  // namespace

// Stopping the sync from another thread cancels the request the pass has in flight, and returns
// only once the pass has ended.
TEST(Moteur, LArretAnnuleLesRequetesDeLaPasseEtLAttend) {
  ServeurTestLanceur serveur;
  PosteMoteur poste(serveur.adresse());
  EtapeLente lente;
  EtapeEnregistree apres;
  poste.ajouter(lente.etape(poste, serveur));
  poste.ajouter(apres.etape("caisse_web", "caisse_web", ""));
  poste.connecterOuEchouer(boutique(serveur));
  std::promise<Json> resultat;
  poste.boucle.executer(
      [&] { poste.module().moteur().synchroniserMaintenant([&](const Json& r) { resultat.set_value(r); }); });
  auto partie = lente.partie.get_future();
  // Waits until the slow step has sent its request and the pass is blocked inside it.
  ASSERT_EQ(partie.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // Off the loop, as a shop switch calls it: returns once the pass has ended.
  const auto debut = std::chrono::steady_clock::now();
  // arreterSync is called from the test thread, not on the loop, as a shop switch does.
  poste.caisse->crochets.arreterSync(*poste.caisse);
  const auto duree = std::chrono::steady_clock::now() - debut;
  // Well under the server's 20 s hold, so the request was cancelled rather than answered.
  EXPECT_LT(duree, std::chrono::seconds(3));
  EXPECT_EQ(lente.echec.load(), static_cast<int>(EchecHttp::annule));
  EXPECT_FALSE(lente.valideApres.load());  // what the step got may no longer be written
  EXPECT_FALSE(poste.boucle.executer([&] { return poste.module().moteur().passeEnCours(); }));
  auto f = resultat.get_future();
  const Json r = attendre(f);
  // The caller of synchroniserMaintenant still gets a result. The step registered after the slow
  // one is marked not tried and never ran.
  EXPECT_EQ(r["issue"]["caisse_web"], issueNonTentee("abandon_bascule"));
  EXPECT_TRUE(apres.passages.empty());
  serveur.fixerPanne(backoffice::Panne::Aucune);
}

// A step that never calls fin cannot hold the stop longer than attenteArretMs, set to 400 ms here.
TEST(Moteur, LArretNAttendPasUneEtapeMuettePlusQueLeDelai) {
  ServeurTestLanceur serveur;
  OptionsSync options = optionsTests();
  options.moteur.attenteArretMs = 400;
  PosteMoteur poste(serveur.adresse(), options);
  std::promise<void> partie;
  // Keeps fin so it can be called once the stop has returned.
  FinEtape gardee;
  // A step that never ends on its own.
  poste.ajouter({"caissiers.pull", "caissiers", "", [&](const ContexteEtape&, FinEtape fin) {
                   gardee = fin;
                   partie.set_value();
                 }});
  poste.connecterOuEchouer(boutique(serveur));
  // A null callback is accepted when no result is wanted.
  poste.boucle.executer([&] { poste.module().moteur().synchroniserMaintenant(nullptr); });
  auto f = partie.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto debut = std::chrono::steady_clock::now();
  poste.caisse->crochets.arreterSync(*poste.caisse);
  const auto duree = std::chrono::steady_clock::now() - debut;
  // 350 ms leaves 50 ms of slack under the 400 ms wait; the upper bound shows the wait did end.
  EXPECT_GE(duree, std::chrono::milliseconds(350));
  EXPECT_LT(duree, std::chrono::seconds(3));
  // Ending late changes nothing for the next start.
  poste.boucle.executer([&] { gardee(issueTerminee("aucune"), nullptr); });
}

namespace kivano {

// A second synchroniserMaintenant, asked while a pass is blocked, waits attenteMaintenantMs (300
// ms). After that the blocked pass's request is cancelled and a new pass runs and answers.
TEST(Moteur, SynchroniserMaintenantNAttendPasUnePasseBloqueePlusLongtempsQueLeDelai) {
  ServeurTestLanceur serveur;
  OptionsSync options = optionsTests();
  options.moteur.attenteMaintenantMs = 300;
  PosteMoteur poste(serveur.adresse(), options);
  std::promise<void> partie;
  std::atomic<int> passages{0}, premierEchec{-1};
  // Slow only on its first run: the server answers after 20 s.
  poste.ajouter({"caissiers.pull", "caissiers", "", [&](const ContexteEtape&, FinEtape fin) {
                   // Counts runs across passes; only the first run sends the slow request.
                   const int n = ++passages;
                   if (n > 1) return fin(issueTerminee("aucune"), nullptr);
                   serveur.fixerPanne(backoffice::Panne::Lente, 20'000);
                   RequeteServeur r;
                   r.methode = "GET";
                   r.chemin = "/api/pos/caissiers?format=empreinte";
                   poste.module().client().appeler(r, [&, fin](ReponseServeur rep) {
                     premierEchec = static_cast<int>(rep.http.echec);
                     fin(issueTerminee("aucune"), nullptr);
                   });
                   partie.set_value();
                 }});
  poste.connecterOuEchouer(boutique(serveur));
  poste.boucle.executer([&] { poste.module().moteur().synchroniserMaintenant(nullptr); });
  auto f1 = partie.get_future();
  ASSERT_EQ(f1.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Once the slow request is held by the server, the next ones answer at once.
  for (int i = 0; i < 100 && serveur.compteurRequetes("/api/pos/caissiers") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The held request stays held; only requests made from now on answer normally.
  serveur.fixerPanne(backoffice::Panne::Aucune);
  const auto debut = std::chrono::steady_clock::now();
  std::promise<Json> p;
  auto f = p.get_future();
  // Asked while the first pass is still waiting on the slow server.
  poste.boucle.executer(
      [&] { poste.module().moteur().synchroniserMaintenant([&](const Json& r) { p.set_value(r); }); });
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(5));
  // The first run's request ended as cancelled, and the step then ran a second time.
  EXPECT_EQ(premierEchec.load(), static_cast<int>(EchecHttp::annule));
  EXPECT_EQ(passages.load(), 2);
}

}  // namespace kivano
