// The fiscal push against the real kivano-backoffice, which checks every
// record itself: batches and cursor, a tampered record, a fork and its
// resume, a foreign key, a shop change during the push.
#include "core/caisse/pousse_fiscale.h"

#include <gtest/gtest.h>

#include <future>

#include "core/caisse/etapes_sync.h"
#include "core/caisse/tests/caisse_appairee.h"
#include "core/db/meta.h"
#include "core/sync/installation.h"
#include "core/sync/issues_sync.h"
#include "core/sync/module_sync.h"
#include "server/src/serveur_test_lanceur.h"

namespace kivano {
namespace {

class PousseFiscaleServeur : public test::AvecCaisseAppairee {
 protected:
  Json pousser(std::function<bool()> valide = [] { return true; }) {
    std::promise<Json> p;
    auto f = p.get_future();
    boucle.poster([&] { pousserFiscal(*caisse, valide, [&](Json issue) { p.set_value(issue); }); });
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      throw std::runtime_error("pas de fin");
    return f.get();
  }
  void ventes(int n) {
    for (int i = 0; i < n; ++i) sceller("SALE", "2026-03-03T09:00:00.000Z", especes(100 + i));
  }
  Json curseur() {
    return boucle.executer([&] { return lireCurseurFiscal(db()); });
  }
  Json statut() {
    return boucle.executer([&] { return metaGet(db(), FISCAL_SYNC_STATUS_KEY).value_or(Json()); });
  }
  int envois() { return serveur.compteurRequetes("/api/pos/sync/fiscal"); }
  std::optional<backoffice::EnregistrementFiscal> auServeur(const std::string& kind, int64_t seq) {
    return serveur.stockage().enregistrementFiscal(registre(), kind, seq);
  }
};

TEST_F(PousseFiscaleServeur, LesEnregistrementsPartentParLotsEtLeServeurLesGardeTelsQuels) {
  ventes(450);
  const int64_t entrees = boucle.executer([&] { return db().count(magasins::JET); });
  const std::vector<Json> jets = boucle.executer(
      [&] { return db().lire({magasins::JET}, [](Transaction& t) { return t.cles(magasins::JET); }); });
  ASSERT_GT(entrees, 0);
  const int64_t premierJet = jets.front().get<int64_t>(), dernierJet = jets.back().get<int64_t>();

  // Server down: nothing moves, everything stays pending.
  serveur.arreter();
  EXPECT_EQ(pousser(), issueErreur("reseau"));
  EXPECT_EQ(curseur()["ticket"], 0);
  EXPECT_EQ(statut()["error"], "network");
  EXPECT_EQ(statut()["pending"], 450 + entrees);
  EXPECT_EQ(statut()["ok"], false);

  serveur.redemarrer();
  // The second batch fails: the cursor stays after the first one.
  serveur.fixerPanneApres("/api/pos/sync/fiscal", 1, backoffice::Panne::Erreur500);
  EXPECT_EQ(pousser(), issueTerminee("observee", true, "http"));
  EXPECT_EQ(curseur()["ticket"], 200);
  EXPECT_EQ(statut()["error"], "HTTP 500");
  EXPECT_EQ(statut()["pending"], 250 + entrees);
  EXPECT_EQ(envois(), 2);

  serveur.fixerPanneApres("", 0, backoffice::Panne::Aucune);
  EXPECT_EQ(pousser(), issueTerminee("observee"));
  EXPECT_EQ(envois(), 2 + static_cast<int>((250 + entrees + 199) / 200));  // 200, then the rest
  EXPECT_EQ(curseur()["ticket"], 450);
  EXPECT_EQ(curseur()["jet"], dernierJet);
  const Json s = statut();
  EXPECT_EQ(s["ok"], true);
  EXPECT_EQ(s["pending"], 0);
  EXPECT_EQ(s["ecarts"], 0);
  // This database's journal does not start at 1: the server reports the gap, once.
  EXPECT_EQ(s["chainIssues"], premierJet == 1 ? 0 : 1);
  for (int64_t seq : {1, 200, 201, 450}) EXPECT_EQ(auServeur("ticket", seq)->anomalies, "") << seq;
  EXPECT_EQ(champ("fiscalSyncStatus"), s);
  // Kept as sent, found conforming by the server's own checks.
  const auto t7 = auServeur("ticket", 7);
  ASSERT_TRUE(t7);
  EXPECT_TRUE(t7->conforme) << t7->anomalies;
  const Json local = boucle.executer([&] { return *db().get(magasins::TICKETS, Json(7)); });
  EXPECT_EQ(t7->hash, local["hash"]);
  EXPECT_EQ(Json::parse(t7->texte)["signature"], local["signature"]);

  // Nothing new: nothing sent, an ok status.
  const int avant = envois();
  EXPECT_EQ(pousser(), issueTerminee("aucune"));
  EXPECT_EQ(envois(), avant);
  EXPECT_EQ(statut()["pending"], 0);
}

TEST_F(PousseFiscaleServeur, UnEnregistrementAltereEstSignaleEtArchiveNonConforme) {
  ventes(3);
  boucle.executer([&] {
    Json t = *db().get(magasins::TICKETS, Json(2));
    t["lines"][0]["unitPriceCents"] = 1;  // changed after sealing, hash kept
    db().ecrire({magasins::TICKETS}, [&](Transaction& tr) { tr.put(magasins::TICKETS, t); });
  });
  EXPECT_EQ(pousser(), issueTerminee("observee"));
  const Json s = statut();
  EXPECT_EQ(s["ecarts"], 1);
  EXPECT_EQ(s["ok"], true);
  EXPECT_EQ(s["signatureAlerte"]["code"], "EMPREINTE_NON_CONFORME");
  EXPECT_EQ(s["signatureAlerte"]["nb"], 1);
  EXPECT_FALSE(auServeur("ticket", 2)->conforme);
  EXPECT_EQ(auServeur("ticket", 2)->anomalies, "hash_mismatch");
  EXPECT_TRUE(auServeur("ticket", 3)->conforme);
  const auto anomalies = evenements("ANOMALY");
  ASSERT_FALSE(anomalies.empty());
  EXPECT_EQ(anomalies.back()["scope"], "archive_fiscale");
  EXPECT_EQ(anomalies.back()["code"], "EMPREINTE_NON_CONFORME");

  // A manager acknowledges it: the alert goes, the journal keeps the gesture.
  appeler("acquitterAlerteFiscale");
  EXPECT_FALSE(statut().contains("signatureAlerte"));
  EXPECT_EQ(evenements("PARAM_CHANGE").back()["action"], "acquittement_empreinte");
  EXPECT_EQ(refus("acquitterAlerteFiscale", Json::object()), "Aucune alerte d'archive à acquitter.");
}

TEST_F(PousseFiscaleServeur, UnForkArreteLesTicketsPasLeJournalEtLaRepriseLeSaute) {
  ventes(3);
  EXPECT_EQ(pousser(), issueTerminee("observee"));
  // Another till with the same register already archived its own ticket 4.
  serveur.stockage().ecrireEnregistrementFiscal(
      {registre(), "ticket", 4, std::string(64, 'f'), "{}", true, "", 0});
  ventes(2);
  appeler("openSession", {{"openingFloatCents", 0}});  // a journal entry after the fork
  const int64_t teteJet = boucle.executer([&] {
    return db()
        .lire({magasins::JET}, [](Transaction& t) { return t.cles(magasins::JET, {}, 1, true); })
        .at(0)
        .get<int64_t>();
  });

  const Json issue = pousser();
  EXPECT_EQ(issue["etat"], "terminee");
  EXPECT_EQ(issue["partiel"], true);
  const Json s = statut();
  EXPECT_EQ(s["blocage"], "fork_de_chaine");
  EXPECT_EQ(s["forks"], 1);
  EXPECT_EQ(s["ok"], false);
  EXPECT_EQ(s["rejets"], Json::parse(R"([{"kind":"ticket","seq":4,"reason":"fork"},
                                         {"kind":"ticket","seq":5,"reason":"apres_rejet"}])"));
  EXPECT_EQ(curseur()["ticket"], 3);
  EXPECT_EQ(curseur()["jet"], teteJet);                           // the journal went on
  EXPECT_EQ(auServeur("ticket", 4)->hash, std::string(64, 'f'));  // the other till's record untouched

  // Resuming skips the refused tickets; the next ones go again.
  appeler("reprendreArchivage");
  EXPECT_EQ(curseur()["ticket"], 5);
  EXPECT_FALSE(statut().contains("blocage"));
  EXPECT_EQ(evenements("PARAM_CHANGE").back()["action"], "reprise_apres_fork");
  ventes(1);
  EXPECT_EQ(pousser()["etat"], "terminee");
  EXPECT_EQ(curseur()["ticket"], 6);
  EXPECT_TRUE(auServeur("ticket", 6));
}

TEST_F(PousseFiscaleServeur, UneCleDivergenteArreteLEnvoiPourUneHeure) {
  serveur.stockage().ecrireCleFiscale(registre(), serveur.demo().commerceId, std::string(64, 'a'));
  ventes(2);
  EXPECT_EQ(pousser(), issueErreur("refus"));
  EXPECT_EQ(statut()["blocage"], "cle_divergente");
  EXPECT_EQ(statut()["error"], "CLE_DIVERGENTE");
  EXPECT_EQ(curseur()["ticket"], 0);
  const int avant = envois();
  EXPECT_EQ(pousser(), issueNonTentee("refus"));
  EXPECT_EQ(envois(), avant);
  EXPECT_FALSE(auServeur("ticket", 1));
}

TEST_F(PousseFiscaleServeur, UnChangementDeBoutiquePendantLEnvoiNEcritRien) {
  ventes(2);
  int questions = 0;
  EXPECT_EQ(pousser([&] { return ++questions < 1; }), issueErreur("abandon_bascule"));
  EXPECT_EQ(curseur()["ticket"], 0);
  EXPECT_TRUE(statut().is_null());
}

}  // namespace
}  // namespace kivano
