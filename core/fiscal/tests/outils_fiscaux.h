#pragma once
// Shared by the fiscal tests: a temporary shop database with the real schema,
// the real native command registry on an in-memory credential store, and a
// wrapper that lets a test replace one native command's answer.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/commun/commandes_natives.h"
#include "core/commun/erreurs.h"
#include "core/db/base_locale.h"
#include "core/db/schema.h"
#include "native/src/fiscal_key/magasin_memoire.h"
#include "native/src/lib/espace_fiscal.h"
#include "native/src/lib/installation.h"
#include "native/src/lib/registre_commandes.h"

namespace kivano::test {

// Seed of the locally held key used by the sealing tests.
inline const std::string kSeedLocale = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";

// Native side for records signed with a local key: any call is a test fault.
class PasDeNatifs : public CommandesNatives {
 public:
  ReponseNative appeler(const std::string& nom, const Json&, const std::vector<uint8_t>&,
                        const std::map<std::string, std::string>&) override {
    throw ErreurCommande("inattendu : " + nom);
  }
};

class NativesInterceptees : public CommandesNatives {
 public:
  explicit NativesInterceptees(CommandesNatives& reel) : reel_(reel) {}
  using Remplacement = std::function<Json(const Json& arguments, CommandesNatives& reel)>;
  std::map<std::string, Remplacement> remplacements;
  std::map<std::string, int> appels;

  ReponseNative appeler(const std::string& nom, const Json& arguments, const std::vector<uint8_t>& corps = {},
                        const std::map<std::string, std::string>& entetes = {}) override {
    ++appels[nom];
    auto it = remplacements.find(nom);
    if (it != remplacements.end()) return ReponseNative{it->second(arguments, reel_), {}, false};
    return reel_.appeler(nom, arguments, corps, entetes);
  }

 private:
  CommandesNatives& reel_;
};

class AvecBaseFiscale : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device alea;
    dossier_ = std::filesystem::temp_directory_path() /
               ("kivano-fiscal-" + std::to_string(alea()) + std::to_string(alea()));
    std::filesystem::create_directories(dossier_);
    ::testing::internal::CaptureStdout();
    initialiser_service();
    installerCommandesNatives(registre_, dossier_, magasin);
    ::testing::internal::GetCapturedStdout();
    base = BaseLocale::ouvrir(dossier_ / "kivano-pos-local.sqlite", "kivano-pos-local", DB_VERSION,
                              upgradeSchema);
  }
  void TearDown() override {
    base.reset();
    std::error_code ec;
    std::filesystem::remove_all(dossier_, ec);
  }

  std::filesystem::path dossier_;
  std::shared_ptr<MagasinMemoire> magasin = std::make_shared<MagasinMemoire>();
  RegistreCommandes registre_;
  CommandesNativesRegistre reels{registre_};
  NativesInterceptees natives{reels};
  std::unique_ptr<BaseLocale> base;
};

// A plain cash sale of one loaf (115 c at 5,5 %), as completion hands it over.
inline Json brouillonVente() {
  return Json{{"ticketType", "SALE"},
              {"businessDate", "2026-03-02"},
              {"timestampUtc", "2026-03-02T08:15:00.000Z"},
              {"tzOffsetMin", 60},
              {"operatorId", "c1"},
              {"operatorLabel", "Léa"},
              {"operatorRole", "caissier"},
              {"lines",
               {{{"variantId", "v-pain"},
                 {"label", "Pain de campagne"},
                 {"qtyMilli", 1000},
                 {"unitPriceCents", 115},
                 {"vatRatePpm", 55000}}}},
              {"payments", {{{"method", "cash"}, {"amountCents", 115}}}}};
}

// Runs the independent verifier (Python, written from the published rules) on
// the records; its exit status and output.
inline std::pair<int, std::string> verificateurIndependant(const std::filesystem::path& dossier,
                                                           const Json& donnees) {
  const char* source = std::getenv("KIVANO_SOURCE_DIR");
  const std::string script =
      std::string(source ? source : ".") + "/core/fiscal/tests/verificateur_independant.py";
  const auto fichier = dossier / "enregistrements.json";
  const auto sortie = dossier / "verificateur.txt";
  std::ofstream(fichier) << donnees.dump();
  const std::string commande =
      "python3 '" + script + "' '" + fichier.string() + "' > '" + sortie.string() + "' 2>&1";
  const int statut = std::system(commande.c_str());
  std::ifstream lu(sortie);
  std::string texte((std::istreambuf_iterator<char>(lu)), std::istreambuf_iterator<char>());
  return {WIFEXITED(statut) ? WEXITSTATUS(statut) : -1, texte};
}

}  // namespace kivano::test
