/*
 * Checks the commit functions, which store a fiscal record or a business document together with
 * its side records and the fiscal-state head, each on a fresh database opened with the real
 * schema. The fixture reads the stored fiscal state through metaGet and keeps an in-memory state
 * that a commit falls back to while nothing is stored. In every case a commit either writes the
 * record, its side effects and the new head together, or, when any part is refused, leaves the
 * stored state and every store as they were. Tests that fix the clock put the real one back with
 * nullptr at their end.
 */
#include "core/db/commits.h"

#include <gtest/gtest.h>

#include "core/commun/horloge.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/db/schema.h"
#include "core/db/tests/outils_test.h"

namespace kivano {
namespace {

using test::hashDe;
using test::ticket;

class Commits : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opening at DB_VERSION with upgradeSchema creates every store named in magasins before each
    // test.
    base = BaseLocale::ouvrir(dossier / "kivano-pos-local.sqlite", "kivano-pos-local", DB_VERSION,
                              upgradeSchema);
  }
  // This gives a null Json while no state is stored, which is why the checks test is_object on it.
  Json etatStocke() { return metaGet(*base, CLE_ETAT_FISCAL).value_or(Json()); }
  test::DossierTemp dossier;
  std::unique_ptr<BaseLocale> base;
  // The in-memory start is sequence 0 on the genesis hash, so the first ticket, number 5, becomes
  // the head.
  const Json enMemoire = {{"registerId", "REG-000000000000000000000001"},
                          {"keyMode", "NATIVE_ACTIVE"},
                          {"lastSequence", 0},
                          {"headHash", HASH_GENESE}};
};

TEST_F(Commits, TicketAvanceLaTeteQuiNeReculeJamais) {
  Json tete = commitTicket(*base, ticket(5), enMemoire);  // no stored head: the caller's
  EXPECT_EQ(tete["lastSequence"], 5);
  EXPECT_EQ(tete["headHash"], hashDe(5));
  EXPECT_EQ(tete["keyMode"], "NATIVE_ACTIVE");
  // The head that is returned is exactly the state that was stored.
  EXPECT_EQ(etatStocke(), tete);

  // A late write of an older record is stored but leaves the head.
  tete = commitTicket(*base, ticket(3), Json{{"lastSequence", 99}});
  EXPECT_EQ(tete["lastSequence"], 5);
  EXPECT_TRUE(getTicket(*base, 3));
  EXPECT_EQ(etatStocke()["headHash"], hashDe(5));
}

TEST_F(Commits, NumeroDejaPrisNeStockeRien) {
  commitTicket(*base, ticket(1), enMemoire);
  Json avant = etatStocke();
  // The number is the same as the stored ticket but the hash is different, so each commit must
  // fail on the key before writing anything.
  Json doublon = ticket(1);
  doublon["hash"] = hashDe(77);
  struct Cas {
    const char* nom;
    std::function<void()> commit;
  };
  std::vector<Cas> cas = {
      {"commitTicket", [&] { commitTicket(*base, doublon, enMemoire); }},
      {"commitTicketEtDeductions",
       [&] { commitTicketEtDeductions(*base, doublon, enMemoire, {"acompte-1"}); }},
      {"commitTicketEtPieceAcompte", [&] { commitTicketEtPieceAcompte(*base, doublon, enMemoire, "mvt-1"); }},
      {"commitTicketAvecEffets",
       [&] {
         commitTicketAvecEffets(*base, doublon, enMemoire, {Json{{"id", "avoir-1"}}, {}, {}});
       }},
  };
  // None of the four variants replaces the ticket, moves the head, or writes its side record, as
  // the three checks after the loop confirm.
  for (const auto& c : cas) {
    EXPECT_THROW(c.commit(), ErreurCleExistante) << c.nom;
    EXPECT_EQ(getTicket(*base, 1).value()["hash"], hashDe(1)) << c.nom;
    EXPECT_EQ(etatStocke(), avant) << c.nom;
  }
  EXPECT_FALSE(metaGet(*base, CLE_ACOMPTES_DEDUITS));
  EXPECT_FALSE(metaGet(*base, CLE_PIECES_ACOMPTES));
  EXPECT_EQ(base->count(magasins::AVOIRS), 0);
}

TEST_F(Commits, AutresChainesAvancentLeurTete) {
  // closureSeq becomes lastClosureSeq, hash becomes prevClosureHash, the grand totals become
  // closedSalesCents and closedRefundsCents, and seqTo becomes lastClosedSequence.
  Json tete = commitClosure(*base,
                            {{"closureSeq", 1},
                             {"hash", hashDe(1)},
                             {"seqTo", 12},
                             {"grandTotalSalesCents", 5000},
                             {"grandTotalRefundsCents", 300}},
                            enMemoire);
  EXPECT_EQ(tete["lastClosureSeq"], 1);
  EXPECT_EQ(tete["prevClosureHash"], hashDe(1));
  EXPECT_EQ(tete["closedSalesCents"], 5000);
  EXPECT_EQ(tete["closedRefundsCents"], 300);
  EXPECT_EQ(tete["lastClosedSequence"], 12);
  // A Z without bounds keeps lastClosedSequence.
  tete = commitClosure(*base,
                       {{"closureSeq", 2},
                        {"hash", hashDe(2)},
                        {"seqTo", nullptr},
                        {"grandTotalSalesCents", 5000},
                        {"grandTotalRefundsCents", 300}},
                       enMemoire);
  EXPECT_EQ(tete["lastClosedSequence"], 12);
  tete = commitPeriodicClosure(*base, {{"closureSeq", 1}, {"hash", hashDe(31)}}, enMemoire);
  EXPECT_EQ(tete["lastPeriodicSeq"], 1);
  tete = commitJetEntry(*base, {{"sequenceNumber", 4}, {"hash", hashDe(4)}}, enMemoire);
  EXPECT_EQ(tete["lastJetSeq"], 4);
  // With the trailing true, the entry moves the training head instead, and lastJetSeq stays at 4.
  tete = commitJetEntry(*base, {{"sequenceNumber", 2}, {"hash", hashDe(2)}}, enMemoire, true);
  EXPECT_EQ(tete["lastJetTrainingSeq"], 2);
  EXPECT_EQ(tete["prevJetTrainingHash"], hashDe(2));
  EXPECT_EQ(tete["lastJetSeq"], 4);
  tete = commitArchiveProduite(*base, {{"zipSha256", "z1"}, {"archiveSeq", 1}, {"manifestHash", hashDe(9)}},
                               enMemoire);
  EXPECT_EQ(tete["lastArchiveSeq"], 1);
  EXPECT_EQ(tete["prevArchiveHash"], hashDe(9));
  // Changing the key mode leaves the other chain heads as they were.
  tete = commitFiscalKeyMode(*base, {{"keyMode", "MIGRATING"}, {"privateKeyHex", "ab"}}, enMemoire);
  EXPECT_EQ(tete["keyMode"], "MIGRATING");
  EXPECT_EQ(tete["lastJetSeq"], 4);
  // All the heads set above build up in a single stored state.
  EXPECT_EQ(etatStocke(), tete);
  EXPECT_EQ(allJetEntries(*base, true).size(), 1u);
  // Only the entry numbered 4 lies above 3.
  EXPECT_EQ(jetEntriesAfterSeq(*base, 3).size(), 1u);
}

TEST_F(Commits, RetourAvecEffets) {
  base->put(magasins::AVOIRS,
            {{"id", "carte-1"}, {"numero", "CC1"}, {"statut", "actif"}, {"soldeCents", 2000}});
  // A gift card that is not here: nothing at all is written.
  try {
    // The effects are, in order: a credit note, records for the SOUFFRANCE store, and gift-card
    // updates. A card that is missing from AVOIRS refuses the whole commit.
    commitTicketAvecEffets(*base, ticket(1), enMemoire,
                           {Json{{"id", "avoir-9"}, {"numero", "AV9"}}, {}, {Json{{"id", "carte-absente"}}}});
    FAIL();
  } catch (const ErreurMetier& e) {
    EXPECT_STREQ(e.what(), "carte cadeau à annuler introuvable : carte-absente");
  }
  // A side record that cannot be written.
  try {
    // The side record has no id, so it cannot be written, and the ticket is not kept either.
    commitTicketAvecEffets(*base, ticket(1), enMemoire, {std::nullopt, {Json{{"variantId", "v1"}}}, {}});
    FAIL();
  } catch (const EffetDuTicketNonEcrit& e) {
    EXPECT_EQ(e.kind(), "EffetDuTicketNonEcrit");
    EXPECT_NE(std::string(e.what()).find("Rien n'a été enregistré — ni retour, ni bon."), std::string::npos);
  }
  EXPECT_FALSE(getTicket(*base, 1));
  EXPECT_FALSE(base->get(magasins::AVOIRS, "avoir-9"));
  // The stored state is still absent, not even the starting head.
  EXPECT_FALSE(etatStocke().is_object());

  // The credit note goes to AVOIRS, s1 goes to SOUFFRANCE, and carte-1 is updated with its new
  // status and balance.
  Json tete = commitTicketAvecEffets(*base, ticket(1), enMemoire,
                                     {Json{{"id", "avoir-9"}, {"numero", "AV9"}},
                                      {Json{{"id", "s1"}, {"variantId", "v1"}, {"qtyMilli", 1000}}},
                                      {Json{{"id", "carte-1"}, {"statut", "annule"}, {"soldeCents", 0}}}});
  EXPECT_EQ(tete["lastSequence"], 1);
  EXPECT_TRUE(base->get(magasins::AVOIRS, "avoir-9"));
  EXPECT_TRUE(base->get(magasins::SOUFFRANCE, "s1"));
  Json carte = base->get(magasins::AVOIRS, "carte-1").value();
  EXPECT_EQ(carte["statut"], "annule");
  // The update keeps the stored numero that the new fields did not name.
  EXPECT_EQ(carte["numero"], "CC1");
}

TEST_F(Commits, PiecesEtAnnulationsDAcompte) {
  // A fixed clock makes the "le" time of each deducted deposit predictable.
  fixerHorlogePourTests([] { return int64_t{1765000000000}; });
  // Each deducted deposit id is recorded with the register, the ticket number and the commit time.
  commitTicketEtDeductions(*base, ticket(1), enMemoire, {"ac-1", "ac-2"});
  EXPECT_EQ(
      metaGet(*base, CLE_ACOMPTES_DEDUITS).value()["ac-2"],
      (Json{{"registerId", "REG-000000000000000000000001"}, {"seq", 1}, {"le", isoUtc(1765000000000)}}));

  commitTicketEtPieceAcompte(*base, ticket(2), enMemoire, "mvt-1");
  try {
    // The deposit movement already has its piece from ticket 2, so the journal entry is refused,
    // and neither the entry nor the cash movement is written.
    commitJetEtPieceAcompte(*base, {{"sequenceNumber", 1}, {"hash", hashDe(1)}}, enMemoire, "mvt-1",
                            Json{{"id", "cm-1"}, {"sessionId", "s"}});
    FAIL();
  } catch (const PieceAcompteDejaIndexee& e) {
    EXPECT_STREQ(
        e.what(),
        "Le mouvement d'acompte mvt-1 a déjà sa pièce (ticket REG-000000000000000000000001 n° 2) : rien "
        "n'a été scellé.");
  }
  EXPECT_EQ(base->count(magasins::JET), 0);
  EXPECT_EQ(base->count(magasins::CASH_MOVEMENTS), 0);

  Json entree = {{"sequenceNumber", 7}, {"hash", hashDe(7)}, {"registerId", "REG-000000000000000000000001"}};
  commitJetEtAnnulationIndemnite(*base, entree, enMemoire, "ind-1", Json{{"id", "cm-2"}, {"sessionId", "s"}});
  EXPECT_TRUE(base->get(magasins::CASH_MOVEMENTS, "cm-2"));
  entree["sequenceNumber"] = 8;
  try {
    // A second cancellation of ind-1 is refused with the journal number of the first one, entry 8
    // is not stored, and the head stays at 7.
    commitJetEtAnnulationIndemnite(*base, entree, enMemoire, "ind-1");
    FAIL();
  } catch (const AnnulationIndemniteDejaFaite& e) {
    EXPECT_STREQ(e.what(), "L'indemnité ind-1 est déjà annulée (journal n° 7) : rien n'a été écrit.");
  }
  EXPECT_FALSE(base->get(magasins::JET, 8));
  EXPECT_EQ(etatStocke()["lastJetSeq"], 7);
  fixerHorlogePourTests(nullptr);
}

TEST_F(Commits, LotDuServeurMelangeantLesRegistresRefuseEntier) {
  // The last ticket belongs to another register, so the whole batch is refused and not just that
  // ticket.
  std::vector<Json> lot = {ticket(1, "REG-a"), ticket(2, "REG-a"), ticket(3, "REG-b")};
  try {
    putTicketsDuServeur(*base, lot);
    FAIL();
  } catch (const ErreurMetier& e) {
    EXPECT_STREQ(e.what(), "Caisse web : un lot du serveur mélange plusieurs registres, rien n’est rangé.");
  }
  EXPECT_EQ(base->count(magasins::TICKETS), 0);
  lot.pop_back();
  putTicketsDuServeur(*base, lot);
  putTicketsDuServeur(*base, lot);  // overwrite: a batch may come twice
  EXPECT_EQ(base->count(magasins::TICKETS), 2);
  // A journal batch whose second entry has no registerId is refused the same way, and no entry is
  // stored.
  EXPECT_THROW(
      putJetDuServeur(*base, {{{"sequenceNumber", 1}, {"registerId", "REG-a"}}, {{"sequenceNumber", 2}}}),
      ErreurMetier);
  EXPECT_EQ(base->count(magasins::JET), 0);
}

TEST_F(Commits, NumerotationDesFacturesAnnuelleEtAtomique) {
  // One minute before the year ends; the clock is moved to the next year further down.
  int64_t maintenant = *lireIso("2026-12-31T23:59:00.000Z");
  fixerHorlogePourTests([&] { return maintenant; });
  auto facture = [](int64_t annee, int64_t seq) {
    return Json{
        {"id", std::string("f").append(std::to_string(annee)).append("-").append(std::to_string(seq))},
        {"numero",
         std::string("FAC-").append(std::to_string(annee)).append("-").append(std::to_string(seq))}};
  };
  // The callback receives the year and the next number and builds the document from them.
  EXPECT_EQ(createInvoiceAtomically(*base, facture)["numero"], "FAC-2026-1");
  EXPECT_EQ(createInvoiceAtomically(*base, facture)["numero"], "FAC-2026-2");
  // A document that cannot be stored leaves the counter where it was.
  EXPECT_THROW(createInvoiceAtomically(*base,
                                       [](int64_t, int64_t) {
                                         // This number is already taken, so storing fails and the
                                         // counter stays at 2, as checked below.
                                         return Json{{"id", "x"}, {"numero", "FAC-2026-1"}};
                                       }),
               ErreurCleExistante);
  EXPECT_EQ(metaGet(*base, INVOICE_COUNTER_KEY).value(), (Json{{"year", 2026}, {"seq", 2}}));
  // In the new year the numbering starts again at 1.
  maintenant = *lireIso("2027-01-01T00:00:01.000Z");
  EXPECT_EQ(createInvoiceAtomically(*base, facture)["numero"], "FAC-2027-1");
  fixerHorlogePourTests(nullptr);
}

TEST_F(Commits, CatalogueStockEtFidelite) {
  base->put(magasins::CATALOGUE, {{"id", "p1"}, {"nom", "Pain"}});
  base->put(magasins::CATALOGUE, {{"id", "p2"}, {"nom", "Brioche"}});
  metaSet(*base, CHAMPS_TOUCHES_KEY, {{"p1", {{"table", "produits"}}}, {"p2", {{"table", "produits"}}}});
  // The predicate is true only for p1, so p1's entry is forgotten and p2's stays.
  oublierChampsTouchesSiInchanges(*base, [](const std::string& id, const Json&) { return id == "p1"; });
  EXPECT_EQ(metaGet(*base, CHAMPS_TOUCHES_KEY).value().size(), 1u);

  metaSet(*base, SYNC_CURSOR_CATALOGUE, "2026-01-01T00:00:00.000Z");
  base->put(magasins::CATEGORIES, {{"id", "r1"}});
  // This empties the catalogue and category stores and removes the catalogue sync cursor.
  viderCatalogueLocal(*base);
  EXPECT_EQ(base->count(magasins::CATALOGUE) + base->count(magasins::CATEGORIES), 0);
  EXPECT_FALSE(metaGet(*base, SYNC_CURSOR_CATALOGUE));

  commitStock(*base, {{"id", "m1"}, {"variantId", "v1"}, {"qtyMilli", -1000}},
              {{"variantId", "v1"}, {"commerceId", "c1"}, {"qtyMilli", 4000}});
  // Reusing movement id m1 throws ErreurCleExistante, and the stock row keeps 4000.
  EXPECT_THROW(commitStock(*base, {{"id", "m1"}, {"variantId", "v1"}},
                           {{"variantId", "v1"}, {"commerceId", "c1"}, {"qtyMilli", 0}}),
               ErreurCleExistante);
  EXPECT_EQ(base->get(magasins::STOCK, Json::array({"v1", "c1"})).value()["qtyMilli"], 4000);

  base->put(magasins::LOYALTY_OUTBOX, {{"id", "l1"}, {"status", "pending"}, {"posRef", "R#1"}});
  suspendreAccrual(*base, "l1", {{"status", "suspended"}}, {{"posRef", "R#1"}, {"etat", "suspendu"}});
  confirmerAccrual(*base, "l1", {{"status", "synced"}}, {{"posRef", "R#1"}, {"etat", "repris"}});
  EXPECT_EQ(base->get(magasins::LOYALTY_OUTBOX, "l1").value()["status"], "synced");
  // After a suspension and then a confirmation for R#1, the list holds one entry in its latest
  // state ("repris"), not two.
  EXPECT_EQ(metaGet(*base, CREDITS_ABANDONNES_KEY).value(),
            (Json::array({{{"posRef", "R#1"}, {"etat", "repris"}}})));
}

TEST_F(Commits, ArchivesLesPlusRecentesDAbord) {
  base->put(magasins::FISCAL_ARCHIVES, {{"zipSha256", "a"}, {"archiveSeq", 2}});
  base->put(magasins::FISCAL_ARCHIVES, {{"zipSha256", "b"}, {"archiveSeq", 10}});
  base->put(magasins::FISCAL_ARCHIVES, {{"zipSha256", "c"}, {"archiveSeq", 1}});
  auto archives = toutesArchivesLocales(*base);
  ASSERT_EQ(archives.size(), 3u);
  // The list is sorted by archiveSeq as a number, highest first (10, 2, 1), not as text.
  EXPECT_EQ(archives[0]["zipSha256"], "b");
  EXPECT_EQ(archives[2]["zipSha256"], "c");
  // The bytes include zeros and must read back exactly as given.
  putArchiveOctets(*base, "b", {0, 1, 2, 0});
  EXPECT_EQ(getArchiveOctets(*base, "b").value(), (std::vector<uint8_t>{0, 1, 2, 0}));
}

}  // namespace
}  // namespace kivano
