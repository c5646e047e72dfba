// The checkout on a till with a real shop database, the real fiscal identity
// and journal, and an open cash session.
#include "core/vente/encaissement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/caisse/encaissement_installation.h"
#include "core/caisse/session.h"
#include "core/caisse/tests/session_outils.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/reglages.h"
#include "core/fiscal/identite.h"
#include "core/fiscal/verification_integrite.h"

namespace kivano {
namespace {

// Cart line whose key is "p-<id>:<id>"; qtyMilli counts thousandths of a unit, so 1000 is one item
// and 2000 two.
Json ligne(const std::string& id, int64_t prixCents, int64_t qtyMilli = 1000, int64_t taux = 55000) {
  return Json{{"key", "p-" + id + ":" + id}, {"productId", "p-" + id},      {"variantId", id},
              {"label", "Article " + id},    {"unitPriceCents", prixCents}, {"vatRatePpm", taux},
              {"qtyMilli", qtyMilli}};
}
// Builds the {"payments": [...]} body that checkout reads; an empty vector still yields an empty
// array, which differs from omitting the key (the first refusal case).
Json paiements(const std::vector<Json>& entrees) {
  Json r = {{"payments", Json::array()}};
  for (const Json& e : entrees) r["payments"].push_back(e);
  return r;
}
Json enEspeces(int64_t c) { return Json{{"method", "cash"}, {"amountCents", c}}; }

// Checkout is installed with whatever extensions() returns before the session opens with a
// 10000-cent float; SetUp runs after construction, so a derived fixture's override is the one
// called.
class Encaissements : public test::AvecSessionCaisse {
 protected:
  void SetUp() override {
    AvecSessionCaisse::SetUp();
    installerEncaissement(*caisse, extensions());
    session = appeler("openSession", {{"openingFloatCents", 10000}});
  }
  virtual std::shared_ptr<ExtensionsEncaissement> extensions() { return nullptr; }
  // The cart and the other fields go in one patch on the loop thread; a "cart" key in autres is
  // overwritten by lignes.
  void panier(const Json& lignes, const Json& autres = Json::object()) {
    boucle.executer([&] {
      Json patch = autres;
      patch["cart"] = lignes;
      etat.modifier(patch);
    });
  }
  int64_t nombreTickets() { return db().count(magasins::TICKETS); }
  // Checks the chains against the fiscal identity's current state.
  Json verifierChaines() { return verifierIntegrite(db(), identiteFiscale(*caisse).etat()).versJson(); }
  // Runs the external verifier on the public key and every ticket and journal entry; a non-zero
  // exit fails the test with its output.
  void verifierDehors() {
    const Json donnees{{"publicKeyHex", identiteFiscale(*caisse).etat()["publicKeyHex"]},
                       {"tickets", allTickets(db())},
                       {"jet", allJetEntries(db())}};
    auto [statut, sortie] = test::verificateurIndependant(dossier_, donnees);
    EXPECT_EQ(statut, 0) << sortie;
  }
  Json session;
};

// Bread 1000 × 1 plus coffee 115 × 2 gives 1230 cents; 770 of change shows 2000 were handed over.
TEST_F(Encaissements, VenteEnEspecesScelleRemetAZeroEtSeVerifie) {
  // The shop's average cost of 41 for bread is keyed by the active profile, so it outranks the
  // catalogue's purchase price of 99.
  db().put(magasins::STOCK,
           Json{{"variantId", "v-pain"}, {"commerceId", bases->profilActif()}, {"avgCostCents", 41}});
  const Json catalogue =
      Json::array({Json{{"id", "p-v-cafe"},
                        {"variants", Json::array({Json{{"id", "v-cafe"}, {"costPriceCents", 30}},
                                                  Json{{"id", "v-pain"}, {"costPriceCents", 99}}})}}});
  mettreCatalogue(catalogue);
  panier(Json::array({ligne("v-pain", 1000), ligne("v-cafe", 115, 2000, 100000)}),
         {{"customer", {{"id", "cl-1"}, {"name", "Mme Martin"}}}});
  // 20,00 € handed over for 12,30 €: only the 12,30 € are a payment.
  const Json t =
      appeler("checkout", paiements({Json{{"method", "cash"}, {"amountCents", 1230}, {"changeCents", 770}}}));

  EXPECT_EQ(t["ticketType"], "SALE");
  EXPECT_EQ(t["sequenceNumber"], 1);
  EXPECT_EQ(t["businessDate"], "2026-03-03");
  EXPECT_EQ(t["timestampUtc"], "2026-03-03T08:00:00.000Z");
  EXPECT_EQ(t["tzOffsetMin"], 60);
  EXPECT_EQ(t["operatorId"], "c1");
  EXPECT_EQ(t["operatorRole"], "cashier");
  EXPECT_EQ(t["customerId"], "cl-1");
  ASSERT_EQ(t["payments"].size(), 1u);
  // Amounts are stored as strings; comparing dumps checks the JSON type as well as the value.
  EXPECT_EQ(Json(t["payments"][0].value("amountCents", Json())).dump(), Json("1230").dump());
  // The change is not part of the recorded payment.
  EXPECT_FALSE(t["payments"][0].contains("changeCents"));
  EXPECT_EQ(t["lines"][0]["costCents"], "41");  // the shop's average cost first
  EXPECT_EQ(t["lines"][1]["costCents"], "30");  // else the purchase price
  // The stored ticket is exactly the one returned.
  EXPECT_EQ(db().get(magasins::TICKETS, 1), t);

  // The sale is reset, the head and the last sale are shown.
  EXPECT_EQ(champ("cart"), Json::array());
  EXPECT_TRUE(champ("customer").is_null());
  EXPECT_EQ(champ("lastSale")["totalCents"], 1230);
  EXPECT_EQ(champ("lastSale")["customerName"], "Mme Martin");
  EXPECT_EQ(champ("fiscal")["lastSequence"], 1);
  // The drawer expects the float plus the cash of the sale, not what was handed over.
  boucle.executer([&] { EXPECT_EQ(apercuEspecesTheoriques(*caisse)["theoreticalCashCents"], 10000 + 1230); });

  // One stock movement per line that moves stock.
  auto mouvements = db().all(magasins::STOCK_MOVEMENTS);
  ASSERT_EQ(mouvements.size(), 2u);
  for (const Json& m : mouvements) {
    EXPECT_EQ(m["type"], "vente");
    EXPECT_EQ(m["operateur"], "c1");
    // Each movement subtracts the sold quantity in thousandths: −1000 for one bread, −2000 for two
    // coffees.
    EXPECT_EQ(m["deltaMilli"], m["variantId"] == "v-pain" ? -1000 : -2000);
  }

  // Paper meal voucher of 10,00 € for 8,50 €: the excess is kept apart.
  panier(Json::array({ligne("v-menu", 850)}));
  // 10,00 € voucher for an 8,50 € menu: 850 is the payment and the 150 excess is stored apart, as
  // the string "150".
  const Json tr = appeler(
      "checkout",
      paiements({Json{{"method", "meal_voucher"}, {"amountCents", 850}, {"excedentNonRenduCents", 150}}}));
  EXPECT_EQ(tr["sequenceNumber"], 2);
  EXPECT_EQ(tr["payments"][0]["excedentNonRenduCents"], "150");

  EXPECT_TRUE(verifierChaines()["ok"]) << verifierChaines().dump();
  verifierDehors();
}

// Three lines and only one movement: the pack moves stock, while a line whose productId is "free"
// and one with trackStock false do not.
TEST_F(Encaissements, SeulesLesLignesQuiSuiventLeStockLeMouvementent) {
  Json pack = ligne("v-eau", 300);
  pack["key"] = "p-v-eau:v-eau:f-pack6";
  pack["formatId"] = "f-pack6";
  pack["qtyBaseParFormatMilli"] = 6000;
  pack["qtyMilli"] = 2000;
  Json libre = ligne("free", 150);
  libre["productId"] = "free";
  Json presta = ligne("v-coupe", 2500);
  presta["trackStock"] = false;
  panier(Json::array({pack, libre, presta}));
  // 300 × 2 packs = 600, plus 150 and 2500, gives 3250.
  appeler("checkout", paiements({enEspeces(600 + 150 + 2500)}));
  const auto mouvements = db().all(magasins::STOCK_MOVEMENTS);
  ASSERT_EQ(mouvements.size(), 1u);
  EXPECT_EQ(mouvements[0]["variantId"], "v-eau");
  // 2 packs × 6000 base thousandths per pack = 12000, subtracted.
  EXPECT_EQ(mouvements[0]["deltaMilli"], -12000);  // two packs of six
}

// Features after the seal that all fail.
class ExtensionsEnPanne : public ExtensionsEncaissement {
 public:
  // Every hook that runs after the seal throws.
  void envoyerCuisine(const VenteScellee&) override { throw std::runtime_error("écran cuisine injoignable"); }
  Json effetsApresVente(const VenteScellee&) override { throw std::runtime_error("compte client illisible"); }
  void apresVerrou(const VenteScellee&) override { throw std::runtime_error("facture non créée"); }
};

class EncaissementsEffetsEnPanne : public Encaissements {
 protected:
  std::shared_ptr<ExtensionsEncaissement> extensions() override {
    return std::make_shared<ExtensionsEnPanne>();
  }
};

// The sale stays sealed: number 1, cart reset, last sale shown and the stock movement written,
// despite all three hooks failing.
TEST_F(EncaissementsEffetsEnPanne, LaVenteScelleeTientMalgreSesEffets) {
  panier(Json::array({ligne("v-pain", 500)}));
  const Json t = appeler("checkout", paiements({enEspeces(500)}));
  EXPECT_EQ(t["sequenceNumber"], 1);
  EXPECT_EQ(champ("cart"), Json::array());
  EXPECT_EQ(champ("lastSale")["totalCents"], 500);
  EXPECT_EQ(db().count(magasins::STOCK_MOVEMENTS), 1);
}

// An article given away in full: the ticket is sealed with no payment.
TEST_F(Encaissements, TicketANulSansPaiement) {
  // A zero total is settled by an empty payments list, which a 500-cent cart refuses in the next
  // test.
  panier(Json::array({ligne("v-pain", 0)}));
  const Json t = appeler("checkout", paiements({}));
  EXPECT_EQ(t["sequenceNumber"], 1);
  EXPECT_EQ(t["payments"], Json::array());
  EXPECT_EQ(champ("cart"), Json::array());
  verifierDehors();
}

// Every refusal happens before sealing: the final checks find no ticket, no movement, and the
// fiscal head and cart unchanged.
TEST_F(Encaissements, RefusAvantScellementNEcriventRien) {
  struct Cas {
    Json arguments;
    std::string message;
  };
  // Amounts must be integer cents above zero and at most 1 000 000 000 (10 000 000,00 €); change
  // is cash-only, an unreturned excess belongs to paper meal vouchers only, and voucher, gift-card
  // and credit payments each need their own reference.
  const std::vector<Cas> cas = {
      {Json::object(), "Encaissement refusé : la liste des paiements est absente ou illisible."},
      {paiements({}),
       "Encaissement refusé : les paiements (0,00 €) ne soldent pas le total du ticket (5,00 €). Rien n’a "
       "été encaissé."},
      {paiements({Json{{"method", "bitcoin"}, {"amountCents", 500}}}),
       "Encaissement refusé : moyen de paiement inconnu « bitcoin »."},
      {paiements({Json{{"method", "card"}, {"amountCents", 0}}}),
       "Encaissement refusé : le montant du paiement « card » doit être supérieur à zéro."},
      {paiements({Json{{"method", "card"}, {"amountCents", -500}}}),
       "Encaissement refusé : le montant du paiement « card » doit être supérieur à zéro."},
      {paiements({Json{{"method", "card"}, {"amountCents", 5.5}}}),
       "Encaissement refusé : montant illisible sur le paiement « card » : un nombre entier de centimes est "
       "attendu."},
      {paiements({Json{{"method", "card"}, {"amountCents", "500"}}}),
       "Encaissement refusé : montant illisible sur le paiement « card » : un nombre entier de centimes est "
       "attendu."},
      {paiements({Json{{"method", "cash"}, {"amountCents", int64_t{1'000'000'001}}}}),
       "Encaissement refusé : montant hors limite sur le paiement « cash » (10 000 000,00 € au plus)."},
      {paiements({Json{{"method", "card"}, {"amountCents", 500}, {"changeCents", 100}}}),
       "Encaissement refusé : la monnaie ne se rend que sur un paiement en espèces."},
      {paiements({Json{{"method", "cash"}, {"amountCents", 500}, {"excedentNonRenduCents", 100}}}),
       "Encaissement refusé : seul un titre-restaurant papier laisse un excédent non rendu."},
      {paiements({enEspeces(300), enEspeces(100)}),
       "Encaissement refusé : les paiements (4,00 €) ne soldent pas le total du ticket (5,00 €). Rien n’a "
       "été "
       "encaissé."},
      {paiements({Json{{"method", "voucher"}, {"amountCents", 500}, {"avoirId", "avoir-inconnu"}}}),
       "Avoir insuffisant — avoir-inconnu : 5,00 € imputés pour un solde de 0,00 €. Encaissement refusé."},
      {paiements({Json{{"method", "gift_card"}, {"amountCents", 500}}}),
       "Encaissement refusé : un avoir ou une carte cadeau se saisit par son code."},
      {paiements({Json{{"method", "card"}, {"amountCents", 500}, {"avoirId", "avoir-1"}}}),
       "Encaissement refusé : un numéro de bon n’accompagne qu’un avoir ou une carte cadeau."},
      {paiements({Json{{"method", "credit"}, {"amountCents", 500}}}),
       "Paiement à crédit (ardoise) impossible : aucun client rattaché."},
  };
  // All cases use the same 500-cent cart; the snapshot is compared at the end.
  panier(Json::array({ligne("v-pain", 500)}));
  const Json avant = etat.instantane();
  for (const auto& c : cas) EXPECT_EQ(refus("checkout", c.arguments), c.message) << c.arguments.dump();

  // A refused sale consumes the account authorisation, except in training.
  const Json accord = {{"autorisePar", "m1"}};
  // In training, a refused sale leaves the account authorisation in place; outside training, the
  // same refusal clears it.
  panier(Json::array({ligne("v-pain", 500)}), {{"autorisationCompte", accord}, {"trainingMode", true}});
  refus("checkout", paiements({enEspeces(1)}));
  EXPECT_EQ(champ("autorisationCompte"), accord);
  panier(Json::array({ligne("v-pain", 500)}), {{"trainingMode", false}});
  refus("checkout", paiements({enEspeces(1)}));
  EXPECT_TRUE(champ("autorisationCompte").is_null());

  // A cart parked in training is refused outside training.
  panier(Json::array({ligne("v-pain", 500)}), {{"draftTrainingMode", true}});
  // trainingMode is false here, so a cart marked as parked in training is refused and kept.
  EXPECT_EQ(refus("checkout", paiements({enEspeces(500)})), kRefusEcoleParke);
  EXPECT_EQ(champ("cart").size(), 1u);

  // nullptr removes the parked-training mark, so the refusal below comes only from the empty cart.
  panier(Json::array(), {{"draftTrainingMode", nullptr}});
  EXPECT_EQ(refus("checkout", paiements({enEspeces(500)})), "panier vide");

  // No session, then no cashier.
  panier(Json::array({ligne("v-pain", 500)}));
  // A missing session is reported before a missing operator: the session is restored before the
  // operator is cleared.
  boucle.executer([&] { etat.modifier({{"session", nullptr}}); });
  EXPECT_EQ(refus("checkout", paiements({enEspeces(500)})), AUCUNE_SESSION);
  boucle.executer([&] { etat.modifier({{"session", session}, {"operator", nullptr}}); });
  EXPECT_EQ(refus("checkout", paiements({enEspeces(500)})), "caisse non initialisée");

  // The central shop's till shows the sale but never seals.
  boucle.executer([&] { etat.modifier({{"operator", avant["operator"]}}); });
  // A session whose commerce is est_centrale refuses to seal even with a valid cart and payment.
  reglages->ecrireJson(REGLAGE_SESSION,
                       {{"token", "t"}, {"commerce", {{"id", "c"}, {"est_centrale", true}}}});
  EXPECT_EQ(refus("checkout", paiements({enEspeces(500)})), kRefusCentrale);

  EXPECT_EQ(nombreTickets(), 0);
  EXPECT_EQ(db().count(magasins::STOCK_MOVEMENTS), 0);
  EXPECT_EQ(champ("fiscal"), avant["fiscal"]);
  EXPECT_EQ(champ("cart"), avant["cart"]);
}

// Training tickets take the next number in the same sequence as real sales (2 after 1), with type
// TRAINING and no stock movement.
TEST_F(Encaissements, ModeEcoleMemeSequenceSansStock) {
  panier(Json::array({ligne("v-pain", 500)}));
  appeler("checkout", paiements({enEspeces(500)}));
  boucle.executer([&] { etat.modifier({{"trainingMode", true}}); });
  panier(Json::array({ligne("v-pain", 500)}));
  const Json t = appeler("checkout", paiements({Json{{"method", "card"}, {"amountCents", 500}}}));
  EXPECT_EQ(t["ticketType"], "TRAINING");
  EXPECT_EQ(t["sequenceNumber"], 2);
  EXPECT_EQ(db().count(magasins::STOCK_MOVEMENTS), 1);  // the real sale only

  // A real sale parked and recalled in training is sealed as a real sale.
  panier(Json::array({ligne("v-pain", 500)}), {{"draftTrainingMode", false}});
  // With trainingMode still on, draftTrainingMode false makes this a real sale.
  EXPECT_EQ(appeler("checkout", paiements({enEspeces(500)}))["ticketType"], "SALE");
  EXPECT_TRUE(verifierChaines()["ok"]);
}

// The second sale's clock is one hour behind the first: its timestamp is raised to the previous
// ticket's, and one CLOCK_DRIFT entry records the 3 600 000 ms lag, the till's own time and the
// ticket numbers affected.
TEST_F(Encaissements, HorlogeReculeeGardeLHeureDuTicketPrecedent) {
  panier(Json::array({ligne("v-pain", 500)}));
  appeler("checkout", paiements({enEspeces(500)}));
  EXPECT_TRUE(evenements("CLOCK_DRIFT").empty());

  horloge -= 3'600'000;
  panier(Json::array({ligne("v-pain", 500)}));
  const Json t = appeler("checkout", paiements({enEspeces(500)}));
  EXPECT_EQ(t["timestampUtc"], "2026-03-03T08:00:00.000Z");
  auto derive = evenements("CLOCK_DRIFT");
  ASSERT_EQ(derive.size(), 1u);
  EXPECT_EQ(derive[0]["etat"], "plancher");
  EXPECT_EQ(derive[0]["source"], "dernier_ticket");
  EXPECT_EQ(derive[0]["retardMs"], 3600000);
  EXPECT_EQ(derive[0]["horlogePoste"], "2026-03-03T07:00:00.000Z");
  EXPECT_EQ(derive[0]["tickets"], Json::array({2}));
  verifierDehors();
}

// The session still holds no ticket, so a first sale one day later moves the session's business
// date forward and logs one SESSION_DAY_ROLL from the old date to the new one.
TEST_F(Encaissements, PremiereVenteDuLendemainAvanceLeJourCommercial) {
  horloge = test::ms("2026-03-04T09:00:00.000Z");
  panier(Json::array({ligne("v-pain", 500)}));
  const Json t = appeler("checkout", paiements({enEspeces(500)}));
  EXPECT_EQ(t["businessDate"], "2026-03-04");
  EXPECT_EQ(champ("session")["businessDate"], "2026-03-04");
  auto roll = evenements("SESSION_DAY_ROLL");
  ASSERT_EQ(roll.size(), 1u);
  EXPECT_EQ(roll[0]["from"], "2026-03-03");
  EXPECT_EQ(roll[0]["to"], "2026-03-04");
  // The ticket is sealed before the journal entry that reports the roll.
  const auto types = typesJournal();
  // The roll entry comes last in the journal, after the sale's own entries.
  EXPECT_EQ(types.back(), "SESSION_DAY_ROLL");

  // The session now holds a ticket: the next day keeps its date.
  horloge = test::ms("2026-03-05T09:00:00.000Z");
  panier(Json::array({ligne("v-pain", 500)}));
  // Once the session holds a ticket, a sale one more day later keeps the session's date and logs
  // no second roll.
  EXPECT_EQ(appeler("checkout", paiements({enEspeces(500)}))["businessDate"], "2026-03-04");
  EXPECT_EQ(evenements("SESSION_DAY_ROLL").size(), 1u);
}

// An empty PiecesEncaissement makes the constructor throw invalid_argument naming the missing
// "état de la caisse" piece.
TEST(EncaissementPieces, UnePieceManquanteArreteLeDemarrage) {
  PiecesEncaissement pieces;
  try {
    Encaissement e(pieces);
    FAIL() << "construit sans ses pièces";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "encaissement : pièce manquante « état de la caisse »");
  }
}

// A second window of the same till: its own context on the same data folder,
// whose fiscal head in memory goes stale when the first one seals.
struct AutreFenetre {
  // Separate loop, state, action registry, settings and database manager on the same folder,
  // marked as not the main window; the fiscal head is loaded once here, so it falls behind as soon
  // as the main window seals.
  AutreFenetre(const std::filesystem::path& dossier, CommandesNatives& natives, const Json& etatDeDepart)
      : reglages(dossier),
        bases(std::make_unique<GestionnaireBases>(dossier, reglages)),
        caisse{boucle, etat, actions, natives} {
    caisse.bases = bases.get();
    caisse.reglages = &reglages;
    caisse.dossierDonnees = dossier;
    caisse.fenetrePrincipale = false;
    installerFiscal(caisse);
    installerJet(caisse);
    installerSessionCaisse(caisse);
    installerVente(caisse);
    installerEncaissement(caisse);
    // Any right asked of this window passes with no authoriser.
    actions.enregistrer("exigerDroit", [](const Json&) { return Json{{"autorisePar", nullptr}}; });
    caisse.droits = std::make_shared<test::DroitsParAction>(actions);
    boucle.executer([&] {
      Json patch = etatDeDepart;
      patch["fiscal"] = caisse.crochets.chargerIdentiteFiscale(caisse);
      etat.modifier(patch);
    });
  }
  // The context stays (registries are keyed by its address); its database closes.
  void fermer() {
    boucle.arreter();
    bases.reset();
  }
  // Declaration order is construction order: the loop before the state and actions built on it,
  // the settings before the database manager built from them, and the context last since it refers
  // to all of them.
  Boucle boucle;
  EtatCaisse etat{boucle};
  Actions actions{boucle};
  Reglages reglages;
  std::unique_ptr<GestionnaireBases> bases;
  Caisse caisse;
};

// First the stale window seals number 2 right after the main window's 1; then ten rounds in
// parallel must yield 20 distinct consecutive numbers.
TEST_F(Encaissements, DeuxFenetresEnConcurrenceUnTicketChacune) {
  const Json depart = {{"session", session}, {"operator", champ("operator")}};
  // Static so the second context outlives the test; registries keyed by its address must not see
  // that address reused.
  static std::vector<std::unique_ptr<AutreFenetre>> gardees;  // contexts are keyed by address
  AutreFenetre& autre = *gardees.emplace_back(std::make_unique<AutreFenetre>(dossier_, natives, depart));
  auto panierDe = [](AutreFenetre& f, const Json& lignes) {
    f.boucle.executer([&] { f.etat.modifier({{"cart", lignes}}); });
  };

  // The other window's head is behind: it seals on the next number all the same.
  panier(Json::array({ligne("v-pain", 500)}));
  appeler("checkout", paiements({enEspeces(500)}));
  panierDe(autre, Json::array({ligne("v-cafe", 120)}));
  EXPECT_EQ(autre.actions.appeler("checkout", paiements({enEspeces(120)}))["sequenceNumber"], 2);

  // Both at once, many times: every sale gets its own consecutive number.
  std::vector<int64_t> numeros;
  for (int tour = 0; tour < 10; ++tour) {
    panier(Json::array({ligne("v-pain", 500)}));
    panierDe(autre, Json::array({ligne("v-cafe", 120)}));
    Json a, b;
    // Both checkouts run at once, each through its own window's actions, on the same data folder.
    std::thread t1([&] { a = appeler("checkout", paiements({enEspeces(500)})); });
    std::thread t2([&] { b = autre.actions.appeler("checkout", paiements({enEspeces(120)})); });
    t1.join();
    t2.join();
    numeros.push_back(a["sequenceNumber"]);
    numeros.push_back(b["sequenceNumber"]);
  }
  std::sort(numeros.begin(), numeros.end());
  // Sorted, the numbers run 3..22, since 1 and 2 were already used; 22 tickets in all.
  for (size_t i = 0; i < numeros.size(); ++i) EXPECT_EQ(numeros[i], static_cast<int64_t>(i) + 3);
  EXPECT_EQ(nombreTickets(), 22);
  EXPECT_TRUE(verifierChaines()["ok"]) << verifierChaines().dump();
  autre.fermer();
}

}  // namespace
}  // namespace kivano
