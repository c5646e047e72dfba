// The shop's catalogue on the server: the newer row wins, codes stay unique,
// the pull comes in slices that resume exactly, and the CSV import reports
// the lines it refuses.
#include "server/src/catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include "server/src/administration.h"
#include "server/tests/base_demo.h"

namespace kivano::backoffice {
namespace {

class CatalogueServeur : public AvecBaseDemo {
 protected:
  // Builds a variant row of product p1 with the given id, SKU and updated_at. The price is 2.00
  // unless one is given.
  static Json variante(const std::string& id, const std::string& sku, const std::string& quand,
                       const std::string& prix = "2.00") {
    return {{"id", id}, {"product_id", "p1"}, {"sku", sku}, {"prix_ttc", prix}, {"updated_at", quand}};
  }
};

TEST_F(CatalogueServeur, LaLigneLaPlusRecenteGagneEtLesCodesRestentUniques) {
  // In this first lot b1 is kept, b2 repeats b1's code inside the same lot, and b3 points at a
  // variant that exists nowhere. So two refusals are expected, in the order b2 then b3.
  const Json lot = {
      {"register_id", "REG-A"},
      {"products", {{{"id", "p1"}, {"nom", "Thé"}, {"updated_at", "2026-01-01T10:00:00.000Z"}}}},
      {"variants", {variante("v1", "SKU1", "2026-01-01T10:00:00.000Z")}},
      {"barcodes",
       {{{"id", "b1"}, {"variant_id", "v1"}, {"code", "3000000000017"}},
        {{"id", "b2"}, {"variant_id", "v1"}, {"code", "3000000000017"}},
        {{"id", "b3"}, {"variant_id", "inconnue"}, {"code", "3000000000024"}}}}};
  Json r = recevoirCatalogue(*st, commerce, lot, 0);
  ASSERT_EQ(r["refuses"].size(), 2u);
  EXPECT_EQ(r["refuses"][0]["raison"], "doublon_dans_le_lot");
  EXPECT_EQ(r["refuses"][1]["raison"], "variante_inconnue");
  // The stored row records the register that wrote it, taken from the lot's register_id.
  EXPECT_EQ(st->ligneCatalogue(commerce.id, "variants", "v1")->value("ecrit_par", ""), "REG-A");

  // An older edit is stale; a newer one replaces; another variant may not take the SKU.
  r = recevoirCatalogue(*st, commerce,
                        {{"variants",
                          {variante("v1", "SKU1", "2026-01-01T09:00:00.000Z", "9.00"),
                           variante("v2", "SKU1", "2026-01-02T00:00:00Z")}}},
                        0);
  // The 09:00 edit of v1 is older than the stored 10:00 row. It comes back under perimes carrying
  // the stored row's updated_at.
  ASSERT_EQ(r["perimes"].size(), 1u);
  EXPECT_EQ(r["perimes"][0]["updated_at"], "2026-01-01T10:00:00.000Z");
  // v2 is the only refused entry of this lot, because SKU1 already belongs to v1.
  EXPECT_EQ(r["refuses"][0]["raison"], "code_deja_pris");
  recevoirCatalogue(*st, commerce,
                    {{"variants", {variante("v1", "SKU1", "2026-01-03T00:00:00.000Z", "3.50")}}}, 0);
  // The 3 January edit is newer than anything stored, so its price of 3.50 replaces the old one.
  EXPECT_EQ(st->ligneCatalogue(commerce.id, "variants", "v1")->value("prix_ttc", ""), "3.50");
  // A deleted barcode frees its code.
  recevoirCatalogue(*st, commerce,
                    {{"barcodes",
                      {{{"id", "b1"},
                        {"variant_id", "v1"},
                        {"code", "3000000000017"},
                        {"updated_at", "2026-01-04T00:00:00.000Z"},
                        {"deleted_at", "2026-01-04T00:00:00.000Z"}},
                       {{"id", "b9"}, {"variant_id", "v1"}, {"code", "3000000000017"}}}}},
                    0);
  // b1's deletion comes before b9 in the same lot and releases code 3000000000017, so b9 is stored
  // with it.
  EXPECT_TRUE(st->ligneCatalogue(commerce.id, "barcodes", "b9"));
  // Cursor 0 with a limit of 1000 pulls everything at once. Deleted rows come back only as ids
  // under deleted, and complet says that no slice remains.
  const Json tout = tirerCatalogue(*st, commerce, 0, 1000);
  EXPECT_EQ(tout["deleted"]["barcodes"], Json::array({"b1"}));
  EXPECT_TRUE(tout["complet"].get<bool>());
}

TEST_F(CatalogueServeur, ImportCsvRefuseLesLignesFautivesEtSeTireParTranches) {
  std::stringstream csv;
  // The columns are separated by semicolons, and prices and VAT use a decimal comma.
  csv << "produit;variante;sku;codes_barres;prix_ttc;tva;categorie;marque;unite\n";
  for (int i = 0; i < 120; ++i)
    csv << "Article " << i << ";;R" << i << ";" << 3000000000000 + i << ";" << i + 1
        << ",5;5,5;Épicerie;;piece\n";
  csv << "Thé;Vert;;;4,00;10;Boissons;Maison;\n"
      << "Thé;Noir;;;4,20;10;Boissons;Maison;\n"  // same product, second variant
      << ";;;;1,00;20;;;\n"                       // no name
      << "Prix;;;;1,234567;20;;;\n"               // six decimals
      << "TVA;;;;1,00;19,6;;;\n"
      << "Doublon;;;3000000000005;1,00;20;;;\n"
      << "Unité;;;;1,00;20;;;carton\n";
  const RapportImport r = importerCatalogueCsv(*st, demo.commerceId, csv, 5'000'000);
  // 121 products are the 120 articles plus Thé, and 122 variants count Thé's second variant. The
  // two categories are Épicerie and Boissons.
  EXPECT_EQ(r.produits, 121);
  EXPECT_EQ(r.variantes, 122);
  EXPECT_EQ(r.categories, 2);
  ASSERT_EQ(r.rejets.size(), 5u);
  std::vector<int> lignes;
  for (const auto& x : r.rejets) lignes.push_back(x.ligne);
  EXPECT_EQ(lignes, (std::vector<int>{124, 125, 126, 127, 128}));
  EXPECT_NE(r.rejets[3].raison.find("ligne 7"), std::string::npos) << r.rejets[3].raison;

  // Slices of 50 rows resume exactly where the previous one stopped.
  std::set<std::string> variantes;
  std::string curseur = "0";
  int tranches = 0;
  // Each slice's curseur is fed back as the start of the next pull until complet is true. The set
  // of ids then proves that no variant was skipped between slices.
  for (bool complet = false; !complet; ++tranches) {
    const Json t = tirerCatalogue(*st, commerce, std::stoll(curseur), 50);
    for (const Json& v : t["variants"]) variantes.insert(v["id"].get<std::string>());
    complet = t["complet"].get<bool>();
    curseur = t["curseur"];
  }
  EXPECT_EQ(variantes.size(), 122u);
  // At least seven slices are expected, more than the 122 variants alone would need at 50 per
  // slice.
  EXPECT_GE(tranches, 7);

  // The same list again updates the same rows instead of doubling them.
  csv.clear();
  csv.seekg(0);
  const RapportImport bis = importerCatalogueCsv(*st, demo.commerceId, csv, 6'000'000);
  EXPECT_EQ(bis.variantes, 122);
  EXPECT_EQ(bis.rejets.size(), 5u);
  // A large limit pulls the whole catalogue, and the reimport still holds exactly 122 variants.
  EXPECT_EQ(tirerCatalogue(*st, commerce, 0, 100000)["variants"].size(), 122u);
}

}  // namespace
}  // namespace kivano::backoffice
