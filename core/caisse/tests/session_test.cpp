// Cash sessions on a real shop database: opening, expected cash, closing,
// movements by hand, the business day and the reload at start.
#include "core/caisse/session.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "core/caisse/jour_commercial.h"
#include "core/caisse/mouvements.h"
#include "core/caisse/tests/session_outils.h"
#include "core/db/meta.h"

namespace kivano {
namespace {

using test::ms;

// The business day starts at 05:00 local time, so any instant before that belongs to the previous
// day. fuseauParis pins the zone so the cases cover both the winter offset (UTC+1) and the summer
// offset (UTC+2) whatever the machine's zone is.
TEST(JourCommercial, DecalageDeCinqHeuresEnHeureLocale) {
  test::fuseauParis();
  const struct {
    const char* instant;
    const char* jour;
  } cas[] = {
      {"2026-03-04T01:30:00.000Z", "2026-03-03"},  // 02:30 in Paris (winter)
      {"2026-03-04T03:59:59.999Z", "2026-03-03"},  // 04:59:59
      {"2026-03-04T04:00:00.000Z", "2026-03-04"},  // 05:00
      {"2026-07-04T02:59:59.000Z", "2026-07-03"},  // 04:59:59 in summer time
      {"2026-07-04T03:00:00.000Z", "2026-07-04"},  // 05:00 in summer time
      {"2026-01-01T03:30:00.000Z", "2025-12-31"},  // New Year's night belongs to the old year
  };
  // For example, 03:59:59.999Z in March is 04:59:59.999 in Paris, one millisecond before the cut,
  // so it still belongs to 2026-03-03.
  for (const auto& c : cas) EXPECT_EQ(jourCommercial(ms(c.instant)), c.jour) << c.instant;
  // jourMoisLocal uses the plain local calendar with no 05:00 shift. 23:30Z on the 3rd is 00:30 on
  // the 4th in Paris, so it gives "04/03", where jourCommercial would still give 2026-03-03.
  EXPECT_EQ(jourMoisLocal(ms("2026-03-03T23:30:00.000Z")), "04/03");
}

using SessionCaisse = test::AvecSessionCaisse;

// The fixture clock starts at 2026-03-03T08:00:00.000Z with operator c1 signed in. The session id
// is "S-" plus the opening instant.
TEST_F(SessionCaisse, OuvertureEnregistreEtJournaliseUneSeuleFois) {
  Json s = appeler("openSession", {{"openingFloatCents", 15000}});
  EXPECT_EQ(s["id"], "S-2026-03-03T08:00:00.000Z");
  EXPECT_EQ(s["status"], "open");
  EXPECT_EQ(s["businessDate"], "2026-03-03");
  EXPECT_EQ(s["operatorId"], "c1");
  // The returned session, the stored record and the shared "session" state field must all be the
  // same object.
  EXPECT_EQ(db().get(magasins::SESSIONS, s["id"]), s);
  EXPECT_EQ(champ("session"), s);

  // Already open: nothing happens.
  horloge += 60'000;
  EXPECT_EQ(appeler("openSession", {{"openingFloatCents", 1}}), s);
  EXPECT_EQ(db().count(magasins::SESSIONS), 1);

  // Only the first opening is journalled.
  auto ouvertures = evenements("OPEN_SESSION");
  ASSERT_EQ(ouvertures.size(), 1u);
  EXPECT_EQ(ouvertures[0]["sessionId"], s["id"]);
  EXPECT_EQ(ouvertures[0]["openingFloatCents"], "15000");  // amounts are texts in the journal
  EXPECT_EQ(ouvertures[0]["operatorId"], "c1");
  EXPECT_EQ(ouvertures[0]["openedAt"], "2026-03-03T08:00:00.000Z");
  EXPECT_TRUE(evenements("ANOMALY").empty());
}

TEST_F(SessionCaisse, RefusDOuvertureSansRienEcrire) {
  // The float must be a non-negative JSON integer. A negative number or a numeric text is refused,
  // while 0 is accepted and reaches the next check.
  EXPECT_EQ(refus("openSession", {{"openingFloatCents", -1}}), "montant invalide");
  EXPECT_EQ(refus("openSession", {{"openingFloatCents", "100"}}), "montant invalide");

  // A commissioning record whose old register is this register blocks opening until it is
  // finished.
  metaSet(db(), "miseEnServiceEnCours",
          Json{{"etape", "Z_FAIT"}, {"registreAncien", registre()}, {"registreNouveau", "REG-autre"}});
  EXPECT_EQ(refus("openSession", {{"openingFloatCents", 0}}), MISE_EN_SERVICE_EN_COURS);
  // A progress record of the new register is not a pending commissioning for it.
  metaSet(db(), "miseEnServiceEnCours",
          Json{{"etape", "TERMINEE"}, {"registreAncien", "REG-ancien"}, {"registreNouveau", registre()}});
  EXPECT_FALSE(miseEnServiceEnAttente(db(), registre()));

  // Signing the operator out goes through the state on the event loop, like the app does.
  boucle.executer([&] { etat.modifier({{"operator", nullptr}}); });
  EXPECT_EQ(refus("openSession", {{"openingFloatCents", 0}}), "aucun opérateur connecté");
  // Every refusal above left the session store and the journal untouched.
  EXPECT_EQ(db().count(magasins::SESSIONS), 0);
  EXPECT_TRUE(evenements("OPEN_SESSION").empty());
}

// A SALE already sealed on business day 2026-03-05 while the clock says 2026-03-03 means the clock
// went backwards. Opening still succeeds, but an ANOMALY with scope "clock" is journalled right
// before it.
TEST_F(SessionCaisse, HorlogeRevenueEnArriereJournaliseUneAnomalieAvantLOuverture) {
  sceller("SALE", "2026-03-05T09:00:00.000Z", test::AvecSessionCaisse::especes(100), "2026-03-05");
  appeler("openSession", {{"openingFloatCents", 0}});
  auto types = typesJournal();
  ASSERT_GE(types.size(), 2u);
  // The order matters: the anomaly precedes the OPEN_SESSION entry.
  EXPECT_EQ(types[types.size() - 2], "ANOMALY");
  EXPECT_EQ(types.back(), "OPEN_SESSION");
  Json a = evenements("ANOMALY").back();
  EXPECT_EQ(a["scope"], "clock");
  EXPECT_EQ(a["businessDate"], "2026-03-03");
  EXPECT_EQ(a["lastSealedBusinessDate"], "2026-03-05");
  EXPECT_EQ(a["openedAt"], "2026-03-03T08:00:00.000Z");
}

TEST_F(SessionCaisse, HorlogeEnDeriveAcquitteeALOuverture) {
  // With no stored clock measurement there is nothing to warn about.
  EXPECT_TRUE(appeler("avertissementHorlogeOuverture")["messages"].empty());
  // A negative offset means this register is behind the server. Here it is -7 × 60 000 ms, which
  // is reported as "7 min de retard".
  metaSet(db(), CLE_MESURE_HORLOGE, Json{{"ms", -7 * 60'000}, {"le", "2026-03-03T08:07:00.000Z"}});
  Json av = appeler("avertissementHorlogeOuverture");
  ASSERT_EQ(av["motifs"], Json::array({"ecart_serveur"}));
  // Only the start of the message is fixed. rfind(..., 0) == 0 tests for a prefix.
  EXPECT_EQ(av["messages"][0].get<std::string>().rfind(
                "L’horloge de ce poste a 7 min de retard sur le serveur.", 0),
            0u);

  // When the operator acknowledges the warning while opening, a CLOCK_DRIFT event marked acquittee
  // at ouverture_session is journalled just before OPEN_SESSION.
  appeler("openSession", {{"openingFloatCents", 0}, {"acquitterHorloge", true}});
  auto types = typesJournal();
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[types.size() - 2], "CLOCK_DRIFT");
  EXPECT_EQ(types.back(), "OPEN_SESSION");
  Json d = evenements("CLOCK_DRIFT").back();
  EXPECT_EQ(d["etat"], "acquittee");
  EXPECT_EQ(d["moment"], "ouverture_session");
}

TEST_F(SessionCaisse, EspecesAttenduesSelonTicketsCorrectionsEtMouvements) {
  // Tickets sealed before openedAt are outside the session, even by one millisecond.
  sceller("SALE", "2026-03-03T07:59:59.999Z", especes(4000));  // before the opening
  appeler("openSession", {{"openingFloatCents", 10000}});
  sceller("SALE", "2026-03-03T08:10:00.000Z", especes(1500));
  sceller("SALE", "2026-03-03T08:11:00.000Z", carte(2000));
  sceller("REFUND", "2026-03-03T08:12:00.000Z", carte(700));  // a card refund leaves the cash alone
  sceller("REFUND", "2026-03-03T08:13:00.000Z", especes(500));
  // Training tickets never move cash.
  sceller("TRAINING", "2026-03-03T08:14:00.000Z", especes(999));
  Json mixte =
      Json::array({{{"method", "cash"}, {"amountCents", 300}}, {{"method", "card"}, {"amountCents", 200}}});
  // For a mixed payment only the cash part (300) counts.
  sceller("SALE", "2026-03-03T08:15:00.000Z", mixte);
  Json corrige = sceller("SALE", "2026-03-03T08:16:00.000Z", especes(800));
  appeler("addCashMovement", {{"type", "apport"}, {"amountCents", 1000}});
  appeler("addCashMovement", {{"type", "prelevement"}, {"amountCents", 300}, {"reason", "remise_banque"}});
  // The float is 10000. Cash sales add 1500, 300 and 800, the cash refund takes 500, the apport
  // adds 1000 and the prelevement takes 300. Card payments and the training ticket are ignored, so
  // the total is 12800.
  EXPECT_EQ(appeler("previewTheoreticalCash")["theoreticalCashCents"],
            10000 + 1500 - 500 + 300 + 800 + 1000 - 300);

  // The cash payment of the last sale corrected to card in the journal.
  boucle.executer([&] {
    // A correction of the payment method in the journal is matched to its ticket by register and
    // sequence number. Moving 800 from cash to card drops it from the expected cash, giving 12000.
    logJet(*caisse, "PAYMENT_METHOD_CORRECTION",
           Json{{"ticketRef", registre() + "-" + std::to_string(corrige["sequenceNumber"].get<int64_t>())},
                {"registerId", registre()},
                {"sequenceNumber", corrige["sequenceNumber"]},
                {"ancien", "cash"},
                {"nouveau", "card"},
                {"montantCents", 800},
                {"motif", "erreur de touche"}});
  });
  EXPECT_EQ(appeler("previewTheoreticalCash")["theoreticalCashCents"], 10000 + 1500 - 500 + 300 + 1000 - 300);
}

TEST_F(SessionCaisse, FermetureAvecTiroirCompteAZero) {
  appeler("openSession", {{"openingFloatCents", 10000}});
  sceller("SALE", "2026-03-03T09:00:00.000Z", especes(2500));
  // achat_cash is a cash out, so the expected cash is 10000 + 2500 - 400 = 12100.
  appeler("addCashMovement", {{"type", "achat_cash"}, {"amountCents", 400}, {"motif", "  café "}});
  horloge = ms("2026-03-03T18:00:00.000Z");

  // A count of 0 is only accepted when comptageSaisi is the boolean true. A missing flag, or the
  // text "oui", is refused, so an empty drawer cannot be confused with a count that was never
  // entered.
  EXPECT_EQ(refus("closeSession", {{"countedCents", 0}}), FERMETURE_SANS_COMPTAGE);
  EXPECT_EQ(refus("closeSession", {{"countedCents", 0}, {"comptageSaisi", "oui"}}), FERMETURE_SANS_COMPTAGE);
  // The refused closings left the session open.
  EXPECT_EQ(db().get(magasins::SESSIONS, champ("session")["id"])->value("status", ""), "open");

  Json f = appeler("closeSession", {{"countedCents", 0},
                                    {"comptageSaisi", true},
                                    {"ecartMotif", "  vol  "},
                                    {"cashCountDetail", {{"500", 0}}},
                                    {"fondProchaineOuvertureCents", 0}});
  EXPECT_EQ(f["status"], "closed");
  EXPECT_EQ(f["closedAt"], "2026-03-03T18:00:00.000Z");
  // The expected cash is computed at closing time and stored on the session.
  EXPECT_EQ(f["theoreticalCashCents"], 12100);
  EXPECT_EQ(f["closingCountedCents"], 0);
  // The difference is counted minus expected: 0 - 12100.
  EXPECT_EQ(f["ecartCents"], -12100);
  // The reason text is trimmed.
  EXPECT_EQ(f["ecartMotif"], "vol");
  // The counting operator is stored by name, taken from the signed-in operator.
  EXPECT_EQ(f["comptageOperateur"], "Léa");
  // Denominations with a count of zero are dropped from the count detail.
  EXPECT_EQ(f["cashCountDetail"], Json::object());
  EXPECT_EQ(db().get(magasins::SESSIONS, f["id"]), f);
  // The cashier is signed out, and the closing is journalled under them.
  EXPECT_TRUE(champ("operator").is_null());
  auto fermetures = evenements("CLOSE_SESSION");
  ASSERT_EQ(fermetures.size(), 1u);
  // The journal entry carries the id of the operator who closed, even though the operator was
  // signed out by the closing.
  EXPECT_EQ(fermetures[0]["@operatorId"], "c1");
  // Amounts in the journal are texts, but movementCount stays a number.
  EXPECT_EQ(fermetures[0]["countedCents"], "0");
  EXPECT_EQ(fermetures[0]["ecartCents"], "-12100");
  EXPECT_EQ(fermetures[0]["movementCount"], 1);
  EXPECT_EQ(fermetures[0]["businessDate"], "2026-03-03");

  // A later sale does not belong to the closed session.
  sceller("SALE", "2026-03-03T18:30:00.000Z", especes(700));
  // The closed session's window ends at closedAt, so the 700 sale at 18:30 is not counted and the
  // result is still 12100.
  EXPECT_EQ(especesTheoriques(db(), f, Json::array({champ("cashMovements")[0]})), 12100);
  // Sign the operator back in so the refusal comes from the missing session and not from the
  // missing operator.
  boucle.executer([&] { etat.modifier({{"operator", Json{{"id", "c1"}, {"name", "Léa"}}}}); });
  EXPECT_EQ(refus("closeSession", {{"countedCents", 0}, {"comptageSaisi", true}}), AUCUNE_SESSION);
}

// When the count matches, the reason is discarded. The next-opening float is only stored when
// given.
TEST_F(SessionCaisse, MotifDEcartGardeSeulementSurUnEcart) {
  appeler("openSession", {{"openingFloatCents", 5000}});
  Json f = appeler("closeSession", {{"countedCents", 5000}, {"comptageSaisi", true}, {"ecartMotif", "rien"}});
  EXPECT_EQ(f["ecartCents"], 0);
  EXPECT_FALSE(f.contains("ecartMotif"));
  EXPECT_FALSE(f.contains("fondProchaineOuvertureCents"));
}

TEST_F(SessionCaisse, MouvementsRefusesNeStockentRien) {
  // Movements need an open session before their fields are checked.
  EXPECT_EQ(refus("addCashMovement", {{"type", "apport"}, {"amountCents", 100}}), AUCUNE_SESSION);
  appeler("openSession", {{"openingFloatCents", 0}});
  const struct {
    Json args;
    std::string message;
  } cas[] = {
      {{{"type", "apport"}, {"amountCents", 0}}, "montant invalide"},
      {{{"type", "apport"}, {"amountCents", -5}}, "montant invalide"},
      {{{"type", "apport"}, {"amountCents", "12"}}, "montant invalide"},
      {{{"type", "apport"}, {"amountCents", 1.5}}, "montant invalide"},
      {{{"type", "prelevement"}, {"amountCents", 100}}, MOTIF_PRELEVEMENT_OBLIGATOIRE},
      {{{"type", "prelevement"}, {"amountCents", 100}, {"reason", "vacances"}},
       MOTIF_PRELEVEMENT_OBLIGATOIRE},
      // Customer-account and unknown types are never typed by hand.
      {{{"type", "depot_avance"}, {"amountCents", 100}}, TYPE_MOUVEMENT_INCONNU},
      {{{"type", "reglement_ardoise"}, {"amountCents", 100}}, TYPE_MOUVEMENT_INCONNU},
      {{{"type", "rendu_avance"}, {"amountCents", 100}}, TYPE_MOUVEMENT_INCONNU},
      {{{"type", "cadeau"}, {"amountCents", 100}}, TYPE_MOUVEMENT_INCONNU},
      {{{"type", ""}, {"amountCents", 100}}, TYPE_MOUVEMENT_INCONNU},
      {{{"amountCents", 100}}, TYPE_MOUVEMENT_INCONNU},
  };
  // The movement type must be one of the hand-entry types, the amount must be a positive integer,
  // and a prelevement needs one of the accepted reasons.
  for (const auto& c : cas) EXPECT_EQ(refus("addCashMovement", c.args), c.message) << c.args.dump();
  // None of the refused movements reached the store, the state list or the journal.
  EXPECT_EQ(db().count(magasins::CASH_MOVEMENTS), 0);
  EXPECT_TRUE(champ("cashMovements").empty());
  EXPECT_TRUE(evenements("CASH_OUT").empty());
}

TEST_F(SessionCaisse, MouvementsEnregistresEtJournalises) {
  Json s = appeler("openSession", {{"openingFloatCents", 0}});
  Json sortie = appeler(
      "addCashMovement",
      {{"type", "prelevement"}, {"amountCents", 2000}, {"reason", "transfert_caisse"}, {"motif", " "}});
  // The id is "CM-", then the clock in milliseconds (the same instant as createdAt), then six
  // lowercase letters or digits.
  EXPECT_TRUE(std::regex_match(sortie["id"].get<std::string>(), std::regex("CM-1772524800000-[0-9a-z]{6}")));
  EXPECT_EQ(sortie["sessionId"], s["id"]);
  EXPECT_EQ(sortie["operateur"], "c1");
  EXPECT_EQ(sortie["createdAt"], "2026-03-03T08:00:00.000Z");
  // A motif that is blank after trimming is not stored.
  EXPECT_FALSE(sortie.contains("motif"));
  EXPECT_EQ(db().get(magasins::CASH_MOVEMENTS, sortie["id"]), sortie);

  Json entree =
      appeler("addCashMovement", {{"type", "apport"}, {"amountCents", 500}, {"reason", "remise_banque"}});
  // A reason only applies to outgoing movements. The one given with an apport is cleared.
  EXPECT_TRUE(entree["reason"].is_null());

  auto out = evenements("CASH_OUT");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["movementId"], sortie["id"]);
  EXPECT_EQ(out[0]["reason"], "transfert_caisse");
  EXPECT_TRUE(out[0]["motif"].is_null());
  // A hand-entered movement carries no depotCaisseWebId in its journal entry.
  EXPECT_FALSE(out[0].contains("depotCaisseWebId"));
  ASSERT_EQ(evenements("CASH_IN").size(), 1u);
  EXPECT_EQ(evenements("CASH_IN")[0]["amountCents"], "500");

  // Movements are inserts: the same identifier again stores nothing.
  EXPECT_THROW(boucle.executer([&] { enregistrerMouvementCaisse(*caisse, sortie); }), ErreurCleExistante);
  EXPECT_EQ(champ("cashMovements").size(), 2u);
  EXPECT_EQ(db().count(magasins::CASH_MOVEMENTS), 2);
}

TEST_F(SessionCaisse, JournalDuMouvementSuitSonSigne) {
  Json s = appeler("openSession", {{"openingFloatCents", 1000}});
  appeler("addCashMovement", {{"type", "achat_cash"}, {"amountCents", 300}});
  // Movements of the customer accounts come through the same writer.
  auto compte = [&](const std::string& type, int64_t montant) {
    Json m{{"id", "CM-compte-" + type},
           {"sessionId", s["id"]},
           {"type", type},
           {"amountCents", montant},
           {"reason", nullptr},
           {"operateur", "c1"},
           {"createdAt", "2026-03-03T08:00:00.000Z"}};
    boucle.executer([&] { enregistrerMouvementCaisse(*caisse, m); });
  };
  compte("depot_avance", 2000);
  compte("reglement_ardoise", 400);
  compte("rendu_avance", 100);
  // This maps each movement type to the journal event that recorded it.
  std::map<std::string, std::string> journal;
  for (const char* ev : {"CASH_IN", "CASH_OUT"})
    for (const auto& p : evenements(ev)) journal[p["type"]] = ev;
  // The event follows the money's direction: deposits and slate payments are CASH_IN, purchases
  // and advance refunds are CASH_OUT.
  EXPECT_EQ(journal, (std::map<std::string, std::string>{{"achat_cash", "CASH_OUT"},
                                                         {"depot_avance", "CASH_IN"},
                                                         {"reglement_ardoise", "CASH_IN"},
                                                         {"rendu_avance", "CASH_OUT"}}));
  // 1000 - 300 + 2000 + 400 - 100 = 3000. Account movements count in the expected cash like
  // hand-entered ones.
  EXPECT_EQ(appeler("previewTheoreticalCash")["theoreticalCashCents"], 1000 - 300 + 2000 + 400 - 100);
}

TEST_F(SessionCaisse, MouvementSansEcritureJournaliseAuDemarrage) {
  Json s = appeler("openSession", {{"openingFloatCents", 0}});
  Json journalise = appeler("addCashMovement", {{"type", "apport"}, {"amountCents", 700}});
  // A stop between the movement's insert and its journal entry.
  Json orphelin{{"id", "CM-1772524801000-orphel"},
                {"sessionId", s["id"]},
                {"type", "prelevement"},
                {"amountCents", 250},
                {"reason", "remise_banque"},
                {"operateur", "c1"},
                {"createdAt", "2026-03-03T08:00:01.000Z"}};
  // Writing straight to the store skips the journal, as a crash between the two writes would.
  db().add(magasins::CASH_MOVEMENTS, orphelin);
  // Another session's movement is not this start's business.
  Json ailleurs = orphelin;
  ailleurs["id"] = "CM-ailleurs";
  ailleurs["sessionId"] = "S-autre";
  db().add(magasins::CASH_MOVEMENTS, ailleurs);

  // The start-up checks journal every movement of the current session that has no journal entry,
  // using the stored movement's fields.
  boucle.executer([&] { verificationsJournal(*caisse); });
  auto out = evenements("CASH_OUT");
  ASSERT_EQ(out.size(), 1u);
  // Only the orphan is added: the movement of S-autre is skipped, and the already journalled
  // apport is not journalled twice.
  EXPECT_EQ(out[0]["movementId"], orphelin["id"]);
  EXPECT_EQ(out[0]["sessionId"], s["id"]);
  EXPECT_EQ(out[0]["amountCents"], "250");
  EXPECT_EQ(out[0]["reason"], "remise_banque");
  ASSERT_EQ(evenements("CASH_IN").size(), 1u);
  EXPECT_EQ(evenements("CASH_IN")[0]["movementId"], journalise["id"]);

  // Once journalled, the next start writes nothing more.
  boucle.executer([&] { verificationsJournal(*caisse); });
  EXPECT_EQ(evenements("CASH_OUT").size(), 1u);
  EXPECT_EQ(evenements("CASH_IN").size(), 1u);
}

TEST_F(SessionCaisse, JourneeAvanceeUneFoisAuPremierTicket) {
  // 20:00Z is 21:00 in Paris, so the session opens on business day 2026-03-03.
  horloge = ms("2026-03-03T20:00:00.000Z");
  Json s = appeler("openSession", {{"openingFloatCents", 0}});
  // Still the same business day, so there is nothing to move and the result is null.
  EXPECT_TRUE(boucle.executer([&] { return avancerJourCommercialAvantVente(*caisse); }).is_null());

  // 09:00Z on the 4th is 10:00 in Paris, business day 2026-03-04. No ticket has been sealed yet,
  // so the session's date moves forward.
  horloge = ms("2026-03-04T09:00:00.000Z");
  Json bascule = boucle.executer([&] { return avancerJourCommercialAvantVente(*caisse); });
  // The returned object names the session and both dates, and it is what the caller later
  // journals.
  EXPECT_EQ(bascule, (Json{{"sessionId", s["id"]}, {"from", "2026-03-03"}, {"to", "2026-03-04"}}));
  EXPECT_EQ(champ("session")["businessDate"], "2026-03-04");
  // The new date is written both to the shared state and to the stored session.
  EXPECT_EQ(db().get(magasins::SESSIONS, s["id"])->value("businessDate", ""), "2026-03-04");
  sceller("SALE", "2026-03-04T09:00:00.000Z", especes(100), "2026-03-04");
  // The move is journalled by a separate call that takes the returned object.
  boucle.executer([&] { journaliserBasculeJour(*caisse, bascule); });
  auto roll = evenements("SESSION_DAY_ROLL");
  ASSERT_EQ(roll.size(), 1u);
  EXPECT_EQ(roll[0]["from"], "2026-03-03");
  EXPECT_EQ(roll[0]["to"], "2026-03-04");

  // The session has sealed a ticket: its date stays.
  horloge = ms("2026-03-05T09:00:00.000Z");
  // Once the session has sealed a ticket, its business date no longer moves, even when the day
  // changes again.
  EXPECT_TRUE(boucle.executer([&] { return avancerJourCommercialAvantVente(*caisse); }).is_null());
  EXPECT_EQ(champ("session")["businessDate"], "2026-03-04");
}

TEST_F(SessionCaisse, RedemarrageRechargeLaSessionOuverteEtSesMouvements) {
  // A leftover: two open sessions; the one opened last wins.
  db().put(magasins::SESSIONS, Json{{"id", "S-2026-03-01T08:00:00.000Z"},
                                    {"status", "open"},
                                    {"openedAt", "2026-03-01T08:00:00.000Z"},
                                    {"openingFloatCents", 0}});
  // This session opens on 2026-03-03, after the leftover opened on 2026-03-01.
  Json s = appeler("openSession", {{"openingFloatCents", 3000}});
  // Five seconds later, so b's createdAt (08:00:05) sorts after a's (08:00:01), even though a is
  // inserted later.
  horloge += 5000;
  Json b = appeler("addCashMovement", {{"type", "apport"}, {"amountCents", 200}});
  Json a = b;
  a["id"] = "CM-avant";
  a["createdAt"] = "2026-03-03T08:00:01.000Z";
  db().add(magasins::CASH_MOVEMENTS, a);
  // Neither a closed session opened later nor another session's movements count.
  db().put(magasins::SESSIONS,
           Json{{"id", "S-fermee"}, {"status", "closed"}, {"openedAt", "2099-01-01T08:00:00.000Z"}});
  Json autre = b;
  autre["id"] = "CM-autre";
  autre["sessionId"] = "S-2026-03-01T08:00:00.000Z";
  db().add(magasins::CASH_MOVEMENTS, autre);

  // This is the "session" loader run at start. It picks the open session with the latest openedAt
  // and its movements.
  Json charge =
      boucle.executer([&] { return caisse->crochets.chargeurs.at("session")(*caisse, Json::object()); });
  EXPECT_EQ(charge["session"], s);
  ASSERT_EQ(charge["cashMovements"].size(), 2u);
  // Movements come back in createdAt order, not in insertion order, and only those of the chosen
  // session.
  EXPECT_EQ(charge["cashMovements"][0]["id"], "CM-avant");
  EXPECT_EQ(charge["cashMovements"][1]["id"], b["id"]);
}

TEST_F(SessionCaisse, FondProposeALOuverture) {
  // With no carried-over amount and no previous session, there is no amount to propose, only a
  // prompt to count.
  EXPECT_EQ(
      appeler("proposerFondOuverture"),
      (Json{{"montantCents", nullptr}, {"texte", "Comptez votre fond de caisse pour démarrer la journée."}}));
  // A carried-over float stored in meta is proposed as it is.
  metaSet(db(), "fondCaisseReporte", 4200);
  EXPECT_EQ(appeler("proposerFondOuverture")["montantCents"], 4200);

  appeler("openSession", {{"openingFloatCents", 8000}});
  horloge = ms("2026-03-03T22:30:00.000Z");  // 23:30 in Paris
  // The session closes without fondProchaineOuvertureCents, so the next proposal falls back to
  // that session's opening float of 8000. 22:30Z is 23:30 in Paris, so it is still 03/03.
  appeler("closeSession", {{"countedCents", 9000}, {"comptageSaisi", true}});
  EXPECT_EQ(appeler("proposerFondOuverture"),
            (Json{{"montantCents", 8000}, {"texte", "Reprise du fond de la dernière session (03/03)."}}));

  // Closing signed the operator out, so they must sign in again before the next opening.
  boucle.executer([&] { etat.modifier({{"operator", Json{{"id", "c1"}, {"name", "Léa"}}}}); });
  horloge = ms("2026-03-04T08:00:00.000Z");
  appeler("openSession", {{"openingFloatCents", 8000}});
  horloge = ms("2026-03-04T23:30:00.000Z");  // 00:30 on the 5th in Paris
  // The amount left in the drawer (6000) takes precedence. Its date is the local calendar day of
  // the closing, 05/03, not the business day 04/03.
  appeler("closeSession",
          {{"countedCents", 9000}, {"comptageSaisi", true}, {"fondProchaineOuvertureCents", 6000}});
  EXPECT_EQ(appeler("proposerFondOuverture"),
            (Json{{"montantCents", 6000}, {"texte", "Montant laissé au tiroir à la fermeture du 05/03."}}));
}

}  // namespace
}  // namespace kivano
