/*
 * Checks the nine shop profiles from profilsCommerce: each catalogue's article count, positive
 * integer prices in cents, VAT rates taken from a fixed set in parts per million, and
 * age-restricted variants only in profiles whose modules enable the age check. It also checks
 * lookup by key, where an unknown key falls back to the generic profile, and the exact prices and
 * rates of two bakery articles, the croissant carrying a distinct on-site rate.
 */
#include "core/etat/profils.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace kivano;

TEST(Profils, NeufProfilsAvecLeurCatalogueDeDepart) {
  const std::map<std::string, size_t> articles = {{"boulangerie", 8}, {"cafe", 8},      {"vape", 7},
                                                  {"coiffeur", 6},    {"fleuriste", 6}, {"epicerie", 7},
                                                  {"boutique", 6},    {"caviste", 6},   {"generic", 4}};
  ASSERT_EQ(profilsCommerce().size(), 9u);
  std::set<std::string> ids;
  for (const auto& p : profilsCommerce()) {
    SCOPED_TRACE(p.cle);
    ASSERT_EQ(p.catalogue.size(), articles.at(p.cle));
    for (const auto& produit : p.catalogue) {
      // One set spans every profile and holds both product and variant ids, so an id reused
      // anywhere, even in another profile's catalogue, fails.
      EXPECT_TRUE(ids.insert(produit["id"]).second);
      const Json& v = produit["variants"][0];
      EXPECT_TRUE(ids.insert(v["id"]).second);
      EXPECT_TRUE(v["priceCents"].is_number_integer());
      EXPECT_GT(v["priceCents"].get<int64_t>(), 0);
      EXPECT_TRUE(std::set<int64_t>({200000, 100000, 55000, 21000, 0}).count(v["vatRatePpm"].get<int64_t>()));
      // Age-restricted articles only where the profile checks age.
      if (v["ageRestricted"] == true) {
        EXPECT_TRUE(p.modules.ageCheck);
      }
    }
  }
  EXPECT_FALSE(profilCommerce("boulangerie").onSiteParDefaut);
  EXPECT_TRUE(profilCommerce("cafe").onSiteParDefaut);
  EXPECT_EQ(profilCommerce("inconnu").cle, "generic");
  EXPECT_FALSE(profilConnu("inconnu"));

  auto article = [](const std::string& profil, const std::string& nom) {
    for (const auto& produit : profilCommerce(profil).catalogue)
      if (produit["name"] == nom) return produit["variants"][0];
    return Json();
  };
  const Json baguette = article("boulangerie", "Baguette");
  EXPECT_EQ(baguette["priceCents"], 120);
  EXPECT_EQ(baguette["vatRatePpm"], 55000);
  EXPECT_TRUE(baguette["vatRateOnSitePpm"].is_null());
  const Json croissant = article("boulangerie", "Croissant");
  EXPECT_EQ(croissant["priceCents"], 130);
  EXPECT_EQ(croissant["vatRatePpm"], 55000);
  EXPECT_EQ(croissant["vatRateOnSitePpm"], 100000);
}
