#pragma once
#include <memory>

#include "native/src/fiscal_key/magasin_secrets.h"

namespace kivano {

// The desktop keyring through libsecret (Linux).
class MagasinSecretService : public MagasinSecrets {
 public:
  // nullptr when no session bus or no keyring answers.
  static std::shared_ptr<MagasinSecretService> siDisponible();
  std::string nom() const override { return "SECRET_SERVICE"; }
  void ouvrir(const EntreeSecret& entree) override;
  std::optional<std::string> lire(const EntreeSecret& entree) override;
  void ecrire(const EntreeSecret& entree, const std::string& texte) override;
};

}  // namespace kivano
