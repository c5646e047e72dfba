// Which monthly and yearly closures are due over the register's daily closures.
#include "core/fiscal/clotures_periodiques.h"

#include <gtest/gtest.h>

namespace kivano {
namespace {

Json z(int64_t seq, const std::string& jour, Json de, Json a, const Json& autres = Json::object()) {
  Json r{{"closureSeq", seq}, {"period", jour}, {"seqFrom", de}, {"seqTo", a}, {"salesTtcCents", "100"}};
  r.update(autres);
  return r;
}
Json mensuelle(const std::string& mois, Json de, Json a, const Json& autres = Json::object()) {
  Json r{{"kind", "MONTHLY"}, {"period", mois}, {"seqFrom", de}, {"seqTo", a}};
  r.update(autres);
  return r;
}
std::vector<int64_t> seqs(const PeriodiquePrevue& p) {
  std::vector<int64_t> r;
  for (const Json& x : p.z) r.push_back(x["closureSeq"]);
  return r;
}

TEST(PlanPeriodiques, MoisEcoulesSeulementEtSuitesDeZNonCouverts) {
  const Json indemnite{
      {"indemnitesVersees", Json::array({Json{{"moyen", "especes"}, {"amountCents", "5"}}})}};
  const std::vector<Json> zs{z(1, "2026-01-30", 1, 4),
                             z(2, "2026-02-02", 5, 9),
                             z(3, "2026-02-03", nullptr, nullptr),  // nothing to report: never due
                             z(4, "2026-02-04", 10, 12),
                             z(5, "2026-02-05", nullptr, nullptr, indemnite),
                             z(6, "2026-02-27", 13, 15),
                             z(7, "2026-03-01", 16, 20)};

  // Nothing sealed yet, in March: January and February, one run each; no year is over.
  auto plan = planifierPeriodiques(zs, {}, "2026-03", false);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].periode, "2026-01");
  EXPECT_EQ(seqs(plan[1]), (std::vector<int64_t>{2, 4, 5, 6}));
  EXPECT_FALSE(plan[1].complementaire);
  const Json fevrier = champsPeriodique(plan[1], "REG");
  EXPECT_EQ(fevrier["seqFrom"], 5);
  EXPECT_EQ(fevrier["seqTo"], 15);
  EXPECT_EQ(fevrier["zAvecIndemnites"], Json::array({5}));
  EXPECT_EQ(fevrier["periodEndUtc"], "2026-02-28T23:59:59.999Z");
  EXPECT_FALSE(fevrier.contains("byRateRefunds"));

  // February covered except Z 4 and Z 6, which a covered Z with bounds separates: two complementary runs.
  const std::vector<Json> existantes{mensuelle("2026-01", 1, 4), mensuelle("2026-02", 5, 9),
                                     mensuelle("2026-02", nullptr, nullptr, {{"zAvecIndemnites", {5}}}),
                                     mensuelle("2026-02", 13, 13)};
  const std::vector<Json> couvertes{mensuelle("2026-01", 1, 4), mensuelle("2026-02", 5, 9),
                                    mensuelle("2026-02", nullptr, nullptr, {{"zAvecIndemnites", {5}}}),
                                    mensuelle("2026-02", 13, 13)};
  std::vector<Json> zs2{z(1, "2026-01-30", 1, 4), z(2, "2026-02-02", 5, 9), z(4, "2026-02-04", 10, 12),
                        z(8, "2026-02-10", 13, 13), z(6, "2026-02-27", 14, 15)};
  plan = planifierPeriodiques(zs2, couvertes, "2026-03", false);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(seqs(plan[0]), (std::vector<int64_t>{4}));
  EXPECT_EQ(seqs(plan[1]), (std::vector<int64_t>{6}));
  EXPECT_TRUE(plan[0].complementaire);
  EXPECT_TRUE(plan[1].complementaire);

  // At the end of a chain the current month and year are due too.
  plan = planifierPeriodiques(zs, existantes, "2026-03", true);
  ASSERT_FALSE(plan.empty());
  EXPECT_EQ(plan.back().kind, "YEARLY");
  EXPECT_EQ(plan.back().periode, "2026");
  EXPECT_EQ(plan[plan.size() - 2].periode, "2026-03");
}

}  // namespace
}  // namespace kivano
