#pragma once
#include <filesystem>
#include <memory>

#include "native/src/fiscal_key/magasin_secrets.h"
#include "native/src/lib/registre_commandes.h"

namespace kivano {

// Registers every fiscal, generation, archive, file and printer command. The keys go to
// the store of this machine (choisirMagasinSecrets); the archives under
// "{dossierDonnees}/kivano.pos/archives-fiscales/". Logs which store holds the keys.
void installerCommandesNatives(RegistreCommandes& registre, const std::filesystem::path& dossierDonnees);
// Same with a given store (tests).
void installerCommandesNatives(RegistreCommandes& registre, const std::filesystem::path& dossierDonnees,
                               std::shared_ptr<MagasinSecrets> magasin);

}  // namespace kivano
