#include "core/caisse/partage_installation.h"

#include "core/caisse/encaissement_installation.h"
#include "core/etat/caisse.h"
#include "core/vente/encaissement.h"
#include "core/vente/encaissement_partage.h"

namespace kivano {

void installerEncaissementPartage(Caisse& caisse) {
  encaissementDe(caisse);  // fails now rather than at the first split
  // Looked up at each call: a reinstalled completion replaces the previous one.
  caisse.actions.enregistrer("checkoutSplit", [&caisse](const Json& arguments) {
    return encaisserPartage(encaissementDe(caisse), arguments);
  });
}

}  // namespace kivano
