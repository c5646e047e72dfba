#pragma once
#include <filesystem>

#include "native/src/fiscal_key/magasin_secrets.h"

namespace kivano {

// Per-user file store: one file per target name in a 0700 folder, files 0600,
// written to a temporary file, synced, renamed and read back.
class MagasinFichier : public MagasinSecrets {
 public:
  explicit MagasinFichier(std::filesystem::path dossier);
  std::string nom() const override { return "FICHIER_POSTE"; }
  void ouvrir(const EntreeSecret& entree) override;
  std::optional<std::string> lire(const EntreeSecret& entree) override;
  void ecrire(const EntreeSecret& entree, const std::string& texte) override;
  const std::filesystem::path& dossier() const { return dossier_; }

 private:
  std::filesystem::path chemin(const EntreeSecret& entree) const;
  std::filesystem::path dossier_;
};

}  // namespace kivano
