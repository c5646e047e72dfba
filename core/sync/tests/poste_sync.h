/*
 * Builds a paired-ready till for sync tests in a fresh temporary folder, with its own loop, state,
 * settings, databases and the sync module installed. Test code blocks on promises fulfilled from
 * tasks posted to the loop: attendre gives up after 30 s, and patienter polls a condition. Without
 * avecEtat, a no-op cycle stands in for the state subsystem and a fiscal block is seeded directly.
 * The destructor tears down in a fixed order: sync, then loop, then databases and settings, then
 * the folder.
 */
#pragma once
// A till with the server link installed, against the real kivano-backoffice
// started by the test: loop, state, settings, databases. The sync engine is
// not started by pairing here; tests that want it start it themselves.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/meta.h"
#include "core/db/reglages.h"
#include "core/etat/base_caisse.h"
#include "core/etat/installation.h"
#include "core/etat/tests/chargeurs_neufs.h"
#include "core/etat/verrou_changement.h"
#include "core/sync/installation.h"
#include "core/sync/module_sync.h"
#include "server/src/serveur_test_lanceur.h"

namespace kivano::test {

namespace fs = std::filesystem;

// Where a test pairs a till without its state subsystem: the shop switch
// takes the lock and reloads nothing.
class CycleSansEffet : public CycleCaisse {
 public:
  // Nothing in memory to reset, since no state subsystem is loaded.
  void reinitialiserMemoire() override {}
  // Returns null instead of reloading a database.
  Json rechargerBaseActive() override { return nullptr; }
};
inline void brancherCycleSansEffet(Caisse& caisse) {
  // A switch lock bound to the till's loop, so a shop switch can take it.
  caisse.verrouChangement = std::make_shared<VerrouChangement>(caisse.boucle);
  caisse.cycle = std::make_shared<CycleSansEffet>();
}
using backoffice::ServeurTestLanceur;

// Register id seeded into the fiscal state and sent when pairing.
inline constexpr const char* kRegistre = "REG-0123456789abcdef01234567";

// Every native command throws ErreurCommande naming the command, so any code path that needs one
// fails visibly.
class NativesAbsentes : public CommandesNatives {
 public:
  ReponseNative appeler(const std::string& nom, const Json&, const std::vector<uint8_t>&,
                        const std::map<std::string, std::string>&) override {
    throw ErreurCommande("INDISPONIBLE : " + nom);
  }
};

// Client delays are fixed at 8 s for both interactive and normal requests. First and periodic
// signals are set an hour out, while retries come after 50 ms.
inline OptionsSync optionsTests() {
  OptionsSync o;
  o.client.delaiInteractifMs = 8000;
  o.client.delaiNormalMs = 8000;
  o.premierSignalMs = 3'600'000;  // tests send signals themselves
  o.periodeSignalMs = 3'600'000;
  o.relanceSignalMs = 50;
  return o;
}

// Waits at most 30 s and then throws instead of hanging the test; get rethrows any exception
// stored in the promise.
template <class T>
T attendre(std::future<T>& f) {
  if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    throw std::runtime_error("pas de réponse");
  return f.get();
}

// The cashiers' rights check stands in refusing every gesture (no cashier here).
class DroitsRefuses : public VerificationDroits {
 public:
  Json exiger(const Json&) override { throw ErreurMetier("Geste refusé."); }
  // Every permission name answers false.
  bool permission(const std::string&) override { return false; }
  void exigerPermission(const std::string&) override { throw ErreurMetier("Geste refusé."); }
};

// One till: loop, state, settings, databases, and the server link installed.
struct Poste {
  // Unique per till: two random_device draws are appended to the folder name.
  fs::path dossier;
  Boucle boucle;
  EtatCaisse etat{boucle};
  Actions actions{boucle};
  NativesAbsentes natives;
  std::unique_ptr<Reglages> reglages;
  std::unique_ptr<GestionnaireBases> bases;
  // Built with raw pointers to bases and reglages, which stay owned by this struct.
  std::unique_ptr<Caisse> caisse;
  std::vector<Json> journal;  // what was handed to the till's journal

  // Creates the folder, then settings, then databases on top of the settings, then the till that
  // uses all of them, then installs sync with the given options.
  explicit Poste(const std::string& adresse, OptionsSync options = optionsTests(), bool avecEtat = false) {
    std::random_device aleas;
    dossier =
        fs::temp_directory_path() / ("kivano-sync-" + std::to_string(aleas()) + std::to_string(aleas()));
    fs::create_directories(dossier);
    reglages = std::make_unique<Reglages>(dossier);
    bases = std::make_unique<GestionnaireBases>(dossier, *reglages);
    caisse.reset(
        new Caisse{boucle, etat, actions, natives, bases.get(), reglages.get(), dossier, true, adresse, {}});
    // Records each journal write as an eventType and payload pair, and returns the stored entry as
    // the written event.
    caisse->journal = [this](const std::string& type, const Json& payload) -> std::optional<Json> {
      journal.push_back({{"eventType", type}, {"payload", payload}});
      return journal.back();
    };
    if (avecEtat) {
      installerEtat(*caisse);
    } else {
      // Without a state subsystem, the fiscal block the sync needs is written straight into the
      // state.
      brancherCycleSansEffet(*caisse);
      boucle.executer([&] {
        etat.modifier(
            {{"fiscal", {{"registerId", kRegistre}, {"lastSequence", 12}, {"lastClosedSequence", 10}}}});
      });
    }
    installerSync(*caisse, options);
    // The tests start passes themselves.
    boucle.executer([&] { caisse->crochets.demarrerSync = [](Caisse&) {}; });
    if (avecEtat) brancherAutresSousSystemes();
  }
  // What the other subsystems plug into the boot: the stored fiscal state as
  // is, their fields as on a new till, no other work.
  void brancherAutresSousSystemes() {
    auto& k = caisse->crochets;
    caisse->droits = std::make_shared<DroitsRefuses>();
    // The fiscal identity is the stored meta value as is, or null when none was stored.
    k.chargerIdentiteFiscale = [](Caisse& c) {
      return metaGet(baseDeLaCaisse(c), CLE_ETAT_FISCAL).value_or(Json(nullptr));
    };
    // Each loader is named with the state fields it leaves as on a new till.
    test::brancherChargeursNeufs(k, {{"session", {"session", "cashMovements"}},
                                     {"catalogue", {"catalogueVersion"}},
                                     {"surchargesPrix", {"surchargesPrix", "surchargesReseau"}},
                                     {"promotions", {"promotions", "remisesPredefinies"}},
                                     {"cashiers", {"cashiers"}},
                                     {"regimeDroits", {"regimeDroits"}},
                                     {"parkedCarts", {"parkedCarts"}}});
    // The remaining boot hooks do nothing.
    const auto rien = [](Caisse&) {};
    for (auto* crochet :
         {&k.retablirRemisesOffertes, &k.libererRemisesOffertes, &k.enrolerPremierCaissier,
          &k.verificationsJournal, &k.envoyerRecusEnAttente, &k.pousserFidelite, &k.reprendreChargesCompte})
      *crochet = rien;
  }
  // Sync is uninstalled while the loop still runs, and the loop stops before the databases close.
  // The folder is removed with an error_code, so a failure does not throw from the destructor.
  ~Poste() {
    desinstallerSync(*caisse);
    boucle.arreter();
    bases.reset();
    reglages.reset();
    std::error_code ec;
    fs::remove_all(dossier, ec);
  }

  // Dereferences without checking, so it relies on installerSync having run.
  ModuleSync& module() { return *moduleSync(*caisse); }

  // Returns a null exception_ptr on success, or the error the module reported.
  std::exception_ptr connecter(const Json& identifiants) {
    std::promise<std::exception_ptr> p;
    auto f = p.get_future();
    boucle.poster([&] { module().connecter(identifiants, [&](std::exception_ptr e) { p.set_value(e); }); });
    return attendre(f);
  }
  // Rethrows so a pairing failure ends the test at its source.
  void connecterOuEchouer(const Json& identifiants) {
    if (auto e = connecter(identifiants)) std::rethrow_exception(e);
  }
  std::exception_ptr deconnecter() {
    std::promise<std::exception_ptr> p;
    auto f = p.get_future();
    boucle.poster([&] { module().deconnecter([&](std::exception_ptr e) { p.set_value(e); }); });
    return attendre(f);
  }
  ReponseServeur appeler(RequeteServeur r) {
    std::promise<ReponseServeur> p;
    auto f = p.get_future();
    boucle.poster(
        [&] { module().client().appeler(r, [&](ReponseServeur rep) { p.set_value(std::move(rep)); }); });
    return attendre(f);
  }
  // Asks the client to renew its session and returns whether that worked.
  bool renouveler() {
    std::promise<bool> p;
    auto f = p.get_future();
    boucle.poster([&] { module().client().renouveler([&](bool ok) { p.set_value(ok); }); });
    return attendre(f);
  }
  Json champ(const std::string& nom) {
    // Runs on the loop; a missing field reads as a null Json.
    return boucle.executer([&] { return etat.lire().value(nom, Json()); });
  }
  std::string categorie(const ReponseServeur& r) {
    // Classifies the reply's error through the module, using "Échange impossible" as the fallback
    // message, and returns only the category.
    return boucle.executer([&] { return module().classer(r.erreur("Échange impossible")).categorie; });
  }
};

inline Json boutique(const ServeurTestLanceur& s) {
  // Shop-login credentials taken from the server's demo data.
  return {{"type", "boutique"}, {"identifiant", s.demo().shopLogin}, {"password", s.demo().motDePasse}};
}

template <class F>
bool patienter(F condition, int ms = 10'000) {
  for (int i = 0; i < ms / 20; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace kivano::test
