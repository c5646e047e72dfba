// A till with a year of history next to an empty one, in the same run:
// start-up to the till loop free, resident memory after start and after a
// day of sales, and the expected-cash preview of that session. Writes the year-sized folder first
// when it holds no till yet.
//   kivano_annee_bench [dossier] [tickets jours entrées articles codes clients]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "core/caisse/bench/mesures_bench.h"
#include "core/caisse/pilote/caisse_annee.h"
#include "core/caisse/pilote/caisse_autonome.h"
#include "core/commun/boucle.h"

using namespace kivano;
using bench::Horloge;
using bench::memoireKo;
using bench::ms;

namespace {

// In a child process so that each till's memory is its own.
void mesurer(const char* nom, const std::filesystem::path& dossier, int ventesDuJour) {
  bench::dansUnProcessusFils([&] {
    try {
      auto d = Horloge::now();
      CaisseAutonome caisse(dossier);
      caisse.caisse().boucle.executer([] {});
      const double demarrage = ms(Horloge::now() - d);
      const long rssDemarrage = memoireKo("VmRSS:");
      const Json paiements = {{"payments", Json::array({Json{{"method", "cash"}, {"amountCents", 1610}}})}};
      const Json lignes =
          Json::array({ligneExemple(1, 130), ligneExemple(2, 245, 2000), ligneExemple(3, 990)});
      d = Horloge::now();
      for (int i = 0; i < ventesDuJour; ++i) {
        caisse.panier(lignes);
        caisse.actions().appeler("checkout", paiements);
      }
      const double vente = ms(Horloge::now() - d) / std::max(1, ventesDuJour);
      const long rssJournee = memoireKo("VmRSS:");
      double apercu = 1e9;
      for (int i = 0; i < 20; ++i) {
        d = Horloge::now();
        caisse.actions().appeler("previewTheoreticalCash", Json::object());
        apercu = std::min(apercu, ms(Horloge::now() - d));
      }
      std::printf(
          "%-14s démarrage jusqu'à la boucle libre %8.1f ms | mémoire résidente %4ld Mo au démarrage, %4ld Mo "
          "après %d ventes (pic %ld Mo, %.2f ms par vente) | aperçu des espèces %6.2f ms\n",
          nom, demarrage, rssDemarrage / 1024, rssJournee / 1024, ventesDuJour, memoireKo("VmHWM:") / 1024,
          vente, apercu);
    } catch (const std::exception& e) {
      std::printf("%-14s échec : %s\n", nom, e.what());
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::random_device rd;
  const auto temp = std::filesystem::temp_directory_path() / ("kivano-annee-" + std::to_string(rd()));
  const std::filesystem::path dossier = argc > 1 ? std::filesystem::path(argv[1]) : temp / "annee";
  TailleAnnee taille;
  int64_t* champs[] = {&taille.tickets,     nullptr,        &taille.entreesJournal, &taille.articles,
                       &taille.codesBarres, &taille.clients};
  for (int i = 2; i < argc && i < 8; ++i) {
    if (i == 3)
      taille.jours = std::atoi(argv[i]);
    else
      *champs[i - 2] = std::atoll(argv[i]);
  }
  if (!std::filesystem::exists(dossier / "trousseau")) {
    const auto d = Horloge::now();
    const BilanAnnee b = ecrireCaisseAnnee(dossier, taille, [](const std::string& s) {
      std::printf("  %s\n", s.c_str());
      std::fflush(stdout);
    });
    std::printf(
        "caisse d'une année écrite en %.0f s : %lld tickets, %lld Z, %lld périodiques, %lld entrées du "
        "journal, %lld articles, %lld clients\n",
        ms(Horloge::now() - d) / 1000, (long long)b.tickets, (long long)b.clotures, (long long)b.periodiques,
        (long long)b.entreesJournal, (long long)b.articles, (long long)b.clients);
  }
  for (int tour = 0; tour < 2; ++tour) {
    const auto vide = temp / ("vide-" + std::to_string(tour));
    // A day of the year-sized shop's sales, on both tills.
    const int ventesDuJour = static_cast<int>(taille.tickets / std::max(1, taille.jours));
    mesurer("caisse vide", vide, ventesDuJour);
    mesurer("caisse annee", dossier, ventesDuJour);
  }
  std::error_code ec;
  std::filesystem::remove_all(temp / "vide-0", ec);
  std::filesystem::remove_all(temp / "vide-1", ec);
  if (argc <= 1) std::filesystem::remove_all(temp, ec);
  return 0;
}
