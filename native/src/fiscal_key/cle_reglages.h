#pragma once
// The key that seals the till's credential settings (server session, device
// token) at rest. It lives in the machine's credential store next to the
// fiscal keys, under "cle-reglages.kivano.pos"; created on first need.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "native/src/fiscal_key/magasin_secrets.h"

namespace kivano {

// nullopt when the store cannot be read or written, or holds a value that is
// not a key (never overwritten: it may be another program's).
std::function<std::optional<std::vector<uint8_t>>()> fournisseurCleReglages(
    std::shared_ptr<MagasinSecrets> magasin);

}  // namespace kivano
