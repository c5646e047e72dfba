#pragma once
#include "native/src/fiscal_key/magasin_secrets.h"

namespace kivano {

// Windows Credential Manager, generic credentials, secret in UTF-16LE.
class MagasinWindows : public MagasinSecrets {
 public:
  std::string nom() const override { return "WINDOWS_CREDENTIAL_MANAGER"; }
  void ouvrir(const EntreeSecret& entree) override;
  std::optional<std::string> lire(const EntreeSecret& entree) override;
  void ecrire(const EntreeSecret& entree, const std::string& texte) override;
};

}  // namespace kivano
