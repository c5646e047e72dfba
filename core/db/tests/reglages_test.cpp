/*
 * Tests the per-machine settings: defaults and validation of each typed reader, and notification
 * of changes, including those written by another instance on the same folder. It also covers an
 * unreadable, damaged, missing or half-created file, recovery of the write-ahead journal after a
 * crash, and keeping secrets out of UI events. The sealing tests combine a CoffreReglages whose
 * key source is under test control with direct read-only SQLite queries. Those queries show what
 * is actually stored on disk.
 */
#include "core/db/reglages.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "core/db/coffre_reglages.h"
#include "core/db/tests/outils_test.h"

namespace kivano {
namespace {

TEST(Reglages, ValeursParDefautEtValidation) {
  test::DossierTemp d;
  Reglages r(d.chemin);
  // Defaults with an empty folder.
  EXPECT_EQ(r.largeurTicket(), 520);
  EXPECT_EQ(r.theme(), "systeme");
  EXPECT_EQ(r.apparence(), (Json{{"theme", "kivano"}, {"impose", false}}));
  EXPECT_FALSE(r.session());

  struct Cas {
    const char* cle;
    std::string valeur;
    std::function<bool()> attendu;
  };
  // The ticket width is clamped to 340..900, and a non-numeric value falls back to 520. An unknown
  // theme reads as the default. The device token must be 64 lowercase characters. The session must
  // be a JSON object. A non-boolean "impose" reads as false, while the theme name is kept. The
  // device id must look like a UUID.
  std::vector<Cas> cas = {
      {REGLAGE_TICKET_LARGEUR, "100", [&] { return r.largeurTicket() == 340; }},
      {REGLAGE_TICKET_LARGEUR, "5000", [&] { return r.largeurTicket() == 900; }},
      {REGLAGE_TICKET_LARGEUR, "large", [&] { return r.largeurTicket() == 520; }},
      {REGLAGE_TICKET_LARGEUR, "600", [&] { return r.largeurTicket() == 600; }},
      {REGLAGE_THEME, "violet", [&] { return r.theme() == "systeme"; }},
      {REGLAGE_THEME, "sombre", [&] { return r.theme() == "sombre"; }},
      {REGLAGE_DEVICE, std::string(64, 'A'), [&] { return !r.jetonAppareil(); }},
      {REGLAGE_DEVICE, std::string(64, 'a'), [&] { return r.jetonAppareil() == std::string(64, 'a'); }},
      {REGLAGE_SESSION, "{pas du json", [&] { return !r.session(); }},
      {REGLAGE_SESSION, "[1]", [&] { return !r.session(); }},
      {REGLAGE_SESSION, R"({"commerce":{"id":"c7"}})", [&] { return r.commerceDeLaSession() == "c7"; }},
      {REGLAGE_APPARENCE, R"({"theme":"ma-boutique","impose":"oui"})",
       [&] {
         return r.apparence() == Json{{"theme", "ma-boutique"}, {"impose", false}};
       }},
      {REGLAGE_DEVICE_ID, "pas-un-uuid", [&] { return !r.identifiantPoste(); }},
  };
  // Every case writes to the same object in order, so each check reads the value just written.
  for (const auto& c : cas) {
    r.ecrire(c.cle, c.valeur);
    EXPECT_TRUE(c.attendu()) << c.cle << " = " << c.valeur;
  }
  // The first call creates and stores an id; later calls return that same id.
  std::string id = r.identifiantPosteOuNouveau();
  EXPECT_EQ(r.identifiantPoste(), id);
  EXPECT_EQ(r.identifiantPosteOuNouveau(), id);
}

TEST(Reglages, ChangementsNotifiesMemeDepuisUnAutreProcessus) {
  test::DossierTemp d;
  Reglages a(d.chemin);
  Reglages b(d.chemin);  // another process on the same data folder
  std::vector<std::pair<std::string, std::optional<std::string>>> vus;
  // The observer receives the key and the new value, or an empty optional when the key is deleted.
  a.observer([&](const std::string& c, const std::optional<std::string>& v) { vus.emplace_back(c, v); });
  a.ecrire(REGLAGE_THEME, "clair");
  // The instance's own write is reported at once, without any rereading.
  ASSERT_EQ(vus.size(), 1u);
  EXPECT_EQ(vus[0].second, "clair");

  b.ecrire(REGLAGE_KDS, R"({"n":1})");
  b.supprimer(REGLAGE_THEME);
  // Writes made by the other instance reach the observer only through this call: here one write
  // and one deletion.
  a.relireChangementsExternes();
  ASSERT_EQ(vus.size(), 3u);
  EXPECT_EQ(a.kds().value()["n"], 1);
  EXPECT_FALSE(a.lire(REGLAGE_THEME));
  bool themeSupprime = false;
  for (const auto& [c, v] : vus) themeSupprime = themeSupprime || (c == REGLAGE_THEME && !v);
  EXPECT_TRUE(themeSupprime);
  // Changes already read are not reported a second time.
  a.relireChangementsExternes();  // nothing new
  EXPECT_EQ(vus.size(), 3u);
}

TEST(Reglages, MagasinIllisibleLitToutCommeAbsent) {
  test::DossierTemp d;
  // A directory where the file belongs makes the settings store unopenable.
  std::filesystem::create_directories(d / "reglages.sqlite");  // a folder where the file should be
  Reglages r(d.chemin);
  r.ecrire(REGLAGE_THEME, "sombre");  // ignored
  EXPECT_FALSE(r.lire(REGLAGE_THEME));
  EXPECT_EQ(r.theme(), "systeme");
  // Generation reads also fall back to their default of 1.
  EXPECT_EQ(r.generation("c1"), 1);
}

// Reads the whole file as bytes, to compare before and after.
std::string octetsDe(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(Reglages, FichierEndommageSignaleEtGardeTelQuel) {
  struct Cas {
    const char* nom;
    std::function<void(const std::filesystem::path&)> abimer;
  };
  const std::vector<Cas> cas = {
      {"vide", [](const auto& p) { std::filesystem::resize_file(p, 0); }},
      {"n'importe quoi",
       [](const auto& p) { std::ofstream(p, std::ios::binary | std::ios::trunc) << "{\"a\":1}"; }},
      {"tronqué de moitié",
       [](const auto& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2); }},
      {"réduit à l'en-tête", [](const auto& p) { std::filesystem::resize_file(p, 100); }},
  };
  for (const auto& c : cas) {
    test::DossierTemp d;
    const auto fichier = d / "reglages.sqlite";
    {
      Reglages r(d.chemin);
      r.ecrire(REGLAGE_AFFILIATION, "c1");
      // 300 values of 100 bytes make the file large enough that cutting it in half, or down to the
      // 100-byte SQLite header, removes real content.
      for (int i = 0; i < 300; ++i) r.ecrire("cle-" + std::to_string(i), std::string(100, 'v'));
    }
    {
      Reglages r(d.chemin);  // a plain restart keeps everything
      EXPECT_FALSE(r.erreurOuverture());
      EXPECT_EQ(r.affiliation(), "c1");
    }
    c.abimer(fichier);
    // Captured before reopening, to prove the damaged file is neither repaired nor overwritten.
    const std::string avant = octetsDe(fichier);
    testing::internal::CaptureStderr();
    Reglages r(d.chemin);
    r.ecrire(REGLAGE_THEME, "sombre");  // ignored, the file stays as it is
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.erreurOuverture()) << c.nom;
    EXPECT_NE(r.erreurOuverture()->find("Le fichier des réglages de ce poste est endommagé"),
              std::string::npos)
        << c.nom;
    // The report must say both that the file is damaged and that it was kept as it is.
    EXPECT_NE(r.erreurOuverture()->find("conservé tel quel"), std::string::npos) << c.nom;
    EXPECT_FALSE(r.lire(REGLAGE_THEME)) << c.nom;
    EXPECT_EQ(octetsDe(fichier), avant) << c.nom;
  }
}

TEST(Reglages, ApresUnArretBrutalLeJournalEnCoursEstRelu) {
  test::DossierTemp d, copie;
  Reglages r(d.chemin);
  r.ecrire(REGLAGE_AFFILIATION, "c1");
  // Another process meanwhile, then a copy of the files as a crash leaves them.
  Reglages autre(d.chemin);
  EXPECT_FALSE(autre.erreurOuverture());
  EXPECT_EQ(autre.affiliation(), "c1");
  // The journal may already have been merged into the database, so only files that exist are
  // copied.
  for (const char* f : {"reglages.sqlite", "reglages.sqlite-wal"})
    if (std::filesystem::exists(d / f)) std::filesystem::copy_file(d / f, copie / f);
  // Opening the copy must replay the journal and recover the affiliation.
  Reglages apres(copie.chemin);
  EXPECT_FALSE(apres.erreurOuverture());
  EXPECT_EQ(apres.affiliation(), "c1");
}

TEST(Reglages, AbsentSeulementSurUnPosteNeuf) {
  test::DossierTemp d;
  {
    // On a folder with nothing in it, the file is created normally.
    Reglages neuf(d.chemin);
    EXPECT_FALSE(neuf.erreurOuverture());
    neuf.ecrire(REGLAGE_THEME, "sombre");
    EXPECT_EQ(neuf.theme(), "sombre");
  }
  // Once a database of this folder has sealed records, a missing settings
  // file is a loss, not a new till: nothing is created.
  std::filesystem::remove(d / "reglages.sqlite");
  // A witness file for a database in the same folder marks the till as already in use.
  std::ofstream(d / "kivano-pos-local.sqlite.temoin") << R"({"version":1,"chaines":{}})";
  testing::internal::CaptureStderr();
  Reglages r(d.chemin);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.erreurOuverture());
  EXPECT_NE(r.erreurOuverture()->find("a disparu"), std::string::npos);
  // Nothing is created in place of the lost file.
  EXPECT_FALSE(std::filesystem::exists(d / "reglages.sqlite"));
}

// A new till stopped while its settings were being created leaves only the
// file being written beside them: the next start creates them again.
TEST(Reglages, UneCreationInterrompueNeLaissePasDeFichierEndommage) {
  test::DossierTemp d;
  // A zero-length creation file, as left by a stop during creation.
  std::ofstream(d / "reglages.sqlite.creation") << "";  // cut at its first byte
  Reglages r(d.chemin);
  EXPECT_FALSE(r.erreurOuverture());
  r.ecrire(REGLAGE_THEME, "sombre");
  EXPECT_EQ(r.theme(), "sombre");
  // The leftover creation file is removed once the real file exists.
  EXPECT_FALSE(std::filesystem::exists(d / "reglages.sqlite.creation"));
}

TEST(Reglages, LesJetonsNeVontJamaisAuxFenetres) {
  // Secret keys produce no event at all, so their values never reach the windows.
  EXPECT_FALSE(evenementReglage(REGLAGE_SESSION, R"({"token":"secret"})").has_value());
  EXPECT_FALSE(evenementReglage(REGLAGE_DEVICE, std::string(64, 'a')).has_value());
  EXPECT_EQ(*evenementReglage(REGLAGE_THEME, "sombre"), (Json{{"cle", REGLAGE_THEME}, {"valeur", "sombre"}}));
  // A deletion is sent with a null value.
  EXPECT_EQ(*evenementReglage(REGLAGE_THEME, std::nullopt),
            (Json{{"cle", REGLAGE_THEME}, {"valeur", nullptr}}));
}

// The key source returns 32 bytes all equal to graine, or nothing when unavailable; two vaults
// with the same graine open each other's seals, and graine 8 cannot open a seal made with 7.
std::shared_ptr<CoffreReglages> coffre(uint8_t graine, bool disponible = true) {
  return std::make_shared<CoffreReglages>([=]() -> std::optional<std::vector<uint8_t>> {
    if (!disponible) return std::nullopt;
    return std::vector<uint8_t>(32, graine);
  });
}

// The value as stored in the settings file.
std::optional<std::string> valeurStockee(const std::filesystem::path& dossier, const std::string& cle) {
  // Reads the raw stored text through a read-only connection, bypassing Reglages and its
  // unsealing.
  sqlite3* db = nullptr;
  std::optional<std::string> r;
  if (sqlite3_open_v2((dossier / "reglages.sqlite").string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT valeur FROM reglages WHERE cle = ?", -1, &s, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(s, 1, cle.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(s) == SQLITE_ROW) r = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
  }
  // Called even when opening failed, since sqlite3_open_v2 can return a handle on failure, and
  // closing a null handle does nothing.
  sqlite3_close_v2(db);
  return r;
}

// Every byte of the settings files, database and journal.
std::string contenuDisque(const std::filesystem::path& dossier) {
  std::string tout;
  for (const char* nom : {"reglages.sqlite", "reglages.sqlite-wal"}) {
    std::ifstream f(dossier / nom, std::ios::binary);
    tout.append(std::istreambuf_iterator<char>(f), {});
  }
  return tout;
}

TEST(ReglagesProteges, SessionEtJetonDAppareilScellesSurLeDisque) {
  test::DossierTemp d;
  const std::string jeton(64, 'e');
  {
    Reglages r(d.chemin);
    // Written in clear by an earlier version, sealed as soon as the seal is set.
    r.ecrire(REGLAGE_DEVICE, jeton);
    // Setting the vault seals secret values that were already stored in clear.
    r.proteger(coffre(7));
    std::vector<std::optional<std::string>> vus;
    r.observer([&](const std::string&, const std::optional<std::string>& v) { vus.push_back(v); });
    r.ecrireJson(REGLAGE_SESSION, Json{{"token", "jeton-de-session-secret"}, {"commerce", {{"id", "c7"}}}});
    r.ecrire(REGLAGE_THEME, "sombre");
    EXPECT_EQ(r.jetonAppareil(), jeton);
    EXPECT_EQ(r.session().value()["token"], "jeton-de-session-secret");
    EXPECT_EQ(r.commerceDeLaSession(), "c7");
    // Two events, for the session and the theme; the device token was written before the observer
    // was registered.
    ASSERT_EQ(vus.size(), 2u);  // observers of this process see the clear value
    EXPECT_NE(vus[0]->find("jeton-de-session-secret"), std::string::npos);
  }
  const std::string disque = contenuDisque(d.chemin);
  EXPECT_EQ(disque.find(jeton), std::string::npos);
  EXPECT_EQ(disque.find("jeton-de-session-secret"), std::string::npos);
  // Only the secret keys are sealed; ordinary values are still visible on disk.
  EXPECT_NE(disque.find("sombre"), std::string::npos);  // other settings stay readable

  EXPECT_TRUE(CoffreReglages::estScelle(valeurStockee(d.chemin, REGLAGE_DEVICE).value()));
  Reglages sansCle(d.chemin);
  // Without the vault, a sealed value reads as absent.
  EXPECT_FALSE(sansCle.jetonAppareil());
  Reglages apres(d.chemin);
  apres.proteger(coffre(7));
  EXPECT_EQ(apres.jetonAppareil(), jeton);
}

TEST(ReglagesProteges, UnScelleQuiNeSOuvrePasEstLuAbsentEtGarde) {
  test::DossierTemp d;
  Reglages r(d.chemin);
  r.proteger(coffre(7));
  r.ecrire(REGLAGE_DEVICE, std::string(64, 'b'));
  const std::string scelle = valeurStockee(d.chemin, REGLAGE_DEVICE).value();

  Reglages autreCle(d.chemin);
  autreCle.proteger(coffre(8));
  EXPECT_FALSE(autreCle.jetonAppareil());
  // A seal that fails to open is left untouched on disk.
  EXPECT_EQ(valeurStockee(d.chemin, REGLAGE_DEVICE), scelle);  // never deleted nor rewritten

  Reglages brut(d.chemin);  // no seal: writes the values as given

  std::string altere = scelle;
  // Changes one character near the end of the sealed text, 'A' to 'B' or anything else to 'A'.
  altere[altere.size() - 3] = altere[altere.size() - 3] == 'A' ? 'B' : 'A';
  const std::pair<const char*, std::string> cas[] = {
      {REGLAGE_DEVICE, altere},
      {REGLAGE_SESSION, scelle},  // sealed under another name
      {REGLAGE_SESSION, std::string(PREFIXE_SCELLE) + "pas du base64!"},
  };
  // Each corrupted value is written raw and must read as absent through the sealed instance.
  for (const auto& [cle, valeur] : cas) {
    brut.ecrire(cle, valeur);
    EXPECT_FALSE(r.lire(cle)) << cle << " = " << valeur;
  }
}

TEST(ReglagesProteges, SansTrousseauLaValeurResteEnClairPuisEstScelleeEnsuite) {
  test::DossierTemp d;
  {
    Reglages r(d.chemin);
    // The key source is unavailable, so the value is stored in clear and still read back.
    r.proteger(coffre(7, false));
    r.ecrire(REGLAGE_DEVICE, std::string(64, 'c'));
    EXPECT_EQ(r.jetonAppareil(), std::string(64, 'c'));
  }
  Reglages r(d.chemin);
  r.proteger(coffre(7));
  // At the next start, once a key is available, setting the vault seals the clear value.
  EXPECT_TRUE(CoffreReglages::estScelle(valeurStockee(d.chemin, REGLAGE_DEVICE).value()));
  EXPECT_EQ(r.jetonAppareil(), std::string(64, 'c'));
}

}  // namespace
}  // namespace kivano
