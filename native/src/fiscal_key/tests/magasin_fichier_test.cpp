/*
 * Tests the file-backed credential store and, end to end, the service when KIVANO_TROUSSEAU
 * selects it. The first test checks that an entry named like a parent path stays inside the
 * store's folder. It also checks that rewriting an entry leaves a single file, and the folder and
 * file permissions. The second runs key initialisation and signing on a fresh data folder. It then
 * checks that the generated seed appears only in the store's file and in no answer or console
 * output.
 */
#include "native/src/fiscal_key/magasin_fichier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "native/src/lib/tests/outils_test.h"

namespace kivano {
namespace {

namespace fs = std::filesystem;

// Keeps only the permission bits; a failed stat leaves s zeroed, giving 0.
unsigned droits(const fs::path& p) {
  struct stat s {};
  ::stat(p.c_str(), &s);
  return s.st_mode & 0777;
}

std::string contenu(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

TEST(MagasinFichier, EcritLitEtResteDansSonDossier) {
  test::DossierTemporaire donnees;
  MagasinFichier magasin(donnees.chemin() / "trousseau");
  // The entry name "../../evasion" would climb out of the store folder if used as a path.
  const EntreeSecret piege{"kivano.pos.fiscal", "../../evasion"};
  magasin.ouvrir(piege);
  EXPECT_EQ(droits(magasin.dossier()), 0700u);
  EXPECT_FALSE(magasin.lire(piege).has_value());
  magasin.ecrire(piege, "valeur 1");
  magasin.ecrire(piege, "valeur 2");
  EXPECT_EQ(magasin.lire(piege), "valeur 2");
  EXPECT_FALSE(magasin.lire({"kivano.pos.fiscal", "autre"}).has_value());

  std::vector<fs::path> fichiers;
  for (const auto& e : fs::recursive_directory_iterator(donnees.chemin())) {
    if (e.is_regular_file()) fichiers.push_back(e.path());
  }
  ASSERT_EQ(fichiers.size(), 1u);  // no temporary left behind, nothing outside the folder
  EXPECT_EQ(fichiers[0].parent_path(), magasin.dossier());
  // Entry files are owner read-write only, inside an owner-only folder.
  EXPECT_EQ(droits(fichiers[0]), 0600u);
}

// A fresh data folder as a new user gets it: a key is created and used, and
// the seed is found nowhere but in the credential store's own file.
TEST(MagasinFichier, PosteNeufLaGraineNeSortPasDuMagasin) {
  test::DossierTemporaire donnees;
  ::setenv("KIVANO_TROUSSEAU", "fichier", 1);
  RegistreCommandes registre;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The service starts after KIVANO_TROUSSEAU is set and while output is captured, so its
  // announcement of the chosen store can be searched.
  initialiser_service();
  installerCommandesNatives(registre, donnees.chemin());
  const std::string reg = "REG-00000000000000000000abcd";
  const Json init =
      registre.appeler("fiscal_key_init", {{"registerId", reg}, {"registerIsNew", true}}).valeur;
  const std::string canonique =
      R"({"registerId":")" + reg +
      R"(","sequenceNumber":1,"eventType":"START","occurredAtUtc":"t","prevHash":"0"})";
  const Json signe =
      registre.appeler("fiscal_sign", {{"registerId", reg}, {"domain", "JET"}, {"canonical", canonique}})
          .valeur;
  const std::string sortie =
      ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(init["storage"], "FICHIER_POSTE");
  EXPECT_NE(sortie.find("[fiscal] cles fiscales conservees dans le magasin FICHIER_POSTE"),
            std::string::npos);

  // Opens the store at the path the service uses under the data folder, to read back the seed it
  // wrote.
  MagasinFichier magasin(donnees.chemin() / "kivano.pos" / "trousseau-fiscal");
  const std::string graine = *magasin.lire({"kivano.pos.fiscal", reg});
  ASSERT_EQ(graine.size(), 64u);
  // The seed must not appear in the init answer, the signature answer or the console output.
  EXPECT_EQ(init.dump().find(graine), std::string::npos);
  EXPECT_EQ(signe.dump().find(graine), std::string::npos);
  EXPECT_EQ(sortie.find(graine), std::string::npos);
  int fichiersAvecGraine = 0;
  for (const auto& e : fs::recursive_directory_iterator(donnees.chemin())) {
    if (e.is_regular_file() && contenu(e.path()).find(graine) != std::string::npos) {
      ++fichiersAvecGraine;
      EXPECT_EQ(e.path().parent_path(), magasin.dossier());
    }
  }
  // Exactly one file holds the seed, and it is in the store's folder.
  EXPECT_EQ(fichiersAvecGraine, 1);
  EXPECT_EQ(droits(magasin.dossier()), 0700u);
  ::unsetenv("KIVANO_TROUSSEAU");
}

}  // namespace
}  // namespace kivano
