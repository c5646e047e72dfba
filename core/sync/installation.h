#pragma once
#include "core/etat/caisse.h"

namespace kivano {

// Server client, pairing and signal: registers `kivanoConnect`,
// `kivanoLogout`, `kivanoReconnecter`, `kivanoConnexionVue` and plugs the
// boot hooks (session, clock priming, loss of session, signal loop).
void installerSync(Caisse& caisse);
// Stops the background work (HTTP workers, timers) before the till loop ends.
void desinstallerSync(Caisse& caisse);

}  // namespace kivano
