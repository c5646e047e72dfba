// The catalogue against the real kivano-backoffice: a CSV imported on the
// server pulled by slices and scanned, two tills editing one product, and a
// refused edit kept with its reason.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>

#include "core/caisse/catalogue_ecran.h"
#include "core/caisse/catalogue_sync.h"
#include "core/caisse/tests/serveur_outils.h"
#include "core/caisse/tests/session_outils.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/sync/installation.h"
#include "core/sync/module_sync.h"
#include "core/sync/moteur_sync.h"
#include "core/vente/catalogue_fil.h"
#include "core/vente/installation.h"
#include "server/src/catalogue.h"
#include "server/src/serveur_test_lanceur.h"

namespace kivano {
namespace {

using backoffice::ServeurTestLanceur;

// The cashier on shift may write the catalogue.
class DroitsCatalogue : public VerificationDroits {
 public:
  Json exiger(const Json&) override { return Json::object(); }
  bool permission(const std::string& nom) override { return nom == "catalogue_ecrire"; }
  void exigerPermission(const std::string&) override {}
};

class CatalogueServeurCaisse : public test::AvecSessionCaisse {
 protected:
  void SetUp() override {
    AvecSessionCaisse::SetUp();
    test::installerLienServeur(*caisse, serveur, 20000, 3'600'000);
    boucle.executer([&] {
      caisse->droits = std::make_shared<DroitsCatalogue>();
      etat.modifier({{"profileKey", "epicerie"}});
      installerSyncCatalogue(*caisse);
      installerEcranCatalogue(*caisse);
    });
  }
  void TearDown() override {
    desinstallerSync(*caisse);
    AvecSessionCaisse::TearDown();
  }
  void connecter() { ASSERT_FALSE(test::appairerBoutiqueDemo(*caisse, boucle, serveur)); }
  Json synchroniser() { return test::passeSynchro(*caisse, boucle, 120); }
  backoffice::Commerce commerce() { return *serveur.stockage().commerceParId(demo.commerceId); }
  Json produitLocal(const std::string& id) { return *db().get(magasins::CATALOGUE, id); }
  Json editer(Json produit) {
    return boucle.executer([&] { return enregistrerEditionCatalogue(*caisse, std::move(produit), "Léa"); });
  }
  Json ligneServeur(const char* genre, const std::string& id) {
    return *serveur.stockage().ligneCatalogue(demo.commerceId, genre, id);
  }

  ServeurTestLanceur serveur;
  const backoffice::IdentifiantsDemo& demo = serveur.demo();
};

TEST_F(CatalogueServeurCaisse, UnCatalogueImporteSurLeServeurEstTireParTranchesEtSeVend) {
  std::stringstream csv;
  csv << "produit;variante;sku;codes_barres;prix_ttc;tva;categorie\n";
  constexpr int kArticles = 12'000;
  for (int i = 0; i < kArticles; ++i)
    csv << "Article " << i << ";;REF" << i << ";" << 3'100'000'000'000 + i << ";" << 1 + i % 50 << ",99;"
        << (i % 2 ? "5,5" : "20") << ";Rayon " << i % 7 << "\n";
  csv << "Sans prix;;;;;20;\n";
  const auto rapport = backoffice::importerCatalogueCsv(serveur.stockage(), demo.commerceId, csv, 1'000);
  ASSERT_EQ(rapport.variantes, kArticles);
  ASSERT_EQ(rapport.rejets.size(), 1u);

  connecter();
  const Json version = champ("catalogueVersion");
  const Json passe = synchroniser();
  EXPECT_EQ(db().count(magasins::CATALOGUE), kArticles) << passe.dump();
  // The catalogue stays in the core: windows get a new version, not the rows.
  EXPECT_GT(champ("catalogueVersion"), version);
  EXPECT_LT(etat.instantane().dump().size(), 200'000u);
  const Json statut = *metaGet(db(), CATALOGUE_PULL_STATUS_KEY);
  EXPECT_EQ(statut["ok"], true) << statut.dump();
  EXPECT_EQ(metaGet(db(), CLE_RAYONS)->size(), 7u);
  // Sellable at once: a scan prices the article in the cart.
  appeler("scannerCode", {{"code", "3100000000042"}});
  ASSERT_EQ(champ("cart").size(), 1u);
  EXPECT_EQ(champ("cart")[0]["unitPriceCents"], 4399);
  EXPECT_EQ(champ("cart")[0]["vatRatePpm"], 200000);
  // Nothing changed on the server: the next pass receives nothing.
  synchroniser();
  EXPECT_EQ((*metaGet(db(), CATALOGUE_PULL_STATUS_KEY))["recu"], 0);
}

// From the product sheet: another of the shop's categories and a brand, sent
// as the product's columns; a category the shop does not have is refused.
TEST_F(CatalogueServeurCaisse, LaFicheChangeDeRayonEtDeMarque) {
  const std::string t0 = "2026-01-01T00:00:00.000Z";
  backoffice::recevoirCatalogue(
      serveur.stockage(), commerce(),
      {{"categories",
        {{{"id", "r1"}, {"nom", "Thés"}, {"updated_at", t0}},
         {{"id", "r2"}, {"nom", "Épicerie fine"}, {"updated_at", t0}}}},
       {"products", {{{"id", "p1"}, {"nom", "Thé vert"}, {"category_id", "r1"}, {"updated_at", t0}}}},
       {"variants",
        {{{"id", "v1"},
          {"product_id", "p1"},
          {"prix_ttc", "4.00"},
          {"vat_rate", "5.5000"},
          {"updated_at", t0}}}}},
      0);
  connecter();
  synchroniser();
  Json p = appeler("catalogueFiche", {{"id", "p1"}});
  ASSERT_EQ(p["category"], "Thés");
  ASSERT_EQ(appeler("catalogueListe")["rayons"].size(), 2u);
  p["categoryId"] = "r2";
  p["marque"] = "Maison Dupont";
  appeler("catalogueEnregistrer", {{"produit", p}});
  EXPECT_EQ(produitLocal("p1")["category"], "Épicerie fine");
  const Json passe = synchroniser();
  const Json ligne = ligneServeur("products", "p1");
  EXPECT_EQ(ligne["category_id"], "r2") << passe.dump();
  EXPECT_EQ(ligne["marque"], "Maison Dupont");

  p = produitLocal("p1");
  p["categoryId"] = "r-inconnu";
  EXPECT_EQ(refus("catalogueEnregistrer", {{"produit", p}}),
            "Ce rayon n'existe pas (ou plus) : choisissez-en un dans la liste.");
  EXPECT_EQ(produitLocal("p1")["categoryId"], "r2");
}

TEST_F(CatalogueServeurCaisse, DeuxCaissesEditentLeMemeProduitHorsLigne) {
  const auto c = commerce();
  backoffice::recevoirCatalogue(
      serveur.stockage(), c,
      {{"products", {{{"id", "p1"}, {"nom", "Thé vert"}, {"updated_at", "2026-01-01T00:00:00.000Z"}}}},
       {"variants",
        {{{"id", "v1"},
          {"product_id", "p1"},
          {"nom", "100 g"},
          {"prix_ttc", "4.00"},
          {"vat_rate", "5.5000"},
          {"updated_at", "2026-01-01T00:00:00.000Z"}},
         {{"id", "v2"},
          {"product_id", "p1"},
          {"nom", "250 g"},
          {"prix_ttc", "9.00"},
          {"vat_rate", "5.5000"},
          {"updated_at", "2026-01-01T00:00:00.000Z"}}}},
       {"barcodes", {{{"id", "b0"}, {"variant_id", "v2"}, {"code", "3200000000000"}}}}},
      0);
  connecter();
  synchroniser();
  ASSERT_EQ(produitLocal("p1")["variants"].size(), 2u);

  // Offline at this till: v1's price and a new barcode for v1 whose code the server already gives v2.
  serveur.arreter();
  Json p = produitLocal("p1");
  p["variants"][0]["priceCents"] = 450;
  p["variants"][0]["barcodes"].push_back({{"id", "b-neuf"}, {"code", "3200000000000"}, {"type", "EAN13"}});
  editer(p);
  // Another till, meanwhile: v1's name (earlier than our edit), and v2's price (later than anything here).
  serveur.redemarrer();
  const std::string tot = "2026-01-02T00:00:00.000Z", tard = isoUtc(maintenantMs() + 3'600'000);
  backoffice::recevoirCatalogue(serveur.stockage(), c,
                                {{"register_id", "REG-AUTRE"},
                                 {"variants",
                                  {{{"id", "v1"},
                                    {"product_id", "p1"},
                                    {"nom", "Sachet 100 g"},
                                    {"prix_ttc", "4.00"},
                                    {"vat_rate", "5.5000"},
                                    {"updated_at", tot}}}},
                                 {"champs_touches", {{"variants", {{"v1", {"nom"}}}}}}},
                                0);
  // A column edited here and not yet accepted survives a pull of the other till's row.
  const Json passe = synchroniser();

  const Json v1 = ligneServeur("variants", "v1");
  EXPECT_EQ(v1["nom"], "Sachet 100 g") << passe.dump();  // the other till's column stays
  EXPECT_EQ(v1["prix_ttc"], "4.50");                     // ours is accepted
  const Json local = produitLocal("p1");
  EXPECT_EQ(local["variants"][0]["name"], "Sachet 100 g");
  EXPECT_EQ(local["variants"][0]["priceCents"], 450);
  // The barcode was refused with its reason and dropped here.
  const Json refus = *metaGet(db(), CATALOGUE_REFUS_KEY);
  ASSERT_EQ(refus.size(), 1u) << refus.dump();
  EXPECT_EQ(refus[0]["raison"], "code_deja_pris");
  EXPECT_EQ(refus[0]["reference"], "3200000000000");
  EXPECT_TRUE(local["variants"][0]["barcodes"].empty());
  EXPECT_TRUE(metaGet(db(), CHAMPS_TOUCHES_KEY)->empty());

  // A newer row on the server wins over an older local edit, which is shown as stale.
  backoffice::recevoirCatalogue(serveur.stockage(), c,
                                {{"variants",
                                  {{{"id", "v2"},
                                    {"product_id", "p1"},
                                    {"nom", "250 g"},
                                    {"prix_ttc", "9.90"},
                                    {"vat_rate", "5.5000"},
                                    {"updated_at", tard}}}}},
                                0);
  Json q = produitLocal("p1");
  q["variants"][1]["priceCents"] = 800;
  serveur.arreter();
  editer(q);
  serveur.redemarrer();
  synchroniser();
  EXPECT_EQ(ligneServeur("variants", "v2")["prix_ttc"], "9.90");
  const Json refus2 = *metaGet(db(), CATALOGUE_REFUS_KEY);
  ASSERT_EQ(refus2.size(), 2u) << refus2.dump();
  EXPECT_EQ(refus2[0]["motif"], "perime");
  EXPECT_EQ(refus2[0]["id"], "v2");
  synchroniser();  // the server's row comes back with the full pull the refusal asked
  EXPECT_EQ(produitLocal("p1")["variants"][1]["priceCents"], 990);
}

}  // namespace
}  // namespace kivano

namespace kivano {
namespace {

TEST(FusionCatalogue, RegleParLigne) {
  std::map<std::string, Json> produits;
  produits["p1"] = {{"id", "p1"},
                    {"name", "Thé"},
                    {"updatedAt", "2026-01-05T00:00:00.000Z"},
                    {"variants",
                     {{{"id", "v1"},
                       {"name", "Local"},
                       {"priceCents", 450},
                       {"updatedAt", "2026-01-01T00:00:00.000Z"},
                       {"barcodes", Json::array()}}}}};
  Json categories = Json::array();
  const Json touches = {{"v1", {{"table", "variants"}, {"colonnes", {"prix_ttc"}}}}};
  const Json reponse = {
      {"products", {{{"id", "p1"}, {"nom", "Ancien nom"}, {"updated_at", "2026-01-02T00:00:00.000Z"}}}},
      {"variants",
       {{{"id", "v1"},
         {"product_id", "p1"},
         {"nom", "Serveur"},
         {"prix_ttc", "4.00"},
         {"updated_at", "2026-01-03T00:00:00.000Z"}},
        {{"id", "v9"}, {"product_id", "p1"}, {"prix_ttc", "1.234567"}},
        {{"id", "v2"}, {"product_id", "p2"}, {"prix_ttc", "0.457"}, {"vat_rate", "5.5000"}}}},
      {"barcodes",
       {{{"id", "b1"}, {"variant_id", "v2"}, {"code", "123"}}, {{"id", "b2"}, {"variant_id", "x"}}}},
      {"deleted", {{"products", Json::array()}, {"variants", Json::array({"v1"})}}}};
  const BilanFusion b =
      fusionnerTirage(produits, categories, reponse, touches, false, "2026-01-09T00:00:00.000Z");
  EXPECT_EQ(produits["p1"]["name"], "Thé");  // the older server row is ignored
  const Json& v1 = produits["p1"]["variants"][0];
  EXPECT_EQ(v1["name"], "Serveur");
  EXPECT_EQ(v1["priceCents"], 450);  // touched here: kept, sent again later
  EXPECT_EQ(v1["deletedAt"], "2026-01-09T00:00:00.000Z");
  EXPECT_EQ(produits["p1"]["variants"].size(), 1u);  // six decimals: not stored
  ASSERT_EQ(b.journal.size(), 1u);
  // A variant of an unknown product gets a placeholder product; its barcode follows.
  const Json& p2 = produits["p2"];
  EXPECT_EQ(p2["emoji"], "🛒");
  EXPECT_EQ(p2["variants"][0]["priceMilliCents"], 45700);
  EXPECT_EQ(p2["variants"][0]["priceCents"], 46);
  EXPECT_EQ(p2["variants"][0]["vatRatePpm"], 55000);
  EXPECT_EQ(p2["variants"][0]["barcodes"][0]["code"], "123");
}

}  // namespace
}  // namespace kivano
