// A till holding a shop catalogue of 50,000 articles and 60,000 barcodes:
// the state a window receives, start-up to ready, resident memory, the first
// scan, name search, a page of the sale grid and of the catalogue screen, and
// 200 windows asking for the state at once through the UI channel. Figures only.
//   kivano_catalogue_bench [dossier] [articles codes]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/src/canal/canal_ui.h"
#include "core/caisse/bench/mesures_bench.h"
#include "core/caisse/catalogue_ecran.h"
#include "core/caisse/pilote/caisse_annee.h"
#include "core/caisse/pilote/caisse_autonome.h"
#include "core/vente/installation.h"

using namespace kivano;
using bench::Horloge;
using bench::memoireKo;
using bench::ms;

namespace {

// Takes the samples by value so sorting leaves the caller's vector as it was. The median is
// element size/2, which is the upper middle one for even counts. The p99 is element size*99/100,
// capped at the last index. For 500 samples that gives index 250 and index 495; for 100 samples,
// index 50 and index 99.
void imprimer(const char* nom, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("  %-44s médiane %8.2f ms   p99 %8.2f ms   (%zu)\n", nom, v[v.size() / 2],
              v[std::min(v.size() - 1, v.size() * 99 / 100)], v.size());
}

// In a child process so that the till's memory is its own.
void mesurer(const std::filesystem::path& dossier, int64_t articles) {
  // Everything below runs in the child. Exceptions are caught inside the lambda, so the child
  // always goes on to its final flush and exit.
  bench::dansUnProcessusFils([&] {
    try {
      // The clock starts before the till is constructed, so "démarrage jusqu'à prête" includes
      // opening the till from `dossier`.
      const auto debut = Horloge::now();
      CaisseAutonome caisse(dossier);
      Caisse& c = caisse.caisse();
      installerEcranCatalogue(c);
      // The boot's catalogue step under a chosen profile.
      c.boucle.executer([&] {
        c.etat.modifier({{"profileKey", "epicerie"}});
        signalerCatalogueChange(c);
      });
      const double pret = ms(Horloge::now() - debut);
      const size_t etatOctets =
          Json{{"etat", c.etat.instantane()}, {"version", c.etat.version()}}.dump().size();
      // Read in the child process, so the resident figure covers only this till.
      const long rss = memoireKo("VmRSS:");
      std::printf("Caisse de %lld articles\n", (long long)articles);
      std::printf("  état envoyé à une fenêtre        %8zu octets\n", etatOctets);
      std::printf("  démarrage jusqu'à prête          %8.1f ms\n", pret);
      std::printf("  mémoire résidente après démarrage %7ld Mo\n", rss / 1024);

      // The index is built on the loop just after the change: wait for the loop to be free.
      auto t = Horloge::now();
      // An empty task only gets its turn once the work queued before it is done, so this wait
      // measures the index build that the catalogue change started.
      c.boucle.executer([] {});
      std::printf("  index construit après prête     %8.1f ms\n", ms(Horloge::now() - t));
      Actions& a = caisse.actions();
      t = Horloge::now();
      // The first scan asks for the middle article, for example number 25,000 of 50,000. It is
      // timed on its own because it is the first use of the fresh index.
      a.appeler("scannerCode", {{"code", codeArticleAnnee(articles / 2)}});
      std::printf("  premier scan                         %8.1f ms\n", ms(Horloge::now() - t));
      std::printf("  mémoire résidente avec l'index   %8ld Mo\n", memoireKo("VmRSS:") / 1024);

      // A fixed seed makes every run scan the same sequence of articles.
      std::mt19937_64 alea(42);
      std::vector<double> scans, recherches, grilles, listes;
      for (int i = 0; i < 500; ++i) {
        // The cart is emptied before each scan, so `recapPanier` always prices a one-line cart and
        // the times do not grow with the cart.
        caisse.panier(Json::array());
        t = Horloge::now();
        a.appeler("scannerCode", {{"code", codeArticleAnnee(static_cast<int64_t>(alea() % articles))}});
        a.appeler("recapPanier", Json::object());
        scans.push_back(ms(Horloge::now() - t));
      }
      // The five texts are cycled with i % 5, so each is searched 100 times. The last one is meant
      // to match nothing.
      const char* textes[] = {"article 4", "article n° 12", "boissons 77", "sku1234", "zzz introuvable"};
      for (int i = 0; i < 500; ++i) {
        t = Horloge::now();
        a.appeler("rechercherArticles", {{"texte", textes[i % 5]}});
        recherches.push_back(ms(Horloge::now() - t));
      }
      for (int i = 0; i < 100; ++i) {
        t = Horloge::now();
        // Odd i filters on "Boissons" and even i uses no category. Pages run from 0 to 39. On the
        // catalogue screen, every third call (i % 3 == 0) searches "article 9", and its pages run
        // from 0 to 19.
        a.appeler("grilleArticles", {{"categorie", i % 2 ? "Boissons" : ""}, {"page", i % 40}});
        grilles.push_back(ms(Horloge::now() - t));
        t = Horloge::now();
        a.appeler("catalogueListe", {{"recherche", i % 3 ? "" : "article 9"}, {"page", i % 20}});
        listes.push_back(ms(Horloge::now() - t));
      }
      imprimer("scan + panier chiffré", scans);
      imprimer("recherche par nom", recherches);
      imprimer("page de la grille de vente", grilles);
      imprimer("page de l'écran Catalogue", listes);

      // 200 windows asking for the state at once, as the application serves it.
      std::filesystem::create_directories(dossier / "interface");
      ConfigurationCanal config;
      config.dossierInterface = dossier / "interface";
      config.jeton = nouveauJeton();
      ServicesCanal services;
      services.etat = [&] { return Json{{"etat", c.etat.instantane()}, {"version", c.etat.version()}}; };
      services.action = [&](const std::string& nom, const Json& args) { return a.appeler(nom, args); };
      // Native commands are refused, because this bench only asks for the state.
      services.commande = [](const std::string&, const Json&, const std::vector<uint8_t>&,
                             const std::map<std::string, std::string>&) -> ReponseNative {
        throw std::runtime_error("pas de commande native dans ce banc");
      };
      CanalUi canal(config, services);
      // `demarrer` returns the port that the clients then reach on 127.0.0.1.
      const uint16_t port = canal.demarrer();
      const httplib::Headers entetes = {{"Authorization", "Bearer " + config.jeton}};
      // Atomic because up to 200 threads may increment it at once.
      std::atomic<int> echecs{0};
      std::vector<std::thread> fenetres;
      t = Horloge::now();
      // All 200 threads are started before any join, so their requests overlap. The timed span
      // also covers creating the threads.
      for (int i = 0; i < 200; ++i)
        fenetres.emplace_back([&] {
          httplib::Client client("127.0.0.1", port);
          // A 60-second read timeout lets requests that wait in the queue under load still count
          // as successes.
          client.set_read_timeout(60, 0);
          auto r = client.Get("/api/state", entetes);
          // A missing response or any status other than 200 counts as one failure.
          if (!r || r->status != 200) ++echecs;
        });
      for (auto& f : fenetres) f.join();
      // VmHWM is the child's peak resident memory, including the burst of concurrent requests.
      std::printf("  200 fenêtres demandent l'état     %8.1f ms, %d échec(s), pic de mémoire %ld Mo\n",
                  ms(Horloge::now() - t), echecs.load(), memoireKo("VmHWM:") / 1024);
      canal.arreter();
    } catch (const std::exception& e) {
      std::printf("échec : %s\n", e.what());
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::random_device rd;
  // A random suffix keeps separate runs from sharing a folder.
  const auto temp = std::filesystem::temp_directory_path() / ("kivano-catalogue-" + std::to_string(rd()));
  const std::filesystem::path dossier = argc > 1 ? std::filesystem::path(argv[1]) : temp;
  // A year of one day with no tickets, journal entries or clients, so only the catalogue has any
  // size.
  TailleAnnee taille;
  taille.tickets = 0;
  taille.jours = 1;
  taille.entreesJournal = 0;
  taille.clients = 0;
  taille.articles = argc > 2 ? std::atoll(argv[2]) : 50000;
  taille.codesBarres = argc > 3 ? std::atoll(argv[3]) : 60000;
  // A folder that already holds "trousseau" is reused as it is, and writing the catalogue is
  // skipped.
  if (!std::filesystem::exists(dossier / "trousseau")) {
    const auto d = Horloge::now();
    ecrireCaisseAnnee(dossier, taille);
    std::printf("catalogue de %lld articles et %lld codes-barres écrit en %.1f s\n",
                (long long)taille.articles, (long long)taille.codesBarres, ms(Horloge::now() - d) / 1000);
  }
  // Runs in a child process; the parent waits for it before cleaning up.
  mesurer(dossier, taille.articles);
  if (argc <= 1) {
    std::error_code ec;
    // The error_code overload means that a failed removal does not throw.
    std::filesystem::remove_all(temp, ec);
  }
  return 0;
}
