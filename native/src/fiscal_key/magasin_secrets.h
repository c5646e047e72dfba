#pragma once
// The credential store behind the fiscal key service: one text value per
// (namespace, account), addressed by the target name "{account}.{namespace}"
// with the account as user name.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace kivano {

// A store failure; the message is shown after the command's own prefix.
class EchecMagasin : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct EntreeSecret {
  std::string espace;
  std::string compte;
  std::string cible() const { return compte + "." + espace; }
};

class MagasinSecrets {
 public:
  virtual ~MagasinSecrets() = default;
  // Name shown in texts ("WINDOWS_CREDENTIAL_MANAGER", "SECRET_SERVICE", "FICHIER_POSTE"…).
  virtual std::string nom() const = 0;
  // Throws EchecMagasin when the entry cannot be opened.
  virtual void ouvrir(const EntreeSecret& entree) = 0;
  // nullopt: no entry. Throws EchecMagasin on a read failure.
  virtual std::optional<std::string> lire(const EntreeSecret& entree) = 0;
  // Replaces any previous value. Throws EchecMagasin when refused.
  virtual void ecrire(const EntreeSecret& entree, const std::string& texte) = 0;
};

// The store of this machine: the Credential Manager on Windows; elsewhere the
// desktop's Secret Service when a session bus and a keyring answer, else the
// per-user file store under the data folder. KIVANO_TROUSSEAU=fichier forces
// the file store.
std::shared_ptr<MagasinSecrets> choisirMagasinSecrets(const std::filesystem::path& dossierDonnees);

// Overwrites a buffer that held a secret.
void effacerSecret(std::string& s);

}  // namespace kivano
