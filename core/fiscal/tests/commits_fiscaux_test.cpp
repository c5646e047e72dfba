/*
 * Tests the functions that store a fiscal record and advance the fiscal head kept under
 * CLE_ETAT_FISCAL in the local base's meta store. Each test opens a fresh SQLite base through the
 * fixture and passes in a head held in memory. It then compares the head each commit returns with
 * the one stored. The cases are a ticket head that only moves forward, a duplicate number that
 * stores nothing, and the closure, periodic, journal, archive and key-mode chains. Each of these
 * advances its own fields and leaves the others as they were.
 */
#include "core/fiscal/commits_fiscaux.h"

#include <gtest/gtest.h>

#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/db/schema.h"
#include "core/db/tests/outils_test.h"

namespace kivano {
namespace {

using test::hashDe;
using test::ticket;

class CommitsFiscaux : public ::testing::Test {
 protected:
  // dossier is declared before base, so the temporary folder exists when the file is opened here,
  // and the base is destroyed before the folder.
  void SetUp() override {
    base = BaseLocale::ouvrir(dossier / "kivano-pos-local.sqlite", "kivano-pos-local", DB_VERSION,
                              upgradeSchema);
  }
  // Gives a null Json when no head is stored, so comparing it with a returned head fails instead
  // of throwing.
  Json etatStocke() { return metaGet(*base, CLE_ETAT_FISCAL).value_or(Json()); }
  test::DossierTemp dossier;
  std::unique_ptr<BaseLocale> base;
  // Head as a caller holds it before anything is sealed: sequence 0 on the genesis hash.
  const Json enMemoire = {{"registerId", "REG-000000000000000000000001"},
                          {"keyMode", "NATIVE_ACTIVE"},
                          {"lastSequence", 0},
                          {"headHash", HASH_GENESE}};
};

TEST_F(CommitsFiscaux, TicketAvanceLaTeteQuiNeReculeJamais) {
  Json tete = commitTicket(*base, ticket(5), enMemoire);  // no stored head: the caller's
  // A head at 0 accepts ticket 5 directly, and the commit takes the ticket's own number and hash
  // as the new head.
  EXPECT_EQ(tete["lastSequence"], 5);
  EXPECT_EQ(tete["headHash"], hashDe(5));
  EXPECT_EQ(tete["keyMode"], "NATIVE_ACTIVE");
  EXPECT_EQ(etatStocke(), tete);

  // A late write of an older record is stored but leaves the head.
  tete = commitTicket(*base, ticket(3), Json{{"lastSequence", 99}});
  EXPECT_EQ(tete["lastSequence"], 5);
  EXPECT_TRUE(getTicket(*base, 3));
  EXPECT_EQ(etatStocke()["headHash"], hashDe(5));
}

TEST_F(CommitsFiscaux, NumeroDejaPrisNeStockeRien) {
  commitTicket(*base, ticket(1), enMemoire);
  Json avant = etatStocke();
  Json doublon = ticket(1);
  doublon["hash"] = hashDe(77);
  // The duplicate throws, and both the first ticket's hash and the stored head are unchanged, so
  // the ticket write and the head write fail together.
  EXPECT_THROW(commitTicket(*base, doublon, enMemoire), ErreurCleExistante);
  EXPECT_EQ(getTicket(*base, 1).value()["hash"], hashDe(1));
  EXPECT_EQ(etatStocke(), avant);
}

TEST_F(CommitsFiscaux, AutresChainesAvancentLeurTete) {
  Json tete = commitClosure(*base,
                            {{"closureSeq", 1},
                             {"hash", hashDe(1)},
                             {"seqTo", 12},
                             {"grandTotalSalesCents", 5000},
                             {"grandTotalRefundsCents", 300}},
                            enMemoire);
  // A closure copies its number, hash and grand totals into the head, and its seqTo into
  // lastClosedSequence.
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
  // The trailing true sends the entry to the training journal: its own head fields move while
  // lastJetSeq stays 4.
  tete = commitJetEntry(*base, {{"sequenceNumber", 2}, {"hash", hashDe(2)}}, enMemoire, true);
  EXPECT_EQ(tete["lastJetTrainingSeq"], 2);
  EXPECT_EQ(tete["prevJetTrainingHash"], hashDe(2));
  EXPECT_EQ(tete["lastJetSeq"], 4);
  tete = commitArchiveProduite(*base, {{"zipSha256", "z1"}, {"archiveSeq", 1}, {"manifestHash", hashDe(9)}},
                               enMemoire);
  EXPECT_EQ(tete["lastArchiveSeq"], 1);
  EXPECT_EQ(tete["prevArchiveHash"], hashDe(9));
  tete = commitFiscalKeyMode(*base, {{"keyMode", "MIGRATING"}, {"privateKeyHex", "ab"}}, enMemoire);
  EXPECT_EQ(tete["keyMode"], "MIGRATING");
  EXPECT_EQ(tete["lastJetSeq"], 4);
  EXPECT_EQ(etatStocke(), tete);
  // With true, only training entry 2 is listed; after sequence 3 only entry 4 remains.
  EXPECT_EQ(allJetEntries(*base, true).size(), 1u);
  EXPECT_EQ(jetEntriesAfterSeq(*base, 3).size(), 1u);
}

}  // namespace
}  // namespace kivano
