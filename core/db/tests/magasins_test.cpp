/*
 * Checks that local fiscal archives are listed with the highest archiveSeq first, and that raw
 * archive bytes round-trip unchanged.
 */
#include "core/db/magasins.h"

#include <gtest/gtest.h>

#include "core/db/schema.h"
#include "core/db/tests/outils_test.h"

namespace kivano {
namespace {

TEST(Magasins, ArchivesLesPlusRecentesDAbord) {
  test::DossierTemp dossier;
  auto base =
      BaseLocale::ouvrir(dossier / "kivano-pos-local.sqlite", "kivano-pos-local", DB_VERSION, upgradeSchema);
  // Sequences 2, 10 and 1 are inserted out of order; the expected order b, a, c shows a numeric
  // sort, since a text sort would put "10" before "2".
  base->put(magasins::FISCAL_ARCHIVES, {{"zipSha256", "a"}, {"archiveSeq", 2}});
  base->put(magasins::FISCAL_ARCHIVES, {{"zipSha256", "b"}, {"archiveSeq", 10}});
  base->put(magasins::FISCAL_ARCHIVES, {{"zipSha256", "c"}, {"archiveSeq", 1}});
  auto archives = toutesArchivesLocales(*base);
  ASSERT_EQ(archives.size(), 3u);
  EXPECT_EQ(archives[0]["zipSha256"], "b");
  EXPECT_EQ(archives[2]["zipSha256"], "c");
  // The bytes begin and end with zero, so a store that stopped at a zero byte would fail the
  // comparison.
  putArchiveOctets(*base, "b", {0, 1, 2, 0});
  EXPECT_EQ(getArchiveOctets(*base, "b").value(), (std::vector<uint8_t>{0, 1, 2, 0}));
}

}  // namespace
}  // namespace kivano
