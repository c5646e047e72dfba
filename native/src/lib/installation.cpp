/*
 * Wires the native commands into a registry: fiscal commands on the given secret store, archive
 * commands on a store rooted at the data folder, then printer commands; the short overload picks
 * this machine's store first.
 */
#include "native/src/lib/installation.h"

#include "core/commun/console.h"
#include "native/src/archives/commandes_archives.h"
#include "native/src/fiscal_key/commandes_fiscales.h"
#include "native/src/impression/commandes_impression.h"

namespace kivano {

void installerCommandesNatives(RegistreCommandes& registre, const std::filesystem::path& dossierDonnees,
                               std::shared_ptr<MagasinSecrets> magasin) {
  // Logged before the store pointer is moved into the fiscal commands, after which `magasin` no
  // longer holds it.
  consoleInfo("fiscal", "cles fiscales conservees dans le magasin " + magasin->nom());
  enregistrerCommandesFiscales(registre, std::move(magasin));
  enregistrerCommandesArchives(registre, std::make_shared<MagasinArchives>(dossierDonnees));
  enregistrerCommandesImpression(registre);
}

void installerCommandesNatives(RegistreCommandes& registre, const std::filesystem::path& dossierDonnees) {
  installerCommandesNatives(registre, dossierDonnees, choisirMagasinSecrets(dossierDonnees));
}

}  // namespace kivano
