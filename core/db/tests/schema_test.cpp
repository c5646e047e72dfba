/*
 * Checks the local database schema. A new file gets every declared store with its key path and
 * indexes. A version-32 file is upgraded with its price overrides rekeyed. An upgrade that meets
 * an unreadable record is rolled back, leaving version 32 in place. The price-key function gets
 * its own checks.
 */
#include "core/db/schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/db/meta.h"
#include "core/db/tests/outils_test.h"

namespace kivano {
namespace {

using test::DossierTemp;

std::unique_ptr<BaseLocale> ouvrir40(const std::filesystem::path& f) {
  // Opens or upgrades to DB_VERSION through upgradeSchema.
  return BaseLocale::ouvrir(f, "kivano-pos-local", DB_VERSION, upgradeSchema);
}

TEST(Schema, NouvelleBaseEnVersion40AvecChaqueMagasinEtIndex) {
  DossierTemp d;
  auto base = ouvrir40(d / "kivano-pos-local.sqlite");
  EXPECT_EQ(base->version(), DB_VERSION);
  // No extra stores beyond those declared.
  EXPECT_EQ(base->nomsMagasins().size(), SCHEMA_STORES().size());
  for (const auto& m : SCHEMA_STORES()) {
    ASSERT_TRUE(base->aMagasin(m.nom)) << m.nom;
    EXPECT_EQ(base->cheminDe(m.nom), m.chemin) << m.nom;
    auto index = base->indexDe(m.nom);
    // The index count must match exactly, and each declared index must exist with the same path
    // and uniqueness.
    ASSERT_EQ(index.size(), m.index.size()) << m.nom;
    for (const auto& attendu : m.index) {
      bool trouve = false;
      for (const auto& i : index)
        if (i.nom == attendu.nom) {
          trouve = true;
          EXPECT_EQ(i.chemin, attendu.chemin);
          EXPECT_EQ(i.unique, attendu.unique) << m.nom << " " << i.nom;
        }
      EXPECT_TRUE(trouve) << m.nom << " " << attendu.nom;
    }
  }
  EXPECT_EQ(SCHEMA_STORES().front().nom, "meta");
  EXPECT_EQ(SCHEMA_STORES().back().nom, "entrepot_file");
  // Reopening changes nothing.
  base.reset();
  EXPECT_EQ(ouvrir40(d / "kivano-pos-local.sqlite")->version(), DB_VERSION);
}

// A version-32 database as older tills left it: price overrides keyed by id.
void fabriquerVersion32(const std::filesystem::path& f) {
  auto base = BaseLocale::ouvrir(f, "ancienne", 32, [](MiseANiveau& m, int) {
    // Builds every current store from scratch, then undoes the parts that version 32 did not have
    // yet.
    upgradeSchema(m, 0);                   // every store…
    m.supprimerMagasin("variant_prices");  // …but the price overrides the old way
    m.supprimerMagasin("variant_prices_reseau");
    m.supprimerMagasin("entrepot_file");  // and a store that came later
    m.creerMagasin("variant_prices", "id");
    m.creerMagasin("variant_prices_reseau", "id");
    // The upgrade transaction, so the seed records are written along with the schema.
    auto& t = m.transaction();
    t.put("variant_prices", {{"id", "p1"}, {"variantId", "v1"}, {"priceCents", 250}});
    // Same variant with a formatId, which becomes part of the key after the upgrade.
    t.put("variant_prices", {{"id", "p2"}, {"variantId", "v1"}, {"formatId", "f6"}, {"priceCents", 1400}});
    t.put("variant_prices_reseau",
          {{"id", "r1"}, {"commerceId", "c1"}, {"variantId", "v2"}, {"priceCents", 99}});
    t.put("variant_prices_reseau",
          {{"id", "r2"}, {"commerceId", "c2"}, {"variantId", "v2"}, {"formatId", "f1"}, {"priceCents", 98}});
    t.put("tickets", test::ticket(1));
  });
  ASSERT_EQ(base->version(), 32);
}

TEST(Schema, Version32VersVersion40RecleteLesPrix) {
  DossierTemp d;
  fabriquerVersion32(d / "b.sqlite");
  auto base = ouvrir40(d / "b.sqlite");
  EXPECT_EQ(base->version(), DB_VERSION);
  EXPECT_TRUE(base->aMagasin("entrepot_file"));
  // After the upgrade, records are keyed by "cle", which is the variantId plus "|formatId" when
  // present.
  EXPECT_EQ(base->cheminDe("variant_prices"), "cle");
  EXPECT_EQ(base->count("variant_prices"), 2);
  EXPECT_EQ(base->get("variant_prices", "v1").value()["priceCents"], 250);
  EXPECT_EQ(base->get("variant_prices", "v1|f6").value()["priceCents"], 1400);
  EXPECT_EQ(base->count("variant_prices_reseau"), 2);
  // Network prices are keyed by a pair: the commerce id and the same cle.
  EXPECT_EQ(base->get("variant_prices_reseau", Json::array({"c1", "v2"})).value()["priceCents"], 99);
  EXPECT_EQ(base->get("variant_prices_reseau", Json::array({"c2", "v2|f1"})).value()["id"], "r2");
  // Unrelated stores keep their records through the upgrade.
  EXPECT_TRUE(base->get("tickets", 1));
}

TEST(Schema, EchecDeLectureDesPrixLaisseLAncienneVersion) {
  DossierTemp d;
  fabriquerVersion32(d / "c.sqlite");
  {  // One override no longer reads as a record.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((d / "c.sqlite").string().c_str(), &db), SQLITE_OK);
    // Each store is a table named "m:" plus the store name, with the JSON record in column v; this
    // row no longer parses.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE \"m:variant_prices\" SET v = '{illisible' WHERE rowid = 1", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  try {
    ouvrir40(d / "c.sqlite");
    FAIL() << "mise à niveau acceptée";
  } catch (const ErreurBase& e) {
    // The upgrade aborts, and the message says the file stays at version 32.
    EXPECT_EQ(e.kind(), "AbortError");
    EXPECT_NE(std::string(e.what()).find("reste en version 32"), std::string::npos) << e.what();
  }
  // Reopening without an upgrade shows that everything was rolled back: the old key path, both
  // records, and no new store.
  auto base = BaseLocale::ouvrirExistante(d / "c.sqlite", "c");
  EXPECT_EQ(base->version(), 32);
  EXPECT_EQ(base->cheminDe("variant_prices"), "id");
  EXPECT_EQ(base->count("variant_prices"), 2);
  EXPECT_FALSE(base->aMagasin("entrepot_file"));
}

TEST(Schema, ClePrix) {
  EXPECT_EQ(clePrix({{"variantId", "v1"}}), "v1");
  // A null formatId is treated like a missing one.
  EXPECT_EQ(clePrix({{"variantId", "v1"}, {"formatId", nullptr}}), "v1");
  EXPECT_EQ(clePrix({{"variantId", "v1"}, {"formatId", "f"}}), "v1|f");
}

}  // namespace
}  // namespace kivano
