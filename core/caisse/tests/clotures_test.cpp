// Daily closures on a till with a real shop database and the real fiscal
// identity and journal: the day taken, the sums, the anchors, the refusals,
// the periodic closures that follow and the late business days.
#include "core/caisse/clotures.h"

#include <gtest/gtest.h>

#include "core/caisse/session.h"
#include "core/caisse/tests/session_outils.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/fiscal/agregation_z.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/clotures_periodiques.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/jet.h"
#include "core/fiscal/jet_demarrage.h"
#include "core/fiscal/verification_integrite.h"

namespace kivano {
namespace {

// Fixture for a till session with the closure calls installed; verifierDehors checks the whole
// fiscal export two ways, so each end-to-end test finishes by proving its chain still verifies.
class Clotures : public test::AvecSessionCaisse {
 protected:
  // installerClotures needs the till that the base SetUp creates, so it must come after that call.
  void SetUp() override {
    AvecSessionCaisse::SetUp();
    installerClotures(*caisse);
  }
  Json etatFiscal() { return identiteFiscale(*caisse).etat(); }
  // Moves the fixture's clock to an ISO instant, so the closures and periodic runs that follow see
  // that moment as now.
  void heure(const std::string& iso) { horloge = test::ms(iso); }
  // Gives the independent verifier the public key, tickets, journal, Z closures and periodic
  // closures, and expects exit status 0. It then runs the in-core integrity check too, and on
  // failure prints that check's report.
  void verifierDehors() {
    const Json donnees{{"publicKeyHex", etatFiscal()["publicKeyHex"]},
                       {"tickets", allTickets(db())},
                       {"jet", allJetEntries(db())},
                       {"closures", allClosures(db())},
                       {"periodic", allPeriodicClosures(db())}};
    auto [statut, sortie] = test::verificateurIndependant(dossier_, donnees);
    EXPECT_EQ(statut, 0) << sortie;
    EXPECT_TRUE(verifierIntegrite(db(), etatFiscal()).ok())
        << verifierIntegrite(db(), etatFiscal()).versJson().dump();
  }
  // Amounts may come back as JSON strings or as numbers; both become text, so "1000" and 1000
  // compare equal.
  static std::string montant(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }
};

// Tickets 1 to 3 fall on 3 March and ticket 4 on 4 March. The first Z takes seq 1..3: the training
// ticket's 700 is in neither the ticket count nor the sales, and the refund is counted apart.
TEST_F(Clotures, DeuxJourneesFermeesUneParUneEtLeTicketEcoleBalaye) {
  sceller("SALE", "2026-03-03T09:00:00.000Z", especes(1000));
  sceller("TRAINING", "2026-03-03T09:30:00.000Z", especes(700));
  const Json retour = sceller("REFUND", "2026-03-03T10:00:00.000Z", carte(300));
  const Json lendemain = sceller("SALE", "2026-03-04T09:00:00.000Z", carte(500), "2026-03-04");

  const Json z1 = appeler("closeZ");
  EXPECT_EQ(z1["period"], "2026-03-03");
  EXPECT_EQ(z1["closureSeq"], 1);
  EXPECT_EQ(z1["seqFrom"], 1);
  EXPECT_EQ(z1["seqTo"], 3);
  EXPECT_EQ(z1["ticketCount"], 1);
  EXPECT_EQ(z1["refundCount"], 1);
  EXPECT_EQ(montant(z1["salesTtcCents"]), "1000");
  EXPECT_EQ(montant(z1["refundsTtcCents"]), "300");
  // Per-method totals are net: the 300 card refund shows as -300 next to the 1000 cash sale.
  EXPECT_EQ(
      z1["byPayment"],
      Json::parse(R"([{"amountCents":"-300","method":"card"},{"amountCents":"1000","method":"cash"}])"));
  ASSERT_TRUE(z1.contains("byRateRefunds"));
  EXPECT_EQ(montant(z1["byRateRefunds"][0]["ttcCents"]), "300");
  EXPECT_EQ(z1["headHash"], retour["hash"]);
  // The first closure has no predecessor, so its previous hash is 64 zeros.
  EXPECT_EQ(z1["prevHash"], std::string(64, '0'));
  // The CLOSURE_Z journal event is written after the Z is sealed, so the Z records the journal
  // head one step before the final sequence.
  EXPECT_EQ(z1["jetHeadSeq"], etatFiscal()["lastJetSeq"].get<int64_t>() - 1);  // CLOSURE_Z follows
  EXPECT_EQ(etatFiscal()["lastClosedSequence"], 3);

  const Json z2 = appeler("closeZ");
  EXPECT_EQ(z2["period"], "2026-03-04");
  EXPECT_EQ(z2["seqFrom"], 4);
  EXPECT_EQ(z2["seqTo"], 4);
  EXPECT_EQ(z2["headHash"], lendemain["hash"]);
  EXPECT_EQ(z2["prevHash"], z1["hash"]);
  // Grand totals carry over: 1000 from day one plus 500 today gives 1500, and the 300 of refunds
  // is kept though none happened today.
  EXPECT_EQ(montant(z2["grandTotalSalesCents"]), "1500");
  EXPECT_EQ(montant(z2["grandTotalRefundsCents"]), "300");
  // A day with no refund has no byRateRefunds key at all, not an empty one.
  EXPECT_FALSE(z2.contains("byRateRefunds"));
  EXPECT_EQ(champ("fiscal")["lastClosureSeq"], 2);

  const auto journal = evenements("CLOSURE_Z");
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1]["closureHash"], z2["hash"]);
  EXPECT_EQ(journal[1]["period"], "2026-03-04");
  verifierDehors();

  // The outside verifier sees a closure changed after sealing.
  Json zs = allClosures(db());
  // Changes the stored closure after sealing, from 1000 to 1001, without resealing it.
  zs[0]["salesTtcCents"] = "1001";
  const Json altere{
      {"publicKeyHex", etatFiscal()["publicKeyHex"]}, {"tickets", allTickets(db())}, {"closures", zs}};
  auto [statut, sortie] = test::verificateurIndependant(dossier_, altere);
  // Status 1 and a message naming closure 1's hash show that the outside verifier catches the
  // change.
  EXPECT_EQ(statut, 1);
  EXPECT_NE(sortie.find("clôture n° 1 : empreinte"), std::string::npos) << sortie;
}

// The second Z covers only a training ticket, so it is an empty day that still carries the totals
// and the ticket head forward.
TEST_F(Clotures, JourneeSansVenteGardeLesTotauxEtLaTeteDesTickets) {
  sceller("SALE", "2026-03-02T09:00:00.000Z", especes(800), "2026-03-02");
  const Json z1 = appeler("closeZ");
  sceller("TRAINING", "2026-03-03T09:00:00.000Z", especes(100));
  const Json vide = appeler("closeZ");
  // With no real ticket left, the period is the current business day and the sequence range is
  // null.
  EXPECT_EQ(vide["period"], "2026-03-03");  // today's business day without a session
  EXPECT_TRUE(vide["seqFrom"].is_null());
  EXPECT_TRUE(vide["seqTo"].is_null());
  EXPECT_EQ(vide["ticketCount"], 0);
  EXPECT_EQ(montant(vide["salesTtcCents"]), "0");
  EXPECT_EQ(vide["byPayment"], Json::array());
  EXPECT_EQ(vide["headHash"], etatFiscal()["headHash"]);  // the training ticket is the head
  EXPECT_EQ(vide["grandTotalSalesCents"], z1["grandTotalSalesCents"]);
  // The closed sequence stays at 1 after this empty Z.
  EXPECT_EQ(etatFiscal()["lastClosedSequence"], 1);
  verifierDehors();
}

// Ticket 2's payment method is altered in storage after sealing. closeZ must refuse it and add no
// closure, no state change and no journal event.
TEST_F(Clotures, UnTicketAltereFaitRefuserLeZSansRienChanger) {
  sceller("SALE", "2026-03-03T09:00:00.000Z", especes(1000));
  appeler("closeZ");
  sceller("SALE", "2026-03-03T10:00:00.000Z", especes(200));
  Json t = *getTicket(db(), 2);
  t["payments"][0]["method"] = "card";
  db().put(magasins::TICKETS, t);
  const Json avant = etatFiscal();
  EXPECT_EQ(refus("closeZ", {}), CHAINE_CORROMPUE_CLOTURE);
  EXPECT_EQ(db().count(magasins::CLOSURES), 1);
  EXPECT_EQ(etatFiscal()["lastClosureSeq"], avant["lastClosureSeq"]);
  EXPECT_EQ(evenements("CLOSURE_Z").size(), 1u);
}

// Table cases for selectionnerJournee with "2026-03-09" as today, then verifierPerimetre against 4
// as the previous closed sequence.
TEST_F(Clotures, JourneeChoisieEtPerimetreSansTrou) {
  auto t = [](int64_t seq, const std::string& type, const std::string& jour) {
    return Json{{"sequenceNumber", seq}, {"ticketType", type}, {"businessDate", jour}};
  };
  struct Cas {
    std::vector<Json> tickets;
    std::string periode;
    size_t pris;
    bool reste;
  };
  // Case 1 takes the training ticket and the 3 March sale, and flags that the 4 March sale
  // remains. Case 2 has only training, so it takes today. Case 3 has no tickets, so it also takes
  // today. Case 4 takes all three because sale 7 is again on 1 March, which sweeps the 5 March
  // training ticket in between.
  const std::vector<Cas> cas{
      {{t(5, "TRAINING", "2026-03-02"), t(6, "SALE", "2026-03-03"), t(7, "SALE", "2026-03-04")},
       "2026-03-03",
       2,
       true},
      {{t(5, "TRAINING", "2026-03-02")}, "2026-03-09", 1, false},
      {{}, "2026-03-09", 0, false},
      {{t(5, "REFUND", "2026-03-01"), t(6, "TRAINING", "2026-03-05"), t(7, "SALE", "2026-03-01")},
       "2026-03-01",
       3,
       false},
  };
  for (const auto& c : cas) {
    const JourneeAClore j = selectionnerJournee(c.tickets, "2026-03-09");
    EXPECT_EQ(j.periode, c.periode);
    EXPECT_EQ(j.tickets.size(), c.pris);
    EXPECT_EQ(j.resteReel, c.reste);
    EXPECT_NO_THROW(verifierPerimetre(j.tickets, 4));
  }
  // Seq 5 then 7 leaves a gap, so the check must throw CLOTURE_SAUTERAIT_TICKETS.
  const std::vector<Json> trou{t(5, "SALE", "2026-03-03"), t(7, "SALE", "2026-03-03")};
  try {
    verifierPerimetre(selectionnerJournee(trou, "").tickets, 4);
    ADD_FAILURE() << "trou accepté";
  } catch (const ErreurMetier& e) {
    EXPECT_STREQ(e.what(), CLOTURE_SAUTERAIT_TICKETS);
  }
  // Starting at 6 after a closed 4 skips ticket 5, so this must throw too.
  EXPECT_THROW(verifierPerimetre({t(6, "SALE", "2026-03-03")}, 4), ErreurMetier);
}

// The Z builds its indemnity lists from journal events and its client-account block from ledger
// entries of this register only.
TEST_F(Clotures, IndemnitesEtCompteClientDepuisLeJournalEtLeRegistre) {
  const std::string r = registre();
  auto indemnite = [&](const char* type, const char* moyen, int64_t cents, const char* mouvement) {
    logJet(*caisse, type, Json{{"mouvementId", mouvement}, {"montantCents", cents}, {"moyen", moyen}});
  };
  indemnite("INDEMNITE_VERSEE", "cheque", 500, "m1");
  indemnite("INDEMNITE_VERSEE", "especes", 300, "m2");
  indemnite("INDEMNITE_VERSEE", "avoir", 200, "m3");
  // The empty movement id keeps this 900 out of every expected list.
  indemnite("INDEMNITE_VERSEE", "especes", 900, "");  // no movement: not counted
  // The cancellation names the journal number of the payment it cancels.
  int64_t seqVersee = 0;
  // Finds the journal sequence of the m2 payment by looking for "m2" in its canonical payload.
  for (const auto& e : allJetEntries(db()))
    if (e.value("eventType", "") == "INDEMNITE_VERSEE" &&
        e.value("payloadCanonical", "").find("\"m2\"") != std::string::npos)
      seqVersee = e["sequenceNumber"].get<int64_t>();
  logJet(
      *caisse, "INDEMNITE_ANNULEE",
      Json{{"indemniteSeq", seqVersee}, {"mouvementId", "m2"}, {"montantCents", 300}, {"moyen", "especes"}});
  auto ecriture = [&](const std::string& id, const std::string& type, const Json& autres) {
    Json e{{"id", id},
           {"clientId", "cl-1"},
           {"type", type},
           {"registerId", r},
           {"createdAt", "2026-03-03T07:00:00.000Z"}};
    e.update(autres);
    db().put(magasins::ARDOISE_LEDGER, e);
  };
  // Expected client account: a1 splits into cash 1000 and card 500. a2 is a 700 check deposit. a3
  // is cancelled by a4's counter-entry, so it never appears. a5 has no method and is shown as
  // "Autre". a6 belongs to another register and is left out.
  ecriture("a1", "reglement",
           {{"amountCents", 1500},
            {"parts", Json::array({Json{{"method", "especes"}, {"amountCents", 1000}},
                                   Json{{"method", "cb"}, {"amountCents", 500}}})}});
  ecriture("a2", "depot", {{"amountCents", 700}, {"method", "cheque"}});
  ecriture("a3", "depot", {{"amountCents", 400}, {"method", "cb"}});
  ecriture("a4", "contre_passation", {{"amountCents", 400}, {"annuleEntryId", "a3"}});
  ecriture("a5", "rendu_avance", {{"amountCents", 100}});
  ecriture("a6", "reglement", {{"amountCents", 999}, {"method", "cb"}, {"registerId", "autre"}});

  sceller("SALE", "2026-03-03T09:00:00.000Z", especes(1000));
  const Json z = appeler("closeZ");
  // The cancelled m2 payment still appears among payments made; its 300 cancellation is listed
  // separately under cancellations.
  EXPECT_EQ(
      normaliserMontants(Json::parse(
          R"([{"moyen":"especes","amountCents":300},{"moyen":"cheque","amountCents":500},{"moyen":"avoir","amountCents":200}])")),
      z["indemnitesVersees"]);
  EXPECT_EQ(normaliserMontants(Json::parse(R"([{"moyen":"especes","amountCents":300}])")),
            z["indemnitesAnnulees"]);
  EXPECT_EQ(normaliserMontants(Json::parse(
                R"({"reglements":[{"method":"card","amountCents":500},{"method":"cash","amountCents":1000}],
      "depots":[{"method":"check","amountCents":700}],"rendus":[{"method":"Autre","amountCents":100}]})")),
            z["compteClient"]);

  // The next Z takes only what came after this one.
  heure("2026-03-03T12:00:00.000Z");
  // Only this new event after the first Z reaches the second Z, which has no client-account or
  // cancellation keys because nothing of that kind happened since.
  indemnite("INDEMNITE_VERSEE", "virement", 250, "m9");
  const Json z2 = appeler("closeZ");
  EXPECT_EQ(normaliserMontants(Json::parse(R"([{"moyen":"virement","amountCents":250}])")),
            z2["indemnitesVersees"]);
  EXPECT_FALSE(z2.contains("compteClient"));
  EXPECT_FALSE(z2.contains("indemnitesAnnulees"));

  // A month later, the monthly closure sums them and names the Z carrying them.
  heure("2026-04-02T08:00:00.000Z");
  // On 2 April, March is over, so one monthly closure is made. It lists Z 1 and 2 as carrying
  // indemnities, and only Z 1 as carrying client-account entries.
  ensurePeriodicClosures(*caisse);
  const auto periodiques = allPeriodicClosures(db());
  ASSERT_EQ(periodiques.size(), 1u);
  const Json& mars = periodiques[0];
  EXPECT_EQ(mars["period"], "2026-03");
  EXPECT_EQ(mars["zAvecIndemnites"], Json::array({1, 2}));
  EXPECT_EQ(mars["zAvecCompteClient"], Json::array({1}));
  EXPECT_EQ(mars["indemnitesVersees"][0]["moyen"], "especes");
  EXPECT_EQ(mars["periodEndUtc"], "2026-03-31T23:59:59.999Z");
  verifierDehors();
}

// A Z made after its month's monthly closure is sealed produces a complementary monthly closure
// chained to the first. The yearly closure later spans both.
TEST_F(Clotures, FevrierTardifApresLaMensuelleDonneUneComplementaireEtLAnnuelleLeCouvre) {
  heure("2026-02-27T18:00:00.000Z");
  sceller("SALE", "2026-02-27T10:00:00.000Z", especes(1000), "2026-02-27");
  const Json z1 = appeler("closeZ");
  EXPECT_EQ(z1["period"], "2026-02-27");
  EXPECT_EQ(db().count(magasins::PERIODIC_CLOSURES), 0);  // February is not over

  // A session left open: a sale dated 28 February, the Z made on 2 March.
  heure("2026-03-01T10:00:00.000Z");
  // The session stayed open: the ticket is stamped 1 March but keeps business date 28 February.
  sceller("SALE", "2026-03-01T10:00:00.000Z", carte(400), "2026-02-28");
  heure("2026-03-02T08:00:00.000Z");
  ensurePeriodicClosures(*caisse);  // start-up on 2 March: February's monthly closure
  ASSERT_EQ(db().count(magasins::PERIODIC_CLOSURES), 1);
  const Json z2 = appeler("closeZ");
  EXPECT_EQ(z2["period"], "2026-02-28");

  auto periodiques = allPeriodicClosures(db());
  ASSERT_EQ(periodiques.size(), 2u);
  EXPECT_EQ(periodiques[0]["period"], "2026-02");
  // The complementary closure covers only seq 2 and chains on the first February closure's hash.
  EXPECT_EQ(periodiques[0]["seqTo"], 1);
  EXPECT_EQ(periodiques[1]["period"], "2026-02");
  EXPECT_EQ(periodiques[1]["seqFrom"], 2);
  EXPECT_EQ(periodiques[1]["seqTo"], 2);
  EXPECT_EQ(periodiques[1]["prevHash"], periodiques[0]["hash"]);
  EXPECT_EQ(periodiques[1]["grandTotalSalesCents"], z2["grandTotalSalesCents"]);
  const auto journal = evenements("PERIODIC_CLOSURE");
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["complementaire"], false);
  EXPECT_EQ(journal[1]["complementaire"], true);

  // The last ticket belongs to 1 March: the Z's day is rectified in the journal, once.
  const auto rect = evenements("JOURNEE_RECTIFIEE");
  ASSERT_EQ(rect.size(), 1u);
  EXPECT_EQ(rect[0]["closureSeq"], 2);
  EXPECT_EQ(rect[0]["ancienne"], "2026-02-28");
  EXPECT_EQ(rect[0]["nouvelle"], "2026-03-01");
  EXPECT_EQ(rect[0]["closureHash"], z2["hash"]);
  ensurePeriodicClosures(*caisse);
  EXPECT_EQ(evenements("JOURNEE_RECTIFIEE").size(), 1u);
  // The newest closure comes first: it shows the rectified day, the sealed day, and the clock time
  // at which the rectification was made.
  const Json page = appeler("listeClotures");
  EXPECT_EQ(page["closures"][0]["journeeFiscale"], "2026-03-01");
  EXPECT_EQ(page["closures"][0]["rectification"]["journeeScellee"], "2026-02-28");
  EXPECT_EQ(page["closures"][0]["rectification"]["le"], "2026-03-02T08:00:00.000Z");

  // The year over, one yearly closure covers both Z.
  heure("2027-01-04T08:00:00.000Z");
  ensurePeriodicClosures(*caisse);
  periodiques = allPeriodicClosures(db());
  ASSERT_EQ(periodiques.size(), 3u);
  EXPECT_EQ(periodiques[2]["kind"], "YEARLY");
  EXPECT_EQ(periodiques[2]["period"], "2026");
  EXPECT_EQ(periodiques[2]["seqFrom"], 1);
  EXPECT_EQ(periodiques[2]["seqTo"], 2);
  // The yearly total adds both Z: 1000 cash plus 400 card gives 1400.
  EXPECT_EQ(montant(periodiques[2]["salesTtcCents"]), "1400");
  EXPECT_EQ(periodiques[2]["periodStartUtc"], "2026-01-01T00:00:00.000Z");
  verifierDehors();
}

// The Z is sealed directly with cloturerZ, so no periodic closure runs. The start-up checks then
// create January's monthly closure, and a second start-up adds nothing.
TEST_F(Clotures, RedemarrageEntreLeZEtSesClotures) {
  heure("2026-01-30T18:00:00.000Z");
  sceller("SALE", "2026-01-30T10:00:00.000Z", especes(1000), "2026-01-30");
  heure("2026-02-01T09:00:00.000Z");
  // The Z alone, as if the till stopped before its periodic closures.
  ContexteCloture c = contexteCloture(*caisse);
  boucle.executer([&] { cloturerZ(c, "2026-02-01"); });
  EXPECT_EQ(db().count(magasins::PERIODIC_CLOSURES), 0);
  // Start-up runs them, once.
  boucle.executer([&] { verificationsJournal(*caisse); });
  const auto periodiques = allPeriodicClosures(db());
  ASSERT_EQ(periodiques.size(), 1u);
  EXPECT_EQ(periodiques[0]["period"], "2026-01");
  EXPECT_EQ(montant(periodiques[0]["salesTtcCents"]), "1000");
  boucle.executer([&] { verificationsJournal(*caisse); });
  EXPECT_EQ(db().count(magasins::PERIODIC_CLOSURES), 1);
  verifierDehors();
}

TEST_F(Clotures, FinDeChaineFermeChaqueJourneePuisToutesLesPeriodes) {
  sceller("SALE", "2026-03-01T10:00:00.000Z", especes(100), "2026-03-01");
  sceller("SALE", "2026-03-02T10:00:00.000Z", especes(200), "2026-03-02");
  sceller("SALE", "2026-03-03T07:00:00.000Z", especes(300));
  // A commissioning under way refuses the Z by hand, not the end-of-chain loop.
  metaSet(db(), "miseEnServiceEnCours",
          Json{{"registreAncien", registre()}, {"registreNouveau", "REG-nouveau"}});
  EXPECT_EQ(refus("closeZ", {}), MISE_EN_SERVICE_EN_COURS);
  Json fin;
  // Closes each of the three days as its own Z. It also closes the current month and year although
  // neither is over, and marks them finDeChaine.
  boucle.executer([&] { fin = cloturerFinDeChaine(*caisse); });
  EXPECT_EQ(fin["dernierZSeq"], 3);
  EXPECT_EQ(fin["dernierTicketSeq"], 3);
  const auto periodiques = allPeriodicClosures(db());
  ASSERT_EQ(periodiques.size(), 2u);  // the current month and year too
  EXPECT_EQ(periodiques[0]["period"], "2026-03");
  EXPECT_EQ(periodiques[1]["period"], "2026");
  EXPECT_EQ(evenements("PERIODIC_CLOSURE")[0]["finDeChaine"], true);
  verifierDehors();
}

// Sealing the end-of-day Z needs comptageSaisi. The X reading and closure detail use the opening
// float and the counted cash.
TEST_F(Clotures, FinDeJourneeScelleLeZAvecLeComptagePuisFerme) {
  appeler("openSession", {{"openingFloatCents", 5000}});
  sceller("SALE", "2026-03-03T09:00:00.000Z", especes(1000));
  EXPECT_EQ(refus("scellerZFinDeJournee", {}), FERMETURE_SANS_COMPTAGE);
  EXPECT_EQ(db().count(magasins::CLOSURES), 0);
  sceller("REFUND", "2026-03-03T09:10:00.000Z", carte(300));
  const Json x = appeler("lectureX");
  EXPECT_EQ(x["period"], "2026-03-03");
  // Expected cash is 5000 of float plus the 1000 cash sale; the 300 refund was paid by card.
  EXPECT_EQ(x["theoreticalCashCents"], 6000);
  EXPECT_EQ(x["refundCount"], 1);
  EXPECT_EQ(x["byRate"][0]["ttcCents"], 700);  // net of the refund
  EXPECT_EQ(x["byPayment"], Json::parse(R"([{"method":"card","amountCents":-300,"transactions":1},
                                            {"method":"cash","amountCents":1000,"transactions":1}])"));
  EXPECT_EQ(x["bySeller"][0]["operator"], "Léa");
  EXPECT_EQ(x["bySeller"][0]["salesTtcCents"], 1000);
  const Json z = appeler("scellerZFinDeJournee", {{"comptageSaisi", true}});
  EXPECT_EQ(z["seqTo"], 2);
  appeler("closeSession", {{"comptageSaisi", true}, {"countedCents", 6000}});
  const Json detail = appeler("detailCloture", {{"closureSeq", 1}});
  EXPECT_EQ(detail["figures"]["transactions"], Json::parse(R"({"card":1,"cash":1})"));
  EXPECT_EQ(detail["impression"]["fondMatinCents"], 5000);
  EXPECT_EQ(detail["impression"]["fondSoirCents"], 6000);
}

// The payment of 2115 covers the draft's own lines plus the 2000 gift card. Sales keep the full
// 2115, while the figures show only 115 as turnover.
TEST_F(Clotures, CarteCadeauDansLesVentesMaisMontreeAPart) {
  Json t = test::brouillonVente();
  t["businessDate"] = "2026-03-03";
  t["timestampUtc"] = "2026-03-03T09:00:00.000Z";
  t["lines"].push_back(Json{{"variantId", "v-carte"},
                            {"label", "Carte cadeau"},
                            {"qtyMilli", 1000},
                            {"unitPriceCents", 2000},
                            {"vatRatePpm", 0},
                            {"giftCardIssue", true}});
  t["payments"] = especes(2115);
  scellerEtEnregistrerTicket(identiteFiscale(*caisse), db(), natives, t);
  const Json z = appeler("closeZ");
  EXPECT_EQ(montant(z["salesTtcCents"]), "2115");
  EXPECT_EQ(montant(z["cartesCadeauVenduesTtcCents"]), "2000");
  EXPECT_FALSE(z.contains("cartesCadeauRembourseesTtcCents"));
  const Json f = appeler("detailCloture", {{"closureSeq", 1}})["figures"];
  EXPECT_EQ(f["ventesNetCents"], 115);
  ASSERT_EQ(f["byRate"].size(), 1u);  // the gift card's 0 % row is not turnover
  EXPECT_EQ(f["byRate"][0]["ratePpm"], 55000);
  verifierDehors();
}

// figuresCloture takes gift cards out of turnover. Net sales are 5000 - 2000 = 3000, refunds stay
// 1000, and net is 2000.
TEST(FiguresCloture, CartesCadeauHorsVentesEtTauxZeroReduit) {
  const Json z{
      {"salesTtcCents", "5000"},
      {"refundsTtcCents", "1000"},
      {"cartesCadeauVenduesTtcCents", "2000"},
      {"byRate", Json::parse(R"([{"ratePpm":"200000","ttcCents":"3000","htCents":"2500","vatCents":"500"},
                                          {"ratePpm":"0","ttcCents":"2000","htCents":"2000","vatCents":"0"}])")},
      {"byRateRefunds",
       Json::parse(R"([{"ratePpm":"0","ttcCents":"1000","htCents":"1000","vatCents":"0"}])")}};
  const Json f = figuresCloture(z);
  EXPECT_EQ(f["ventesNetCents"], 3000);
  EXPECT_EQ(f["retoursNetCents"], 1000);
  EXPECT_EQ(f["netCents"], 2000);
  // The 0 % row was 2000 of gift cards, so 2000 - 2000 = 0 and the row is dropped; only the 20 %
  // row is left.
  ASSERT_EQ(f["byRate"].size(), 1u);  // the 0 % row fell to zero
  EXPECT_EQ(f["byRate"][0]["ratePpm"], 200000);
  // With no gift card refunded, the 0 % refund row keeps its full 1000.
  EXPECT_EQ(f["byRateRefunds"][0]["ttcCents"], 1000);  // no gift card refunded
}

}  // namespace
}  // namespace kivano
