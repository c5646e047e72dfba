// Credit notes and the refund lock between a till and the real kivano-backoffice,
// including the server going down and coming back.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/caisse/avoirs_sync.h"
#include "core/caisse/encaissement_installation.h"
#include "core/caisse/tests/caissiers_fixture.h"
#include "core/caisse/tests/serveur_outils.h"
#include "core/caisse/tests/session_outils.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/sync/installation.h"
#include "core/sync/issues_sync.h"
#include "core/sync/module_sync.h"
#include "core/vente/avoirs.h"
#include "server/src/serveur_test_lanceur.h"

namespace kivano {
namespace {

using backoffice::ServeurTestLanceur;

// Fixture that runs a till against a ServeurTestLanceur backoffice. It opens a session with a zero
// float, pairs the till with the demo shop, and then stops the sync engine so that each test runs
// the credit-note steps by hand.
class AvoirsServeur : public test::AvecSessionCaisse {
 protected:
  void SetUp() override {
    AvecSessionCaisse::SetUp();
    test::installerLienServeur(*caisse, serveur);
    installerEncaissement(*caisse);
    installerAvoirsSync(*caisse);
    appeler("openSession", {{"openingFloatCents", 0}});
    ASSERT_FALSE(test::appairerBoutiqueDemo(*caisse, boucle, serveur));
    // The tests drive the steps themselves: the automatic pass that pairing starts must not run beside them.
    ASSERT_TRUE(test::arreterMoteur(*caisse, boucle));
  }
  void TearDown() override {
    desinstallerSync(*caisse);
    AvecSessionCaisse::TearDown();
  }
  // Posts one step to the till's loop and waits up to 30 s for it to report. Only the outcome is
  // returned; the step's data is dropped, and a timeout counts as a test failure.
  Json etape(void (*executer)(Caisse&, std::function<void(Json, Json)>)) {
    std::promise<Json> p;
    auto f = p.get_future();
    boucle.poster([&] { executer(*caisse, [&](Json issue, Json) { p.set_value(issue); }); });
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return f.get();
  }
  // The lock either answers at once or starts an exchange with the server, flagged by `enCours`.
  // In the second case, verrouRemboursement is polled every 20 ms, up to 10 s, until the entry
  // with the same numero leaves en_cours.
  Json verrou(const Json& args) {
    const Json r = appeler("verrouRemboursement", args);
    if (!r.value("enCours", false)) return r;
    for (int i = 0; i < 500; ++i) {
      const Json e = champ("verrouRemboursement");
      if (e.is_object() && e["numero"] == r["numero"] && e["etat"] != "en_cours") return e;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "pas de réponse au verrou";
    return nullptr;
  }

  // A 12 € bowl in the cart.
  void bolAuPanier() {
    // Writes the cart straight into the state on the till loop: one line for a single unit (1000
    // milli) at 1200 cents and 20 % VAT (200000 ppm).
    boucle.executer([&] {
      etat.modifier({{"cart", Json::array({Json{{"key", "p:v"},
                                                {"productId", "p"},
                                                {"variantId", "v"},
                                                {"label", "Bol"},
                                                {"unitPriceCents", 1200},
                                                {"vatRatePpm", 200000},
                                                {"qtyMilli", 1000}}})}});
    });
  }
  // consulterAvoir's final answer: the note, or the refusal message.
  Json consulter(const Json& args) {
    // A refusal thrown at once and a refusal reported after the server lookup both come back as
    // {message}, so tests compare the same field either way.
    Json r;
    try {
      r = appeler("consulterAvoir", args);
    } catch (const std::exception& e) {
      return Json{{"message", e.what()}};
    }
    if (!r.value("enCours", false)) return r;
    for (int i = 0; i < 500; ++i) {
      const Json e = champ("consultationAvoir");
      if (e.is_object() && e["numero"] == r["numero"] && e["etat"] != "en_cours")
        return e["etat"] == "reussi" ? e["bon"] : Json{{"message", e["message"]}};
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "pas de réponse du serveur";
    return nullptr;
  }
  // A note the server holds that this till never pulled.
  // `majLe`: when the server last changed it (a pull only takes what changed after its cursor).
  void noteAuServeur(const std::string& code, const std::string& commerce, Json extra = Json::object(),
                     int64_t majLe = 1) {
    // Defaults: a 3000-cent note with its full balance, active, shop-wide, issued by another
    // register. `extra` overrides any of these fields.
    Json a = {{"id", "avoir-" + code},
              {"code", code},
              {"numero", 3},
              {"montantCents", 3000},
              {"soldeCents", 3000},
              {"statut", "actif"},
              {"registerId", "REG-fedcba9876543210fedcba98"},
              {"commerceId", commerce},
              {"portee", "enseigne"},
              {"origine", {{"type", "retour"}}}};
    a.update(extra);
    serveur.stockage().ecrireAvoir({code, commerce, majLe, a});
  }

  ServeurTestLanceur serveur;
};

// Issues a note here and pushes it. With the server stopped, the note is still looked up and 12 €
// of it is spent, while the push fails. After a restart, the spent note and its reissued 1800-cent
// remainder reach the server.
TEST_F(AvoirsServeur, LesAvoirsDuPosteMarchentHorsLigneEtLeServeurRattrape) {
  const Json a = appeler("emettreAvoirGracieux", {{"montantCents", 3000}, {"motif", "Geste"}});
  const std::string code = a["code"];
  // The streamed message is built only on failure, and building it runs a second push.
  EXPECT_EQ(etape(pousserAvoirs)["etat"], "terminee") << etape(pousserAvoirs).dump();
  ASSERT_TRUE(serveur.stockage().avoirParCode(code));

  // Server down: the note is still found and spent at the till; the push fails and keeps it pending.
  serveur.arreter();
  EXPECT_EQ(appeler("consulterAvoir", {{"code", code}})["soldeUtilisableCents"], 3000);
  bolAuPanier();
  appeler(
      "checkout",
      {{"payments", Json::array({{{"method", "voucher"}, {"amountCents", 1200}, {"avoirId", a["id"]}}})}});
  EXPECT_EQ(etape(pousserAvoirs)["etat"], "erreur");

  // Back: the used note and its remainder reach the server.
  serveur.redemarrer();
  EXPECT_EQ(etape(pousserAvoirs)["etat"], "terminee");
  EXPECT_EQ(serveur.stockage().avoirParCode(code)->corps["statut"], "utilise");
  // The remainder is the first entry of avoirsReemis: 3000 − 1200 = 1800 cents.
  const Json reste = champ("avoirsReemis")[0];
  EXPECT_EQ(serveur.stockage().avoirParCode(reste["code"])->corps["soldeCents"], 1800);
  EXPECT_EQ(etape(tirerAvoirs)["etat"], "terminee");
}

// Two 25 € gift cards are sold for cash, and one line is cancelled with the server before a cash
// refund. Each card's local and server status must agree, exactly one card must be cancelled, and
// the cartes_annulation_refs entry in meta must end up empty.
TEST_F(AvoirsServeur, CarteCadeauAnnuleeParLeServeurPuisRembourseeEnEspeces) {
  Json carte = {{"key", "p:c"},           {"productId", "p"}, {"variantId", "c"}, {"label", "Carte cadeau"},
                {"unitPriceCents", 2500}, {"vatRatePpm", 0},  {"qtyMilli", 2000}, {"giftCardIssue", true}};
  boucle.executer([&] { etat.modifier({{"cart", Json::array({carte})}}); });
  const Json vente =
      appeler("checkout", {{"payments", Json::array({{{"method", "cash"}, {"amountCents", 5000}}})}});
  const Json cartes = champ("cartesEmises");
  ASSERT_EQ(cartes.size(), 2u);
  EXPECT_EQ(etape(pousserAvoirs)["etat"], "terminee");
  // Line "0" with 1000 milli refers to one of the two cards.
  const Json lignes = Json::array({{{"lineId", "0"}, {"qtyMilli", 1000}}});
  const Json r = appeler("annulerCartesRetour", {{"ticketSeq", vente["sequenceNumber"]}, {"lines", lignes}});
  Json issue;
  // Polls annulationCartes every 20 ms, up to 10 s, until the cancellation with this numero is no
  // longer en_cours.
  for (int i = 0; i < 500; ++i) {
    issue = champ("annulationCartes");
    if (issue.is_object() && issue["numero"] == r["numero"] && issue["etat"] != "en_cours") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(issue["etat"], "reussi") << issue.dump();
  const Json rb = appeler("refundTicket", {{"ticketSeq", vente["sequenceNumber"]},
                                           {"lines", lignes},
                                           {"forme", "especes"},
                                           {"nature", "RETOUR"},
                                           {"motifCode", "retour"},
                                           {"motifLibelle", "Retour client"}});
  EXPECT_EQ(rb["refund"]["payments"][0]["method"], "cash");
  int annulees = 0;
  for (const Json& c : cartes) {
    const Json local = *db().get(magasins::AVOIRS, c["id"]);
    const Json serveurCopie = serveur.stockage().avoirParCode(c["code"])->corps;
    EXPECT_EQ(local["statut"] == "annule", serveurCopie["statut"] == "annule") << c["code"];
    annulees += local["statut"] == "annule";
  }
  EXPECT_EQ(annulees, 1);
  EXPECT_TRUE(db().get(META, Json("cartes_annulation_refs"))->empty());
}

// Looks up notes this till never pulled. An unrelated customer, another shop's shop-only note and
// an unknown code are all refused. "bon3333 4444" still finds BON-3333-4444 for cli-garde, the
// customer that cli-ancien was merged into.
TEST_F(AvoirsServeur, BonPasEncoreRecuTrouveSurLeServeurEtDebiteParLui) {
  const std::string commerce = serveur.demo().commerceId;
  // Another till's note of this shop, attached to a customer since merged into another.
  serveur.stockage().ecrireClient(
      {{"id", "cli-ancien"}, {"commerce_id", commerce}, {"fusionnee_dans", "cli-garde"}});
  serveur.stockage().ecrireClient({{"id", "cli-garde"}, {"commerce_id", commerce}});
  noteAuServeur("BON-3333-4444", commerce, {{"customerId", "cli-ancien"}});
  noteAuServeur("BON-6666-7777", serveur.demo().commerce2Id, {{"portee", "boutique"}});

  EXPECT_EQ(consulter({{"code", "BON-3333-4444"}, {"customerId", "cli-autre"}})["message"], kBonIntrouvable);
  EXPECT_EQ(consulter({{"code", "BON-6666-7777"}})["message"],
            "Ce bon n’est valable que dans la boutique qui l’a émis.");
  EXPECT_EQ(consulter({{"code", "bon 9999 9999"}})["message"], kBonIntrouvable);
  const Json bon = consulter({{"code", "bon3333 4444"}, {"customerId", "cli-garde"}});
  ASSERT_EQ(bon["soldeUtilisableCents"], 3000) << bon.dump();

  // Spent on 12 €: the server debits it and issues the 18 € remainder.
  bolAuPanier();
  appeler("checkout",
          {{"payments",
            Json::array({{{"method", "voucher"}, {"amountCents", 1200}, {"avoirId", bon["avoirId"]}}})}});
  // The local copy follows the server's answer: closed, with its remainder.
  std::vector<Json> reliquats;
  // The remainder follows the server's answer asynchronously, so the local store is scanned every
  // 20 ms, up to 10 s, for a note whose origin names the spent code.
  for (int i = 0; i < 500 && reliquats.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const Json& a : db().all(magasins::AVOIRS))
      if (a.value("origine", Json::object()).value("avoirCode", "") == "BON-3333-4444")
        reliquats.push_back(a);
  }
  ASSERT_EQ(reliquats.size(), 1u);
  EXPECT_EQ(reliquats[0]["soldeCents"], 1800);
  EXPECT_EQ(serveur.stockage().avoirParCode(reliquats[0]["code"])->corps["soldeCents"], 1800);
  const Json note = serveur.stockage().avoirParCode("BON-3333-4444")->corps;
  EXPECT_EQ(note["statut"], "utilise");
  EXPECT_EQ(note["soldeCents"], 0);
  EXPECT_EQ((*db().get(magasins::AVOIRS, bon["avoirId"]))["statut"], "utilise");

  // Server down: an unknown code cannot be checked, nothing is kept.
  serveur.arreter();
  // With the server stopped, an unknown code gets the unreachable-server message instead of
  // not-found.
  EXPECT_EQ(consulter({{"code", "BON-8888-9999"}})["message"],
            "Serveur injoignable : ce bon n’a pas pu être vérifié. Réessayez.");
}

// The note is dated a minute ahead so that the pull takes it. The following push then sends
// nothing, and only spending the note here gives the next push something to send.
TEST_F(AvoirsServeur, UnBonDUneAutreCaisseDepenseIciRepartAuServeur) {
  const int64_t maintenant = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  noteAuServeur("BON-3333-7777", serveur.demo().commerceId, Json::object(), maintenant + 60'000);
  EXPECT_EQ(etape(tirerAvoirs)["etat"], "terminee");
  // As pulled, the server already has it: nothing goes back.
  EXPECT_EQ(etape(pousserAvoirs), issueTerminee("aucune"));
  const Json bon = consulter({{"code", "BON-3333-7777"}});
  ASSERT_EQ(bon["soldeUtilisableCents"], 3000) << bon.dump();
  bolAuPanier();
  appeler("checkout",
          {{"payments",
            Json::array({{{"method", "voucher"}, {"amountCents", 1200}, {"avoirId", bon["avoirId"]}}})}});
  // Spent here: the server learns it, so no other till can spend it again.
  EXPECT_EQ(etape(pousserAvoirs), issueTerminee("observee"));
  const Json note = serveur.stockage().avoirParCode("BON-3333-7777")->corps;
  EXPECT_EQ(note["statut"], "utilise");
  EXPECT_EQ(note["soldeCents"], 0);
}

// Lock for origin registre()#1. It is granted while free, refused with the holder's register once
// the server records another register holding it, and returned as sans_verrou once the server is
// stopped.
TEST_F(AvoirsServeur, VerrouDeRemboursement) {
  const std::string origine = registre() + "#1";
  EXPECT_EQ(verrou({{"originRef", origine}})["etat"], "accorde");
  // Held by another till of the shop: refused with its name.
  serveur.stockage().poserVerrouRemboursement(
      {origine, "x", "REG-fedcba9876543210fedcba98", 4'000'000'000'000});
  const Json refus = verrou({{"originRef", origine}});
  EXPECT_EQ(refus["etat"], "refuse");
  EXPECT_EQ(refus["message"],
            "Une autre caisse est en train de rembourser ce ticket (REG-fedcba9876543210fedcba98). Réessayez "
            "dans un "
            "instant.");
  // Server unreachable: the refund goes on without lock.
  serveur.arreter();
  EXPECT_EQ(verrou({{"originRef", origine}})["etat"], "sans_verrou");
}

}  // namespace
}  // namespace kivano
