// kivano-verifier: an auditor's check of a till's fiscal records, on their
// own machine, from a fiscal archive or a till's data folder (read-only).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "core/commun/erreurs.h"
#include "core/fiscal/archive_verification.h"
#include "core/fiscal/verificateur/rapport.h"
#include "core/fiscal/verificateur/source.h"

namespace {

// The exit codes given here are the ones `main` returns.
constexpr const char* kUsage =
    "Usage : kivano-verifier [--cle CLE_PUBLIQUE_HEX] [--fils N] ARCHIVE.zip | DOSSIER_DE_CAISSE\n"
    "Vérifie chaque chaîne fiscale (empreintes, signatures Ed25519, chaînage, numérotation, couverture\n"
    "des tickets par les Z et des Z par les clôtures périodiques, têtes de l’état fiscal) sans rien "
    "modifier.\n"
    "Code de sortie : 0 aucune anomalie, 1 anomalie(s), 2 lecture impossible ou usage incorrect.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace kivano;
  std::string cle, chemin;
  // Defaults to the hardware thread count clamped to 1..8. When `hardware_concurrency()` returns
  // 0, this gives 1.
  unsigned fils = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option's value is the next argument. A non-numeric `--fils` reads as 0 and becomes 1. An
    // option given last with no value falls to the usage error, exit code 2.
    if ((a == "--cle" || a == "--fils") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--cle")
        cle = v;
      else
        fils = static_cast<unsigned>(std::max(1, std::atoi(v.c_str())));
    } else if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (!a.empty() && a[0] != '-' && chemin.empty()) {
      chemin = a;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (chemin.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    std::error_code ec;
    // A regular file is read as an archive and anything else as a data folder. The error code only
    // keeps this test from throwing; failures while reading the folder reach the handlers below
    // and give exit code 2.
    if (std::filesystem::is_regular_file(chemin, ec)) {
      const VerificationArchive v = verifierArchive(chemin, cle);
      std::cout << "Vérification de l’archive « " << std::filesystem::path(chemin).filename().string()
                << " »\n";
      std::cout << "Format : " << (v.version.empty() ? "(inconnu)" : v.version) << "\n";
      std::cout << "Clé publique : " << (v.cle.empty() ? "(aucune)" : v.cle) << " ("
                << (cle.empty() ? "celle que porte l’archive" : "donnée en ligne de commande") << ")\n";
      std::cout << v.tickets << " ticket(s), " << v.clotures << " clôture(s), " << v.periodiques
                << " clôture(s) périodique(s), " << v.jet << " événement(s) lus.\n";
      if (v.valide()) {
        std::cout << "Archive VALIDE — aucune anomalie.\n";
        return 0;
      }
      std::cout << "Archive REFUSÉE — " << v.textes().size() << " anomalie(s) :\n";
      for (const auto& t : v.textes()) std::cout << "  " << t << "\n";
      if (!v.diagnostic.empty()) {
        std::cout << "Relecture des enregistrements malgré l’altération :\n";
        for (const auto& a : v.diagnostic) std::cout << "  " << a.texte << "\n";
      }
      return 1;
    }
    const auto sources = lireSource(chemin);
    // Progress goes to stderr only on a terminal, and the line is blanked before the report, so
    // redirected output gets no carriage returns.
    const bool terminal = isatty(STDERR_FILENO);
    bool anomalie = false;
    for (const auto& s : sources) {
      // A key given on the command line wins for every source; a different embedded key only
      // triggers a warning.
      const std::string cleUtilisee = cle.empty() ? s.cle : cle;
      std::cout << "Vérification de « " << s.nom << " »\n";
      std::cout << "Clé publique : " << (cleUtilisee.empty() ? "(aucune)" : cleUtilisee) << " ("
                << (cle.empty() ? s.origine : "donnée en ligne de commande") << ")\n";
      if (!cle.empty() && !s.cle.empty() && s.cle != cle)
        std::cout << "Attention : la clé donnée diffère de " << s.origine << ".\n";
      // A source with no key cannot be checked, so it counts as an anomaly and the exit code
      // becomes 1.
      if (cleUtilisee.empty()) {
        std::cout << "Aucune clé publique : rien ne peut être vérifié.\n";
        anomalie = true;
        continue;
      }
      OptionsVerification o;
      o.fils = fils;
      if (terminal)
        o.progression = [](const std::string& etape, size_t faits, size_t total) {
          if (total) std::fprintf(stderr, "\r%s : %zu / %zu   ", etape.c_str(), faits, total);
        };
      const ResultatIntegrite r = verifierDonneesFiscales(s.donnees, cleUtilisee, o);
      if (terminal) std::fprintf(stderr, "\r%60s\r", "");
      std::cout << texteRapport(r) << "\n";
      // One failing source is enough for exit code 1, but every source is still checked.
      anomalie = anomalie || !r.ok();
    }
    return anomalie ? 1 : 0;
  } catch (const ErreurMetier& e) {
    std::cerr << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "Lecture impossible : " << e.what() << "\n";
    return 2;
  }
}
