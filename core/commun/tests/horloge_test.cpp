/*
 * Checks that isoUtc and lireIso invert each other on fixed instants. It also checks that lireIso
 * accepts missing milliseconds and offsets but refuses non-dates, month 13 and trailing text.
 */
#include "core/commun/horloge.h"

#include <gtest/gtest.h>

using namespace kivano;

TEST(Horloge, IsoAllerRetour) {
  const struct {
    const char* texte;
    int64_t ms;
  } cas[] = {
      {"1970-01-01T00:00:00.000Z", 0},
      {"2026-12-15T07:06:04.123Z", 1797318364123},
      {"2024-02-29T23:59:59.999Z", 1709251199999},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(isoUtc(c.ms), c.texte);
    EXPECT_EQ(lireIso(c.texte), c.ms) << c.texte;
  }
}

TEST(Horloge, LectureToleranteEtRefus) {
  EXPECT_EQ(lireIso("2026-12-15T07:06:04Z"), 1797318364000);
  // A time one hour ahead with +01:00 is the same instant as the Z form.
  EXPECT_EQ(lireIso("2026-12-15T08:06:04.123+01:00"), 1797318364123);
  EXPECT_FALSE(lireIso("pas une date"));
  EXPECT_FALSE(lireIso("2026-13-01T00:00:00Z"));
  EXPECT_FALSE(lireIso("2026-12-15T07:06:04.123Zx"));
}
