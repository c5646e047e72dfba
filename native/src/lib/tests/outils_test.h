/*
 * Test helpers: `DossierTemporaire` gives each test a fresh temporary folder that it deletes on
 * destruction. `AvecRegistre` is a gtest fixture that installs the native commands into
 * `registre`, using that folder and a shared in-memory store. Tests then call commands by name
 * through `appeler` or `erreur`.
 */
#pragma once
// Shared by the native tests: a temporary data folder and a registry wired to
// an in-memory credential store.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "core/commun/erreurs.h"
#include "native/src/fiscal_key/magasin_memoire.h"
#include "native/src/lib/espace_fiscal.h"
#include "native/src/lib/installation.h"
#include "native/src/lib/registre_commandes.h"

namespace kivano::test {

class DossierTemporaire {
 public:
  // Two random draws make the folder name unlikely to clash with another test run sharing the temp
  // directory.
  DossierTemporaire() {
    std::random_device alea;
    chemin_ = std::filesystem::temp_directory_path() /
              ("kivano-native-" + std::to_string(alea()) + std::to_string(alea()));
    std::filesystem::create_directories(chemin_);
  }
  // Uses the error_code overload, so a failed removal cannot throw from the destructor.
  ~DossierTemporaire() {
    std::error_code ec;
    std::filesystem::remove_all(chemin_, ec);
  }
  const std::filesystem::path& chemin() const { return chemin_; }

 private:
  std::filesystem::path chemin_;
};

// The error text of a command call, or "" when it succeeded.
template <typename F>
std::string erreurDe(F&& f) {
  try {
    f();
  } catch (const ErreurCommande& e) {
    return e.what();
  }
  return "";
}

class AvecRegistre : public ::testing::Test {
 protected:
  // Setup output is captured and discarded to keep the test log quiet.
  void SetUp() override {
    ::testing::internal::CaptureStdout();
    initialiser_service();
    installerCommandesNatives(registre, donnees.chemin(), magasin);
    ::testing::internal::GetCapturedStdout();
  }
  Json appeler(const std::string& nom, const Json& args) { return registre.appeler(nom, args).valeur; }
  // Only `ErreurCommande` is caught by `erreurDe`, so any other exception still fails the test.
  std::string erreur(const std::string& nom, const Json& args) {
    return erreurDe([&] { registre.appeler(nom, args); });
  }

  // Members are destroyed in reverse order, so `registre` goes first and the data folder is
  // removed last.
  DossierTemporaire donnees;
  std::shared_ptr<MagasinMemoire> magasin = std::make_shared<MagasinMemoire>();
  RegistreCommandes registre;
};

}  // namespace kivano::test
