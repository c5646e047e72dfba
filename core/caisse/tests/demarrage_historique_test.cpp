// A till started on a folder holding some history written like a year of
// use: the start reads only the heads and the few entries it needs, and still
// finds the training mode, and still refuses a tampered or truncated history.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/caisse/pilote/caisse_annee.h"
#include "core/caisse/pilote/caisse_autonome.h"
#include "core/db/base_locale.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/db/tests/outils_test.h"
#include "core/etat/base_caisse.h"
#include "core/fiscal/jet.h"
#include "core/fiscal/jet_demarrage.h"

namespace kivano {
namespace {

namespace fs = std::filesystem;

TailleAnnee petiteAnnee() {
  TailleAnnee t;
  t.tickets = 240;
  t.jours = 3;
  t.entreesJournal = 90;
  t.articles = 30;
  t.codesBarres = 40;
  t.clients = 10;
  return t;
}

// The history, and the path of its database.
fs::path ecrireHistoire(const fs::path& dossier) {
  // The bilan should report all 240 tickets and one closure per day of petiteAnnee. A till is then
  // opened on the folder only to read the path of its database, and it is destroyed when the
  // function returns.
  const BilanAnnee b = ecrireCaisseAnnee(dossier, petiteAnnee());
  EXPECT_EQ(b.tickets, 240);
  EXPECT_EQ(b.clotures, 3);
  CaisseAutonome c(dossier, false);
  return basesDeLaCaisse(c.caisse()).db().fichier();
}

// Returns the message of whatever the till's constructor throws, or an empty string when the start
// succeeds, so an empty result means the history was accepted.
std::string refusAuDemarrage(const fs::path& dossier) {
  try {
    CaisseAutonome c(dossier);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

TEST(DemarrageHistorique, RetrouveLeModeEcoleDuDernierBasculementLisible) {
  test::DossierTemp d;
  const fs::path base = ecrireHistoire(d.chemin);
  int64_t derniere = 0;
  {
    CaisseAutonome c(d.chemin);
    Caisse& k = c.caisse();
    k.boucle.executer([&] {
      // Training is switched on first, then five ordinary entries are written, so this toggle is
      // no longer the newest entry of the journal.
      logJet(k, "TRAINING_TOGGLE", Json{{"enabled", true}});
      for (int i = 0; i < 5; ++i) logJet(k, "CASH_IN", Json{{"amountCents", 100}});
      // A later toggle that does not read is passed over.
      logJet(k, "TRAINING_TOGGLE", Json{{"enabled", "oui"}});
      // derniere holds the sequence number of the last entry written before the restart.
      derniere = *logJet(k, "CASH_OUT", Json{{"amountCents", 100}})->find("sequenceNumber");
    });
  }
  CaisseAutonome c(d.chemin);
  Caisse& k = c.caisse();
  // The later toggle carries the string "oui" rather than a boolean, so it is passed over and the
  // earlier true stands.
  EXPECT_EQ(k.etat.instantane()["trainingMode"], true);
  const BilanDemarrageJet bilan = k.boucle.executer([&] { return verificationsJournal(k); });
  EXPECT_EQ(bilan.trainingMode, true);
  EXPECT_FALSE(bilan.geneseJet);
  EXPECT_FALSE(bilan.geneseEcole);
  EXPECT_FALSE(bilan.changementVersion);
  EXPECT_EQ(bilan.ruptures, 0);
  // Nothing was written again over the history: only what the start itself logs.
  auto b = BaseLocale::ouvrirExistante(base, "controle");
  // The count of journal entries in the range bounded by derniere is compared with derniere
  // itself, so that stretch holds exactly as many entries as it held before the restart.
  EXPECT_EQ(b->count(magasins::JET, Plage::auDessous(Json(derniere), false)), derniere);
}

TEST(DemarrageHistorique, RefuseUneHistoireTrafiqueeOuTronquee) {
  struct Cas {
    const char* nom;
    std::function<void(BaseLocale&)> abimer;
  };
  // Each case damages a fresh history, and the start must refuse it with a message pointing to
  // support.
  const std::vector<Cas> cas = {
      {"tête des tickets réécrite",
       [](BaseLocale& b) {
         Json etat = *metaGet(b, CLE_ETAT_FISCAL);
         // This is a 64-character string, the length of a SHA-256 hex digest, but it matches no
         // ticket of the chain.
         etat["headHash"] = std::string(64, 'a');
         metaSet(b, CLE_ETAT_FISCAL, etat);
       }},
      {"derniers tickets et tête retirés",
       [](BaseLocale& b) {
         Json etat = *metaGet(b, CLE_ETAT_FISCAL);
         const int64_t n = etat["lastSequence"].get<int64_t>();
         b.ecrire({magasins::TICKETS}, [&](Transaction& t) {
           // Tickets after n-5 are removed, and ticket n-5 must survive because its hash is read
           // next. The meta is then rewritten to agree with it, so only the truncation itself
           // gives the history away.
           t.removePlage(magasins::TICKETS, Plage::auDessus(Json(n - 5), true));
         });
         etat["lastSequence"] = n - 5;
         etat["headHash"] = b.get(magasins::TICKETS, Json(n - 5)).value()["hash"];
         metaSet(b, CLE_ETAT_FISCAL, etat);
       }},
      {"dernières entrées du journal et tête retirées",
       [](BaseLocale& b) {
         Json etat = *metaGet(b, CLE_ETAT_FISCAL);
         const int64_t n = etat["lastJetSeq"].get<int64_t>();
         b.ecrire({magasins::JET},
                  [&](Transaction& t) { t.removePlage(magasins::JET, Plage::auDessus(Json(n - 3), true)); });
         etat["lastJetSeq"] = n - 3;
         etat["prevJetHash"] = b.get(magasins::JET, Json(n - 3)).value()["hash"];
         metaSet(b, CLE_ETAT_FISCAL, etat);
       }},
  };
  for (const auto& c : cas) {
    test::DossierTemp d;
    const fs::path base = ecrireHistoire(d.chemin);
    {
      auto b = BaseLocale::ouvrirExistante(base, "abimer");
      c.abimer(*b);
    }
    // The refused start writes to stderr. The capture keeps that out of the test output, and its
    // text is discarded.
    testing::internal::CaptureStderr();
    const std::string message = refusAuDemarrage(d.chemin);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(message, "") << c.nom;
    EXPECT_NE(message.find("contactez l'assistance"), std::string::npos) << c.nom << " : " << message;
  }
}

}  // namespace
}  // namespace kivano
