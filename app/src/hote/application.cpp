#include "app/src/hote/application.h"

#include "core/caisse/declarations_etat.h"
#include "core/caisse/droits.h"
#include "core/caisse/installation.h"
#include "core/commun/boucle.h"
#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/db/coffre_reglages.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/reglages.h"
#include "core/etat/actions.h"
#include "core/etat/actions_reglages.h"
#include "core/etat/cablage.h"
#include "core/etat/caisse.h"
#include "core/etat/demarrage.h"
#include "core/etat/etat_caisse.h"
#include "core/etat/installation.h"
#include "core/fiscal/installation.h"
#include "core/fiscal/jet_installation.h"
#include "core/sync/installation.h"
#include "core/vente/installation.h"
#include "native/src/fiscal_key/cle_reglages.h"
#include "native/src/fiscal_key/magasin_secrets.h"
#include "native/src/lib/espace_fiscal.h"
#include "native/src/lib/installation.h"
#include "native/src/lib/registre_commandes.h"

namespace kivano {

namespace {

// Features this till does not have yet: their boot steps do nothing, by choice.
void brancherFonctionsAbsentes(CrochetsDemarrage& k) {
  const auto rien = [](Caisse&) {};
  k.envoyerRecusEnAttente = rien;    // e-mail receipts
  k.pousserFidelite = rien;          // loyalty
  k.reprendreChargesCompte = rien;   // customer account
  k.retablirRemisesOffertes = rien;  // offered-discount claims
  k.libererRemisesOffertes = rien;
}

}  // namespace

struct Application::Impl {
  ParametresApplication parametres;
  RegistreCommandes registre;
  CommandesNativesRegistre natives{registre};
  Boucle boucle;
  EtatCaisse etat{boucle};
  Actions actions{boucle};
  Caisse caisse{boucle, etat, actions, natives};
  std::unique_ptr<Reglages> reglages;
  std::unique_ptr<GestionnaireBases> bases;
  std::unique_ptr<CanalUi> canal;
  bool syncInstalle = false;
};

Application::Application(ParametresApplication parametres) : impl_(std::make_unique<Impl>()) {
  impl_->parametres = std::move(parametres);
  auto& p = impl_->parametres;
  // Start-up steps 3 and 4: the command registry, then the fiscal namespace.
  auto magasin = choisirMagasinSecrets(p.dossierDonnees);
  installerCommandesNatives(impl_->registre, p.dossierDonnees, magasin);
  initialiser_service();
  auto& caisse = impl_->caisse;
  caisse.dossierDonnees = p.dossierDonnees;
  caisse.adresseServeur = p.adresseServeur;
  caisse.fenetrePrincipale = true;
  impl_->reglages = std::make_unique<Reglages>(p.dossierDonnees);
  // The server session and the device token are sealed at rest by a key of the credential store.
  impl_->reglages->proteger(std::make_shared<CoffreReglages>(fournisseurCleReglages(magasin)));
  impl_->bases = std::make_unique<GestionnaireBases>(p.dossierDonnees, *impl_->reglages);
  caisse.reglages = impl_->reglages.get();
  caisse.bases = impl_->bases.get();

  // The till state first: the others rely on its shop-switch lock.
  installerEtat(caisse);
  installerReglages(caisse);
  installerFiscal(caisse);
  installerJet(caisse);
  installerVente(caisse);
  installerSync(caisse);
  installerCaisse(caisse);
  impl_->syncInstalle = true;
  brancherFonctionsAbsentes(caisse.crochets);
  // A missing piece stops the start, never skips a check.
  verifierCablageDroits(caisse);
  verifierCablageJournal(caisse);
  verifierDeclarationsEtat(impl_->etat);
  verifierCablage(caisse);

  ConfigurationCanal config;
  config.dossierInterface = p.dossierInterface;
  config.jeton = p.jeton;
  config.adresseServeur = p.adresseServeur;
  config.port = p.port;
  config.portImpose = p.portImpose;
  ServicesCanal services;
  services.etat = [this] {
    return Json{{"etat", impl_->etat.instantane()}, {"version", impl_->etat.version()}};
  };
  services.action = [this](const std::string& nom, const Json& args) {
    return impl_->actions.appeler(nom, args);
  };
  services.commande = [this](const std::string& nom, const Json& args, const std::vector<uint8_t>& corps,
                             const std::map<std::string, std::string>& entetes) {
    return impl_->registre.appeler(nom, args, corps, entetes);
  };
  impl_->canal = std::make_unique<CanalUi>(std::move(config), std::move(services));
  // A cart change sends the lines that changed, not the whole cart.
  impl_->etat.observerDifferences([this](const Json& difference, uint64_t version) {
    Json evenement = difference;
    evenement["version"] = version;
    impl_->canal->publier("etat", evenement);
  });
  impl_->reglages->observer([this](const std::string& cle, const std::optional<std::string>& valeur) {
    if (auto evenement = evenementReglage(cle, valeur)) impl_->canal->publier("reglage", *evenement);
  });
  // Another process on the same data folder (a support tool, an older till)
  // may change a settings key: pick it up within a second.
  impl_->reglages->surveiller(1000);
}

Application::~Application() { arreter(); }

void Application::demarrer() {
  impl_->canal->demarrer();
  // The main window's boot runs once per process, on the till loop.
  impl_->boucle.poster([this] {
    try {
      init(impl_->caisse, Json{{"fenetrePrincipale", true}});
    } catch (const std::exception& e) {
      consoleErreur("demarrage", e.what());
    }
  });
}

void Application::arreter() {
  if (!impl_) return;
  if (impl_->canal) impl_->canal->arreter();
  if (impl_->syncInstalle) {
    impl_->syncInstalle = false;
    desinstallerSync(impl_->caisse);
  }
  impl_->boucle.arreter();
}

std::string Application::adresse() const { return impl_->canal->adresse(); }

}  // namespace kivano
