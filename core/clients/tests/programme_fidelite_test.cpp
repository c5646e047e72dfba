/*
 * Tests that pin down how the loyalty programme turns a sale into points or stamps, and how it
 * orders tiers and rewards. Each test builds a configuration from a server-shaped record, then
 * checks calculerGains, remisePalierDe and recompenseDisponible against hand-computed numbers.
 */
#include "core/clients/programme_fidelite.h"

#include <gtest/gtest.h>

namespace kivano {
namespace {

TEST(ProgrammeFidelite, CeQuUneVenteRapporte) {
  Json points =
      configFideliteDepuisServeur({{"type_programme", "points"}, {"regle_points", {{"ratio", 1.5}}}});
  // A sale of 1999 cents at a ratio of 1.5 gives 19.99 × 1.5 = 29.985, which is expected to round
  // down to 29. A negative amount earns nothing rather than a negative balance.
  EXPECT_EQ(calculerGains(points, Json::object(), 1999).points, 29);
  EXPECT_EQ(calculerGains(points, Json::object(), -500).points, 0);

  Json tranche = configFideliteDepuisServeur({{"type_programme", "tampons"},
                                              {"tampons_total", 10},
                                              {"tampons_mode", "tranche"},
                                              {"tampons_tranche_euros", 10}});
  // In "tranche" mode, 2500 cents is 25 euros, which holds two whole 10-euro slices, so the sale
  // earns 2 stamps.
  const Gains g = calculerGains(tranche, Json::object(), 2500);
  EXPECT_EQ(g.programme, "stamps");
  EXPECT_EQ(g.tampons, 2);
  // The fifth argument replaces the computed count: 5 stamps instead of the 2 from the slices.
  EXPECT_EQ(calculerGains(tranche, Json::object(), 2500, 5).tampons, 5);  // typed by hand

  Json visite = configFideliteDepuisServeur({{"type_programme", "tampons"}, {"tampons_total", 8}});
  // With no mode given, even a 1-euro sale is expected to earn exactly one stamp.
  EXPECT_EQ(calculerGains(visite, Json::object(), 100).tampons, 1);

  // Neither a card nor rewards: the customer's own programme decides.
  Json vide = configFideliteParDefaut();
  EXPECT_EQ(calculerGains(vide, {{"programType", "stamps"}}, 100).programme, "stamps");
}

TEST(ProgrammeFidelite, PaliersEtRecompenses) {
  Json c = configFideliteDepuisServeur(
      {{"type_programme", "points"},
       {"paliers",
        {{{"nom", "Or"}, {"min", 500}, {"remise", {{"type", "pourcentage"}, {"valeur", 10}}}},
         {{"nom", ""}, {"min", 10}},
         {{"nom", "Argent"}, {"min", 100}, {"remise", {{"type", "pourcentage"}, {"valeur", 150}}}}}},
       {"recompenses",
        {{{"nom", "Café"}, {"points_requis", 50}}, {{"nom", "Menu"}, {"points_requis", 200}}}}});
  // The entry with an empty name is kept rather than dropped, so all three tiers remain.
  ASSERT_EQ(c["paliers"].size(), 3u);
  EXPECT_EQ(c["paliers"][0]["nom"], "Argent");  // readable ones by threshold, the unreadable last
  EXPECT_EQ(c["paliers"][2]["lisible"], false);
  EXPECT_EQ(c["paliers"][0]["remise"], nullptr);  // 150 % is not a discount

  // A tier's discount comes back with the tier name merged into its type and value.
  EXPECT_EQ(*remisePalierDe(c, {{"palier", "Or"}}),
            (Json{{"palier", "Or"}, {"type", "pourcentage"}, {"valeur", 10}}));
  // Argent's 150 % discount was dropped when the configuration was read, so that tier yields no
  // discount.
  EXPECT_FALSE(remisePalierDe(c, {{"palier", "Argent"}}));
  // A customer with a null tier gets no discount.
  EXPECT_FALSE(remisePalierDe(c, {{"palier", nullptr}}));

  // The highest reward the balance covers is chosen: 199 points covers Café (50) but not Menu
  // (200).
  EXPECT_EQ(recompenseDisponible(c, {{"points", 199}}), "Café");
  EXPECT_EQ(recompenseDisponible(c, {{"points", 250}}), "Menu");
  // With 10 points no reward is reachable, and the answer is an empty name.
  EXPECT_EQ(recompenseDisponible(c, {{"points", 10}}), "");
}

}  // namespace
}  // namespace kivano
