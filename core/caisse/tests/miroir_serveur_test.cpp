// The mirror of the shop's tickets against the real kivano-backoffice: what
// another till of the shop pushed reaches this till page by page, and a sale
// of that till is then refunded here.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/caisse/encaissement_installation.h"
#include "core/caisse/miroir_boutique.h"
#include "core/caisse/recherche_tickets.h"
#include "core/caisse/tests/serveur_outils.h"
#include "core/caisse/tests/session_outils.h"
#include "core/commun/horloge.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/sync/installation.h"
#include "core/sync/issues_sync.h"
#include "core/sync/module_sync.h"
#include "server/src/serveur_test_lanceur.h"

namespace kivano {
namespace {

using backoffice::EnregistrementFiscal;
using backoffice::ServeurTestLanceur;

// Runs the mirror of other tills' tickets against a test server started in-process. The fixture
// pairs this till with the demo shop, stops the automatic sync engine, and gives the server keys
// for kAutre in the demo shop and kAutreBoutique in its second shop. pousse writes a ticket
// straight into the server's store as if that till had sent it. tirer runs one tirerMiroir pass on
// the till's loop and waits for its outcome and counters. The tests then read the mirrored
// tickets, the paging cursor, the status kept in meta and the shop-wide search.
const std::string kAutre = "REG-aaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kAutreBoutique = "REG-bbbbbbbbbbbbbbbbbbbbbbbb";

// Builds a cash sale of two bowls for 2000 cents, with quantities and amounts given as strings.
Json vente(const std::string& registre, int64_t seq) {
  return Json{{"ticketType", "SALE"},
              {"registerId", registre},
              {"sequenceNumber", seq},
              {"businessDate", "2026-12-15"},
              {"timestampUtc", "2026-12-15T10:00:00.000Z"},
              {"lines", Json::array({Json{{"variantId", "v-bol"},
                                          {"label", "Bol"},
                                          {"qtyMilli", "2000"},
                                          {"unitPriceCents", "1000"},
                                          {"vatRatePpm", 200000}}})},
              {"totals", {{"totalCents", "2000"}}},
              {"payments", Json::array({Json{{"method", "cash"}, {"amountCents", "2000"}}})}};
}

class MiroirServeur : public test::AvecSessionCaisse {
 protected:
  void SetUp() override {
    AvecSessionCaisse::SetUp();
    test::installerLienServeur(*caisse, serveur);
    installerEncaissement(*caisse);
    appeler("openSession", {{"openingFloatCents", 0}});
    // Pairing must report no error, and the test stops at once if it does.
    ASSERT_FALSE(test::appairerBoutiqueDemo(*caisse, boucle, serveur));
    // The tests drive the steps themselves: the automatic pass that pairing starts must not run beside them.
    ASSERT_TRUE(test::arreterMoteur(*caisse, boucle));
    auto& st = serveur.stockage();
    // Registers the extra tills with the server under their own shops, each with its own key.
    st.ecrireCleFiscale(kAutre, serveur.demo().commerceId, std::string(64, 'a'));
    st.ecrireCleFiscale(kAutreBoutique, serveur.demo().commerce2Id, std::string(64, 'b'));
  }
  void TearDown() override {
    desinstallerSync(*caisse);
    AvecSessionCaisse::TearDown();
  }
  // A ticket the server received from `registre` at `recuLe`.
  void pousse(const std::string& registre, int64_t seq, int64_t recuLe) {
    // The record's hash is derived from the sequence number, and recuLe is the receipt time the
    // tests vary to order records.
    serveur.stockage().ecrireEnregistrementFiscal(EnregistrementFiscal{
        registre, "ticket", seq, "h" + std::to_string(seq), vente(registre, seq).dump(), true, "", recuLe});
  }
  std::pair<Json, Json> tirer() {
    // The pass runs on the till's loop and answers through a callback, so a promise carries its
    // outcome back to the test thread, which waits up to 60 seconds.
    std::promise<std::pair<Json, Json>> p;
    auto f = p.get_future();
    boucle.poster([&] {
      tirerMiroir(*caisse, ContexteEtape{}, [&](Json issue, Json compteurs) {
        p.set_value({issue, compteurs});
      });
    });
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return f.get();
  }

  // The search's final answer (the server's when online).
  Json chercher(int64_t numero) {
    // A local answer comes back at once; otherwise the search runs in the background and its state
    // is polled from the rechercheTicketBoutique field, up to 500 times every 20 ms, matching on
    // the number asked for.
    const Json r = appeler("chercherTicketBoutique", {{"numero", std::to_string(numero)}});
    if (!r.value("enCours", false)) return r["trouves"];
    for (int i = 0; i < 500; ++i) {
      const Json e = champ("rechercheTicketBoutique");
      if (e.is_object() && e["numero"] == r["numero"] && e["etat"] != "en_cours")
        return e.value("trouves", e);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "pas de réponse à la recherche";
    return nullptr;
  }

  ServeurTestLanceur serveur;
};

TEST_F(MiroirServeur, TicketsDesAutresCaissesParPagesPuisRelectureSansDoublon) {
  // All tickets are received at one instant an hour ago; after paging, the cursor ends on the last
  // ticket's id with its number zero-padded to twelve digits.
  const int64_t t0 = maintenantMs() - 3'600'000;
  // 1100 tickets received in the same instant: pages must not lose or repeat any.
  serveur.stockage().enTransaction([&] {
    for (int64_t s = 1; s <= 1100; ++s) pousse(kAutre, s, t0);
  });
  pousse(registre(), 1, t0);      // this till's own: never mirrored
  pousse(kAutreBoutique, 1, t0);  // another shop's: never served

  auto [issue, compteurs] = tirer();
  EXPECT_EQ(issue, issueTerminee("observee")) << issue.dump();
  EXPECT_EQ(compteurs["miroirRecus"], 1100);
  EXPECT_EQ(db().count(magasins::TICKETS_BOUTIQUE), 1100);
  const Json m = *db().get(magasins::TICKETS_BOUTIQUE, Json(kAutre + "#1100"));
  EXPECT_EQ(m["source"], "caisse");
  EXPECT_EQ(m["businessDate"], "2026-12-15");
  EXPECT_EQ(m["ticket"]["lines"][0]["label"], "Bol");
  const Json curseur = *lireCurseurTicketsBoutique(db());
  EXPECT_EQ(curseur["id"], kAutre + "#000000001100");
  EXPECT_TRUE(metaGet(db(), MIROIR_TICKETS_STATUS_KEY)->contains("aJourA"));

  // The other till went silent an hour ago: it is named in the warning.
  const EtatAutresCaisses autres = etatAutresCaisses(db(), maintenantMs());
  EXPECT_TRUE(autres.connu);
  EXPECT_EQ(autres.sansNouvelles, std::vector<std::string>{kAutre});

  // Next pass: only what came since (the re-read seconds change nothing).
  pousse(kAutre, 1101, t0 + 1000);
  std::tie(issue, compteurs) = tirer();
  EXPECT_EQ(compteurs["miroirRecus"], 1);
  std::tie(issue, compteurs) = tirer();
  EXPECT_EQ(issue, issueTerminee("aucune"));
}

// While the server is down, the pass fails with reseau, the cursor stays put and the error is kept
// in the status; sale 7, already mirrored, can still be refunded, and ticket 8 arrives after the
// restart.
TEST_F(MiroirServeur, ServeurArreteLeCurseurNeBougePasEtLeVenteDeLAutreCaisseSeRembourse) {
  pousse(kAutre, 7, maintenantMs());
  tirer();
  const Json curseur = *lireCurseurTicketsBoutique(db());
  EXPECT_TRUE(etatAutresCaisses(db(), maintenantMs()).sansNouvelles.empty());

  serveur.arreter();
  pousse(kAutre, 8, maintenantMs());
  const auto [issue, compteurs] = tirer();
  EXPECT_EQ(issue, issueErreur("reseau"));
  EXPECT_EQ(*lireCurseurTicketsBoutique(db()), curseur);
  EXPECT_EQ((*metaGet(db(), MIROIR_TICKETS_STATUS_KEY))["derniereErreur"]["motif"], "reseau");

  const Json r = appeler("refundTicket", {{"ticketSeq", 7},
                                          {"registerId", kAutre},
                                          {"lines", Json::array({{{"lineId", "0"}, {"qtyMilli", 1000}}})},
                                          {"forme", "especes"},
                                          {"nature", "RETOUR"},
                                          {"motifCode", "retour"},
                                          {"motifLibelle", "Retour client"}});
  // The refund's origin is identified as the other till's register id joined to its sequence
  // number.
  EXPECT_EQ(r["refund"]["originTicketId"], kAutre + "#7");
  serveur.redemarrer();
  EXPECT_EQ(tirer().second["miroirRecus"], 1);
}

TEST_F(MiroirServeur, UnePageRefuseeGardeLesPagesPrecedentesEtLaSuiteVientAuPassageSuivant) {
  const int64_t t0 = maintenantMs() - 60'000;
  serveur.stockage().enTransaction([&] {
    for (int64_t s = 1; s <= 600; ++s) pousse(kAutre, s, t0 + s);
  });
  const std::string chemin = "/api/pos/sync/archive-tickets";
  // The next request to the archive endpoint succeeds and the one after it fails with a 500.
  serveur.fixerPanneApres(chemin, serveur.compteurRequetes(chemin) + 1, backoffice::Panne::Erreur500);
  auto [issue, compteurs] = tirer();
  // The pass still ends as observed but is flagged with an http error, keeping the first page's
  // 500 tickets and its cursor, and the catch-up status records them.
  EXPECT_EQ(issue, issueTerminee("observee", true, "http")) << issue.dump();
  EXPECT_EQ(db().count(magasins::TICKETS_BOUTIQUE), 500);
  EXPECT_EQ((*lireCurseurTicketsBoutique(db()))["id"], kAutre + "#000000000500");
  EXPECT_EQ((*metaGet(db(), MIROIR_TICKETS_STATUS_KEY))["rattrapage"]["recus"], 500);

  // Removing the injected failure lets the next pass fetch the remaining 100 and drop the catch-up
  // status.
  serveur.fixerPanneApres("", 0, backoffice::Panne::Aucune);
  std::tie(issue, compteurs) = tirer();
  EXPECT_EQ(compteurs["miroirRecus"], 100);
  EXPECT_EQ(db().count(magasins::TICKETS_BOUTIQUE), 600);
  EXPECT_FALSE(metaGet(db(), MIROIR_TICKETS_STATUS_KEY)->contains("rattrapage"));
}

TEST_F(MiroirServeur, RechercheParNumeroDansTouteLaBoutique) {
  // Another till's sale not pulled yet: found on the server, mirrored on the spot, refundable with a warning.
  pousse(kAutre, 12, maintenantMs());
  const Json trouves = chercher(12);
  ASSERT_EQ(trouves.size(), 1u) << trouves.dump();
  EXPECT_EQ(trouves[0]["registerId"], kAutre);
  EXPECT_EQ(trouves[0]["origine"], "miroir");
  EXPECT_EQ(trouves[0]["remboursable"], true);
  // Refunding that ticket warns that the other tills' state is unknown until a mirror pass has
  // run; after one, with recent reports, the warning is empty.
  const Json l = appeler("lignesRemboursables", {{"ticketSeq", 12}, {"registerId", kAutre}});
  EXPECT_EQ(l["caisseOrigine"], kAutre);
  EXPECT_EQ(l["avertissement"].get<std::string>().rfind("On ignore l'état des autres caisses", 0), 0u);
  EXPECT_EQ(appeler("historiqueTickets", {{"recherche", "12"}})["autresCaisses"][0]["registerId"], kAutre);
  tirer();  // the reports are now known, and recent
  EXPECT_EQ(appeler("lignesRemboursables", {{"ticketSeq", 12}, {"registerId", kAutre}})["avertissement"], "");

  // A ticket of this till found only in the server's archive: shown, never refundable here.
  serveur.stockage().ecrireCleFiscale(registre(), serveur.demo().commerceId, std::string(64, 'c'));
  pousse(registre(), 99, maintenantMs());
  const Json cloud = chercher(99);
  ASSERT_EQ(cloud.size(), 1u) << cloud.dump();
  EXPECT_EQ(cloud[0]["origine"], "archive");
  EXPECT_EQ(cloud[0]["remboursable"], false);
  EXPECT_EQ(cloud[0]["message"], MESSAGE_ARCHIVE_CLOUD);

  // Offline: what the till holds is still found.
  serveur.arreter();
  // With the server stopped, ticket 12, mirrored during the first search, is still found from
  // local data.
  const Json horsLigne = chercher(12);
  ASSERT_TRUE(horsLigne.is_array()) << horsLigne.dump();
  EXPECT_EQ(horsLigne.size(), 1u);
}

}  // namespace
}  // namespace kivano
