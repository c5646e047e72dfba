/*
 * Drives the archive and file-saving commands through the registry fixture, then checks the files
 * on disk. Deposits carry the register and digest in headers, with the bytes in `zip` as the raw
 * body. Reads and checks go through the camelCase key record from `cle`. The cases cover
 * idempotent writes, corruption and absence, refused inputs, the inventory's sorting of stray
 * files, and how `enregistrer_fichier` treats plain, malformed and protected paths.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "native/src/lib/octets.h"
#include "native/src/lib/tests/outils_test.h"

namespace kivano {
namespace {

namespace fs = std::filesystem;

// Opens in binary mode and truncates, so the tests can overwrite an archive with foreign bytes or
// plant stray files next to it.
void ecrireFichier(const fs::path& p, const std::string& texte) {
  std::ofstream f(p, std::ios::binary);
  f << texte;
}

std::string lireFichier(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

class Archives : public test::AvecRegistre {
 protected:
  // Only the digest of these bytes matters to the commands. Any test that replaces `zip` must
  // recompute `empreinte`, or every deposit fails as divergent.
  std::vector<uint8_t> zip{'P', 'K', 3, 4, 0, 1, 2, 0xFF};
  std::string empreinte = sha256Hex(zip);
  fs::path dossier(const std::string& reg = "REG-1") {
    return donnees.chemin() / "kivano.pos" / "archives-fiscales" / reg;
  }

  // A null `args` means no JSON record. `zip` always travels as the binary body.
  ReponseNative deposer(const std::map<std::string, std::string>& entetes, const Json& args = nullptr) {
    return registre.appeler("archive_ecrire", args, zip, entetes);
  }
  std::string erreurDepot(const std::map<std::string, std::string>& entetes, const Json& args = nullptr) {
    // An empty result means the call did not throw, and the REG-2 case below relies on this.
    return test::erreurDe([&] { deposer(entetes, args); });
  }
  // Read-side commands take camelCase fields, not the header names used by deposits.
  Json cle(const std::string& reg = "REG-1") { return {{"registerId", reg}, {"zipSha256", empreinte}}; }
};

TEST_F(Archives, DepotIdempotentPuisLectureEtVerification) {
  // The first deposit spells the header `Register-Id` and the second `register-id`, so header
  // names are matched without regard to case.
  const std::string chemin = deposer({{"Register-Id", "REG-1"}, {"zip-sha256", empreinte}}).valeur;
  EXPECT_EQ(fs::path(chemin), dossier() / (empreinte + ".zip"));
  EXPECT_EQ(lireFichier(chemin), std::string(zip.begin(), zip.end()));
  const auto date = fs::last_write_time(chemin) - std::chrono::hours(1);
  fs::last_write_time(chemin, date);
  EXPECT_EQ(deposer({{"register-id", "REG-1"}, {"zip-sha256", empreinte}}).valeur, chemin);
  EXPECT_EQ(fs::last_write_time(chemin), date);  // written once
  // A successful deposit leaves no `.part` file behind.
  EXPECT_FALSE(fs::exists(dossier() / (empreinte + ".part")));

  EXPECT_EQ(appeler("archive_existe", cle()), true);
  const ReponseNative lu = registre.appeler("archive_lire", cle());
  EXPECT_TRUE(lu.binaire);
  EXPECT_EQ(lu.octets, zip);
  EXPECT_EQ(appeler("archive_verifier", cle()), nullptr);

  // After the bytes are overwritten, read and verify both recompute the digest and report the
  // expected and found values.
  ecrireFichier(chemin, "abime");
  const std::string corrompue =
      "ARCHIVE_CORROMPUE : attendu " + empreinte + ", trouvé " + sha256Hex(std::string("abime"));
  EXPECT_EQ(erreur("archive_lire", cle()), corrompue);
  EXPECT_EQ(erreur("archive_verifier", cle()), corrompue);
  fs::remove(chemin);
  EXPECT_EQ(erreur("archive_lire", cle()), "ARCHIVE_ABSENTE");
  EXPECT_EQ(erreur("archive_verifier", cle()), "ARCHIVE_ABSENTE");
}

// 3 × 8192 + 17 = 24593 bytes, which is three full 8192-byte blocks and a 17-byte tail. The one
// differing byte sits at offset 8192, the first byte of the second block, so a digest built block
// by block must still match.
TEST_F(Archives, VerificationEnBlocsDUneGrandeArchive) {
  std::string grand(3 * 8192 + 17, 'z');
  grand[8192] = 'a';
  zip.assign(grand.begin(), grand.end());
  empreinte = sha256Hex(zip);
  deposer({{"register-id", "REG-1"}, {"zip-sha256", empreinte}});
  EXPECT_EQ(appeler("archive_verifier", cle()), nullptr);
}

TEST_F(Archives, DepotsRefuses) {
  // Only lowercase hex is accepted, so the uppercase form of a correct digest is refused as
  // invalid, not as divergent.
  std::string majuscules = empreinte;
  for (char& c : majuscules) c = static_cast<char>(std::toupper(c));
  struct Cas {
    std::map<std::string, std::string> entetes;
    std::string attendu;
  };
  // Each case breaks one rule: a missing header, a control character in a value, a malformed
  // digest, a well-formed digest that does not match the body, and register ids with `..`, a slash
  // or 65 characters.
  const std::vector<Cas> cas = {
      {{{"zip-sha256", empreinte}}, "EN_TETE_MANQUANT : register-id"},
      {{{"register-id", "REG-1"}}, "EN_TETE_MANQUANT : zip-sha256"},
      {{{"register-id", "REG\n1"}, {"zip-sha256", empreinte}}, "EN_TETE_INVALIDE : register-id"},
      {{{"register-id", "REG-1"}, {"zip-sha256", empreinte + "\x01"}}, "EN_TETE_INVALIDE : zip-sha256"},
      {{{"register-id", "REG-1"}, {"zip-sha256", majuscules}}, "EMPREINTE_INVALIDE"},
      {{{"register-id", "REG-1"}, {"zip-sha256", " " + empreinte}}, "EMPREINTE_INVALIDE"},
      {{{"register-id", "REG-1"}, {"zip-sha256", std::string(64, 'a')}},
       "EMPREINTE_DIVERGENTE : reçue " + std::string(64, 'a') + ", calculée " + empreinte},
      {{{"register-id", "../REG-1"}, {"zip-sha256", empreinte}}, "REGISTRE_INVALIDE"},
      {{{"register-id", "REG/1"}, {"zip-sha256", empreinte}}, "REGISTRE_INVALIDE"},
      {{{"register-id", std::string(65, 'R')}, {"zip-sha256", empreinte}}, "REGISTRE_INVALIDE"},
  };
  for (const auto& c : cas) EXPECT_EQ(erreurDepot(c.entetes), c.attendu);
  // The UI channel hands a raw body over with an empty record.
  EXPECT_EQ(erreurDepot({{"register-id", "REG-2"}, {"zip-sha256", empreinte}}, Json::object()), "");
  // A JSON record with a byte field is refused even when the headers are valid.
  EXPECT_EQ(erreurDepot({{"register-id", "REG-1"}, {"zip-sha256", empreinte}}, Json{{"octets", "UEs="}}),
            "CORPS_ATTENDU_BRUT : les octets doivent être envoyés en corps binaire");
  // Read-side commands check the register id in the same way.
  EXPECT_EQ(erreur("archive_existe", cle("..")), "REGISTRE_INVALIDE");
  EXPECT_EQ(erreur("archive_lire", cle("a/b")), "REGISTRE_INVALIDE");
  // None of the refused deposits wrote a file, and the `a/b` lookup created no folder.
  EXPECT_FALSE(
      fs::exists(donnees.chemin() / "kivano.pos" / "archives-fiscales" / "REG-1" / (empreinte + ".zip")));
  EXPECT_FALSE(fs::exists(donnees.chemin() / "kivano.pos" / "archives-fiscales" / "a"));
}

// The malformed digest is refused before the register folder is created. A valid lookup on a new
// register answers false and leaves an empty folder.
TEST_F(Archives, ExisteSurUnRegistreNeufCreeLeDossierVide) {
  EXPECT_EQ(erreur("archive_existe", {{"registerId", "REG_9"}, {"zipSha256", "abc"}}), "EMPREINTE_INVALIDE");
  EXPECT_FALSE(fs::exists(dossier("REG_9")));
  EXPECT_EQ(appeler("archive_existe", cle("REG_9")), false);
  EXPECT_TRUE(fs::is_directory(dossier("REG_9")));
  EXPECT_TRUE(fs::is_empty(dossier("REG_9")));
}

// `.zip` stems are listed sorted, `.part` names are listed whole, and other files are ignored. The
// total counts only `.zip` files: 8 + 3 + 0 = 11 bytes.
TEST_F(Archives, Inventaire) {
  deposer({{"register-id", "REG-1"}, {"zip-sha256", empreinte}});
  ecrireFichier(dossier() / "pas-une-empreinte.zip", "123");
  ecrireFichier(dossier() / ".zip", "");
  ecrireFichier(dossier() / ".part", "x");
  ecrireFichier(dossier() / (empreinte + ".part"), "x");
  ecrireFichier(dossier() / "notes.txt", "ignore");
  EXPECT_EQ(appeler("archive_inventaire", {{"registerId", "REG-1"}}),
            (Json{{"archives", {"", empreinte, "pas-une-empreinte"}},
                  {"fragments", {".part", empreinte + ".part"}},
                  {"octets_total", zip.size() + 3}}));
}

Json enregistrement(const std::string& chemin, const std::string& base64) {
  return Json{{"chemin", chemin}, {"contenuBase64", base64}};
}

TEST_F(Archives, EnregistrerFichier) {
  test::DossierTemporaire exports;
  const fs::path cible = exports.chemin() / "export.csv";
  ecrireFichier(cible, "ancien contenu plus long");
  // The answer 6 is the decoded length. The longer old content is fully replaced, not overwritten
  // in place.
  EXPECT_EQ(appeler("enregistrer_fichier", enregistrement(cible.string(), "77u/QTtC")), 6);
  EXPECT_EQ(lireFichier(cible),
            "\xEF\xBB\xBF"
            "A;B");

  // A missing parent folder is reported by name and is not created.
  const fs::path manquant = exports.chemin() / "absent" / "x.csv";
  EXPECT_EQ(erreur("enregistrer_fichier", enregistrement(manquant.string(), "QQ==")),
            "Dossier introuvable : " + manquant.parent_path().string());
  EXPECT_EQ(erreur("enregistrer_fichier", enregistrement("  ", "QQ==")), "Aucun chemin de destination.");
  EXPECT_EQ(erreur("enregistrer_fichier", enregistrement("x.csv", "QQ==")),
            "Chemin de destination refusé : un chemin complet est attendu (x.csv).");
  // A truncated base64 input is reported with this prefix, and the rest of the text is not fixed.
  EXPECT_EQ(
      erreur("enregistrer_fichier", enregistrement(cible.string(), "QQ=")).rfind("Contenu illisible : ", 0),
      0u);
  // Aiming at a folder fails at the write step.
  EXPECT_EQ(erreur("enregistrer_fichier", enregistrement(exports.chemin().string(), "QQ=="))
                .rfind("Écriture impossible : ", 0),
            0u);
  // None of the failed attempts touched the earlier content.
  EXPECT_EQ(lireFichier(cible),
            "\xEF\xBB\xBF"
            "A;B");
}

// Each path reaches the data folder by a different route: directly, the folder itself, a new name
// inside it, a `..` segment, a linked folder and a file link. So links and dot segments are
// resolved before the comparison.
TEST_F(Archives, EnregistrerFichierRefuseLeDossierDeLaCaisse) {
  test::DossierTemporaire exports;
  const fs::path base = donnees.chemin() / "caisse.db";
  ecrireFichier(base, "base de la caisse");
  fs::create_directories(donnees.chemin() / "kivano.pos");
  fs::create_directory_symlink(donnees.chemin() / "kivano.pos", exports.chemin() / "lien");
  fs::create_symlink(base, exports.chemin() / "raccourci.csv");
  fs::create_directory(exports.chemin() / "sous");
  const fs::path remontee = exports.chemin() / "sous" / ".." / fs::relative(base, exports.chemin());
  const std::vector<fs::path> chemins = {
      base,                                         // direct
      donnees.chemin(),                             // the folder itself
      donnees.chemin() / "kivano.pos" / "nouveau",  // a new file below it
      remontee,                                     // through ".."
      exports.chemin() / "lien" / "x.csv",          // through a linked folder
      exports.chemin() / "raccourci.csv",           // a link to one of its files
  };
  for (const auto& chemin : chemins) {
    const std::string e = erreur("enregistrer_fichier", enregistrement(chemin.string(), "QQ=="));
    EXPECT_EQ(e, "Chemin de destination refusé : " + chemin.string() +
                     " se trouve dans le dossier des données de la caisse ; choisissez un autre dossier.");
  }
  EXPECT_EQ(lireFichier(base), "base de la caisse");
  EXPECT_FALSE(fs::exists(donnees.chemin() / "kivano.pos" / "x.csv"));
  EXPECT_FALSE(fs::exists(donnees.chemin() / "kivano.pos" / "nouveau"));
  // A file next to the folder, whose name merely starts like it, is not inside.
  const fs::path voisin = donnees.chemin().string() + "-export.csv";
  EXPECT_EQ(appeler("enregistrer_fichier", enregistrement(voisin.string(), "QQ==")), 1);
  fs::remove(voisin);
}

}  // namespace
}  // namespace kivano
