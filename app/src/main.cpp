// kivano-pos: the till. Start-up order: single-instance guard, platform
// modules, command registry, fiscal namespace, then the window (or, without
// a display, the address to open).
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "app/src/hote/application.h"
#include "app/src/hote/instance_unique.h"
#include "app/src/hote/options.h"
#include "native/src/lib/configuration.h"

#ifdef KIVANO_AVEC_FENETRE
#include "app/src/fenetre/fenetre_qt.h"
#endif

#ifndef KIVANO_DOSSIER_INTERFACE
// When the build gives no folder and --ui-dir is absent, the check in main looks for "index.html"
// relative to the current directory.
#define KIVANO_DOSSIER_INTERFACE ""
#endif

namespace {

// A handler may only set a volatile sig_atomic_t. The headless loop in main polls this flag.
volatile std::sig_atomic_t arretDemande = 0;
void surSignal(int) { arretDemande = 1; }

int echecLancement(const std::string& raison) {
  std::cerr << kivano::configuration::messageErreurLancement << " : " << raison << std::endl;
  return 1;
}

// Creates the folder and writes a probe file, so an unusable folder stops the launch with a clear
// message. Failing to remove the probe is ignored.
void verifierDossierDonnees(const std::filesystem::path& dossier) {
  std::error_code ec;
  std::filesystem::create_directories(dossier, ec);
  if (ec)
    throw std::runtime_error("dossier de données inutilisable (" + dossier.string() + ") : " + ec.message());
  const auto essai = dossier / ".essai-ecriture";
  {
    std::ofstream f(essai);
    if (!(f << "ok")) throw std::runtime_error("dossier de données en lecture seule : " + dossier.string());
  }
  std::filesystem::remove(essai, ec);
}

void ecrireJeton(const std::filesystem::path& fichier, const std::string& jeton) {
  // With umask 077 a new file is created 0600 from the start. The chmod afterwards also covers an
  // existing file, whose mode truncation keeps.
  const mode_t ancien = umask(077);
  std::ofstream f(fichier, std::ios::trunc);
  umask(ancien);
  if (!(f << jeton << '\n'))
    throw std::runtime_error("impossible d’écrire le jeton dans " + fichier.string());
  f.close();
  ::chmod(fichier.c_str(), 0600);
}

bool affichageDisponible() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // Either an X11 or a Wayland display counts, as long as its variable is non-empty.
  return (x && *x) || (w && *w);
}

}  // namespace

int main(int argc, char** argv) {
  kivano::OptionsLancement options;
  try {
    options = kivano::lireOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n" << kivano::texteAide();
    return 2;
  }
  if (options.aide) {
    std::cout << kivano::texteAide();
    return 0;
  }
#ifndef KIVANO_AVEC_FENETRE
  // A build without the window always runs headless.
  options.sansFenetre = true;
#endif
  if (!options.sansFenetre && !affichageDisponible()) {
    std::cout << "Aucun écran détecté : la caisse démarre sans fenêtre." << std::endl;
    options.sansFenetre = true;
  }

  try {
    // Done before the guard: with the folder existing, nomPour's canonical form resolves the whole
    // path.
    verifierDossierDonnees(options.dossierDonnees);
  } catch (const std::exception& e) {
    return echecLancement(e.what());
  }

  // 1. Single-instance guard.
  kivano::InstanceUnique instance(options.dossierDonnees);
  if (!instance.acquerir()) {
    if (auto adresse = instance.adresseAutreInstance())
      std::cout << "Kivano POS tourne déjà : " << *adresse << std::endl;
    else
      std::cout << "Kivano POS tourne déjà pour ce dossier de données." << std::endl;
    // A second launch is not an error, so it exits with 0.
    return 0;
  }

  std::unique_ptr<kivano::Application> application;
  try {
    kivano::ParametresApplication p;
    p.dossierDonnees = options.dossierDonnees;
    p.dossierInterface = options.dossierInterface.value_or(KIVANO_DOSSIER_INTERFACE);
    if (!std::filesystem::exists(p.dossierInterface / "index.html"))
      throw std::runtime_error("interface introuvable dans " + p.dossierInterface.string() +
                               " (construisez-la avec ./kivano run)");
    p.adresseServeur = options.adresseServeur;
    // A new token is made at each launch; the token file is written only after demarrer succeeds.
    p.jeton = kivano::nouveauJeton();
    p.port = options.port.value_or(0);
    p.portImpose = options.port.has_value();
    // 3–4. Command registry and fiscal namespace, then the till itself.
    application = std::make_unique<kivano::Application>(p);
    application->demarrer();
    if (options.fichierJeton) ecrireJeton(*options.fichierJeton, p.jeton);

    if (options.sansFenetre) {
      // One stdio call: the till's threads log to stdout too and must not cut this line.
      const std::string pret =
          "Kivano POS est prêt : ouvrez " + application->adresse() + "/connexion#jeton=" + p.jeton + "\n";
      std::fputs(pret.c_str(), stdout);
      std::fflush(stdout);
      // Headless, there is no window to raise: servir skips the empty function but still replies
      // with the address.
      instance.servir(application->adresse(), {});
      std::signal(SIGINT, surSignal);
      std::signal(SIGTERM, surSignal);
      while (!arretDemande) pause();
      application->arreter();
      return 0;
    }
#ifdef KIVANO_AVEC_FENETRE
    // The web view's sandbox refuses to start as root (kiosk set-ups run so).
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    kivano::ConfigurationFenetres fenetres{application->adresse(), p.jeton};
    // executerFenetres calls this before its event loop, so hand-overs are served only once the
    // main window exists. instance and application are captured by reference and outlive the loop.
    const int code = kivano::executerFenetres(argc, argv, fenetres, [&](std::function<void()> montrer) {
      instance.servir(application->adresse(), std::move(montrer));
    });
    application->arreter();
    return code;
#endif
  } catch (const std::exception& e) {
    return echecLancement(e.what());
  }
  return 0;
}
