#pragma once
// Boot of the till and the actions that rebuild the till state from the
// active shop's database: init, reloadForActiveDb, resetInMemory, setProfile,
// setOnline; the screen gate; the shop switch.
//
// Windows. All windows share this process and one till state; a window is
// told apart by its address fragment. Only the main window calls `init` with
// its main-window steps; the customer display and the kitchen display read
// the state the main window loaded. An `init` for one of those windows never
// runs the main-window steps, and does nothing at all once the state is ready.
#include <memory>
#include <optional>
#include <string>

#include "core/commun/json.h"
#include "core/commun/travaux_fond.h"
#include "core/etat/caisse.h"

namespace kivano {

enum class Fenetre { principale, client, kds };

// "#/client…" → client; "#/kds", "#/kds?…", "#/kds/…" → kds; anything else → main.
Fenetre fenetreDuFragment(const std::string& fragment);

// What the gate needs beyond the till state.
struct ContextePorte {
  bool affilie = false;  // the machine belongs to a shop (never paired or logged out: false)
};

// Gate of the main window, first matching row wins: "init", "activation",
// "remplacement", "profile", "shift", "session" or "app".
std::string porteEcran(const Json& etat, const ContextePorte& contexte);

// Bookkeeping of the boot, one per till (Caisse::suiviDemarrage).
struct SuiviDemarrage {
  bool initPrincipalFait = false;  // main-window init ran to its end
  bool principaleEnCours = true;   // the reload runs for the main window
  ContextePorte contexte;
  int jetonReglages = 0;
  // The start steps' long reads, off the till loop (set by installerEtat).
  std::shared_ptr<TravauxDeFond> travaux;
};

// The actions of this module, on the till loop.
// Arguments: {fenetre: "principale"|"client"|"kds"}, {fragment: "#/client"…}
// or {fenetrePrincipale: bool}; nothing means the main window.
Json init(Caisse& caisse, const Json& arguments);
Json reloadForActiveDb(Caisse& caisse, bool retenirPret = false);
void resetInMemory(Caisse& caisse);
Json setProfile(Caisse& caisse, const Json& cleProfil);
void setOnline(Caisse& caisse, const Json& enLigne);
// Answer to the till-replacement question: this PC is a new till
// (`remplacementDePoste` = {etat "nouvelle", le}); closes the question.
Json repondreNouvelleCaisse(Caisse& caisse);

// Pairing, logout and shop change: inside the shop-switch lock, `preparer`
// (affiliation, stored session…), switch the database to `profil` (nullopt:
// "local"), resetInMemory when the till leaves a shop for another profile,
// reloadForActiveDb. The sync engine is stopped before and restarted after,
// also on failure. From any thread but the loop (or from the loop when no
// switch is pending); returns what the reload returned.
Json changerDeCommerce(Caisse& caisse, const std::optional<std::string>& profil,
                       const std::function<void()>& preparer = {});

}  // namespace kivano
