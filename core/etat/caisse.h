#pragma once
// Everything an action of the till needs, gathered in one place and built by
// the application at start. Subsystems register their actions on `actions`
// and plug the boot steps they own into `crochets`; a till missing one refuses
// to start (verifierCablage, core/etat/cablage.h).
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/commun/boucle.h"
#include "core/commun/commandes_natives.h"
#include "core/commun/json.h"
#include "core/etat/actions.h"
#include "core/etat/etat_caisse.h"

namespace kivano {

class GestionnaireBases;          // core/db: the local databases of the profiles
class Reglages;                   // core/db: per-machine settings keys
class VerrouChangement;           // core/etat/verrou_changement.h
struct SuiviDemarrage;            // core/etat/demarrage.h
class ContexteVente;              // core/vente/panier.h
class ModuleSync;                 // core/sync/module_sync.h
struct InstallationEncaissement;  // core/caisse/encaissement_installation.cpp
class SousSystemeFiscal;          // core/fiscal/sous_systeme_fiscal.h
struct SousSystemeCaissiers;      // core/caisse/sous_systeme_caissiers.h
class SousSystemeImpressions;     // core/caisse/impressions.h

struct Caisse;

// What a shop switch (pairing, logout) asks of the till state, set by
// installerEtat: drop the in-memory sale and operator (resetInMemory), then
// reload everything from the active database (reloadForActiveDb, inside the
// shop-switch lock).
class CycleCaisse {
 public:
  virtual ~CycleCaisse() = default;
  virtual void reinitialiserMemoire() = 0;
  virtual Json rechargerBaseActive() = 0;
};

// The rights check of gated actions, owned by the cashiers subsystem (set by
// installerCaissiers). `droit`: one right or a list; returns {autorisePar},
// or throws the refusal (kind "DroitRequisError"). Settings permissions
// ("remises_ecrire", "catalogue_ecrire", "stock"): `permission` tells,
// `exigerPermission` throws the refusal.
class VerificationDroits {
 public:
  virtual ~VerificationDroits() = default;
  virtual Json exiger(const Json& droit) = 0;
  virtual bool permission(const std::string& nom) = 0;
  virtual void exigerPermission(const std::string& nom) = 0;
};

struct CrochetsDemarrage {
  // reloadForActiveDb step 2: reconcile the generation and load (or create)
  // the fiscal head; returns the `fiscal` field. Throws with the message the
  // boot error screen shows.
  std::function<Json(Caisse&)> chargerIdentiteFiscale;
  // init step 5 (main window): the journal's start checks, awaited.
  std::function<void(Caisse&)> verificationsJournal;
  // Called when the stored server session is removed. init (step 2) adds the
  // till state's own reaction (not connected, stored reason) in front of it,
  // and also reacts when the settings key disappears by any other path.
  std::function<void(Caisse&)> surPerteSession;
  // reloadForActiveDb step 8: the stored server session, if any
  // ({"connected": bool, "commerceName": …, "motif": …}).
  std::function<Json(Caisse&)> lireSessionServeur;
  // reloadForActiveDb step 6: prime the server clock offset.
  std::function<void(Caisse&)> amorcerHorlogeServeur;
  // init steps 6–8 and the shop switch: start / stop the sync engine.
  std::function<void(Caisse&)> demarrerSync;
  std::function<void(Caisse&)> arreterSync;
  // Main window, after boot: server signal loop and other timers.
  std::function<void(Caisse&)> demarrerTachesFond;

  // init step 6 (main window): pending e-mail receipts, then loyalty credits,
  // reward redemptions and refused rewards.
  std::function<void(Caisse&)> envoyerRecusEnAttente;
  std::function<void(Caisse&)> pousserFidelite;
  // init step 7 (main window): customer-account charges awaiting a retry.
  std::function<void(Caisse&)> reprendreChargesCompte;
  // reloadForActiveDb step 4 (main window): offered-discount claims of the
  // parked carts; resetInMemory: release those of the cart.
  std::function<void(Caisse&)> retablirRemisesOffertes;
  std::function<void(Caisse&)> libererRemisesOffertes;
  // reloadForActiveDb step 9: connected and no cashier yet.
  std::function<void(Caisse&)> enrolerPremierCaissier;
  // reloadForActiveDb step 3: a subsystem may replace the default loading of
  // one step ("session", "profil", "catalogue", "politiqueCatalogue",
  // "surchargesPrix", "customers", "promotions", "cashiers",
  // "ticketPrenomSeul", "regimeDroits", "pagesVente", "onSite",
  // "fiscalSyncStatus", "conservationArchives", "jetWriteError",
  // "avoirEcarts", "refusRecompense", "alerteCompte", "alertesAcomptesRdv",
  // "parkedCarts", "tables"). It gets the fields loaded so far and returns
  // the patch of its own fields. "catalogue" (also called by setProfile),
  // "surchargesPrix", "promotions" and "parkedCarts" are the sale's
  // (installerVente); they and "session", "cashiers", "regimeDroits" (core/caisse) are required to start.
  std::map<std::string, std::function<Json(Caisse&, const Json& dejaCharge)>> chargeurs;
};

struct Caisse {
  Boucle& boucle;
  EtatCaisse& etat;
  Actions& actions;
  CommandesNatives& natives;
  // Always given by the application (verifierCablage); reached through
  // basesDeLaCaisse / reglagesDeLaCaisse (core/etat/base_caisse.h).
  GestionnaireBases* bases = nullptr;
  Reglages* reglages = nullptr;
  std::filesystem::path dossierDonnees;
  bool fenetrePrincipale = true;
  std::string adresseServeur;  // back-office base address, e.g. "http://127.0.0.1:8787"
  CrochetsDemarrage crochets;
  // The technical event journal, for the till's own operations only (never an
  // action of the channel): writes one entry and returns it, or nothing when it
  // could not be written. Set by installerJet; the application refuses to start
  // without it.
  std::function<std::optional<Json>(const std::string& eventType, const Json& payload)> journal;
  // Set by installerEtat (droits: by installerCaissiers).
  std::shared_ptr<VerrouChangement> verrouChangement;
  std::shared_ptr<SuiviDemarrage> suiviDemarrage;
  std::shared_ptr<CycleCaisse> cycle;
  std::shared_ptr<VerificationDroits> droits;
  // The subsystems' own objects, one per till. The sale's is created by
  // installerVente with its rights, journal and storage; the server link by
  // installerSync, released by desinstallerSync.
  std::shared_ptr<ContexteVente> vente;
  std::shared_ptr<ModuleSync> sync;
  std::shared_ptr<InstallationEncaissement> encaissement;  // the completion (checkout)
  // Created by installerFiscal and installerCaissiers (they hold what the till
  // remembers outside its state): the fiscal identity and journal start-up,
  // the shift and roster. Used before their installer, they are a wiring fault.
  std::shared_ptr<SousSystemeFiscal> sousSystemeFiscal;
  std::shared_ptr<SousSystemeCaissiers> sousSystemeCaissiers;
  // The printouts the till can build, and the run of printer failures
  // (installerImpression).
  std::shared_ptr<SousSystemeImpressions> impressions;
};

}  // namespace kivano
