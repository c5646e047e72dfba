/*
 * Tests the witness file kept beside the shop database, which records the head sequence and hash
 * of each fiscal chain after commits. On opening, the database manager compares the database with
 * that witness and refuses to start when records are missing. Each test builds a till with Poste
 * on a temporary folder and seals tickets through commitTicket. It calls attendreTemoins before
 * reading or damaging anything, then breaks the database, its write-ahead log or the witness and
 * reads the refusal through refus. Every refusal must leave the files byte-identical and must
 * repeat word for word on a second start.
 */
#include "core/db/temoin.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "core/db/gestionnaire_bases.h"
#include "core/db/meta.h"
#include "core/db/tests/outils_test.h"
#include "core/fiscal/commits_fiscaux.h"

namespace kivano {
namespace {

namespace fs = std::filesystem;

// A missing file cannot be opened, so it reads as an empty string; before/after comparisons
// therefore also cover files that do not exist.
std::string octets(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Truncates and rewrites in binary mode, creating the file if absent; the tests use it both to
// garble a database and to forge a witness.
void ecrireOctets(const fs::path& p, const std::string& contenu) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << contenu;
}

// A till over a data folder; a new Poste on the same folder is a restart.
struct Poste {
  // Members are initialised in declaration order, and bases is built from reglages, so reglages
  // must stay declared first.
  Reglages reglages;
  GestionnaireBases bases;
  explicit Poste(const fs::path& dossier) : reglages(dossier), bases(dossier, reglages) {}
  // The witness path is derived from this path through cheminTemoin, so both follow the same
  // folder.
  fs::path fichier() { return bases.cheminBase("kivano-pos-local"); }
  // Bounds are inclusive and each ticket is its own commit: sceller(1, 3) commits tickets 1, 2 and
  // 3, while sceller(4, 4) commits only ticket 4.
  void sceller(int64_t de, int64_t a) {
    for (int64_t s = de; s <= a; ++s) commitTicket(bases.db(), test::ticket(s), Json::object());
  }
};

// The message of the refusal, or "" when the database opens.
std::string refus(const fs::path& dossier) {
  // Only the db() call sits inside the try, so the check must fire on first access, not in the
  // Poste constructor.
  Poste p(dossier);
  try {
    p.bases.db();
  } catch (const ErreurBase& e) {
    // Any other exception type escapes the catch and fails the calling test.
    EXPECT_EQ(e.kind(), "OpenError");
    return e.what();
  }
  return "";
}

TEST(Temoin, SuitLesTetesApresChaqueCommitEtRedemarreNormalement) {
  test::DossierTemp d;
  {
    Poste p(d.chemin);
    p.sceller(1, 3);
    // The JET chain is tracked on its own head, read back below as lastJetSeq.
    commitJetEntry(p.bases.db(), {{"sequenceNumber", 1}, {"hash", test::hashDe(1)}}, Json::object());
    // A commit that fails leaves the witness where it was.
    EXPECT_THROW(commitTicket(p.bases.db(), test::ticket(2), Json::object()), ErreurCleExistante);
    // Called before reading so the witness reflects the commits above.
    attendreTemoins();
    auto t = lireTemoin(p.fichier());
    ASSERT_TRUE(t);
    // The expected head is 3, not 2: the duplicate ticket 2 threw ErreurCleExistante, so the head
    // stays at ticket 3.
    EXPECT_EQ(t->at("lastSequence").seq, 3);
    EXPECT_EQ(t->at("lastSequence").hash, test::hashDe(3));
    EXPECT_EQ(t->at("lastJetSeq").seq, 1);
    struct stat st {};
    ASSERT_EQ(::stat(cheminTemoin(p.fichier()).c_str(), &st), 0);
    // The witness must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600);
  }
  // A plain restart on the same folder must open without refusal.
  EXPECT_EQ(refus(d.chemin), "");
  {
    Poste p(d.chemin);
    p.sceller(4, 4);
    attendreTemoins();
    EXPECT_EQ(lireTemoin(p.fichier())->at("lastSequence").seq, 4);
  }
  // Crash-like: the witness lags behind the database (or is not there yet,
  // as after an update from a version without it): it starts and catches up.
  const fs::path base = d / "kivano-pos-local.sqlite";
  // For false, the witness is forged at sequence 2 with a placeholder hash; for true, it is
  // deleted. In both cases the database is ahead at ticket 4, so the start is accepted and the
  // witness catches up.
  for (bool supprime : {false, true}) {
    if (supprime)
      fs::remove(cheminTemoin(base));
    else
      ecrireOctets(cheminTemoin(base), R"({"version":1,"chaines":{"lastSequence":{"seq":2,"hash":"x"}}})");
    EXPECT_EQ(refus(d.chemin), "") << supprime;
    attendreTemoins();
    // The witness is caught up to the database head of 4, not left at the forged 2.
    EXPECT_EQ(lireTemoin(base)->at("lastSequence").seq, 4);
  }
}

// Each case seals tickets 1 to 6 in a fresh folder, closes the till, applies one kind of damage,
// and expects its message plus the assistance hint.
TEST(Temoin, UneBaseQuiAPerduSonHistoireEstRefuseeEtLaisseeTelleQuelle) {
  struct Cas {
    const char* nom;
    std::function<void(const fs::path& base)> abimer;
    const char* attendu;
  };
  const std::vector<Cas> cas = {
      {"supprimée",
       [](const fs::path& b) {
         // The -wal and -shm companions are removed too, so no copy of the data is left to open.
         for (const char* s : {"", "-wal", "-shm"}) fs::remove(b.string() + s);
       },
       "introuvable alors que ce poste a déjà scellé des enregistrements (tickets jusqu'au n° 6)"},
      {"vidée",
       [](const fs::path& b) {
         // The file stays in place at zero length, unlike the deletion case.
         fs::resize_file(b, 0);
         for (const char* s : {"-wal", "-shm"}) fs::remove(b.string() + s);
       },
       "est vide alors que ce poste a déjà scellé"},
      {"état fiscal effacé",
       [](const fs::path& b) {
         // Only the fiscal state meta key is removed; the rest of the base stays readable.
         auto base = BaseLocale::ouvrirExistante(b, "x");
         metaDelete(*base, CLE_ETAT_FISCAL);
       },
       "ne contient plus l'état fiscal"},
      {"état fiscal effacé, sans témoin",
       [](const fs::path& b) {
         auto base = BaseLocale::ouvrirExistante(b, "x");
         metaDelete(*base, CLE_ETAT_FISCAL);
         // The fiscal state loss must be caught even with no witness to compare against.
         fs::remove(cheminTemoin(b));
       },
       "ne contient plus l'état fiscal"},
      {"autre chaîne au même numéro",
       [](const fs::path& b) {
         // Same sequence 6 as the real head but a different hash, so the witness describes another
         // chain.
         ecrireOctets(cheminTemoin(b),
                      R"({"version":1,"chaines":{"lastSequence":{"seq":6,"hash":"autre"}}})");
       },
       "empreinte différente"},
      {"témoin illisible", [](const fs::path& b) { ecrireOctets(cheminTemoin(b), "{\"version\":1,"); },
       "est illisible"},
      {"témoin trop imbriqué",
       [](const fs::path& b) {
         // A deeply nested array inside an extra field must be rejected as unreadable, just like
         // truncated JSON.
         ecrireOctets(cheminTemoin(b),
                      R"({"version":1,"chaines":{"lastSequence":{"seq":9,"hash":"h","x":[[[[1]]]]}}})");
       },
       "est illisible"},
      {"pas une base", [](const fs::path& b) { ecrireOctets(b, std::string(8192, 'Z')); }, "est endommagée"},
      {"en-tête intact, contenu abîmé",
       [](const fs::path& b) {
         std::string contenu = octets(b);
         // Bytes 0 to 99, the SQLite header, are kept and every later byte is overwritten, so the
         // file still looks like a database while its pages are garbage.
         for (size_t i = 100; i < contenu.size(); ++i) contenu[i] = static_cast<char>(i * 7);
         ecrireOctets(b, contenu);
       },
       "est endommagée"},
  };
  for (const auto& c : cas) {
    test::DossierTemp d;
    const fs::path base = d / "kivano-pos-local.sqlite";
    {
      Poste p(d.chemin);
      p.sceller(1, 6);
    }
    // Placed before the damage so the witness already holds ticket 6.
    attendreTemoins();
    c.abimer(base);
    // Recorded because the deletion case removes the file, and the refusal must not recreate it.
    const bool existait = fs::exists(base);
    const std::string avant = octets(base), temoinAvant = octets(cheminTemoin(base));
    // stderr is captured only to keep the run quiet, and is then discarded.
    testing::internal::CaptureStderr();
    const std::string message = refus(d.chemin);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find(c.attendu), std::string::npos) << c.nom << " : " << message;
    EXPECT_NE(message.find("contactez l'assistance"), std::string::npos) << c.nom;
    // Nothing was created or rewritten; a second start refuses the same way.
    EXPECT_EQ(fs::exists(base), existait) << c.nom;
    EXPECT_EQ(octets(base), avant) << c.nom;
    EXPECT_EQ(octets(cheminTemoin(base)), temoinAvant) << c.nom;
    testing::internal::CaptureStderr();
    // An identical second refusal shows that the first attempt changed nothing.
    EXPECT_EQ(refus(d.chemin), message) << c.nom;
    testing::internal::GetCapturedStderr();
  }
}

TEST(Temoin, UnJournalDEcriturePerduNeFaitPasReutiliserLesNumeros) {
  for (bool abime : {false, true}) {
    test::DossierTemp d;
    const fs::path base = d / "kivano-pos-local.sqlite";
    const fs::path wal = base.string() + "-wal";
    const fs::path copie = d / "avant.copie";
    {
      Poste p(d.chemin);
      p.sceller(1, 3);
      // The checkpoint moves tickets 1 to 3 into the main file, so tickets 4 to 9 exist only in
      // the log.
      p.bases.db().pointDeControle();
      p.sceller(4, 9);  // only in the write-ahead log
      // The copy is taken while the till is open, so it holds only the checkpointed tickets 1 to
      // 3.
      fs::copy_file(base, copie);
    }
    // The log is gone or garbled: the file is back at ticket 3.
    fs::rename(copie, base);
    // The shared-memory index is removed so it cannot refer to log frames that are gone.
    fs::remove(base.string() + "-shm");
    // abime selects a log overwritten with filler bytes that are not a valid log; otherwise the
    // log is removed outright.
    if (abime)
      ecrireOctets(wal, std::string(40000, '\x5a'));
    else
      fs::remove(wal);
    // walAvant is empty when the log was removed, and it must stay that way.
    const std::string avant = octets(base), walAvant = octets(wal);
    testing::internal::CaptureStderr();
    const std::string message = refus(d.chemin);
    testing::internal::GetCapturedStderr();
    // The message must give both the file's last ticket (3) and the witness's last ticket (9).
    EXPECT_NE(message.find("a perdu des enregistrements : ses tickets s'arrêtent au n° 3"), std::string::npos)
        << message;
    EXPECT_NE(message.find("jusqu'au n° 9"), std::string::npos) << message;
    EXPECT_EQ(octets(base), avant) << abime;
    EXPECT_EQ(octets(wal), walAvant) << abime;
    {
      // The legacy migration does not open it behind the check either.
      Poste p(d.chemin);
      testing::internal::CaptureStderr();
      // Running the legacy migration first must not slip past the check: db() still throws.
      p.bases.migrerBaseHeritee();
      EXPECT_THROW(p.bases.db(), ErreurBase);
      testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(octets(base), avant) << abime;
  }
}

TEST(Temoin, UneBaseRemplaceeParUneBaseNeuveNEstPasReconstruite) {
  test::DossierTemp d;
  const fs::path base = d / "kivano-pos-local.sqlite";
  {
    Poste p(d.chemin);
    p.sceller(1, 2);
  }
  // Only the main file is removed; the witness from tickets 1 and 2 stays.
  fs::remove(base);
  {
    // A valid but blank database file where the shop database was.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(base.c_str(), &db), SQLITE_OK);
    // Creating and dropping a table leaves a valid, non-empty SQLite file with no tables.
    sqlite3_exec(db, "CREATE TABLE t(x); DROP TABLE t;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const std::string avant = octets(base);
  testing::internal::CaptureStderr();
  EXPECT_NE(refus(d.chemin).find("est vide alors que ce poste a déjà scellé"), std::string::npos);
  testing::internal::GetCapturedStderr();
  // The refusal must not touch the blank file either.
  EXPECT_EQ(octets(base), avant);
}

}  // namespace
}  // namespace kivano
