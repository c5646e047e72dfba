#pragma once
// In-memory store for tests, with switches that make it fail or keep another
// value than the one written.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "native/src/fiscal_key/magasin_secrets.h"

namespace kivano {

class MagasinMemoire : public MagasinSecrets {
 public:
  std::string nom() const override { return nomAffiche; }
  void ouvrir(const EntreeSecret& entree) override;
  std::optional<std::string> lire(const EntreeSecret& entree) override;
  void ecrire(const EntreeSecret& entree, const std::string& texte) override;

  // Direct access by target name "{account}.{namespace}".
  std::optional<std::string> valeur(const std::string& cible) const;
  void poser(const std::string& cible, const std::string& texte);
  std::size_t ecritures() const;

  std::string nomAffiche = "MEMOIRE";
  // Failure messages; empty = no failure.
  std::string echecOuverture;
  std::string echecLecture;
  std::string echecEcriture;
  // When set, every write stores this text instead of the one given.
  std::optional<std::string> valeurConservee;
  // When true, writes are accepted and forgotten.
  bool ignorerEcritures = false;

 private:
  mutable std::mutex m_;
  std::map<std::string, std::string> valeurs_;
  std::size_t ecritures_ = 0;
};

}  // namespace kivano
