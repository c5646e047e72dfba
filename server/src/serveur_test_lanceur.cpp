/*
 * Builds a complete back-office server for tests: a fresh temporary folder holding a SQLite
 * database, a server on the loopback address, and the demo data installed before the server
 * starts. Impl keeps the folder, the shared storage, the server and the demo identifiers together,
 * so that the destructor can take them down in a fixed order. The other methods either forward to
 * the running server (faults, clock offset, request counters) or call administration functions
 * directly on the same storage, passing the server's own notion of the current time.
 */
#include "server/src/serveur_test_lanceur.h"

#include <filesystem>
#include <stdexcept>

#include "server/src/securite.h"

namespace kivano::backoffice {

struct ServeurTestLanceur::Impl {
  std::filesystem::path dossier;
  std::shared_ptr<Stockage> stockage;
  std::unique_ptr<ServeurBackoffice> serveur;
  IdentifiantsDemo demo;
};

ServeurTestLanceur::ServeurTestLanceur(OptionsLanceur options) : impl_(std::make_unique<Impl>()) {
  // Cheap password hashing keeps tests fast; the format is the production one.
  fixerCoutScrypt(10);
  // The random suffix gives each launcher its own folder, so parallel test processes or several
  // launchers in one process never share a database.
  impl_->dossier = std::filesystem::temp_directory_path() / ("kivano-backoffice-test-" + hexAleatoire(6));
  std::filesystem::create_directories(impl_->dossier);
  impl_->stockage = ouvrirStockageSqlite((impl_->dossier / "backoffice.db").string());
  OptionsServeur o;
  o.hote = "127.0.0.1";
  // Port 0 lets the system pick a free port at bind time; port() and adresse() read the one
  // actually obtained from the server.
  o.port = 0;
  o.pauseEssaisMs = options.pauseEssaisMs;
  o.dureeSessionS = options.dureeSessionS;
  o.journaliser = false;
  impl_->serveur = std::make_unique<ServeurBackoffice>(impl_->stockage, o);
  // Fingerprinting the demo codes is slow on purpose: once per test process.
  static const CodesDemo codes = tirerCodesDemo();
  // The demo data is written after the server exists, because it takes the server's current time,
  // and before demarrer, so no request can reach an empty database.
  impl_->demo = installerDemo(*impl_->stockage, impl_->serveur->maintenant(), &codes);
  impl_->serveur->demarrer();
}

ServeurTestLanceur::~ServeurTestLanceur() {
  // The server is stopped and destroyed before the storage is released, so it never serves
  // requests against a closed database; the folder goes last.
  impl_->serveur->arreter();
  impl_->serveur.reset();
  impl_->stockage.reset();
  std::error_code ec;
  // The error_code overload keeps a failed delete from throwing out of the destructor.
  std::filesystem::remove_all(impl_->dossier, ec);
}

std::string ServeurTestLanceur::adresse() const { return impl_->serveur->adresse(); }
int ServeurTestLanceur::port() const { return impl_->serveur->port(); }
const IdentifiantsDemo& ServeurTestLanceur::demo() const { return impl_->demo; }
void ServeurTestLanceur::arreter() { impl_->serveur->arreter(); }
// Restarts the same server object, so it keeps its storage and the demo data written at
// construction.
void ServeurTestLanceur::redemarrer() { impl_->serveur->demarrer(); }
void ServeurTestLanceur::fixerPanne(Panne panne, int64_t delaiMs) {
  impl_->serveur->fixerPanne(panne, delaiMs);
}
void ServeurTestLanceur::fixerDecalageHorlogeMs(int64_t d) { impl_->serveur->fixerDecalageHorlogeMs(d); }
void ServeurTestLanceur::fixerPanneApres(const std::string& chemin, int apres, Panne panne) {
  impl_->serveur->fixerPanneApres(chemin, apres, panne);
}

int ServeurTestLanceur::compteurRequetes(const std::string& chemin) const {
  return impl_->serveur->compteurRequetes(chemin);
}

void ServeurTestLanceur::revoquerPoste(const std::string& registerId) {
  revoquerPostes(*impl_->stockage, registerId, "", impl_->serveur->maintenant());
}
void ServeurTestLanceur::changerMotDePasseCommerce(const std::string& commerceId,
                                                   const std::string& nouveau) {
  backoffice::changerMotDePasseCommerce(*impl_->stockage, commerceId, nouveau, impl_->serveur->maintenant());
}
void ServeurTestLanceur::changerMotDePasseMembre(const std::string& staffId, const std::string& nouveau) {
  backoffice::changerMotDePasseMembre(*impl_->stockage, staffId, nouveau, impl_->serveur->maintenant());
}
void ServeurTestLanceur::perimerDroits(const std::string& commerceId) {
  backoffice::perimerDroits(*impl_->stockage, commerceId);
}
std::string ServeurTestLanceur::ajouterCommande(const std::string& registerId, const std::string& nature) {
  return ajouterCommandeDistante(*impl_->stockage, registerId, nature, impl_->serveur->maintenant());
}
Json ServeurTestLanceur::resultatCommande(const std::string& commandeId) const {
  auto c = impl_->stockage->commandeParId(commandeId);
  // A command that does not exist and a command with no result yet both give a null Json.
  return c ? c->resultat : Json();
}
std::optional<Json> ServeurTestLanceur::dernierSignal(const std::string& registerId) const {
  return impl_->stockage->dernierSignal(registerId);
}
Stockage& ServeurTestLanceur::stockage() { return *impl_->stockage; }

}  // namespace kivano::backoffice
