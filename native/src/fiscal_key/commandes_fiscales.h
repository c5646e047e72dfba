#pragma once
#include <memory>

#include "native/src/fiscal_key/magasin_secrets.h"
#include "native/src/lib/registre_commandes.h"

namespace kivano {

// fiscal_key_status, fiscal_key_init, fiscal_key_migrate, fiscal_sign,
// fiscal_verify and the anchor and generation commands.
void enregistrerCommandesFiscales(RegistreCommandes& registre, std::shared_ptr<MagasinSecrets> magasin);

}  // namespace kivano
