/*
 * Exercises the local store layer on throwaway databases: the order of encoded keys, exact integer
 * keys and ranged reads, refused writes, secondary indexes with uniqueness, all-or-nothing
 * transactions across stores, raw byte values, files that must not be opened, and two connections
 * writing at once. Each test builds its own file in a temporary folder through petiteBase, so no
 * state carries over between tests. Errors are told apart by their kind string, and every refused
 * write is followed by reads showing that nothing of it was kept.
 */
#include "core/db/base_locale.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <thread>

#include "core/commun/erreur_ecran.h"
#include "core/db/meta.h"
#include "core/db/tests/outils_test.h"

namespace kivano {
namespace {

using test::DossierTemp;

// A small database with a few stores, built by the test.
std::unique_ptr<BaseLocale> petiteBase(const std::filesystem::path& fichier, int version = 1) {
  // The callback gets the version already stored; returning when it is 1 or more keeps a reopened
  // file, as in the two-connection test, from having its stores created again.
  return BaseLocale::ouvrir(fichier, "essai", version, [](MiseANiveau& m, int ancienne) {
    if (ancienne >= 1) return;
    m.creerMagasin("meta", nullptr);
    // Stores with a key path take the key from the record; "meta" and "octets" have none, so their
    // callers pass the key separately.
    m.creerMagasin("tickets", "sequenceNumber");
    m.creerIndex("tickets", {"by-customer", "customerId"});
    // An array key path gives a compound key, read back as ["v1", "c2"] further down.
    m.creerMagasin("stock", Json::array({"variantId", "commerceId"}));
    m.creerMagasin("invoices", "id");
    // The third element marks by-numero as unique, which the invoice checks rely on.
    m.creerIndex("invoices", {"by-numero", "numero", true});
    m.creerMagasin("octets", nullptr);
  });
}

// Every number sorts before every string and every string before every array, so this list pins
// the order between types as well as within each one. The two neighbours above 2^53 differ by one
// and cannot both be held as doubles, so their strict order shows that integers are encoded
// exactly.
TEST(CleTriable, OrdreDesTypesEtDesValeurs) {
  // Each key sorts strictly before the next one.
  std::vector<Json> ordre = {Json(-1e300),
                             Json(INT64_MIN),
                             Json(-2),
                             Json(-1.5),
                             Json(0),
                             Json(0.5),
                             Json(1),
                             Json(9007199254740992LL),
                             Json(9007199254740993LL),
                             Json(INT64_MAX),
                             Json(1e300),
                             Json(""),
                             Json(std::string("\0", 1)),
                             Json("a"),
                             Json("ab"),
                             Json("a\xc3\xa9"),
                             Json("b"),
                             Json::array(),
                             Json::array({1}),
                             Json::array({1, "a"}),
                             Json::array({2}),
                             Json::array({"a"}),
                             Json::array({Json::array({1})})};
  // Only neighbours are compared; since strict order is transitive, this covers every pair in the
  // list.
  for (size_t i = 0; i + 1 < ordre.size(); ++i)
    EXPECT_LT(encoderCle(ordre[i]), encoderCle(ordre[i + 1])) << ordre[i] << " / " << ordre[i + 1];
  // A float with no fraction encodes like the equal integer, so either form reaches the same
  // record.
  EXPECT_EQ(encoderCle(Json(3.0)), encoderCle(Json(3)));
  // Null, booleans, objects, and arrays that hold an invalid element are all rejected as keys.
  for (const Json& invalide : {Json(), Json(true), Json::object(), Json::array({Json()})})
    EXPECT_FALSE(cleValide(invalide)) << invalide;
}

TEST(BaseLocale, ClesEntiersExactsEtLecturesOrdonnees) {
  DossierTemp d;
  auto base = petiteBase(d / "a.sqlite");
  const int64_t grand = 9007199254740993LL;  // not representable as a double
  // The keys are inserted out of order and include a negative one, so the sorted read shows
  // ordering by key rather than by insertion.
  for (int64_t seq : {grand, int64_t{3}, int64_t{1}, int64_t{2}, int64_t{-5}})
    base->add("tickets", {{"sequenceNumber", seq}, {"totalCents", grand + seq}});
  auto tout = base->all("tickets");
  ASSERT_EQ(tout.size(), 5u);
  EXPECT_EQ(tout.front()["sequenceNumber"], -5);
  EXPECT_EQ(tout.back()["sequenceNumber"].get<int64_t>(), grand);
  // The sum is twice a value above 2^53, so ordinary fields keep exact integers too, not only
  // keys.
  EXPECT_EQ(tout.back()["totalCents"].get<int64_t>(), grand + grand);
  EXPECT_EQ(base->get("tickets", grand).value()["sequenceNumber"].get<int64_t>(), grand);

  // With keys -5, 1, 2, 3 and grand, entre(1, 3, true, false) returns 2 and 3: the lower bound is
  // excluded and the upper bound kept.
  auto plage = base->all("tickets", Plage::entre(1, 3, true, false));
  ASSERT_EQ(plage.size(), 2u);
  EXPECT_EQ(plage[0]["sequenceNumber"], 2);
  // The excluded upper bound drops grand, and the reverse flag with a limit of 2 returns 3 and
  // then 2.
  auto derniers = base->all("tickets", Plage::auDessous(grand, true), 2, true);
  ASSERT_EQ(derniers.size(), 2u);
  EXPECT_EQ(derniers[0]["sequenceNumber"], 3);
  // auDessus(1) counts 2, 3 and grand, so the bound itself is excluded here.
  EXPECT_EQ(base->count("tickets", Plage::auDessus(1)), 3);

  // Compound key and explicit key.
  base->put("stock", {{"variantId", "v1"}, {"commerceId", "c2"}, {"qtyMilli", 1000}});
  // A second put with the same compound key replaces the first record.
  base->put("stock", {{"variantId", "v1"}, {"commerceId", "c2"}, {"qtyMilli", 2000}});
  EXPECT_EQ(base->get("stock", Json::array({"v1", "c2"})).value()["qtyMilli"], 2000);
  base->put("meta", Json{{"a", 1}}, Json("cle"));
  EXPECT_EQ(base->get("meta", "cle").value()["a"], 1);
}

TEST(BaseLocale, RefusDesEcrituresInvalides) {
  DossierTemp d;
  auto base = petiteBase(d / "a.sqlite");
  base->add("tickets", {{"sequenceNumber", 1}, {"v", "premier"}});
  struct Cas {
    std::function<void()> ecriture;
    std::string kind;
  };
  std::vector<Cas> cas = {
      {[&] {
         // add refuses a key that is already taken, where put would replace the record.
         base->add("tickets", {{"sequenceNumber", 1}, {"v", "second"}});
       },
       "ConstraintError"},
      {[&] {
         // A record without its key-path field has no key at all.
         base->put("tickets", {{"v", "sans clé"}});
       },
       "DataError"},
      {[&] {
         base->put("tickets", {{"sequenceNumber", true}});
       },
       "DataError"},
      {[&] {
         // An explicit key is refused on a store that has a key path, even when it equals the
         // field.
         base->put("tickets", {{"sequenceNumber", 5}}, Json(5));
       },
       "DataError"},
      {[&] { base->put("meta", Json(1)); }, "DataError"},
      {[&] {
         // Naming a store the schema never created gives NotFoundError, not DataError.
         base->put("inconnu", {{"id", 1}});
       },
       "NotFoundError"},
      {[&] {
         // Bytes that are not valid UTF-8 in a string field are refused.
         base->put("tickets", {{"sequenceNumber", 7}, {"t", std::string("\xff\xfe")}});
       },
       "DataError"},
  };
  // An accepted write is recorded as a failure; any exception other than ErreurBase escapes and
  // fails the test.
  for (size_t i = 0; i < cas.size(); ++i) {
    try {
      cas[i].ecriture();
      ADD_FAILURE() << "cas " << i << " accepté";
    } catch (const ErreurBase& e) {
      EXPECT_EQ(e.kind(), cas[i].kind) << "cas " << i << " : " << e.what();
    }
  }
  // After every refusal, only the first record remains and it is unchanged.
  EXPECT_EQ(base->get("tickets", 1).value()["v"], "premier");
  EXPECT_EQ(base->count("tickets"), 1);
}

TEST(BaseLocale, IndexSuiventLesEcrituresEtLUniciteEstTenue) {
  DossierTemp d;
  auto base = petiteBase(d / "a.sqlite");
  base->put("tickets", {{"sequenceNumber", 1}, {"customerId", "alice"}});
  base->put("tickets", {{"sequenceNumber", 2}, {"customerId", "bob"}});
  base->put("tickets", {{"sequenceNumber", 3}});                         // no customer: not indexed
  base->put("tickets", {{"sequenceNumber", 1}, {"customerId", "bob"}});  // moves from alice to bob
  base->lire({"tickets"}, [](Transaction& t) {
    // Moving ticket 1 to bob also removed its old entry under alice.
    EXPECT_EQ(t.parIndex("tickets", "by-customer", Plage::seule("alice")).size(), 0u);
    auto bob = t.parIndex("tickets", "by-customer", Plage::seule("bob"));
    ASSERT_EQ(bob.size(), 2u);
    EXPECT_EQ(bob[0]["sequenceNumber"], 1);
    // Without a range, only the two tickets that have a customer are counted, not ticket 3.
    EXPECT_EQ(t.countParIndex("tickets", "by-customer"), 2);
  });
  base->remove("tickets", 2);
  EXPECT_EQ(base->lire({"tickets"}, [](Transaction& t) { return t.countParIndex("tickets", "by-customer"); }),
            1);

  base->add("invoices", {{"id", "f1"}, {"numero", "FAC-1"}});
  // A clash on a unique index throws ErreurCleExistante, and the record is not stored.
  EXPECT_THROW(base->add("invoices", {{"id", "f2"}, {"numero", "FAC-1"}}), ErreurCleExistante);
  EXPECT_FALSE(base->get("invoices", "f2"));
  base->put("invoices", {{"id", "f1"}, {"numero", "FAC-2"}});  // renumbering frees FAC-1
  base->add("invoices", {{"id", "f2"}, {"numero", "FAC-1"}});
  EXPECT_EQ(
      base->lire({"invoices"}, [](Transaction& t) { return t.getParIndex("invoices", "by-numero", "FAC-1"); })
          .value()["id"],
      "f2");
}

TEST(BaseLocale, TransactionMultiMagasinsToutOuRien) {
  DossierTemp d;
  auto base = petiteBase(d / "a.sqlite");
  EXPECT_THROW(base->ecrire({"tickets", "meta"},
                            [](Transaction& t) {
                              t.add("tickets", {{"sequenceNumber", 1}});
                              t.put("meta", Json(1), Json("compteur"));
                              // The throw comes after both writes, so neither store may keep its
                              // change.
                              throw std::runtime_error("panne");
                            }),
               std::runtime_error);
  EXPECT_EQ(base->count("tickets"), 0);
  EXPECT_FALSE(metaGet(*base, "compteur"));
  // Outside the declared scope, and writes inside a read.
  EXPECT_THROW(base->ecrire({"tickets"}, [](Transaction& t) { t.put("meta", Json(1), Json("x")); }),
               ErreurBase);
  // A read transaction refuses writes, even to a store inside its scope.
  EXPECT_THROW(base->lire({"meta"}, [](Transaction& t) { t.put("meta", Json(1), Json("x")); }), ErreurBase);
  EXPECT_FALSE(metaGet(*base, "x"));
  // A nested call joins the outer transaction and rolls back with it.
  EXPECT_THROW(base->ecrire({"meta"},
                            [&](Transaction&) {
                              // metaSet makes its own call on the same base while the outer write
                              // is open.
                              metaSet(*base, "imbrique", 1);
                              throw std::runtime_error("panne");
                            }),
               std::runtime_error);
  EXPECT_FALSE(metaGet(*base, "imbrique"));
}

TEST(BaseLocale, OctetsBruts) {
  DossierTemp d;
  auto base = petiteBase(d / "a.sqlite");
  std::vector<uint8_t> octets(300000);
  for (size_t i = 0; i < octets.size(); ++i) octets[i] = static_cast<uint8_t>(i * 7);
  // This puts a zero byte inside the data, so NULs must survive the round trip.
  octets[10] = 0;
  base->ecrire({"octets"}, [&](Transaction& t) { t.putOctets("octets", "abc", octets); });
  auto relu = base->lire({"octets"}, [](Transaction& t) { return t.getOctets("octets", "abc"); });
  ASSERT_TRUE(relu);
  EXPECT_EQ(*relu, octets);
}

TEST(BaseLocale, FichierIllisibleJamaisRecree) {
  DossierTemp d;
  auto fichier = d / "abime.sqlite";
  // The file exists and has content but is not a database, so the open must fail without touching
  // it.
  const std::string contenu(8192, 'x');
  std::ofstream(fichier, std::ios::binary) << contenu;
  try {
    petiteBase(fichier);
    FAIL() << "ouverture acceptée";
  } catch (const ErreurBase& e) {
    EXPECT_EQ(e.kind(), "OpenError");
    EXPECT_NE(std::string(e.what()).find("conservé tel quel"), std::string::npos) << e.what();
    // SQLite's own words reach the log under the reference the screen shows, never the screen.
    testing::internal::CaptureStderr();
    // Inside the catch, erreurPourEcran builds the screen form of the error; its output to stderr
    // is captured so the log line can be matched to the screen reference.
    const ErreurEcran ecran = erreurPourEcran("db", "ouverture");
    const std::string journal = testing::internal::GetCapturedStderr();
    EXPECT_NE(e.detailJournal().find("not a database"), std::string::npos) << e.detailJournal();
    EXPECT_EQ(ecran.versJson().dump().find("not a database"), std::string::npos) << ecran.message;
    EXPECT_EQ(ecran.kind, "OpenError");
    EXPECT_NE(ecran.message.find("Référence " + ecran.reference), std::string::npos) << ecran.message;
    EXPECT_NE(journal.find("[réf. " + ecran.reference + "] ouverture : "), std::string::npos) << journal;
    EXPECT_NE(journal.find("not a database"), std::string::npos) << journal;
  }
  // The file reads back byte for byte, so the failed open neither rewrote nor truncated it.
  std::ifstream relu(fichier, std::ios::binary);
  std::string apres((std::istreambuf_iterator<char>(relu)), std::istreambuf_iterator<char>());
  EXPECT_EQ(apres, contenu);
}

TEST(BaseLocale, VersionPlusRecenteRefusee) {
  DossierTemp d;
  petiteBase(d / "a.sqlite", 5);
  try {
    // The file is already at version 5, so asking for 4 gives VersionError.
    petiteBase(d / "a.sqlite", 4);
    FAIL();
  } catch (const ErreurBase& e) {
    EXPECT_EQ(e.kind(), "VersionError");
  }
}

TEST(BaseLocale, DeuxConnexionsNePerdentAucuneMiseAJour) {
  DossierTemp d;
  petiteBase(d / "a.sqlite");
  // The two threads each run 150 read-modify-write increments through their own connection, so a
  // final count of 300 shows that no update was lost.
  constexpr int kParFil = 150;
  auto travail = [&] {
    auto base = petiteBase(d / "a.sqlite");
    for (int i = 0; i < kParFil; ++i)
      metaEnTransaction(*base, {"compteurs"}, [](const ValeursMeta& v) {
        Json c = v.at("compteurs").value_or(Json::object());
        c["n"] = c.value("n", 0) + 1;
        // The new counter goes back under "compteurs", and its value is what the transaction
        // returns.
        return EcritureMeta{{{"compteurs", c}}, {}, c["n"]};
      });
  };
  std::thread a(travail), b(travail);
  a.join();
  b.join();
  auto base = petiteBase(d / "a.sqlite");
  EXPECT_EQ(metaGet(*base, "compteurs").value()["n"], 2 * kParFil);
}

}  // namespace
}  // namespace kivano
