// Cart actions on a real till state and local database.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/db/base_locale.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/db/reglages.h"
#include "core/etat/cablage.h"
#include "core/etat/caisse.h"
#include "core/etat/droit_requis.h"
#include "core/vente/installation.h"

namespace kivano {
namespace {

// Native bridge whose every call throws ErreurCommande naming the command. A sale path that
// reaches native code fails with that name.
class SansNatif : public CommandesNatives {
 public:
  ReponseNative appeler(const std::string& nom, const Json&, const std::vector<uint8_t>&,
                        const std::map<std::string, std::string>&) override {
    throw ErreurCommande("INCONNUE : " + nom);
  }
};

// Catalogue written into the database at each boot, with one product per scenario. Water has a
// barcode and separate take-away (5,5 %) and on-site (10 %) rates. Screws have a milli-cent price
// and an eight-digit sku. One variant is inactive but has a barcode. Two variants share barcode
// 555555 at 1 € and 3 €. Apples are sold by the kg at 2,99 €. One product carries deletedAt, with
// barcode 999999.
Json catalogueEssai() {
  return Json::array({
      {{"id", "eau"},
       {"name", "Eau"},
       {"categoryId", "boissons"},
       {"category", "Boissons"},
       {"variants",
        {{{"id", "eau-50"},
          {"name", "50 cl"},
          {"priceCents", 150},
          {"vatRatePpm", 55000},
          {"vatRateOnSitePpm", 100000},
          {"barcodes", {{{"id", "b1"}, {"code", "3000000000017"}}}}}}}},
      {{"id", "vis"},
       {"name", "Vis"},
       {"variants",
        {{{"id", "vis-1"}, {"priceCents", 46}, {"priceMilliCents", 45700}, {"sku", "12345678"}}}}},
      {{"id", "ancien"},
       {"name", "Ancien modèle"},
       {"variants",
        {{{"id", "anc-1"},
          {"priceCents", 900},
          {"actif", false},
          {"barcodes", {{{"id", "b2"}, {"code", "777777"}}}}}}}},
      {{"id", "doublon"},
       {"name", "Doublon"},
       {"variants",
        {{{"id", "d1"}, {"priceCents", 100}, {"barcodes", {{{"id", "b3"}, {"code", "555555"}}}}},
         {{"id", "d2"}, {"priceCents", 300}, {"barcodes", {{{"id", "b4"}, {"code", "555555"}}}}}}}},
      {{"id", "pomme"},
       {"name", "Pommes"},
       {"variants", {{{"id", "pomme-kg"}, {"priceCents", 299}, {"unit", "kg"}, {"soldByMeasure", true}}}}},
      {{"id", "supprime"},
       {"name", "Supprimé"},
       {"deletedAt", "2026-01-01T00:00:00.000Z"},
       {"variants",
        {{{"id", "s1"}, {"priceCents", 100}, {"barcodes", {{{"id", "b5"}, {"code", "999999"}}}}}}}},
  });
}

// Rights check that grants every request and permission, and reports no authorising person.
class ToutAccorde : public VerificationDroits {
 public:
  Json exiger(const Json&) override { return Json{{"autorisePar", nullptr}}; }
  bool permission(const std::string&) override { return true; }
  void exigerPermission(const std::string&) override {}
};

// Sale rights that allow everything, used only to meet ContexteVente's three required pieces.
class ToutPermisVente : public DroitsVente {
 public:
  void exiger(const std::string&) override {}
  bool permission(const std::string&) override { return true; }
  void exigerPermission(const std::string&) override {}
};
// Journal that discards every entry.
class JournalMemoire : public JournalVente {
 public:
  void journaliser(const std::string&, const Json&) override {}
};
// Storage with no shop prices, overrides or products: reads come back empty and writes are
// dropped.
class StockageMemoire : public StockageVente {
 public:
  void ecrireMeta(const std::string&, const Json&) override {}
  std::optional<Json> lirePrixBoutique(const std::string&) override { return std::nullopt; }
  void ecrirePrixBoutique(const Json&) override {}
  Json lireSurchargesPrix() override { return Json::object(); }
  void parcourirProduits(const std::function<void(const Json&)>&) override {}
  std::optional<Json> lireProduit(const std::string&) override { return std::nullopt; }
};

// Sets up a whole till on a temporary folder: event loop, published state, action table, settings,
// database manager, and the Caisse onto which the sale is installed. evenements collects what the
// sale journals.
struct Till {
  std::filesystem::path dossier;
  Boucle boucle;
  std::unique_ptr<EtatCaisse> etat;
  std::unique_ptr<Actions> actions;
  SansNatif natifs;
  std::unique_ptr<Reglages> reglages;
  std::unique_ptr<GestionnaireBases> bases;
  std::unique_ptr<Caisse> caisse;
  std::vector<std::pair<std::string, Json>> evenements;

  explicit Till(std::filesystem::path d) : dossier(std::move(d)) { demarrer(); }
  // Stops the loop before the members are destroyed.
  ~Till() { boucle.arreter(); }

  // What the boot does with the sale's loaders.
  void demarrer() {
    // Caisse holds pointers to bases and reglages, and bases is built from *reglages. They are
    // released in that order before reglages is replaced. Calling demarrer again reloads
    // everything from the folder, as a restart does.
    caisse.reset();
    bases.reset();
    reglages = std::make_unique<Reglages>(dossier);
    bases = std::make_unique<GestionnaireBases>(dossier, *reglages);
    etat = std::make_unique<EtatCaisse>(boucle);
    actions = std::make_unique<Actions>(boucle);
    caisse.reset(new Caisse{boucle, *etat, *actions, natifs, bases.get(), reglages.get(), dossier});
    // The sale alone: every right and settings permission granted, journal entries kept here.
    caisse->droits = std::make_shared<ToutAccorde>();
    // Each journal entry is kept in evenements and its data returned unchanged.
    caisse->journal = [this](const std::string& t, const Json& d) -> std::optional<Json> {
      evenements.emplace_back(t, d);
      return d;
    };
    // The sale is installed only after the rights check and the journal are set on the Caisse.
    installerVente(*caisse);
    BaseLocale& b = bases->db();
    // The test catalogue goes into the CATALOGUE store in one transaction before the state is
    // filled.
    b.ecrire({magasins::CATALOGUE}, [](Transaction& t) {
      for (const Json& p : catalogueEssai()) t.put(magasins::CATALOGUE, p);
    });
    // Promotions, ready-made discounts, shop price overrides and parked carts are read back from
    // the database. Parked carts therefore survive a second demarrer. The cart is not in this
    // patch, so it starts empty.
    const Json patch = {{"profileKey", "epicerie"},
                        {"catalogueVersion", 1},
                        {"promotions", chargerPromotions(b)},
                        {"remisesPredefinies", chargerRemisesPredefinies(b)},
                        {"surchargesPrix", chargerSurchargesPrix(b)},
                        {"parkedCarts", chargerParkedCarts(b)},
                        {"onSite", false},
                        {"operator", {{"id", "c1"}, {"name", "Alice"}}}};
    // State changes run on the loop, like every other change in these tests.
    boucle.executer([&] { etat->modifier(patch); });
  }

  Json appeler(const std::string& nom, const Json& a = Json::object()) { return actions->appeler(nom, a); }
  // Reads one field of the current state snapshot.
  Json champ(const std::string& nom) { return etat->instantane()[nom]; }
  // Returns the message of a failing action, or an empty string when it succeeded.
  std::string erreur(const std::string& nom, const Json& a) {
    try {
      appeler(nom, a);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

class Panier : public ::testing::Test {
 protected:
  void SetUp() override {
    // The per-test folder is named after the process id and the test, and is wiped before use so
    // an earlier run's database cannot leak in.
    dossier = std::filesystem::temp_directory_path() /
              ("kivano-vente-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dossier);
    std::filesystem::create_directories(dossier);
    till = std::make_unique<Till>(dossier);
  }
  void TearDown() override {
    // The till and its databases are destroyed before their folder is deleted.
    till.reset();
    std::filesystem::remove_all(dossier);
  }
  std::filesystem::path dossier;
  std::unique_ptr<Till> till;
};

// The catalogue stays in the database and the sale's index: the state carries
// a version, windows get a page of tiles, and a bumped version shows new rows.
TEST_F(Panier, LaGrilleVientParPagesEtSuitLaVersionDuCatalogue) {
  const auto grille = [&](const Json& a) { return till->appeler("grilleArticles", a); };
  // Before the 125 rows are written, the Vrac category is empty.
  EXPECT_EQ(grille({{"categorie", "Vrac"}})["total"], 0);
  till->bases->db().ecrire({magasins::CATALOGUE}, [](Transaction& t) {
    for (int i = 0; i < 125; ++i)
      t.put(magasins::CATALOGUE,
            Json{{"id", "r" + std::to_string(i)},
                 {"name", "Vrac " + std::to_string(i)},
                 {"category", "Vrac"},
                 {"variants", {{{"id", "rv" + std::to_string(i)}, {"priceCents", 100}}}}});
  });
  // The new rows only appear once signalerCatalogueChange has run on the loop.
  till->boucle.executer([&] { signalerCatalogueChange(*till->caisse); });
  const Json p0 = grille({{"categorie", "Vrac"}});
  EXPECT_EQ(p0["total"], 125);
  // At 60 tiles a page, 125 rows fill pages 0 and 1 and leave 5 on page 2. A page past the end
  // returns no tiles rather than an error.
  EXPECT_EQ(p0["pages"], 3);
  EXPECT_EQ(p0["tuiles"].size(), 60u);
  EXPECT_EQ(p0["categories"], Json::array({"Boissons", "Divers", "Vrac"}));
  EXPECT_EQ(grille({{"categorie", "Vrac"}, {"page", 2}})["tuiles"].size(), 5u);
  EXPECT_TRUE(grille({{"categorie", "Vrac"}, {"page", 9}})["tuiles"].empty());
  EXPECT_EQ(till->appeler("scannerCode", {{"code", "3000000000017"}})["statut"], "ajoute");
  const Json etat = till->etat->instantane();
  // The catalogue itself is not copied into the published state, which stays under 20 000 bytes of
  // JSON.
  EXPECT_FALSE(etat.contains("products"));
  EXPECT_LT(etat.dump().size(), 20'000u);
}

TEST_F(Panier, ScanFusionPeseeEtCodesInconnus) {
  auto r = till->appeler("scannerCode", {{"code", "3000000000017"}});
  EXPECT_EQ(r["statut"], "ajoute");
  // The trailing newline is ignored, so the second scan merges into the first line at 2000 milli
  // (two bottles).
  till->appeler("scannerCode", {{"code", "3000000000017\n"}});
  Json cart = till->champ("cart");
  ASSERT_EQ(cart.size(), 1u);
  EXPECT_EQ(cart[0]["qtyMilli"], 2000);
  EXPECT_EQ(cart[0]["label"], "Eau · 50 cl");
  // A reference of 8 digits works as a barcode.
  EXPECT_EQ(till->appeler("scannerCode", {{"code", "12345678"}})["statut"], "ajoute");
  // Archived: still sold when scanned, with its warning.
  r = till->appeler("scannerCode", {{"code", "777777"}});
  // The inactive variant is still added, with a warning naming its product.
  EXPECT_EQ(r["avertissement"],
            "« Ancien modèle » est archivé : retiré de la grille et de la recherche, encaissable au scan.");
  // Unknown and deleted codes.
  for (const char* code : {"0000000", "999999"})
    EXPECT_EQ(till->erreur("scannerCode", {{"code", code}}),
              std::string("Code-barres inconnu : ") + code +
                  ". Créez sa fiche depuis le catalogue avant de le vendre.");
  // Several candidates: the choice is journaled.
  r = till->appeler("scannerCode", {{"code", "555555"}});
  // Two variants share the code, so the scan asks for a choice. The chosen one is journaled as
  // SCAN_AMBIGU with the candidate count and the price spread, 300 − 100 = 200 c.
  ASSERT_EQ(r["statut"], "choix");
  EXPECT_EQ(r["candidats"].size(), 2u);
  till->appeler("choisirArticleScanne", {{"code", "555555"}, {"variantId", "d2"}});
  ASSERT_EQ(till->evenements.size(), 1u);
  EXPECT_EQ(till->evenements[0].first, "SCAN_AMBIGU");
  EXPECT_EQ(till->evenements[0].second["ecartMaxCents"], 200);
  EXPECT_EQ(till->evenements[0].second["candidats"], 2);
  // Sold by measure: the quantity dialog; two weighings never merge.
  EXPECT_EQ(till->appeler("preparerAjout", {{"variantId", "pomme-kg"}})["statut"], "quantite");
  // Each weighing gets its own line with a distinct key, and the weighing of 0 adds none. The cart
  // ends with water, screws, the archived item, d2 and two apple lines.
  till->appeler("addMeasuredToCart", {{"productId", "pomme"}, {"variantId", "pomme-kg"}, {"qtyMilli", 1250}});
  till->appeler("addMeasuredToCart", {{"productId", "pomme"}, {"variantId", "pomme-kg"}, {"qtyMilli", 1250}});
  till->appeler("addMeasuredToCart", {{"productId", "pomme"}, {"variantId", "pomme-kg"}, {"qtyMilli", 0}});
  cart = till->champ("cart");
  ASSERT_EQ(cart.size(), 6u);
  EXPECT_NE(cart[4]["key"], cart[5]["key"]);
  EXPECT_EQ(cart[5]["byMeasure"], true);
  // Each apple line is 1,250 kg × 299 c = 373,75 c, rounded to 374.
  EXPECT_EQ(till->appeler("cartTotalCents")["totalCents"], 2 * 150 + 46 + 900 + 300 + 2 * 374);
}

TEST_F(Panier, PrixDeLaLigneEtMajoration) {
  till->appeler("addToCart", {{"productId", "vis"}, {"variantId", "vis-1"}});
  till->appeler("setLineQtyMilli", {{"key", "vis:vis-1"}, {"qtyMilli", 100000}});
  // 45,70 € for 100: 0,457 € exactly, equal to the gross total → nothing.
  EXPECT_TRUE(till->appeler("setLineDiscount",
                            {{"key", "vis:vis-1"}, {"discount", {{"type", "solde_ligne"}, {"valeur", 4570}}}})
                  .is_null());
  // 45,71 € for 3000 pieces has no exact unit price.
  till->appeler("setLineQtyMilli", {{"key", "vis:vis-1"}, {"qtyMilli", 3000000}});
  // The line price must come from a unit price of at most five decimals. 4571 c / 3000 pieces =
  // 1,5236… c has no exact value, so the action refuses.
  EXPECT_EQ(till->erreur("setLineDiscount",
                         {{"key", "vis:vis-1"}, {"discount", {{"type", "solde_ligne"}, {"valeur", 4571}}}}),
            "Aucun prix unitaire ne donne exactement 45,71 € pour 3000 : le prix unitaire s’arrête à 5 "
            "décimales. Essayez un montant voisin.");
  // Above the gross total (13,71 €): the unit price is raised for that quantity.
  till->appeler("setLineQtyMilli", {{"key", "vis:vis-1"}, {"qtyMilli", 100000}});
  // 50 € for 100 pieces is above 45,70 €, so the unit price is raised to 50 c. The original cent
  // and milli-cent prices are kept, with the quantity the raise was made for.
  auto r = till->appeler("setLineDiscount",
                         {{"key", "vis:vis-1"}, {"discount", {{"type", "solde_ligne"}, {"valeur", 5000}}}});
  EXPECT_EQ(r["majoration"], true);
  Json l = till->champ("cart")[0];
  EXPECT_EQ(l["unitPriceCents"], 50);
  EXPECT_EQ(l["prixOrigineCents"], 46);
  EXPECT_EQ(l["prixOrigineMilliCents"], 45700);
  EXPECT_EQ(l["prixMajoreQtyMilliRef"], 100000);
  // Below: a "Prix de la ligne" discount, dropped when the quantity changes.
  till->appeler("setLineDiscount",
                {{"key", "vis:vis-1"}, {"discount", {{"type", "solde_ligne"}, {"valeur", 4000}}}});
  // A lower line price becomes a discount tied to the quantity it was set for, and the line then
  // totals the 40 € asked.
  EXPECT_EQ(till->champ("lineDiscounts")["vis:vis-1"]["qtyMilliRef"], 100000);
  EXPECT_EQ(till->appeler("cartTotalCents")["totalCents"], 4000);
  // Changing the quantity drops both that discount and the raise, restoring the original fine
  // price.
  till->appeler("setQty", {{"key", "vis:vis-1"}, {"delta", 1}});
  l = till->champ("cart")[0];
  EXPECT_TRUE(till->champ("lineDiscounts").empty());
  EXPECT_EQ(l["unitPriceMilliCents"], 45700);
  EXPECT_FALSE(l.contains("prixOrigineCents"));
  // "Prix / pièce" stays on a re-add and applies to the new quantity.
  till->appeler("setLineQtyMilli", {{"key", "vis:vis-1"}, {"qtyMilli", 1000}});
  // "solde" sets a price per piece, 30 c. It survives the re-add that takes the line to 2 pieces:
  // 2 × 30 = 60 c.
  till->appeler("setLineDiscount", {{"key", "vis:vis-1"}, {"discount", {{"type", "solde"}, {"valeur", 30}}}});
  till->appeler("addToCart", {{"productId", "vis"}, {"variantId", "vis-1"}});
  EXPECT_EQ(till->appeler("cartTotalCents")["totalCents"], 60);
  // A raise that is not above the current price is ignored.
  EXPECT_TRUE(till->appeler("majorerPrixLigne", {{"key", "vis:vis-1"}, {"prixCents", 40}}).is_null());
  // Removal to zero empties the cart and clears the draft modes.
  till->appeler("setQty", {{"key", "vis:vis-1"}, {"delta", -5}});
  // Removing more than is left empties the cart.
  EXPECT_TRUE(till->champ("cart").empty());
  EXPECT_TRUE(till->champ("draftOnSite").is_null());
}

TEST_F(Panier, RemisesTicketPalierEtModeSurPlace) {
  till->appeler("addToCart", {{"variantId", "eau-50"}});
  till->appeler("setLineQtyMilli", {{"key", "eau:eau-50"}, {"qtyMilli", 10000}});
  till->appeler("addGiftCardLine", {{"amountCents", 5000}});
  // 10 bottles make 15 €, plus a 50 € gift card. 100 000 ppm is a 10 % cashier discount.
  till->appeler("addCashierDiscount", {{"type", "pct"}, {"valeur", 100000}});
  // A deactivated ready-made discount can no longer be applied; reactivated it can.
  till->appeler("toggleRemisePredefinie", {{"id", "rem-geste-1eur"}, {"actif", false}});
  EXPECT_EQ(till->erreur("addPredefinedDiscount", {{"remiseId", "rem-geste-1eur"}}),
            "Cette remise n’existe plus : choisissez-en une autre.");
  // The toggle is persisted in meta, where rem-geste-1eur is the third stored entry.
  EXPECT_EQ((*metaGet(till->bases->db(), "remises_predefinies"))[2]["actif"], false);
  till->appeler("toggleRemisePredefinie", {{"id", "rem-geste-1eur"}, {"actif", true}});
  // Applied twice, it is stored as one discount of quantity 2 with valeur 200.
  till->appeler("addPredefinedDiscount", {{"remiseId", "rem-geste-1eur"}, {"fois", 2}});
  Json d = till->champ("cartDiscounts");
  EXPECT_EQ(d[0]["motif"], "Remise 10 %");
  EXPECT_EQ(d[1]["valeur"], 200);
  EXPECT_EQ(d[1]["quantite"], 2);
  Json recap = till->appeler("recapPanier");
  // 65 € − 6,50 € − 2 € = 56,50 €.
  EXPECT_EQ(recap["totals"]["totalCents"], 5650);
  EXPECT_EQ(recap["recap"].back()["libelle"], "Total TTC");
  // Take-away 5,5 % vs on site 10 %.
  EXPECT_EQ(recap["totals"]["byRate"][0]["ratePpm"], 55000);
  till->appeler("setOnSite", {{"onSite", true}});
  // Going on site moves the water line to its 10 % on-site rate.
  EXPECT_EQ(till->appeler("recapPanier")["totals"]["byRate"][0]["ratePpm"], 100000);
  // Tier discount: without customer nothing; with one, at the head; unticked stays off.
  till->appeler("clearCashierDiscounts");
  const Json palier = {{"palier", "Or"}, {"type", "pourcentage"}, {"valeur", 10}};
  // Without a customer on the sale, placing the tier discount leaves the discounts empty.
  till->appeler("poserRemisePalier", {{"palier", palier}});
  EXPECT_TRUE(till->champ("cartDiscounts").empty());
  till->boucle.executer([&] { till->etat->modifier({{"customer", {{"id", "cli-1"}}}}); });
  till->appeler("poserRemisePalier", {{"palier", palier}});
  d = till->champ("cartDiscounts");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0]["motif"], "Remise Or -10 %");
  EXPECT_EQ(d[0]["palier"], "Or");
  // 10 % of the goods only (15 €), never of the gift card.
  EXPECT_EQ(till->appeler("previewDiscounts")["manualByIndex"][0], 150);
  // After unticking, placing the tier discount again for the same customer adds nothing.
  till->appeler("decocherRemisePalier");
  till->appeler("poserRemisePalier", {{"palier", palier}});
  EXPECT_TRUE(till->champ("cartDiscounts").empty());
  // With a customer the reward discount is accepted, giving an empty message.
  EXPECT_EQ(till->erreur("appliquerRemiseRecompense", {{"remise", {{"type", "eur"}, {"valeur", 100}}}}), "");
  till->boucle.executer([&] { till->etat->modifier({{"customer", nullptr}}); });
  EXPECT_EQ(till->erreur("appliquerRemiseRecompense", {{"remise", {{"type", "eur"}, {"valeur", 100}}}}),
            "Remise de récompense sans client : refusée.");
}

TEST_F(Panier, TicketsEnAttenteSurviventAuRedemarrage) {
  till->appeler("addToCart", {{"variantId", "eau-50"}});
  till->appeler("addToCart", {{"variantId", "vis-1"}});
  till->appeler("addGiftCardLine", {{"amountCents", 1000}});
  till->appeler("addCashierDiscount", {{"type", "eur"}, {"valeur", 100}});
  // Parking moves the lines and discounts into parkedCarts and empties the sale.
  till->appeler("parkCart");
  EXPECT_TRUE(till->champ("cart").empty());
  EXPECT_TRUE(till->champ("cartDiscounts").empty());
  Json parking = till->champ("parkedCarts");
  ASSERT_EQ(parking.size(), 1u);
  // Three parked lines give two names and an ellipsis; later a single line gives just its name.
  EXPECT_EQ(parking[0]["label"], "Eau · 50 cl, Vis…");
  // Park nothing on an empty cart.
  EXPECT_TRUE(till->appeler("parkCart").is_null());
  // A new cart, then a restart: the cart is lost, the parked ticket is not.
  till->appeler("addToCart", {{"variantId", "vis-1"}});
  // After a restart the in-memory cart is gone, and the parked cart is reloaded from meta.
  till->demarrer();
  EXPECT_TRUE(till->champ("cart").empty());
  parking = till->champ("parkedCarts");
  ASSERT_EQ(parking.size(), 1u);
  // Recall while a cart is open: that cart is parked first (no ellipsis).
  till->appeler("addToCart", {{"variantId", "vis-1"}});
  // The open one-line cart is parked first. The recalled cart comes back with its 3 lines, its
  // discount and take-away mode.
  till->appeler("recallCart", {{"id", parking[0]["id"]}});
  EXPECT_EQ(till->champ("cart").size(), 3u);
  EXPECT_EQ(till->champ("cartDiscounts").size(), 1u);
  EXPECT_EQ(till->champ("draftOnSite"), false);
  parking = till->champ("parkedCarts");
  ASSERT_EQ(parking.size(), 1u);
  EXPECT_EQ(parking[0]["label"], "Vis");
  // The database holds exactly the one cart still parked, and removeParked deletes it there too.
  EXPECT_EQ(metaGet(till->bases->db(), "parkedCarts")->size(), 1u);
  till->appeler("removeParked", {{"id", parking[0]["id"]}});
  EXPECT_TRUE(metaGet(till->bases->db(), "parkedCarts")->empty());
}

TEST_F(Panier, PrixBoutiqueEtPromotions) {
  // Pins the clock so written timestamps are predictable. It is reset further down.
  fixerHorlogePourTests([] { return int64_t{1'800'000'000'000}; });
  const Json alice = till->champ("operator");
  // With no operator on duty, any shop price change is refused.
  till->boucle.executer([&] { till->etat->modifier({{"operator", nullptr}}); });
  EXPECT_EQ(till->erreur("definirPrixBoutique", {{"variantId", "eau-50"}, {"prixCents", 100}}),
            "Prenez votre poste avant de modifier un prix.");
  till->boucle.executer([&] { till->etat->modifier({{"operator", alice}}); });
  // The price must lie between 1 and 1 000 000 cents inclusive.
  EXPECT_EQ(till->erreur("definirPrixBoutique", {{"variantId", "eau-50"}, {"prixCents", 0}}),
            "Le prix boutique doit être supérieur à zéro et au plus 10 000 €.");
  EXPECT_EQ(till->erreur("definirPrixBoutique", {{"variantId", "eau-50"}, {"prixCents", 1000001}}),
            "Le prix boutique doit être supérieur à zéro et au plus 10 000 €.");
  EXPECT_EQ(till->erreur("definirPrixBoutique", {{"variantId", "rien"}, {"prixCents", 100}}),
            "Déclinaison introuvable.");
  EXPECT_EQ(
      till->erreur("definirPrixBoutique", {{"variantId", "eau-50"}, {"formatId", "x"}, {"prixCents", 100}}),
      "Format introuvable sur cette déclinaison.");
  // A record dated in the future: the next write is one millisecond later.
  till->bases->db().put("variant_prices", {{"id", "vp-1"},
                                           {"cle", "eau-50"},
                                           {"variantId", "eau-50"},
                                           {"prixCents", 170},
                                           {"updatedAt", "2030-01-01T00:00:00.000Z"},
                                           {"deletedAt", nullptr}});
  till->appeler("addToCart", {{"variantId", "eau-50"}});
  // The write reuses the existing record vp-1. Its updatedAt becomes one millisecond after the
  // stored 2030 date, which is later than the pinned clock. 180 500 milli-cents rounds half to
  // even to 180 c, and the author is the operator's name.
  Json p = till->appeler("definirPrixBoutique", {{"variantId", "eau-50"}, {"prixMilliCents", 180500}});
  EXPECT_EQ(p["id"], "vp-1");
  EXPECT_EQ(p["updatedAt"], "2030-01-01T00:00:00.001Z");
  EXPECT_EQ(p["prixCents"], 180);  // 180,5 c to even
  EXPECT_EQ(p["auteur"], "Alice");
  EXPECT_EQ(p["aPousser"], true);
  EXPECT_EQ(till->champ("surchargesPrix")["eau-50"]["prixMilliCents"], 180500);
  ASSERT_EQ(till->evenements.size(), 1u);
  const Json ev = till->evenements[0].second;
  // The journal records the prices as strings.
  EXPECT_EQ(ev["de"], "150");  // the price in force was the network price (no usable shop price read yet)
  EXPECT_EQ(ev["a"], "180");
  EXPECT_EQ(ev["aMilliCents"], "180500");
  EXPECT_EQ(ev["prixEnseigne"], "150");
  // The cart keeps its price; a new line takes the shop price.
  EXPECT_EQ(till->champ("cart")[0]["unitPriceCents"], 150);
  till->appeler("addQuantiteLibreToCart", {{"variantId", "eau-50"}, {"quantiteMilli", 2000}});
  // The new line of 2 units at 180,5 c costs 361 c.
  EXPECT_EQ(till->champ("cart")[1]["unitPriceCents"], 361);
  // Withdrawal; withdrawing again does nothing.
  p = till->appeler("definirPrixBoutique", {{"variantId", "eau-50"}, {"prixCents", nullptr}});
  // Withdrawal marks the record deleted at its update time and removes the override from the
  // state. A second withdrawal returns null.
  EXPECT_EQ(p["deletedAt"], p["updatedAt"]);
  EXPECT_TRUE(till->champ("surchargesPrix").empty());
  EXPECT_TRUE(
      till->appeler("definirPrixBoutique", {{"variantId", "eau-50"}, {"prixCents", nullptr}}).is_null());
  fixerHorlogePourTests(nullptr);

  // Promotions: saved to meta and to the state, applied to the cart.
  till->appeler("savePromotion", {{"formulaire",
                                   {{"nom", "Eau -50 %"},
                                    {"type", "remise_pct"},
                                    {"valeur", "50"},
                                    {"cibleType", "produit"},
                                    {"cibleIds", {"eau"}}}}});
  Json promos = till->champ("promotions");
  ASSERT_EQ(promos.size(), 1u);
  // The percentage typed as "50" is stored as 500 000 ppm.
  EXPECT_EQ((*metaGet(till->bases->db(), "promotions"))[0]["valeur"], 500000);
  Json recap = till->appeler("recapPanier");
  EXPECT_EQ(recap["pricing"]["promoTotalCents"], 256);  // (150 + 361) × 50 % = 255,5 → 256
  till->appeler("togglePromotion", {{"id", promos[0]["id"]}, {"actif", false}});
  // A disabled promotion no longer reduces the cart.
  EXPECT_EQ(till->appeler("recapPanier")["pricing"]["promoTotalCents"], 0);
  till->appeler("deletePromotion", {{"id", promos[0]["id"]}});
  EXPECT_TRUE(till->champ("promotions").empty());
  // The old threshold promotion is removed at load.
  metaSet(till->bases->db(), "promotions", Json::array({{{"id", "promo-seuil-30"}}, {{"id", "promo-1"}}}));
  // Loading drops promo-seuil-30 and writes the shorter list back to meta.
  EXPECT_EQ(chargerPromotions(till->bases->db()).size(), 1u);
  EXPECT_EQ(metaGet(till->bases->db(), "promotions")->size(), 1u);
}

// The cart panel reads the recap from the state: it follows every change of
// its inputs in the same patch, and equals what the action computes.
TEST_F(Panier, RecapPublieAvecLeChangementDuPanier) {
  std::vector<Json> patches;
  // Collects every published patch with its sequence number ignored.
  till->etat->observer([&](const Json& patch, uint64_t) { patches.push_back(patch); });
  till->appeler("addToCart", {{"variantId", "eau-50"}});
  // The cart and its recap arrive in the same patch, and the published recap equals what the
  // recapPanier action returns.
  ASSERT_TRUE(patches.back().contains("cart"));
  EXPECT_EQ(patches.back()["recapPanier"]["totals"]["totalCents"], 150);
  EXPECT_EQ(till->champ("recapPanier"), till->appeler("recapPanier"));
  till->appeler("setOnSite", {{"onSite", true}});
  EXPECT_EQ(till->champ("recapPanier")["totals"]["byRate"][0]["ratePpm"], 100000);
  EXPECT_EQ(till->champ("recapPanier")["surPlace"], true);
  // Parking empties the sale; the recall brings it back in its own mode.
  const Json id = till->appeler("parkCart")["id"];
  // Parking zeroes the recap. Recalling while the till is in take-away mode restores the parked
  // cart's own on-site mode.
  EXPECT_EQ(till->champ("recapPanier")["totals"]["totalCents"], 0);
  till->appeler("setOnSite", {{"onSite", false}});
  till->appeler("recallCart", {{"id", id}});
  EXPECT_EQ(till->champ("recapPanier")["totals"]["totalCents"], 150);
  EXPECT_EQ(till->champ("recapPanier")["surPlace"], true);
}

TEST_F(Panier, RefusPendantUnDevisEtAcompte) {
  // While a quote is being cashed, adding any other article is refused.
  till->boucle.executer([&] { till->etat->modifier({{"devisEnCours", {{"id", "d1"}}}}); });
  EXPECT_EQ(till->erreur("addToCart", {{"variantId", "eau-50"}}),
            "Encaissez ce devis seul ; les autres articles se vendent sur un autre ticket.");
  CartLine acompte;
  acompte.key = "acompte:a1:200000";
  acompte.productId = "acompte";
  acompte.variantId = "acompte:a1";
  acompte.unitPriceCents = -1000;
  acompte.acompteDeduit = AcompteDeduit{"a1", "2026-12-01"};
  till->boucle.executer([&] {
    // The deduction line is put straight into the state through CartLine's JSON conversion, in the
    // same patch that ends the quote.
    till->etat->modifier({{"devisEnCours", nullptr}, {"cart", Json::array({Json(acompte)})}});
  });
  const std::string attendu =
      "L’acompte déduit ne se modifie pas et ne se retire pas seul : retirez le rendez-vous du panier (vider "
      "le panier) pour le retirer.";
  // Removing the deduction and discounting it are both refused with the same message.
  EXPECT_EQ(till->erreur("removeLine", {{"key", acompte.key}}), attendu);
  EXPECT_EQ(till->erreur("setLineDiscount",
                         {{"key", acompte.key}, {"discount", {{"type", "pct"}, {"valeur", 1000}}}}),
            attendu);
}

TEST_F(Panier, PreparerPartageChiffreLesPartsDuPanier) {
  // Splitting an empty cart is refused.
  EXPECT_EQ(till->erreur("preparerPartage", {{"mode", "egal"}, {"n", 2}}), "panier vide");
  till->appeler("addToCart", {{"variantId", "eau-50"}});
  till->appeler("setLineQtyMilli", {{"key", "eau:eau-50"}, {"qtyMilli", 3000}});
  till->appeler("addMeasuredToCart", {{"productId", "pomme"}, {"variantId", "pomme-kg"}, {"qtyMilli", 1250}});
  till->appeler("addCashierDiscount", {{"type", "pct"}, {"valeur", 100000}});
  // The reference total, after the 10 % discount, that every split must add up to.
  const int64_t total = till->appeler("cartTotalCents")["totalCents"];
  const std::string pomme = till->champ("cart")[1]["key"];

  // An even split into 3 parts: each part's line totals must equal its total, and the parts must
  // sum to the cart total.
  const Json egal = till->appeler("preparerPartage", {{"mode", "egal"}, {"n", 3}})["parts"];
  ASSERT_EQ(egal.size(), 3u);
  int64_t somme = 0;
  for (const Json& p : egal) {
    int64_t lignes = 0;
    for (const Json& l : p["lignes"]) lignes += l["totalCents"].get<int64_t>();
    EXPECT_EQ(lignes, p["totalCents"]);
    somme += p["totalCents"].get<int64_t>();
  }
  EXPECT_EQ(somme, total);

  // One bottle to part 2, the apples left for a last part.
  const Json article = till->appeler(
      "preparerPartage",
      {{"mode", "article"},
       {"affectations", {{{"key", "eau:eau-50"}, {"parts", {{{"part", 2}, {"qtyMilli", 1000}}}}}}}})["parts"];
  ASSERT_EQ(article.size(), 3u);
  // The two bottles not assigned stay in the first part with 30 c of the 10 % discount: 300 − 30 =
  // 270 c. The bottle sent to part 2 costs 150 − 15 = 135 c, and the apples form the last part.
  EXPECT_EQ(article[0]["lignes"][0]["qtyMilli"], 2000);
  EXPECT_EQ(article[0]["lignes"][0]["label"], "Eau · 50 cl");
  EXPECT_EQ(article[0]["lignes"][0]["discountCents"], 30);
  EXPECT_EQ(article[0]["totalCents"], 270);
  EXPECT_EQ(article[1]["totalCents"], 135);
  EXPECT_EQ(article[2]["lignes"][0]["key"], pomme);
  EXPECT_EQ(article[0]["totalCents"].get<int64_t>() + 135 + article[2]["totalCents"].get<int64_t>(), total);

  // n must be an integer from 2 to 50, so the string "3" is refused. Affectations must be a list,
  // each entry needs a key, and part must be an integer.
  const std::vector<std::pair<Json, std::string>> refus = {
      {{{"mode", "egal"}, {"n", 1}}, "Nombre de parts : entre 2 et 50."},
      {{{"mode", "egal"}, {"n", "3"}}, "Nombre de parts : entre 2 et 50."},
      {{{"mode", "moitie"}}, "Mode de partage inconnu : « moitie »."},
      {{{"mode", "article"}, {"affectations", {{"key", "eau:eau-50"}}}},
       "Partage illisible : affectations doit être une liste."},
      {{{"mode", "article"}, {"affectations", Json::array({Json{{"cle", "eau:eau-50"}}})}},
       "Partage illisible : ligne sans clé."},
      {{{"mode", "article"}, {"affectations", {{{"key", "eau:eau-50"}, {"parts", {{{"part", 1.5}}}}}}}},
       "Partage illisible : part doit être un entier pour « eau:eau-50 »."},
  };
  for (const auto& [args, message] : refus) EXPECT_EQ(till->erreur("preparerPartage", args), message);
}

// A sale is never built without its rights, journal or storage: nothing is allowed or skipped by default.
TEST(ContexteVenteCablage, PieceManquanteRefuseeEnLaNommant) {
  auto droits = std::make_shared<ToutPermisVente>();
  auto journal = std::make_shared<JournalMemoire>();
  auto stockage = std::make_shared<StockageMemoire>();
  struct Cas {
    std::shared_ptr<DroitsVente> d;
    std::shared_ptr<JournalVente> j;
    std::shared_ptr<StockageVente> s;
    std::vector<std::string> manquants;
  };
  const std::vector<Cas> cas = {
      {nullptr, journal, stockage, {"droits de la vente"}},
      {droits, nullptr, stockage, {"journal de la vente"}},
      {droits, journal, nullptr, {"stockage de la vente"}},
      {nullptr, nullptr, nullptr, {"droits de la vente", "journal de la vente", "stockage de la vente"}},
  };
  for (const auto& x : cas) {
    try {
      // A missing piece makes construction throw ErreurCablage, naming each absent piece in the
      // order rights, journal, storage. Reaching ADD_FAILURE means a missing piece was accepted.
      ContexteVente ctx(x.d, x.j, x.s);
      ADD_FAILURE() << x.manquants.front();
    } catch (const ErreurCablage& e) {
      EXPECT_EQ(e.manquants(), x.manquants);
    }
  }
  // With all three pieces present, construction succeeds.
  EXPECT_NO_THROW(ContexteVente(droits, journal, stockage));
}

// Installed on a till without the cashiers' rights check, the sale refuses gated gestures.
TEST_F(Panier, SansVerificationDesDroitsLesGestesSontRefuses) {
  // With the rights check removed, gated actions fail with DROITS_NON_INSTALLES, even the
  // promotion listing, and the state's promotions stay an empty array.
  till->caisse->droits.reset();
  EXPECT_EQ(till->erreur("savePromotion", {{"nom", "x"}}), DROITS_NON_INSTALLES);
  EXPECT_EQ(till->erreur("listePromotions", Json::object()), DROITS_NON_INSTALLES);
  EXPECT_EQ(till->champ("promotions"), Json::array());
}

}  // namespace
}  // namespace kivano
