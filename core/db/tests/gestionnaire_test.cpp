/*
 * Tests how the database manager picks and opens the local database of the active profile, and how
 * it migrates the legacy single database. The profile comes from settings: the session's commerce,
 * then an affiliation, then an explicit switch. The database file also depends on a stored
 * generation number. Each test shares one fixture: a temporary folder, the settings in that
 * folder, and a manager built on both. Migration tests check that an interrupted copy resumes
 * later, and check each reason reported for not migrating.
 */
#include <gtest/gtest.h>

#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/db/schema.h"
#include "core/db/tests/outils_test.h"

namespace kivano {
namespace {

class Profils : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so the folder must exist before the settings,
  // and the settings before the manager that reads them.
  test::DossierTemp dossier;
  Reglages reglages{dossier.chemin};
  GestionnaireBases bases{dossier.chemin, reglages};
  // Stores a session record whose commerce id is the given value; the token is only there so the
  // record looks complete.
  void session(const std::string& commerce) {
    reglages.ecrireJson(REGLAGE_SESSION, {{"token", "t"}, {"commerce", {{"id", commerce}}}});
  }
};

TEST_F(Profils, ResolutionDuProfilActif) {
  // With no session and no affiliation, the profile is "local" and becomes the suffix of the
  // database name.
  EXPECT_EQ(bases.nomBaseActive(), "kivano-pos-local");
  session("c-session");
  EXPECT_EQ(bases.nomBaseActive(), "kivano-pos-c-session");
  // An affiliation of "local" does not override the session, so the session's commerce stays
  // active.
  reglages.ecrire(REGLAGE_AFFILIATION, "local");
  EXPECT_EQ(bases.profilActif(), "c-session");
  // A real affiliation takes precedence over the session's commerce.
  reglages.ecrire(REGLAGE_AFFILIATION, "c-affil");
  EXPECT_EQ(bases.profilActif(), "c-affil");
  // An explicit switch takes precedence over both affiliation and session.
  bases.switchDatabase(std::string("c-explicite"));
  EXPECT_EQ(bases.profilActif(), "c-explicite");
  // Switching to nullopt selects the local profile even though an affiliation and a session are
  // still stored.
  bases.switchDatabase(std::nullopt);
  EXPECT_EQ(bases.profilActif(), "local");
}

TEST_F(Profils, GenerationStockeeChoisitLaBase) {
  reglages.ecrire(REGLAGE_AFFILIATION, "c1");
  // Zero, non-numeric, negative, empty and fractional stored values all read back as generation 1.
  for (const char* illisible : {"0", "abc", "-3", "", "1.5"}) {
    reglages.ecrire(regleGeneration("c1"), illisible);
    EXPECT_EQ(reglages.generation("c1"), 1) << illisible;
  }
  // Generation 1 adds no suffix to the name; generation 2 below adds "-g2".
  BaseLocale& g1 = bases.db();
  EXPECT_EQ(g1.nom(), "kivano-pos-c1");
  metaSet(g1, "marque", "g1");
  reglages.ecrire(regleGeneration("c1"), "2");
  BaseLocale& g2 = bases.db();  // the stored generation changed: reopened
  EXPECT_EQ(g2.nom(), "kivano-pos-c1-g2");
  // The reopened database was created at the current schema version.
  EXPECT_EQ(bases.getDbVersion(), DB_VERSION);
  // Each generation is a separate file, so the marker written in generation 1 is absent from the
  // new one.
  EXPECT_FALSE(metaGet(g2, "marque"));
  EXPECT_TRUE(std::filesystem::exists(dossier / "kivano-pos-c1-g2.sqlite"));
  // Another generation read without switching.
  EXPECT_EQ(bases.withCommerceDb(
                "c1", [](BaseLocale& b) { return metaGet(b, "marque").value(); }, 1),
            "g1");
}

// Generation writes are validated: zero, non-numeric and fractional values are refused with the
// value quoted, and once 3 is stored, 2 is refused because the number never goes down.
TEST_F(Profils, EcritureDeGeneration) {
  struct Cas {
    Json valeur;
    const char* message;
  };
  reglages.ecrireGeneration("c1", 3);
  for (const auto& c : std::vector<Cas>{{Json(0), "génération invalide : 0"},
                                        {Json("abc"), "génération invalide : abc"},
                                        {Json(2.5), "génération invalide : 2.5"},
                                        {Json(2), "la génération ne redescend pas"}}) {
    try {
      reglages.ecrireGeneration("c1", c.valeur);
      // Reached only when the write did not throw.
      ADD_FAILURE() << c.valeur;
    } catch (const ErreurMetier& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A numeric string is accepted and parsed; 4 is above the stored 3.
  reglages.ecrireGeneration("c1", "4");
  EXPECT_EQ(reglages.generation("c1"), 4);
}

TEST_F(Profils, Affiliation) {
  bases.affilier("c1");
  // Affiliating again to the same commerce is accepted without error.
  bases.affilier("c1");
  try {
    // A different commerce is refused; the exception carries both ids, used in the message "c1 →
    // c2".
    bases.affilier("c2");
    FAIL();
  } catch (const AffiliationConflictError& e) {
    EXPECT_STREQ(e.what(), "Ce poste est déjà affilié à une autre boutique (c1 → c2).");
    EXPECT_EQ(e.precedent(), "c1");
    EXPECT_EQ(e.nouveau(), "c2");
  }
  // The second argument forces the change despite the existing affiliation.
  bases.affilier("c2", true);
  EXPECT_EQ(bases.profilActif(), "c2");
  bases.retirerAffiliation();
  // With no session in this test, removing the affiliation falls back to "local".
  EXPECT_EQ(bases.profilActif(), "local");
}

// A commerce id containing path separators is kept as-is in the database name, but the file still
// lands directly in the data folder.
TEST_F(Profils, IdentifiantDeBoutiqueNeSortPasDuDossier) {
  bases.switchDatabase(std::string("../../etc/x"));
  BaseLocale& b = bases.db();
  EXPECT_EQ(b.nom(), "kivano-pos-../../etc/x");
  EXPECT_EQ(b.fichier().parent_path(), dossier.chemin);
}

// The legacy single database, as older versions left it.
void fabriquerHeritee(const std::filesystem::path& f) {
  // Builds a version-16 database under the legacy name, giving each store the key path that the
  // current declaration gives it.
  auto b = BaseLocale::ouvrir(f, "kivano-pos", 16, [](MiseANiveau& m, int) {
    for (const char* n : {"meta", "tickets", "closures", "sessions", "customers", "catalogue", "stock"})
      m.creerMagasin(n, declarationMagasin(n)->chemin);
  });
  // Three tickets numbered 1 to 3, matching the fiscal state's lastSequence of 3 written below.
  for (int i = 1; i <= 3; ++i) b->put("tickets", test::ticket(i));
  b->put("closures", {{"closureSeq", 1}});
  b->put("customers", {{"id", "cl1"}});
  b->put("catalogue", {{"id", "p1"}});
  metaSet(*b, "fiscalState", {{"lastSequence", 3}});
  metaSet(*b, "printSettings", "ancien");
}

TEST_F(Profils, MigrationHeriteeInterrompueReprendPuisSeTermine) {
  fabriquerHeritee(dossier / "kivano-pos.sqlite");
  int copies = 0;
  // The callback runs once per copied item; throwing on the third call cuts the migration partway.
  EXPECT_THROW(bases.migrerBaseHeritee([&](const std::string&) {
    if (++copies == 3) throw std::runtime_error("coupure");
  }),
               std::runtime_error);
  {
    // Meanwhile the copied tickets have no fiscal state yet: the till does not
    // open that database (it would restart the numbering), only the migration does.
    testing::internal::CaptureStderr();
    // The normal path refuses to open the half-filled target; stderr is captured only to keep its
    // report out of the test output.
    EXPECT_THROW(bases.db(), ErreurBase);
    testing::internal::GetCapturedStderr();
    // Opens the target file directly, bypassing the refusal, to inspect what the first attempt
    // copied.
    auto b = BaseLocale::ouvrirExistante(dossier / "kivano-pos-local.sqlite", "kivano-pos-local");
    EXPECT_EQ(b->count("tickets"), 3);
    EXPECT_FALSE(metaGet(*b, CLE_MIGRE_DEPUIS_HERITAGE));
    metaSet(*b, "printSettings", "nouveau");  // written meanwhile: kept
  }

  // The second attempt detects the unfinished earlier one and reports it as a resumption.
  auto r = bases.migrerBaseHeritee();
  EXPECT_TRUE(r.migree);
  EXPECT_TRUE(r.reprise);
  bases.withCommerceDb("local", [](BaseLocale& b) {
    EXPECT_EQ(b.count("tickets"), 3);
    EXPECT_EQ(b.count("customers"), 1);
    EXPECT_EQ(b.count("catalogue"), 1);
    // The completion marker is set, the fiscal state is carried over, the setting written to the
    // target in the meantime wins over the legacy "ancien", and the claim key is removed.
    EXPECT_EQ(metaGet(b, CLE_MIGRE_DEPUIS_HERITAGE).value(), true);
    EXPECT_EQ(metaGet(b, "fiscalState").value()["lastSequence"], 3);
    EXPECT_EQ(metaGet(b, "printSettings").value(), "nouveau");
    EXPECT_FALSE(metaGet(b, CLE_REVENDICATION_MIGRATION));
  });
  // A further call finds the work done and changes nothing; the legacy file itself is left on
  // disk.
  EXPECT_EQ(bases.migrerBaseHeritee().motif, "migration-completed");
  EXPECT_TRUE(std::filesystem::exists(dossier / "kivano-pos.sqlite"));
}

// Walks through the refusals one at a time, removing each cause before testing the next.
TEST_F(Profils, MigrationHeriteeRaisonsDeNePasMigrer) {
  EXPECT_EQ(bases.migrerBaseHeritee().motif, "no-legacy");
  fabriquerHeritee(dossier / "kivano-pos.sqlite");

  session("c1");
  // A target generation above 1 blocks migration; the setting is removed again right after.
  reglages.ecrire(regleGeneration("c1"), "2");
  EXPECT_EQ(bases.migrerBaseHeritee().motif, "generation-suivante");
  reglages.supprimer(regleGeneration("c1"));

  // A single ticket is enough to make the c1 target count as not empty.
  bases.withCommerceDb("c1", [](BaseLocale& b) { b.put("tickets", test::ticket(1)); });
  EXPECT_EQ(bases.migrerBaseHeritee().motif, "target-not-empty");

  // Switching the session to c2 gives an empty target, so earlier causes no longer apply.
  session("c2");
  {
    auto h = BaseLocale::ouvrirExistante(dossier / "kivano-pos.sqlite", "kivano-pos");
    // A claim naming another target, written into the legacy database.
    metaSet(*h, CLE_REVENDICATION_MIGRATION, {{"target", "c9"}, {"at", "2026-01-01T00:00:00.000Z"}});
  }
  EXPECT_EQ(bases.migrerBaseHeritee().motif, "claimed-by-other");
  {
    auto h = BaseLocale::ouvrirExistante(dossier / "kivano-pos.sqlite", "kivano-pos");
    metaDelete(*h, CLE_REVENDICATION_MIGRATION);
  }
  // Marks the c2 target as already migrated.
  bases.withCommerceDb("c2", [](BaseLocale& b) { metaSet(b, CLE_MIGRE_DEPUIS_HERITAGE, true); });
  EXPECT_EQ(bases.migrerBaseHeritee().motif, "already-migrated");
  {
    auto h = BaseLocale::ouvrirExistante(dossier / "kivano-pos.sqlite", "kivano-pos");
    // At the next check both databases carry the marker, and the legacy one's marker is the one
    // reported.
    metaSet(*h, CLE_MIGRE_DEPUIS_HERITAGE, true);
  }
  EXPECT_EQ(bases.migrerBaseHeritee().motif, "legacy-consumed");
}

}  // namespace
}  // namespace kivano
