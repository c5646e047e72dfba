// Stock with the real kivano-backoffice: movements applied once whatever
// fails on the way, postponed and refused movements, batches, thresholds and
// the levels brought back.
#include "core/caisse/stock_sync.h"

#include <gtest/gtest.h>

#include <future>

#include "core/caisse/etapes_sync.h"
#include "core/caisse/tests/caisse_appairee.h"
#include "core/commun/horloge.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/sync/installation.h"
#include "core/sync/issues_sync.h"
#include "core/sync/module_sync.h"
#include "core/sync/outbox.h"
#include "server/src/serveur_test_lanceur.h"

namespace kivano {
namespace {

using backoffice::ServeurTestLanceur;

// Local stock types map to wire types, and transfers split by the sign of the delta. Each case
// only needs the type and deltaMilli.
TEST(StockSurLeFil, TypesQuantitesEtCouts) {
  struct Cas {
    std::string type;
    int64_t delta;
    std::string attendu;
  };
  for (const Cas& c : std::vector<Cas>{{"vente", -2000, "vente"},
                                       {"reappro", 5000, "entree"},
                                       {"remboursement", 1000, "entree"},
                                       {"correction", -500, "ajustement"},
                                       {"transfert", -3000, "transfert_out"},
                                       {"transfert", 3000, "transfert_in"},
                                       {"casse", -1, "casse"}})
    EXPECT_EQ(mouvementStockSurLeFil({{"type", c.type}, {"deltaMilli", c.delta}})["type"], c.attendu)
        << c.type << c.delta;
  const Json fil = mouvementStockSurLeFil(
      {{"id", "m1"}, {"variantId", "v1"}, {"type", "reappro"}, {"deltaMilli", 1250}, {"unitCostCents", 199}});
  // Milli units become a JSON number of units: 1250 → 1.25, -3000 → -3, 1 → 0.001.
  EXPECT_EQ(fil["delta"].dump(), "1.25");
  // The unit cost travels as text. A zero cost is sent as null.
  EXPECT_EQ(fil["cout_unitaire_cents"], "199");
  EXPECT_TRUE(
      mouvementStockSurLeFil({{"deltaMilli", 1}, {"unitCostCents", 0}})["cout_unitaire_cents"].is_null());
  EXPECT_EQ(mouvementStockSurLeFil({{"deltaMilli", -3000}})["delta"].dump(), "-3");
  EXPECT_EQ(mouvementStockSurLeFil({{"deltaMilli", 1}})["delta"].dump(), "0.001");

  // nombreEnMilli reads a number or a numeric text, with a comma accepted as the decimal mark:
  // "-1,125" → -1125. A non-numeric text or null gives an empty result.
  EXPECT_EQ(nombreEnMilli(Json(2.5)), 2500);
  EXPECT_EQ(nombreEnMilli(Json("-1,125")), -1125);
  EXPECT_EQ(nombreEnMilli(Json(7)), 7000);
  EXPECT_FALSE(nombreEnMilli(Json("douze")));
  EXPECT_FALSE(nombreEnMilli(Json()));
}

// A register paired with a running test back-office. Steps run on the register's loop, and the
// test reads server state directly.
class StockServeur : public test::AvecCaisseAppairee {
 protected:
  void SetUp() override {
    AvecCaisseAppairee::SetUp();
    // commerce is the active profile, stamped on every movement written by the tests.
    commerce = boucle.executer([&] { return basesDeLaCaisse(*caisse).profilActif(); });
    // The server only accepts movements for variants in its catalogue, so v1 and v2 are declared
    // up front.
    for (const char* v : {"v1", "v2"}) connueDuServeur(v);
  }

  void connueDuServeur(const std::string& variante) {
    serveur.stockage().ecrireLigneCatalogue(serveur.demo().commerceId, "variants", {{"id", variante}}, "");
  }
  void mouvement(const std::string& id, const std::string& variante, int64_t delta,
                 const std::string& type = "vente", const std::string& le = "2026-03-03T09:00:00.000Z") {
    // The movement is written directly to the local store. Pushing is what enqueues and sends it.
    boucle.executer([&] {
      db().put(magasins::STOCK_MOVEMENTS, {{"id", id},
                                           {"variantId", variante},
                                           {"commerceId", commerce},
                                           {"type", type},
                                           {"deltaMilli", delta},
                                           {"createdAt", le}});
    });
  }
  // The step reports through the fin callback rather than a return value, so a promise carries the
  // outcome and counters back to the test thread. The wait is capped at 60 s.
  std::pair<Json, Json> etape(
      bool pousse, bool balayage = true, Json versions = nullptr,
      std::function<bool()> valide = [] { return true; }) {
    std::promise<std::pair<Json, Json>> p;
    auto f = p.get_future();
    boucle.poster([&] {
      ContexteEtape ctx;
      ctx.balayage = balayage;
      ctx.versions = versions;
      // valide is asked by the step whether the context still holds. Returning false makes the
      // step give up without writing (see abandon_bascule below).
      ctx.valide = valide;
      auto fin = [&](Json issue, Json compteurs) { p.set_value({issue, compteurs}); };
      if (pousse)
        pousserStock(*caisse, ctx, etat, fin);
      else
        tirerStock(*caisse, ctx, etat, fin);
    });
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      throw std::runtime_error("pas de fin");
    return f.get();
  }
  Json pousser(std::function<bool()> valide = [] { return true; }) {
    return etape(true, true, nullptr, valide).first;
  }
  Json outbox(const std::string& id) {
    return boucle.executer([&] { return db().get(magasins::SYNC_OUTBOX, Json(id)).value_or(Json()); });
  }
  int64_t quantiteServeur(const std::string& variante) {
    auto n = serveur.stockage().niveauStock(serveur.demo().commerceId, variante);
    // A variant with no server level counts as 0.
    return n ? n->value("quantite_milli", int64_t{0}) : 0;
  }
  // This counts requests to the stock movement endpoint, to prove which passes sent nothing.
  int envois() { return serveur.compteurRequetes("/api/pos/sync/stock/movement"); }

  std::string commerce;
  // This state is shared across steps. envoyeCettePasse records whether the current pass sent
  // something.
  std::shared_ptr<EtatSyncStock> etat = std::make_shared<EtatSyncStock>();
};

TEST_F(StockServeur, ChaqueMouvementEstAppliqueUneFoisMalgreLesPannes) {
  mouvement("a", "v1", -2000);
  mouvement("b", "v1", 5000, "reappro", "2026-03-03T09:01:00.000Z");
  mouvement("c", "v2", -1500);

  serveur.arreter();
  // With the server down, the push fails on the network. Each entry stays pending, with one
  // attempt counted and the error kept.
  EXPECT_EQ(pousser(), issueErreur("reseau"));
  EXPECT_EQ(outbox("a")["status"], "pending");
  EXPECT_EQ(outbox("a")["attempts"], 1);
  EXPECT_EQ(outbox("a")["lastError"], "push S4 refusé");

  serveur.redemarrer();
  EXPECT_EQ(pousser(), issueTerminee("observee"));
  // v1 is -2000 + 5000 = 3000 and v2 is -1500, so every movement was applied exactly once.
  EXPECT_EQ(quantiteServeur("v1"), 3000);
  EXPECT_EQ(quantiteServeur("v2"), -1500);
  for (const char* id : {"a", "b", "c"}) EXPECT_EQ(outbox(id)["status"], "synced") << id;

  // The answer was lost after the server applied it: sent again, counted once.
  boucle.executer([&] {
    // Turning a synced entry back to pending mimics an answer lost after the server applied it.
    Json i = *db().get(magasins::SYNC_OUTBOX, Json("a"));
    i["status"] = "pending";
    db().put(magasins::SYNC_OUTBOX, i);
  });
  EXPECT_EQ(pousser(), issueTerminee("observee"));
  // The server already applied "a", so sending it again leaves v1 at 3000.
  EXPECT_EQ(quantiteServeur("v1"), 3000);
  EXPECT_EQ(outbox("a")["status"], "synced");

  const int avant = envois();
  // With nothing pending, the push reports "aucune" and sends no request.
  EXPECT_EQ(pousser(), issueTerminee("aucune"));
  EXPECT_EQ(envois(), avant);

  // A shop change while the answer travels: nothing is written here.
  mouvement("d", "v2", -1000);
  int questions = 0;
  // valide answers true on its first call and false on its second, so the check made after the
  // answer arrives fails and "d" stays pending.
  EXPECT_EQ(pousser([&] { return ++questions < 2; }), issueErreur("abandon_bascule"));
  EXPECT_EQ(outbox("d")["status"], "pending");
}

TEST_F(StockServeur, MouvementsReportesEtRefuses) {
  mouvement("inconnu", "v-nouvelle", -1000, "vente", "2026-03-03T08:00:00.000Z");
  mouvement("bidon", "v1", -1000, "bidon");
  mouvement("ok", "v2", -1000);

  // The push completes but flags a server rejection.
  EXPECT_EQ(pousser(), issueTerminee("observee", true, "rejet_serveur"));
  EXPECT_EQ(outbox("ok")["status"], "synced");
  EXPECT_EQ(outbox("bidon")["status"], "pending");
  // A rejected movement stays pending with the server's reason as lastError.
  EXPECT_EQ(outbox("bidon")["lastError"], "rejeté par le serveur : type de mouvement inconnu");
  // Postponed: back at the head of the queue; a batch of postponed movements only ends the push.
  EXPECT_EQ(outbox("inconnu")["status"], "pending");
  // The postponed movement keeps 0 attempts.
  EXPECT_EQ(outbox("inconnu")["attempts"], 0);
  EXPECT_EQ(envois(), 2);

  // Once the variant exists on the server, the postponed movement goes through on the next push.
  connueDuServeur("v-nouvelle");
  EXPECT_EQ(pousser(), issueTerminee("observee", true, "rejet_serveur"));
  EXPECT_EQ(outbox("inconnu")["status"], "synced");
  EXPECT_EQ(quantiteServeur("v-nouvelle"), -1000);
}

TEST_F(StockServeur, QuatreLotsDeCinqCentsAuPlusParPasse) {
  boucle.executer([&] {
    // All 2100 movements are written in one transaction.
    db().ecrire({magasins::STOCK_MOVEMENTS}, [&](Transaction& t) {
      for (int i = 0; i < 2100; ++i)
        t.put(magasins::STOCK_MOVEMENTS, {{"id", "m" + std::to_string(10000 + i)},
                                          {"variantId", "v1"},
                                          {"commerceId", commerce},
                                          {"type", "vente"},
                                          {"deltaMilli", -1000},
                                          {"createdAt", "2026-03-03T09:00:00.000Z"}});
    });
  });
  EXPECT_EQ(pousser(), issueTerminee("observee"));
  // One pass sends at most four batches of 500, so 2000 movements: 2000 × -1000 = -2 000 000.
  EXPECT_EQ(envois(), 4);
  EXPECT_EQ(quantiteServeur("v1"), -2'000'000);
  // m12099 is the 2100th movement, never even enqueued in this pass.
  EXPECT_TRUE(outbox("m12099").is_null());  // left for the next pass
  // The next pass sends the remaining 100: -2 100 000 in all.
  EXPECT_EQ(pousser(), issueTerminee("observee"));
  EXPECT_EQ(quantiteServeur("v1"), -2'100'000);
}

TEST_F(StockServeur, SeuilsEnvoyesEtNiveauxRapportes) {
  mouvement("a", "v1", -2500);
  boucle.executer(
      [&] { db().ecrire({magasins::META}, [&](Transaction& t) { inscrireSeuilAEnvoyer(t, "v1", 4000); }); });
  EXPECT_EQ(pousser(), issueTerminee("observee"));
  EXPECT_TRUE(etat->envoyeCettePasse);
  // Once sent, the pending-threshold map is left empty.
  EXPECT_EQ(boucle.executer([&] { return metaGet(db(), CLE_SEUILS_EN_ATTENTE).value_or(Json()); }),
            Json::object());

  // A threshold changed here and not sent yet keeps its local value.
  boucle.executer(
      [&] { db().ecrire({magasins::META}, [&](Transaction& t) { inscrireSeuilAEnvoyer(t, "v2", 1000); }); });
  // The server reports v2 with quantity 7000 and threshold 9000, while a threshold of 1000 set
  // locally for v2 is still unsent.
  serveur.stockage().ecrireNiveauStock(
      serveur.demo().commerceId,
      {{"variant_id", "v2"}, {"quantite_milli", 7000}, {"seuil_min_milli", 9000}, {"seuil_maj_le", "x"}});
  boucle.executer([&] {
    db().put(magasins::STOCK, {{"variantId", "v2"},
                               {"commerceId", commerce},
                               {"qtyMilli", 0},
                               {"seuilMinMilli", 1000},
                               {"avgCostCents", 120}});
  });
  // false runs the pull step.
  const auto [issue, compteurs] = etape(false);
  EXPECT_EQ(issue, issueTerminee("observee"));
  EXPECT_EQ(compteurs["stockRecus"], 2);
  const Json v1 = boucle.executer([&] { return *db().get(magasins::STOCK, Json::array({"v1", commerce})); });
  // The quantity comes from the server, which includes the pushed -2500. The threshold 4000 is the
  // one just sent.
  EXPECT_EQ(v1["qtyMilli"], -2500);
  EXPECT_EQ(v1["seuilMinMilli"], 4000);
  const Json v2 = boucle.executer([&] { return *db().get(magasins::STOCK, Json::array({"v2", commerce})); });
  EXPECT_EQ(v2["qtyMilli"], 7000);
  // The unsent local threshold overrides the server's 9000. The local average cost is kept, since
  // the server level carries none.
  EXPECT_EQ(v2["seuilMinMilli"], 1000);
  EXPECT_EQ(v2["avgCostCents"], 120);

  // Nothing new on the server and nothing sent: the fast path skips the pull.
  const Json curseur = boucle.executer([&] { return metaGet(db(), SYNC_CURSOR_STOCK).value_or(Json()); });
  etat->envoyeCettePasse = false;
  // The server version passed in equals the stored cursor, meaning nothing new on the server.
  const Json versions{{"stock", std::to_string(curseur.get<int64_t>())}};
  // Without a sweep, and with nothing sent this pass, the pull is not attempted at all. With a
  // sweep it runs and finds nothing.
  EXPECT_EQ(etape(false, false, versions).first, issueNonTentee("sommet_inchange"));
  EXPECT_EQ(etape(false, true, versions).first, issueTerminee("aucune"));
}

TEST_F(StockServeur, LeDiagnosticDitCeQuiAttendSurLaCaisse) {
  mouvement("a", "v1", -1000);
  mouvement("b", "v1", -1000);
  boucle.executer([&] {
    // An archive entry is queued in the outbox. The two stock movements are not in the outbox yet.
    db().ecrire({magasins::SYNC_OUTBOX}, [&](Transaction& t) { enfilerOutbox(t, "arch-1", "archive", {}); });
    metaSet(db(), SYNC_CURSOR_FISCAL_SEQ, Json{{"ticket", 4}, {"closure", 1}, {"jet", 9}, {"periodic", 0}});
  });
  const Json d = boucle.executer([&] { return moduleSync(*caisse)->composerDiagnostic(); });
  // The local queue counts the two stock movements plus the archive entry: 3.
  EXPECT_EQ(d["files_locales"]["stockEtArchives"], 3);
  EXPECT_EQ(d["files_locales"]["fidelite"], 0);
  // The outbox's pending count only sees arch-1.
  EXPECT_EQ(d["outbox"]["pending"], 1);
  EXPECT_EQ(d["outbox"]["etat"], "SUSPECT");
  EXPECT_EQ(d["curseur_fiscal"]["ticket"], 4);
}

// The stock outbox tests reuse the session fixture: only the local database is needed.
class OutboxStock : public test::AvecSessionCaisse {};

TEST_F(OutboxStock, LesEnvoyesAnciensSontCompactesEtRestentConnus) {
  const int64_t maintenant = maintenantMs();
  // This is 31 days before now, used below as the age of the entries marked as sent long ago.
  const std::string vieux = isoUtc(maintenant - 31LL * 24 * 3600 * 1000);
  boucle.executer([&] {
    db().ecrire({magasins::SYNC_OUTBOX, magasins::STOCK_MOVEMENTS}, [&](Transaction& t) {
      for (const char* id : {"s1", "s2", "a1", "recent"}) {
        // Ids starting with 'a' are archive entries, the others stock entries. All are marked
        // sent, and all but "recent" are backdated.
        enfilerOutbox(t, id, id[0] == 'a' ? "archive" : "stock", Json::object());
        marquerOutboxEnvoye(t, id);
        Json i = *t.get(magasins::SYNC_OUTBOX, Json(id));
        if (std::string(id) != "recent") i["updatedAt"] = vieux;
        t.put(magasins::SYNC_OUTBOX, i);
      }
      enfilerOutbox(t, "attente", "stock", Json::object());
      // Enqueueing again changes nothing.
      EXPECT_EQ(enfilerOutbox(t, " attente ", "stock", {{"autre", 1}})["payload"], Json::object());
      for (const char* id : {"s1", "s2", "recent", "attente"})
        t.put(magasins::STOCK_MOVEMENTS, {{"id", id}, {"commerceId", "c1"}, {"createdAt", "2026"}});
    });
  });
  // compacterOutbox returns true when it removed entries. An hour later nothing old is left, so it
  // returns false.
  EXPECT_TRUE(boucle.executer([&] { return compacterOutbox(db(), maintenant); }));
  EXPECT_FALSE(boucle.executer([&] { return compacterOutbox(db(), maintenant + 3600'000); }));
  boucle.executer([&] {
    db().lire({magasins::SYNC_OUTBOX, magasins::STOCK_MOVEMENTS}, [&](Transaction& t) {
      EXPECT_FALSE(t.get(magasins::SYNC_OUTBOX, Json("s1")));
      EXPECT_FALSE(t.get(magasins::SYNC_OUTBOX, Json("a1")));
      EXPECT_TRUE(t.get(magasins::SYNC_OUTBOX, Json("recent")));
      // Compacted stock ids stay known as sent. The archive id a1 is neither kept nor listed under
      // stock.
      EXPECT_EQ(idsEnvoyesOutbox(t, "stock"), (std::set<std::string>{"s1", "s2", "recent"}));
      // Only "attente" is waiting: s1 and s2 count as sent even though their outbox entries were
      // removed.
      const auto enAttente = mouvementsStockEnAttente(t, "c1");
      ASSERT_EQ(enAttente.size(), 1u);
      EXPECT_EQ(enAttente[0]["id"], "attente");
      // After compaction only "attente" is pending, and it is a stock entry.
      const Json sante = santeOutbox(t, maintenant);
      EXPECT_EQ(sante["pending"], 1);
      EXPECT_EQ(sante["pendingStock"], 1);
      EXPECT_EQ(sante["etat"], "SUSPECT");
    });
  });
}

}  // namespace
}  // namespace kivano
