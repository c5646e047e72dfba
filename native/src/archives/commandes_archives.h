#pragma once
#include <memory>

#include "native/src/archives/magasin_archives.h"
#include "native/src/lib/registre_commandes.h"

namespace kivano {

// archive_ecrire (raw body, headers register-id and zip-sha256; a raw body
// comes with null arguments, or an empty record beside non-empty bytes; any
// other record is a body sent as JSON), archive_existe, archive_lire, archive_verifier,
// archive_inventaire, enregistrer_fichier.
void enregistrerCommandesArchives(RegistreCommandes& registre, std::shared_ptr<MagasinArchives> archives);

}  // namespace kivano
