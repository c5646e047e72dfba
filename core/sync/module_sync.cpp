/*
 * Creates and tears down the server link of one till. installerSync builds a ModuleSync with HTTP
 * workers, a server client and a sync engine wired to the module's callbacks, then stores it in
 * Caisse::sync under a mutex. Hooks and actions reach the module through a weak pointer, so they
 * stop cleanly once it is released. desinstallerSync detaches it, stops its background work, and
 * lets the till loop drop the last reference after callbacks already queued there. The module also
 * answers the client's questions about the till and turns exceptions into names and messages.
 */
#include "core/sync/module_sync.h"

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>

#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/meta.h"
#include "core/db/reglages.h"
#include "core/etat/cablage.h"
#include "core/sync/champs_sync.h"
#include "core/sync/installation.h"
#include "core/sync/module_sync_interne.h"
#include "core/sync/session_serveur.h"

#ifndef KIVANO_SERVEUR_DEFAUT
#define KIVANO_SERVEUR_DEFAUT "https://backoffice.kivano.fr"
#endif

namespace kivano {
namespace {

// Guards Caisse::sync: the till loop reads it while the application releases it at the end.
std::mutex verrouModule;

}  // namespace

namespace sync_interne {

// The pointer is rethrown so the catch clauses, tried in order, pick the dynamic type. Business
// errors report their own kind. A null pointer or a non-std exception yields "Error".
std::string nomErreur(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const ErreurServeur&) {
    return "ErreurServeur";
  } catch (const ErreurReseau&) {
    return "ErreurReseau";
  } catch (const ErreurMetier& m) {
    return m.kind();
  } catch (const std::exception&) {
    return "Error";
  } catch (...) {
  }
  return "Error";
}

// A null pointer or an exception not derived from std::exception yields "erreur inconnue".
std::string messageErreur(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
  }
  return "erreur inconnue";
}

}  // namespace sync_interne

using namespace sync_interne;

ModuleSync::ModuleSync(Caisse& caisse, OptionsSync options)
    : caisse_(caisse), options_(options), demarreLe_(maintenantMs()) {
  // The required till pieces are checked before anything is built.
  exigerPiece(caisse.reglages != nullptr, "réglages du poste");
  exigerPiece(caisse.bases != nullptr, "bases locales");
  // Pairing and logout switch the shop's database under the lock, then reload the till state.
  exigerPiece(caisse.verrouChangement && caisse.cycle, "cycle de l'état de la caisse");
  http_ = std::make_unique<ClientHttp>(caisse.boucle, options_.filsHttp);
  // An empty configured address falls back to the build-time default server.
  const std::string adresse = caisse.adresseServeur.empty() ? KIVANO_SERVEUR_DEFAUT : caisse.adresseServeur;
  // The module is the client's view of the till, so the client's questions land in the overrides
  // below.
  LienCaisseClient& lien = *this;
  client_ =
      std::make_unique<ClientKivano>(caisse.boucle, *http_, *caisse.reglages, lien, adresse, options_.client);
  moteur_ = std::make_shared<MoteurSync>(caisse, *client_, options_.moteur);
  // The engine reaches the module through these raw `this` captures, and arreter, called from the
  // destructor, stops the engine.
  moteur_->plateformeEnLigne = [this] { return plateformeEnLigne_; };
  moteur_->mesurerHorloge = [this](int64_t heureServeurMs) { return mesurerHorloge(heureServeurMs); };
  moteur_->surResultat = [this](const Json& passe) { surResultatPasse(passe); };
  moteur_->surActivite = [this](bool enCours) { caisse_.etat.modifier({{"synchroEnCours", enCours}}); };
}

ModuleSync::~ModuleSync() { arreter(); }

void ModuleSync::arreter() {
  // arreter can run twice, explicitly and from the destructor, and the flag makes the second run
  // do nothing. It drops the state observer first, then stops the engine and then the HTTP
  // workers.
  if (arrete_) return;
  arrete_ = true;
  if (jetonObservation_) caisse_.etat.oublier(jetonObservation_);
  jetonObservation_ = 0;
  if (moteur_) moteur_->arreter();
  if (http_) http_->arreter();
}

std::optional<std::string> ModuleSync::operateurNouveauRegime() const {
  const Json& etat = caisse_.etat.lire();
  // An operator id is given only under the "nouveau" rights regime. staffId is preferred over id,
  // and when both are empty the result is nullopt.
  if (etat.value("regimeDroits", Json()) != "nouveau") return std::nullopt;
  const Json& op = etat.value("operator", Json());
  for (const char* cle : {"staffId", "id"}) {
    const std::string id = texteOuEntierDe(op, cle);
    if (!id.empty()) return id;
  }
  return std::nullopt;
}

std::optional<Json> ModuleSync::derniereMesureHorloge() const {
  try {
    // A failed database read is treated as having no measurement.
    return metaGet(caisse_.bases->db(), CLE_MESURE_HORLOGE);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void ModuleSync::apresEchange() { evaluerReseau(); }
void ModuleSync::surChangementSession(bool) { publierSession(); }
void ModuleSync::surDroitsPerimes(bool perimes) { caisse_.etat.modifier({{"posteDroitsPerimes", perimes}}); }

std::optional<std::string> ModuleSync::registreId() const {
  const std::string id = texteOuEntierDe(caisse_.etat.lire().value("fiscal", Json()), "registerId");
  // An id rejected by estRegisterId is not given to the client.
  if (!estRegisterId(id)) return std::nullopt;
  return id;
}

void ModuleSync::publierSession() {
  const auto& session = client_->session();
  const bool connecte = client_->connecte();
  Json nom = nullptr;
  // The shop name is published only when connected and session.commerce.nom is a string; otherwise
  // it is null.
  if (connecte && session && session->contains("commerce") && (*session)["commerce"].is_object() &&
      (*session)["commerce"].contains("nom") && (*session)["commerce"]["nom"].is_string())
    nom = (*session)["commerce"]["nom"];
  Json motif = nullptr;
  if (!connecte) {
    // The disconnection motif is read only while disconnected, so a new connection clears it.
    if (auto m = caisse_.reglages->motifDeconnexion()) motif = *m;
  }
  caisse_.etat.modifier(
      {{"kivanoConnected", connecte}, {"kivanoCommerceName", nom}, {"kivanoMotifDeconnexion", motif}});
}

void ModuleSync::journaliser(const std::string& type, const Json& payload) {
  try {
    // A missing journal is handled like a failed write. Journaling failures are only logged to the
    // console and never propagate.
    if (!caisse_.journal) throw std::runtime_error("journal sécurisé non installé");
    if (!caisse_.journal(type, payload)) consoleErreur("sync", "événement " + type + " non journalisé");
  } catch (const std::exception& e) {
    consoleErreur("sync", "événement " + type + " non journalisé : " + e.what());
  }
}

// ------------------------------------------------------------ installation

ModuleSync* moduleSync(Caisse& caisse) {
  std::lock_guard<std::mutex> garde(verrouModule);
  return caisse.sync.get();
}

void installerSync(Caisse& caisse) { installerSync(caisse, OptionsSync{}); }

void installerSync(Caisse& caisse, const OptionsSync& options) {
  caisse.etat.declarer(champsSync());
  auto module = std::make_shared<ModuleSync>(caisse, options);
  {
    std::lock_guard<std::mutex> garde(verrouModule);
    // A second installation is refused before any hook is touched, and the module built above is
    // then dropped.
    if (caisse.sync) throw std::logic_error("liaison serveur installée deux fois sur cette caisse");
    caisse.sync = module;
  }
  std::weak_ptr<ModuleSync> faible = module;
  // For actions, vivant turns a released module into a business error. Hooks that must stay silent
  // lock faible directly.
  auto vivant = [faible]() {
    auto m = faible.lock();
    if (!m) throw ErreurMetier("La liaison avec le serveur Kivano est arrêtée.");
    return m;
  };

  caisse.crochets.lireSessionServeur = [vivant](Caisse& c) -> Json {
    auto m = vivant();
    // The session is reloaded before it is read.
    m->client().recharger();
    const auto& session = m->client().session();
    const bool connecte = m->client().connecte();
    Json nom = nullptr;
    if (connecte && session->contains("commerce") && (*session)["commerce"].is_object())
      nom = (*session)["commerce"].value("nom", Json());
    Json motif = nullptr;
    if (!connecte) {
      if (auto x = c.reglages->motifDeconnexion()) motif = *x;
    }
    return Json{{"connected", connecte}, {"commerceName", nom}, {"motif", motif}};
  };
  caisse.crochets.surPerteSession = [](Caisse& c) {
    Json motif = nullptr;
    if (auto x = c.reglages->motifDeconnexion()) motif = *x;
    c.etat.modifier(
        {{"kivanoConnected", false}, {"kivanoCommerceName", nullptr}, {"kivanoMotifDeconnexion", motif}});
  };
  installerHorlogeServeur(caisse, faible);
  installerSignal(caisse, faible);
  // The previous start hook is chained and runs before this engine starts.
  auto demarrerAvant = caisse.crochets.demarrerSync;
  caisse.crochets.demarrerSync = [faible, demarrerAvant](Caisse& c) {
    if (demarrerAvant) demarrerAvant(c);
    if (auto m = faible.lock()) m->moteur().demarrer();
  };
  auto arreterAvant = caisse.crochets.arreterSync;
  // Called off the loop (shop switch), the hook also waits for the cancelled
  // pass, 5 s at most; on the loop it cannot wait without blocking the pass.
  caisse.crochets.arreterSync = [faible, arreterAvant](Caisse& c) {
    if (arreterAvant) c.boucle.executer([&] { arreterAvant(c); });
    // On the loop, the engine is stopped without waiting.
    if (c.boucle.surLaBoucle()) {
      if (auto m = faible.lock()) m->moteur().arreter();
      return;
    }
    // Off the loop, the promise is fulfilled when the engine reports it has stopped, or at once if
    // the module is gone. The wait is bounded at 6 s.
    auto fini = std::make_shared<std::promise<void>>();
    auto attente = fini->get_future();
    c.boucle.executer([&] {
      auto m = faible.lock();
      if (!m) return fini->set_value();
      m->moteur().arreter([fini] { fini->set_value(); });
    });
    attente.wait_for(std::chrono::seconds(6));
  };
  caisse.actions.enregistrer("synchroniserMaintenant", [vivant](const Json&) {
    auto m = vivant();
    // A manual sync requires a paired till, and it answers {enCours: true} as soon as the pass is
    // requested.
    if (!m->client().connecte()) throw ErreurMetier("Cette caisse n'est pas connectée à Kivano.");
    m->moteur().synchroniserMaintenant(nullptr);
    return Json{{"enCours", true}};
  });
  installerAppairage(caisse, vivant);
  installerRapportErreurs(caisse, vivant);
  installerIndicateurReseau(caisse, vivant);

  // On the loop, the connection attempt, stale-rights flag, clock drift and last pass are reset,
  // and the indicator is computed once.
  caisse.boucle.executer([&caisse, m = module.get()] {
    caisse.etat.modifier({{"connexionKivano", nullptr},
                          {"posteDroitsPerimes", false},
                          {"horlogeEcart", nullptr},
                          {"dernierePasse", nullptr}});
    m->evaluerReseau();
  });
}

void desinstallerSync(Caisse& caisse) {
  std::shared_ptr<ModuleSync> module;
  {
    std::lock_guard<std::mutex> garde(verrouModule);
    // Moving the pointer out under the lock makes moduleSync() return null from now on. A second
    // call finds nothing and returns.
    module = std::move(caisse.sync);
  }
  if (!module) return;
  module->arreter();
  // Answers already posted to the loop still reach the module: let them run first.
  caisse.boucle.poster([module]() mutable { module.reset(); });
}

}  // namespace kivano
