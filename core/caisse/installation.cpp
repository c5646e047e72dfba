/*
 * Wires up the till by calling, on the same Caisse, the installer of each feature in turn:
 * cashiers, roster, sessions, closures, commissioning, sync steps, catalogue screen, customers,
 * checkout, shared checkout and printing.
 */
#include "core/caisse/installation.h"

#include "core/caisse/caissiers_installation.h"
#include "core/caisse/caissiers_tirage.h"
#include "core/caisse/catalogue_ecran.h"
#include "core/caisse/clotures.h"
#include "core/caisse/droits.h"
#include "core/caisse/encaissement_installation.h"
#include "core/caisse/etapes_sync.h"
#include "core/caisse/impressions.h"
#include "core/caisse/mise_en_service_caisse.h"
#include "core/caisse/partage_installation.h"
#include "core/caisse/session_installation.h"
#include "core/clients/installation.h"

namespace kivano {

void installerCaisse(Caisse& caisse) {
  installerCaissiers(caisse);
  installerTirageCaissiers(caisse);
  installerSessionCaisse(caisse);
  installerClotures(caisse);
  installerMiseEnService(caisse);
  installerEtapesSync(caisse);
  installerEcranCatalogue(caisse);
  installerClients(caisse);
  Caisse* c = &caisse;
  // The loyalty extensions get a callback that calls autorisantEnCours at each use, so they see
  // the value current at that moment. It captures a pointer because it is kept after this call
  // returns.
  installerEncaissement(caisse, extensionsFidelite(caisse, [c] { return autorisantEnCours(*c); }));
  installerEncaissementPartage(caisse);
  installerImpression(caisse);
}

}  // namespace kivano
