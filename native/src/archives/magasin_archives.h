#pragma once
// Fiscal archives on disk, each stored under its SHA-256 digest in
// "{données}/kivano.pos/archives-fiscales/{registerId}/", and the files the
// user saves. Nothing is published or answered before it has been read back.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

class MagasinArchives {
 public:
  // `dossierDonnees`: the per-user application data folder (the identifier
  // folder "kivano.pos" is added below it).
  explicit MagasinArchives(std::filesystem::path dossierDonnees);

  // Headers are nullptr when absent; `corpsBrut` false when the body came as a
  // JSON argument record. Answers the stored file's full path.
  std::string ecrire(const std::string* registerIdEntete, const std::string* empreinteEntete, bool corpsBrut,
                     const std::vector<uint8_t>& corps);
  bool existe(const std::string& registerId, const std::string& empreinte);
  std::vector<uint8_t> lire(const std::string& registerId, const std::string& empreinte);
  void verifier(const std::string& registerId, const std::string& empreinte);
  Json inventaire(const std::string& registerId);

  std::filesystem::path dossierRegistre(const std::string& registerId);
  const std::filesystem::path& dossierDonnees() const { return dossierDonnees_; }

 private:
  std::filesystem::path dossierDonnees_;
};

// Writes a user-chosen file (absolute path), reads it back, answers its size.
// Refuses any path that resolves into `dossierProtege` (the till's own data:
// overwriting its open database would bring the till down).
uint64_t enregistrerFichier(const std::string& chemin, const std::string& contenuBase64,
                            const std::filesystem::path& dossierProtege);

}  // namespace kivano
