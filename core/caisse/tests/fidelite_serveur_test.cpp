// Customers and loyalty against the real kivano-backoffice: the customer pull,
// a stamp earned offline and credited once, a merged customer.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/caisse/encaissement_installation.h"
#include "core/caisse/tests/serveur_outils.h"
#include "core/caisse/tests/session_outils.h"
#include "core/clients/fiches_clients.h"
#include "core/clients/installation.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/sync/installation.h"
#include "core/sync/module_sync.h"
#include "core/sync/moteur_sync.h"
#include "core/vente/installation.h"
#include "server/src/fidelite.h"
#include "server/src/serveur_test_lanceur.h"

namespace kivano {
namespace {

using backoffice::ServeurTestLanceur;

// Fixture: an open till session linked to a test backoffice server, with customers and checkout
// carrying the loyalty extensions. The server's shop gets a stamps programme with the reward "Un
// café". Customers are created on the server, so the till only knows them after a pull.
class FideliteServeurCaisse : public test::AvecSessionCaisse {
 protected:
  void SetUp() override {
    AvecSessionCaisse::SetUp();
    test::installerLienServeur(*caisse, serveur, 4000, 3'600'000);
    installerClients(*caisse);
    // The lambda reads autorisant at each sale, so a test can set an approver after set-up and the
    // next credit carries it.
    installerEncaissement(*caisse, extensionsFidelite(*caisse, [this] { return autorisant; }));
    appeler("openSession", {{"openingFloatCents", 0}});
    backoffice::fixerProgramme(serveur.stockage(), demo.commerceId, "tampons", 10, "Un café", 1,
                               Json::array());
  }
  // The sync module is removed before the base tear-down runs.
  void TearDown() override {
    desinstallerSync(*caisse);
    AvecSessionCaisse::TearDown();
  }
  // Pairs the till with the demo shop; ASSERT_FALSE fails the test if pairing returns any truthy
  // value.
  void connecter() { ASSERT_FALSE(test::appairerBoutiqueDemo(*caisse, boucle, serveur)); }
  // Runs one synchronisation pass and returns its report, which some assertions dump to explain a
  // failure.
  Json synchroniser() { return test::passeSynchro(*caisse, boucle, 60); }
  // Creates a customer directly in server storage for the demo shop and returns its server record,
  // which holds the id and barcode the tests use.
  Json clientServeur(const std::string& prenom, const std::string& tel) {
    const auto c = *serveur.stockage().commerceParId(demo.commerceId);
    return backoffice::creerClient(serveur.stockage(), c, {{"prenom", prenom}, {"telephone", tel}},
                                   1)["client"];
  }
  // Sets the cart to a single one-unit line at 10 % VAT (vatRatePpm 100000), replacing whatever
  // the cart held before.
  void remplirPanier(int64_t cents) {
    boucle.executer([&] {
      etat.modifier({{"cart", Json::array({{{"key", "p-a:v-a"},
                                            {"productId", "p-a"},
                                            {"variantId", "v-a"},
                                            {"label", "Café"},
                                            {"unitPriceCents", cents},
                                            {"vatRatePpm", 100000},
                                            {"qtyMilli", 1000}}})}});
    });
  }
  // Pays exactly the line price in cash and returns the checkout answer, which holds registerId
  // and sequenceNumber.
  Json vendre(int64_t cents) {
    remplirPanier(cents);
    return appeler("checkout", {{"payments", {{{"method", "cash"}, {"amountCents", cents}}}}});
  }

  // The outcome field of a call answered {enCours, numero}, once it has landed.
  Json issue(const std::string& nom, const Json& appel) {
    // Polls the state field up to 300 times, every 20 ms, which is about 6 seconds. Matching
    // numero keeps an earlier call's outcome from being read as this one's. If the outcome never
    // lands, the last value read is returned and the caller's assertion fails on it.
    Json e;
    for (int i = 0; i < 300; ++i) {
      e = champ(nom);
      if (e.is_object() && e["numero"] == appel["numero"] && e["etat"] != "en_cours") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return e;
  }
  std::optional<std::string> autorisant;  // colleague approving the sales
  ServeurTestLanceur serveur;
  // Members are built in declaration order, so serveur exists before this reference to its demo
  // identifiers is bound.
  const backoffice::IdentifiantsDemo& demo = serveur.demo();
};

TEST_F(FideliteServeurCaisse, UnTamponGagneHorsLigneEstCrediteUneSeuleFois) {
  const Json ana = clientServeur("Ana", "0611111111");
  connecter();
  synchroniser();
  // The first pull brings the server-created customer into the till's CUSTOMERS store and the
  // programme into fideliteConfig.
  ASSERT_TRUE(db().get(magasins::CUSTOMERS, ana["id"])) << "fiche non tirée";
  EXPECT_EQ(champ("fideliteConfig")["programType"], "stamps");

  // Offline: the sale earns its stamp locally and the credit waits.
  serveur.arreter();
  // The server is down, yet the card scan still finds the pulled customer locally.
  appeler("scannerCarteClient", {{"code", ana["barcode"]}});
  const Json t = vendre(450);
  const std::string ref = t["registerId"].get<std::string>() + "#" + t["sequenceNumber"].dump();
  EXPECT_EQ(champ("lastSale")["loyaltyEarned"], 1);
  // This pass cannot reach the server, so the credit stays pending.
  synchroniser();
  EXPECT_EQ((*db().get(magasins::LOYALTY_OUTBOX, ref))["status"], "pending");

  // The first send reached the server but the till died before the answer:
  // the same pos_ref sent again is not counted twice.
  serveur.redemarrer();
  const auto commerce = *serveur.stockage().commerceParId(demo.commerceId);
  // Credits the server directly with the same pos_ref, as if the till's first send had landed; 4.5
  // is the 450 cents written in euros.
  backoffice::crediter(serveur.stockage(), commerce,
                       {{"client_id", ana["id"]}, {"tampons", 1}, {"montant", 4.5}, {"pos_ref", ref}}, 2);
  // The till then resends with that pos_ref and no second stamp is added: the credit becomes
  // synced and the server still counts 1.
  const Json passe = synchroniser();
  EXPECT_EQ((*db().get(magasins::LOYALTY_OUTBOX, ref))["status"], "synced") << passe.dump();
  EXPECT_EQ((*serveur.stockage().clientParId(ana["id"]))["nb_tampons"], 1);
  EXPECT_EQ((*db().get(magasins::CUSTOMERS, ana["id"]))["stamps"], 1);
  // Another pass after the credit is synced adds nothing on the server.
  synchroniser();
  EXPECT_EQ((*serveur.stockage().clientParId(ana["id"]))["nb_tampons"], 1);
  // The visit came back with the pull, in the customer file.
  EXPECT_EQ(appeler("ficheClient", {{"id", ana["id"]}})["passages"].size(), 1u);
}

TEST_F(FideliteServeurCaisse, UnClientFusionneSeRetrouveParSonAncienneCarte) {
  const Json a = clientServeur("Ana", "0611111111");
  const Json b = clientServeur("Anna", "0622222222");
  connecter();
  synchroniser();
  // A file the server no longer lists for this shop leaves (checked every 30 minutes);
  // an id of another form is left alone.
  enregistrerClient(db(), {{"id", "00000000-0000-4000-8000-000000000001"}, {"name", "Partie"}});
  enregistrerClient(db(), {{"id", "ancien-7"}, {"name", "Ancien"}});
  // Deleting the time of the last check makes the next pass run the check at once.
  metaDelete(db(), "clientsSortiesLe");
  synchroniser();
  EXPECT_FALSE(db().get(magasins::CUSTOMERS, "00000000-0000-4000-8000-000000000001"));
  EXPECT_TRUE(db().get(magasins::CUSTOMERS, "ancien-7"));
  EXPECT_TRUE(db().get(magasins::CUSTOMERS, b["id"]));
  // The server keeps the second customer and absorbs the first, and the next pull removes the
  // absorbed file from the till.
  backoffice::fusionnerClients(serveur.stockage(), b["id"], a["id"], 5);
  synchroniser();
  EXPECT_FALSE(db().get(magasins::CUSTOMERS, a["id"]));
  // The absorbed customer's card still resolves, now to the surviving customer.
  appeler("scannerCarteClient", {{"code", a["barcode"]}});
  EXPECT_EQ(champ("customer")["id"], b["id"]);

  // A card created elsewhere and not pulled yet: found on the server, stored and attached.
  const Json d = clientServeur("Dora", "0644444444");
  // The card is not in the local store, so the call answers enCours while the server lookup runs
  // in the background; its outcome lands in rechercheCarte.
  const Json recherche = appeler("scannerCarteClient", {{"code", d["barcode"]}});
  ASSERT_EQ(recherche["enCours"], true);
  Json issue;
  for (int i = 0; i < 300; ++i) {
    issue = champ("rechercheCarte");
    if (issue.is_object() && issue["etat"] != "en_cours") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(issue["etat"], "reussi") << issue.dump();
  EXPECT_EQ(champ("customer")["id"], d["id"]);
  EXPECT_TRUE(db().get(magasins::CUSTOMERS, d["id"]));
  // The refus helper returns "(accepté)" because the call itself is accepted; the unknown card is
  // only reported later, in rechercheCarte.
  EXPECT_EQ(refus("scannerCarteClient", {{"code", "FID-ZZZZZZZ"}}), "(accepté)");
  for (int i = 0; i < 300; ++i) {
    issue = champ("rechercheCarte");
    // Matching the code keeps the previous, successful lookup from being read as this one.
    if (issue.is_object() && issue["etat"] != "en_cours" && issue["code"] == "FID-ZZZZZZZ") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(issue["message"], "Carte inconnue : FID-ZZZZZZZ");

  // The picker's server search finds a file not pulled yet; attached, it is kept for offline.
  const Json e2 = clientServeur("Évelyne", "0655555555");
  // A partial phone search is sent to the server, and its result arrives in
  // rechercheClientsServeur.
  const Json rs = appeler("chercherClientsServeur", {{"q", "0655555"}});
  ASSERT_EQ(rs["enCours"], true);
  Json trouve;
  for (int i = 0; i < 300; ++i) {
    trouve = champ("rechercheClientsServeur");
    if (trouve.is_object() && trouve["etat"] != "en_cours") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(trouve["clients"].size(), 1u) << trouve.dump();
  EXPECT_EQ(trouve["clients"][0]["name"], "Évelyne");
  // Attaching with the whole customer object stores the file locally, and the digits in q again
  // give the method "telephone".
  appeler("attachCustomer", {{"customer", trouve["clients"][0]}, {"q", "0655555"}});
  EXPECT_EQ(champ("customerMethod"), "telephone");
  EXPECT_TRUE(db().get(magasins::CUSTOMERS, e2["id"]));

  // Created at the till, online.
  const Json r = appeler("creerClient", {{"prenom", "Chloé"}, {"telephone", "0633333333"}});
  Json e;
  for (int i = 0; i < 300; ++i) {
    e = champ("enregistrementClient");
    if (e.is_object() && e["etat"] != "en_cours") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(e["etat"], "reussi") << e.dump();
  // The local search written without the accent finds the new customer.
  EXPECT_EQ(appeler("chercherClients", {{"q", "chloe"}})["clients"].size(), 1u);
  // The same number written with spaces counts as a duplicate, so numbers are matched regardless
  // of spacing.
  appeler("creerClient", {{"prenom", "Chloé"}, {"telephone", "06 33 33 33 33"}});
  for (int i = 0; i < 300; ++i) {
    e = champ("enregistrementClient");
    // Each request takes the next numero, so the second creation's outcome carries the first
    // creation's numero plus one.
    if (e.is_object() && e["etat"] != "en_cours" && e["numero"] == r["numero"].get<int>() + 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(e["message"], "Ce numéro est déjà celui d’un client.");
}

TEST_F(FideliteServeurCaisse, LaFusionALaCaisseDeplaceLePanierEtLesTicketsEnAttente) {
  const Json a = clientServeur("Ana", "0611111111");
  const Json b = clientServeur("Anna", "0622222222");
  // Before pairing, the till is offline and merging is refused with this message.
  EXPECT_EQ(refus("fusionnerClients", {{"garder", b["id"]}, {"absorbee", a["id"]}}),
            "Caisse hors ligne : la fusion de deux fiches se fait en ligne.");
  connecter();
  synchroniser();
  // Ana is in a parked cart and in the cart being rung up.
  appeler("attachCustomer", {{"customerId", a["id"]}});
  remplirPanier(300);
  appeler("parkCart");
  appeler("attachCustomer", {{"customerId", a["id"]}});
  // Merging a file with itself is refused at once.
  EXPECT_EQ(refus("fusionnerClients", {{"garder", a["id"]}, {"absorbee", a["id"]}}),
            "Une fiche ne se fusionne pas avec elle-même.");

  // The merge answers with a numero and finishes in the background; issue() waits for its outcome
  // in fusionClients.
  const Json r = appeler("fusionnerClients", {{"garder", b["id"]}, {"absorbee", a["id"]}});
  const Json e = issue("fusionClients", r);
  ASSERT_EQ(e["etat"], "reussi") << e.dump();
  EXPECT_FALSE(db().get(magasins::CUSTOMERS, a["id"]));
  EXPECT_EQ(champ("customer")["id"], b["id"]);
  // The parked cart is updated both in the state and in its copy persisted in meta.
  EXPECT_EQ(champ("parkedCarts")[0]["customer"]["id"], b["id"]);
  EXPECT_EQ((*metaGet(db(), "parkedCarts"))[0]["customer"]["id"], b["id"]);
  // The old card finds the surviving file, offline too.
  serveur.arreter();
  // With the server stopped, the old barcode still resolves, from the local store, to the
  // surviving customer.
  appeler("scannerCarteClient", {{"code", a["barcode"]}});
  EXPECT_EQ(champ("customer")["id"], b["id"]);
  serveur.redemarrer();

  // Merged again: the server's refusal, in its own words.
  const Json r2 = appeler("fusionnerClients", {{"garder", b["id"]}, {"absorbee", a["id"]}});
  const Json e2 = issue("fusionClients", r2);
  // The absorbed file no longer exists on the server, so the merge fails, and the server's own
  // message is passed on.
  EXPECT_EQ(e2["etat"], "echec");
  EXPECT_FALSE(texteDe(e2, "message").empty()) << e2.dump();
}

TEST_F(FideliteServeurCaisse, LeCreditPorteLAccordDuResponsableJusquALaPlateforme) {
  const Json ana = clientServeur("Ana", "0611111111");
  connecter();
  synchroniser();
  // Set after the pull, and read by the extension when the sale is made.
  autorisant = "staff-chef";
  appeler("scannerCarteClient", {{"code", ana["barcode"]}});
  const Json t = vendre(450);
  const std::string ref = t["registerId"].get<std::string>() + "#" + t["sequenceNumber"].dump();
  EXPECT_EQ((*db().get(magasins::LOYALTY_OUTBOX, ref))["autorisePar"], "staff-chef");
  // Two passes are run before the visit is read back from the customer file.
  synchroniser();
  synchroniser();
  EXPECT_EQ((*db().get(magasins::LOYALTY_OUTBOX, ref))["status"], "synced");
  // The visit pulled from the server keeps the approver under "ap".
  const Json passages = appeler("ficheClient", {{"id", ana["id"]}})["passages"];
  ASSERT_EQ(passages.size(), 1u);
  EXPECT_EQ(passages[0]["ap"], "staff-chef");
}

TEST_F(FideliteServeurCaisse, LesPassagesSontRetiresUneFoisDepuisLeDebutApresUnDelaiAleatoire) {
  const Json ana = clientServeur("Ana", "0611111111");
  connecter();
  synchroniser();
  appeler("scannerCarteClient", {{"code", ana["barcode"]}});
  vendre(450);
  synchroniser();
  synchroniser();
  // A new database pulls from the start at once: nothing is scheduled.
  EXPECT_EQ(metaGet(db(), "passagesLignesCompletes_20261001"), Json(true));
  EXPECT_FALSE(metaGet(db(), "passagesRattrapageEnCours_20261001"));
  ASSERT_EQ(appeler("ficheClient", {{"id", ana["id"]}})["passages"].size(), 1u);

  // A till that pulled visits before the lines were sent: its visits come again,
  // not before a random start within 15 minutes.
  metaDelete(db(), "passagesLignesCompletes_20261001");
  db().ecrire({magasins::PASSAGES}, [](Transaction& t) { t.clear(magasins::PASSAGES); });
  // Read before the pass, as the lower bound for the random start.
  const int64_t avant = maintenantMs();
  synchroniser();
  const auto prevu = metaGet(db(), "passagesRattrapageEnCours_20261001");
  ASSERT_TRUE(prevu);
  // departApres is the earliest time the catch-up may run, and the sequence is reset to 0 so that
  // the pull restarts from the beginning.
  const int64_t depart = (*prevu)["departApres"];
  EXPECT_GE(depart, avant);
  EXPECT_LE(depart, maintenantMs() + 15 * 60'000);
  EXPECT_EQ(metaEntierPositif(db(), "lastPassagesSyncSeq"), 0);
  // The random start may already be due, so the empty check only applies while the start still
  // lies ahead.
  if (depart > maintenantMs()) {
    EXPECT_TRUE(appeler("ficheClient", {{"id", ana["id"]}})["passages"].empty());
  }

  // Due: the visits come back and the catch-up is over; the flag keeps it from running again.
  metaSet(db(), "passagesRattrapageEnCours_20261001", {{"departApres", maintenantMs() - 1}});
  synchroniser();
  EXPECT_FALSE(metaGet(db(), "passagesRattrapageEnCours_20261001"));
  EXPECT_EQ(appeler("ficheClient", {{"id", ana["id"]}})["passages"].size(), 1u);
  // After the catch-up, the visit sequence has moved past 0.
  EXPECT_GT(metaEntierPositif(db(), "lastPassagesSyncSeq"), 0);
}

TEST_F(FideliteServeurCaisse, UneFicheModifieeALaCaisseEstAJourSurLePanierEtLaPlateforme) {
  const Json a = clientServeur("Ana", "0611111111");
  clientServeur("Bob", "0622222222");
  // An edit is refused while the till is offline; rfind at position 0 checks only the prefix of
  // the message.
  EXPECT_EQ(refus("modifierClient", {{"id", a["id"]}, {"nom", "Durand"}}).rfind("Caisse déconnectée", 0), 0u);
  connecter();
  synchroniser();
  appeler("attachCustomer", {{"customerId", a["id"]}});
  // A blank first name is refused at once.
  EXPECT_EQ(refus("modifierClient", {{"id", a["id"]}, {"prenom", " "}}), "Le prénom est obligatoire.");

  const Json e = issue("enregistrementClient",
                       appeler("modifierClient", {{"id", a["id"]}, {"nom", "Durand"}, {"ville", "Lyon"}}));
  ASSERT_EQ(e["etat"], "reussi") << e.dump();
  EXPECT_EQ((*serveur.stockage().clientParId(a["id"]))["ville"], "Lyon");
  // After the edit, the attached customer's name is rebuilt from the first and last names.
  EXPECT_EQ(champ("customer")["name"], "Ana Durand");
  EXPECT_EQ(appeler("chercherClients", {{"q", "durand"}})["clients"].size(), 1u);

  // Another file's phone is refused with the server's words; an emptied optional field goes.
  const Json doublon = issue("enregistrementClient",
                             appeler("modifierClient", {{"id", a["id"]}, {"telephone", "0622222222"}}));
  EXPECT_EQ(doublon["message"], "Ce numéro est déjà celui d’un client.");
  // An empty string for an optional field removes that field from the server record.
  EXPECT_EQ(
      issue("enregistrementClient", appeler("modifierClient", {{"id", a["id"]}, {"ville", ""}}))["etat"],
      "reussi");
  EXPECT_FALSE((*serveur.stockage().clientParId(a["id"])).contains("ville"));
  // The refused phone change left the number as it was.
  EXPECT_EQ((*serveur.stockage().clientParId(a["id"]))["telephone"], "0611111111");
}

TEST_F(FideliteServeurCaisse, RemboursementApresLeDepartDuCreditRepriseSurLaCarte) {
  const Json ana = clientServeur("Ana", "0611111111");
  connecter();
  synchroniser();
  appeler("scannerCarteClient", {{"code", ana["barcode"]}});
  const Json t = vendre(450);
  const std::string ref = t["registerId"].get<std::string>() + "#" + t["sequenceNumber"].dump();
  synchroniser();
  // One pass sends the credit, so it is synced before the refund is made.
  ASSERT_EQ((*db().get(magasins::LOYALTY_OUTBOX, ref))["status"], "synced");
  ASSERT_EQ((*serveur.stockage().clientParId(ana["id"]))["nb_tampons"], 1);

  // The sale's credit has already left, so the refund queues a compensation under the refund id
  // REG-R#9 that takes the stamp back.
  const Json r = appeler("reprendreFideliteRemboursement", {{"creditId", ref},
                                                            {"id", "REG-R#9"},
                                                            {"ticketSeq", 9},
                                                            {"montantCents", 450},
                                                            {"cumulCents", 450},
                                                            {"totale", true}});
  EXPECT_EQ(r["message"], "Fidélité : 1 tampon retiré à Ana.");
  synchroniser();
  EXPECT_EQ((*db().get(magasins::LOYALTY_OUTBOX, "REG-R#9"))["status"], "synced");
  EXPECT_EQ((*serveur.stockage().clientParId(ana["id"]))["nb_tampons"], 0);
  synchroniser();  // sent once
  EXPECT_EQ((*serveur.stockage().clientParId(ana["id"]))["nb_tampons"], 0);
}

TEST_F(FideliteServeurCaisse, UneCartePleineDonneSaRecompenseUneFois) {
  Json ana = clientServeur("Ana", "0611111111");
  Json bob = clientServeur("Bob", "0622222222");
  // Both server cards are set full, at 10 stamps, before the pull, so the till sees them full.
  for (Json* f : {&ana, &bob}) {
    (*f)["nb_tampons"] = 10;
    serveur.stockage().ecrireClient(*f);
  }
  connecter();
  synchroniser();
  appeler("scannerCarteClient", {{"code", ana["barcode"]}});
  // Reserving one reward on the full card returns the reward's label.
  EXPECT_EQ(appeler("reserverRecompenses", {{"nombre", 1}})["libelle"], "Un café");
  // A second reservation within the same sale is refused.
  EXPECT_EQ(refus("reserverRecompenses", {{"nombre", 1}}), "Récompense déjà réservée dans cette vente.");
  vendre(300);
  synchroniser();
  EXPECT_EQ((*serveur.stockage().clientParId(ana["id"]))["nb_tampons"],
            1);  // the card used, the sale's stamp
  // The local customer file records the reward as used.
  EXPECT_EQ((*db().get(magasins::CUSTOMERS, ana["id"]))["rewardsUsed"], 1);

  // Bob's card was used at another till meanwhile: the platform refuses the reward.
  bob["nb_tampons"] = 0;
  // The card is emptied on the server only. The till still holds the full card it pulled, so it
  // accepts the reservation locally.
  serveur.stockage().ecrireClient(bob);
  appeler("scannerCarteClient", {{"code", bob["barcode"]}});
  appeler("reserverRecompenses", {{"nombre", 1}});
  vendre(300);
  synchroniser();
  // The platform's refusal lands in refusRecompense, which holds exactly one entry here.
  ASSERT_EQ(champ("refusRecompense").size(), 1u) << champ("refusRecompense").dump();
  EXPECT_EQ(champ("refusRecompense")[0]["refus"],
            "Carte déjà consommée : 1 récompense sur 1 refusée par la plateforme");
  // Only the reward is refused; the stamp earned by the sale is still credited.
  EXPECT_EQ((*serveur.stockage().clientParId(bob["id"]))["nb_tampons"], 1);
}

}  // namespace
}  // namespace kivano
