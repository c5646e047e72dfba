// Customers and loyalty on a till with a real shop database and checkout,
// without a server: attachment by card, tier discount, the credit of a sale.
#include <gtest/gtest.h>

#include "core/caisse/encaissement_installation.h"
#include "core/caisse/partage_installation.h"
#include "core/caisse/tests/session_outils.h"
#include "core/clients/fiches_clients.h"
#include "core/clients/installation.h"
#include "core/clients/programme_fidelite.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/vente/installation.h"

namespace kivano {
namespace {

// Builds one cart line for the given variant, keyed "p-<id>:<id>" with product "p-<id>"; qtyMilli
// 1000 is one unit and vatRatePpm 200000 is 20 % VAT, so the line total equals prixCents.
Json article(const std::string& id, int64_t prixCents) {
  return Json{
      {"key", "p-" + id + ":" + id}, {"productId", "p-" + id}, {"variantId", id}, {"label", "Article " + id},
      {"unitPriceCents", prixCents}, {"vatRatePpm", 200000},   {"qtyMilli", 1000}};
}

// Fixture: an open till session with customers, checkout carrying the loyalty extensions and split
// checkout, and a stamps programme whose single tier "Or" gives 10 percent off. Two customers are
// stored: one in that tier with a card barcode and a phone, and one with only a first name.
class FideliteCaisse : public test::AvecSessionCaisse {
 protected:
  void SetUp() override {
    AvecSessionCaisse::SetUp();
    installerClients(*caisse);
    // Checkout gets the loyalty extensions, and these tests rely on them to put the tier discount
    // on the cart and to queue a credit in LOYALTY_OUTBOX at each sale with a customer.
    installerEncaissement(*caisse, extensionsFidelite(*caisse));
    installerEncaissementPartage(*caisse);
    // A session is opened with a zero float so that the checkout calls in the tests have a session
    // to record their sales in.
    appeler("openSession", {{"openingFloatCents", 0}});
    // The programme is written to meta in its server form and converted on the way. Tests that
    // need a points programme overwrite this same key later.
    metaSet(db(), CLE_CONFIG_FIDELITE,
            configFideliteDepuisServeur(
                {{"type_programme", "tampons"},
                 {"tampons_total", 10},
                 {"paliers",
                  {{{"nom", "Or"}, {"min", 100}, {"remise", {{"type", "pourcentage"}, {"valeur", 10}}}}}},
                 {"paliers_actifs", true}}));
    // Tier customer with card FID-ZZZZ234, phone 0611223344, 4 stamps and current tier "Or"; the
    // "stamps" argument gives the programme type used for the conversion.
    enregistrerClient(db(), clientDepuisServeur({{"id", "cl-or"},
                                                 {"prenom", "Zoé"},
                                                 {"nom", "Lenoir"},
                                                 {"telephone", "0611223344"},
                                                 {"barcode", "FID-ZZZZ234"},
                                                 {"nb_tampons", 4},
                                                 {"palier_actuel", "Or"}},
                                                "stamps"));
    // Plain customer with no tier, card or phone. The tests attach it to check that the previous
    // customer's discount and typed stamps leave the cart.
    enregistrerClient(db(), clientDepuisServeur({{"id", "cl-simple"}, {"prenom", "Paul"}}, "stamps"));
  }
  // Replaces the whole cart field of the state in one change, run through boucle.executer like
  // every direct state edit in these tests.
  void panier(const Json& lignes) {
    boucle.executer([&] { etat.modifier({{"cart", lignes}}); });
  }
};

TEST_F(FideliteCaisse, LaCarteScanneeRattacheLeClientEtPoseLaRemiseDePalier) {
  panier(Json::array({article("v-a", 2000)}));
  // A card code that no stored customer carries is refused, and the message repeats the code as it
  // was typed.
  EXPECT_EQ(refus("scannerCarteClient", {{"code", "FID-ABCD234"}}), "Carte inconnue : FID-ABCD234");

  // The stored barcode is upper case, so finding it from this lower-case scan shows that the card
  // lookup ignores case.
  appeler("scannerCarteClient", {{"code", "fid-zzzz234"}});
  EXPECT_EQ(champ("customer")["id"], "cl-or");
  EXPECT_EQ(champ("customerMethod"), "barcode");
  // There is exactly one discount line, and it carries the tier name and a label built from that
  // name and the 10 percent.
  ASSERT_EQ(champ("cartDiscounts").size(), 1u);
  EXPECT_EQ(champ("cartDiscounts")[0]["palier"], "Or");
  EXPECT_EQ(champ("cartDiscounts")[0]["motif"], "Remise Or -10 %");

  // Another customer without a tier: the previous one's discount leaves the cart.
  appeler("attachCustomer", {{"customerId", "cl-simple"}, {"q", "paul"}});
  // The attachment method follows the search text q: a name ("paul") gives "nom", and the digits
  // in the next call, taken from the phone 0611223344, give "telephone".
  EXPECT_EQ(champ("customerMethod"), "nom");
  EXPECT_EQ(champ("cartDiscounts"), Json::array());
  appeler("attachCustomer", {{"customerId", "cl-or"}, {"q", "1122"}});
  EXPECT_EQ(champ("customerMethod"), "telephone");
  EXPECT_EQ(champ("cartDiscounts").size(), 1u);
  // Detaching clears the customer and takes the tier discount off with it.
  appeler("detachCustomer");
  EXPECT_TRUE(champ("customer").is_null());
  EXPECT_EQ(champ("cartDiscounts"), Json::array());
}

TEST_F(FideliteCaisse, UneVenteDuClientMetSonCreditEnFileUneSeuleFois) {
  panier(Json::array({article("v-a", 2000)}));
  appeler("scannerCarteClient", {{"code", "FID-ZZZZ234"}});
  // The cart is 2000 cents and the tier takes 10 percent, so 1800 pays the sale in full.
  const Json t = appeler("checkout", {{"payments", {{{"method", "cash"}, {"amountCents", 1800}}}}});
  // A credit's key is the register id, "#", and the ticket's sequence number, which is 1 here
  // because this is the session's first sale.
  const std::string id = t["registerId"].get<std::string>() + "#1";
  const auto credit = db().get(magasins::LOYALTY_OUTBOX, id);
  ASSERT_TRUE(credit);
  // The queued credit records the stamp earned, the programme type, how the customer was attached,
  // the amount actually paid after the discount, and the tier discount applied.
  EXPECT_EQ((*credit)["status"], "pending");
  EXPECT_EQ((*credit)["stampsEarned"], 1);
  EXPECT_EQ((*credit)["programType"], "stamps");
  EXPECT_EQ((*credit)["method"], "barcode");
  EXPECT_EQ((*credit)["amountCents"], 1800);
  EXPECT_EQ((*credit)["remisePalier"]["palier"], "Or");
  // The same sale is echoed in the state, and lastAccrual points at the queued credit by its key.
  EXPECT_EQ(champ("lastSale")["loyaltyEarned"], 1);
  EXPECT_EQ(champ("lastSale")["programType"], "stamps");
  EXPECT_EQ(champ("lastAccrual")["id"], id);
  // The customer files are paged, never in the state.
  EXPECT_EQ(appeler("chercherClients", {{"q", "lenoir"}})["clients"][0]["id"], "cl-or");

  // A sale without customer earns nothing.
  panier(Json::array({article("v-b", 500)}));
  // No customer is attached to this second cart, so the outbox still holds only the first credit.
  appeler("checkout", {{"payments", {{{"method", "cash"}, {"amountCents", 500}}}}});
  EXPECT_EQ(db().count(magasins::LOYALTY_OUTBOX), 1);
}

TEST_F(FideliteCaisse, LesTamponsPosesALaMainRemplacentLeCalculEtPartentAvecLeClient) {
  panier(Json::array({article("v-a", 2000)}));
  // Typed stamps need a customer on the sale first.
  EXPECT_EQ(refus("setStampsManuels", {{"tampons", 3}}), "Rattachez d’abord le client à la vente");
  appeler("attachCustomer", {{"customerId", "cl-or"}});
  // A negative value, a value above 99, a numeric string and a fraction all get the same refusal.
  // The dump after << names the value that failed.
  for (const Json& illisible : {Json(-1), Json(100), Json("3"), Json(1.5)})
    EXPECT_EQ(refus("setStampsManuels", {{"tampons", illisible}}), "Nombre de tampons illisible (de 0 à 99).")
        << illisible.dump();
  appeler("setStampsManuels", {{"tampons", 3}});
  EXPECT_EQ(champ("stampsManuels"), 3);
  // Another customer: the stamps typed for the previous one leave the cart.
  appeler("attachCustomer", {{"customerId", "cl-simple"}});
  EXPECT_TRUE(champ("stampsManuels").is_null());
  // Re-attaching the tier customer does not bring the typed stamps back, so they are typed again
  // before the sale.
  appeler("attachCustomer", {{"customerId", "cl-or"}});
  appeler("setStampsManuels", {{"tampons", 3}});
  // The sale is paid 1800 because the tier discount applies again. Its credit then carries the 3
  // typed stamps instead of the 1 stamp the sale would compute.
  const Json t = appeler("checkout", {{"payments", {{{"method", "cash"}, {"amountCents", 1800}}}}});
  const auto credit = db().get(magasins::LOYALTY_OUTBOX, t["registerId"].get<std::string>() + "#1");
  ASSERT_TRUE(credit);
  EXPECT_EQ((*credit)["stampsEarned"], 3);

  // A points programme has no stamps to type.
  metaSet(db(), CLE_CONFIG_FIDELITE,
          configFideliteDepuisServeur({{"type_programme", "points"}, {"recompenses", {{{"nom", "Café"}}}}}));
  // With a points programme in place, the plain customer is attached to a fresh cart, and typing
  // stamps is refused because of the programme type.
  panier(Json::array({article("v-a", 2000)}));
  appeler("attachCustomer", {{"customerId", "cl-simple"}});
  EXPECT_EQ(refus("setStampsManuels", {{"tampons", 2}}),
            "Cette boutique compte des points, pas des tampons.");
}

TEST_F(FideliteCaisse, LesRemboursementsReprennentCeQueLaVenteAvaitRapporte) {
  // Points programme with one reward at 100 points. As the outbox check shows, 3000 cents earn 30
  // points, one point per 100 cents.
  metaSet(db(), CLE_CONFIG_FIDELITE,
          configFideliteDepuisServeur(
              {{"type_programme", "points"}, {"recompenses", {{{"nom", "Café"}, {"points_requis", 100}}}}}));
  panier(Json::array({article("v-a", 3000)}));
  appeler("attachCustomer", {{"customerId", "cl-simple"}});
  const Json t = appeler("checkout", {{"payments", {{{"method", "cash"}, {"amountCents", 3000}}}}});
  const std::string id = t["registerId"].get<std::string>() + "#1";
  EXPECT_EQ((*db().get(magasins::LOYALTY_OUTBOX, id))["pointsEarned"], 30);
  // Already on the card: 10 € back takes 10 points, the other 20 € the rest.
  Json synced = *db().get(magasins::LOYALTY_OUTBOX, id);
  synced["status"] = "synced";
  db().put(magasins::LOYALTY_OUTBOX, synced);
  // First partial refund: 1000 of the 3000 cents, with cumulCents counting everything refunded so
  // far. A third of 30 points is 10, which the compensation takes back as a negative amount.
  const Json r1 = appeler(
      "reprendreFideliteRemboursement",
      {{"creditId", id}, {"id", "REG-X#2"}, {"ticketSeq", 2}, {"montantCents", 1000}, {"cumulCents", 1000}});
  EXPECT_EQ(r1["action"], "compensation");
  EXPECT_EQ(r1["message"], "Fidélité : 10 points retirés à Paul.");
  EXPECT_EQ(r1["compensation"]["pointsEarned"], -10);
  // cumulCents now reaches the sale's 3000 and totale is set, so the compensation takes the 20
  // points still on the card, 30 minus 10.
  const Json r2 = appeler("reprendreFideliteRemboursement", {{"creditId", id},
                                                             {"id", "REG-X#3"},
                                                             {"ticketSeq", 3},
                                                             {"montantCents", 2000},
                                                             {"cumulCents", 3000},
                                                             {"totale", true}});
  EXPECT_EQ(r2["compensation"]["pointsEarned"], -20);
  // Everything the sale earned has already been taken back, so a further refund of 100 cents
  // yields the action "rien".
  EXPECT_EQ(
      appeler("reprendreFideliteRemboursement",
              {{"creditId", id}, {"id", "REG-X#4"}, {"montantCents", 100}, {"cumulCents", 3100}})["action"],
      "rien");

  // Refunded in full before its credit left: withdrawn, no compensation.
  panier(Json::array({article("v-b", 1500)}));
  appeler("attachCustomer", {{"customerId", "cl-simple"}});
  const Json t2 = appeler("checkout", {{"payments", {{{"method", "cash"}, {"amountCents", 1500}}}}});
  // The key is built from the real sequence number instead of assuming 2.
  const std::string id2 = t2["registerId"].get<std::string>() + "#" + t2["sequenceNumber"].dump();
  // This credit is still pending, so a total refund marks it "abandonne", and no compensation is
  // stored under the refund id REG-X#5.
  const Json r3 = appeler(
      "reprendreFideliteRemboursement",
      {{"creditId", id2}, {"id", "REG-X#5"}, {"montantCents", 1500}, {"cumulCents", 1500}, {"totale", true}});
  EXPECT_EQ(r3["action"], "abandon");
  EXPECT_EQ((*db().get(magasins::LOYALTY_OUTBOX, id2))["status"], "abandonne");
  EXPECT_FALSE(db().get(magasins::LOYALTY_OUTBOX, "REG-X#5"));
}

TEST_F(FideliteCaisse, UnRemboursementReprendLaFideliteDeLaVente) {
  metaSet(db(), CLE_CONFIG_FIDELITE,
          configFideliteDepuisServeur(
              {{"type_programme", "points"}, {"recompenses", {{{"nom", "Café"}, {"points_requis", 100}}}}}));
  panier(Json::array({article("v-a", 1000), article("v-b", 2000)}));
  appeler("attachCustomer", {{"customerId", "cl-simple"}});
  const Json t = appeler("checkout", {{"payments", {{{"method", "cash"}, {"amountCents", 3000}}}}});
  const std::string id = t["registerId"].get<std::string>() + "#" + t["sequenceNumber"].dump();
  Json synced = *db().get(magasins::LOYALTY_OUTBOX, id);
  synced["status"] = "synced";
  db().put(magasins::LOYALTY_OUTBOX, synced);
  // Refunds one unit of the ticket line whose index is passed as lineId, in cash and as a customer
  // return. Each call is a separate refund of the same ticket.
  const auto rendre = [&](int ligne) {
    return appeler("refundTicket", {{"ticketSeq", t["sequenceNumber"]},
                                    {"lines", {{{"lineId", std::to_string(ligne)}, {"qtyMilli", 1000}}}},
                                    {"forme", "especes"},
                                    {"nature", "RETOUR"},
                                    {"motifCode", "retour"},
                                    {"motifLibelle", "Retour client"}});
  };
  const Json r1 = rendre(0);
  EXPECT_EQ(r1["fidelite"]["action"], "compensation");
  EXPECT_EQ(r1["fidelite"]["compensation"]["pointsEarned"], -10);
  EXPECT_EQ(r1["fidelite"]["compensation"]["compense"], id);
  // The second refund brings the sale to nothing: the rest of the points go.
  const Json r2 = rendre(1);
  EXPECT_EQ(r2["fidelite"]["compensation"]["pointsEarned"], -20);
  // The outbox holds the sale credit plus one compensation for each of the two refunds.
  EXPECT_EQ(db().count(magasins::LOYALTY_OUTBOX), 3);

  // Refunded in full before its credit left: the credit is withdrawn.
  panier(Json::array({article("v-c", 1500)}));
  appeler("attachCustomer", {{"customerId", "cl-simple"}});
  const Json t2 = appeler("checkout", {{"payments", {{{"method", "cash"}, {"amountCents", 1500}}}}});
  // ANNULATION_TOTALE on a ticket whose credit is still pending withdraws that credit, as the
  // direct call did in the previous test.
  const Json r3 = appeler("refundTicket", {{"ticketSeq", t2["sequenceNumber"]},
                                           {"lines", {{{"lineId", "0"}, {"qtyMilli", 1000}}}},
                                           {"forme", "especes"},
                                           {"nature", "ANNULATION_TOTALE"},
                                           {"motifCode", "retour"},
                                           {"motifLibelle", "Retour client"}});
  EXPECT_EQ(r3["fidelite"]["action"], "abandon");
}

TEST_F(FideliteCaisse, UnPartageRapporteSurLaSommeDeSesParts) {
  metaSet(db(), CLE_CONFIG_FIDELITE,
          configFideliteDepuisServeur(
              {{"type_programme", "points"}, {"recompenses", {{{"nom", "Café"}, {"points_requis", 100}}}}}));
  panier(Json::array({article("v-a", 2000), article("v-b", 1000)}));
  appeler("attachCustomer", {{"customerId", "cl-simple"}});
  // The two parts have one line each and each is paid by its own cash payment, so the split
  // produces two tickets.
  const Json r = appeler(
      "checkoutSplit",
      {{"parts",
        {{{{"key", "p-v-a:v-a"}, {"qtyMilli", 1000}}}, {{{"key", "p-v-b:v-b"}, {"qtyMilli", 1000}}}}},
       {"payments",
        {{{{"method", "cash"}, {"amountCents", 2000}}}, {{{"method", "cash"}, {"amountCents", 1000}}}}}});
  ASSERT_EQ(r["tickets"].size(), 2u);
  // The credit is keyed on the first ticket and covers the whole sale: 2000 plus 1000 cents, 30
  // points, and no second credit for the other ticket.
  const std::string id = r["tickets"][0]["registerId"].get<std::string>() + "#1";
  const auto credit = db().get(magasins::LOYALTY_OUTBOX, id);
  ASSERT_TRUE(credit);
  EXPECT_EQ((*credit)["amountCents"], 3000);
  EXPECT_EQ((*credit)["pointsEarned"], 30);
  EXPECT_EQ(db().count(magasins::LOYALTY_OUTBOX), 1);
}

}  // namespace
}  // namespace kivano
