// E-mail receipts with the real kivano-backoffice: the request queue, a
// ticket missing locally, a server down, and a request mailed once.
#include "core/caisse/recus_email.h"

#include <gtest/gtest.h>

#include <future>

#include "core/caisse/etapes_sync.h"
#include "core/caisse/tests/caisse_appairee.h"
#include "core/commun/adresse_courriel.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/sync/installation.h"
#include "core/sync/issues_sync.h"
#include "core/sync/module_sync.h"
#include "server/src/serveur_test_lanceur.h"

namespace kivano {
namespace {

using backoffice::ServeurTestLanceur;

// A valid address comes back trimmed and lowercased, with "+" kept; each address in the list must
// come back empty, including one of 255 characters, made of 250 letters and "@x.fr".
TEST(AdresseCourriel, FormeNormaliseeOuRefus) {
  EXPECT_EQ(normaliserAdresseCourriel("  Marie.Dupont@Exemple.FR "), "marie.dupont@exemple.fr");
  EXPECT_EQ(normaliserAdresseCourriel("a+b@sous.domaine.fr"), "a+b@sous.domaine.fr");
  for (const std::string& mauvaise : std::vector<std::string>{
           "", "marie", "marie@", "@exemple.fr", "marie@exemple", "ma rie@exemple.fr", "a@@exemple.fr",
           "a..b@exemple.fr", "a@-exemple.fr", std::string(250, 'a') + "@x.fr"})
    EXPECT_FALSE(normaliserAdresseCourriel(mauvaise)) << mauvaise;
}

class RecusServeur : public test::AvecCaisseAppairee {
 protected:
  // Posts the send onto the loop with a validity check that always answers true, then blocks for
  // up to 60 seconds on the completion callback. It throws if the run never reports an outcome, so
  // a hung send fails the test instead of freezing it.
  Json envoyer() {
    std::promise<Json> p;
    auto f = p.get_future();
    boucle.poster([&] {
      envoyerRecusEmail(
          *caisse, [] { return true; }, [&](Json i) { p.set_value(i); });
    });
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      throw std::runtime_error("pas de fin");
    return f.get();
  }
  // Returns a null Json when the outbox has no entry with this id, which the `is_null` check after
  // the purge relies on.
  Json demande(const std::string& id) {
    return boucle.executer([&] { return db().get(magasins::RECEIPT_OUTBOX, Json(id)).value_or(Json()); });
  }
};

TEST_F(RecusServeur, UneDemandeEstEnvoyeeUneFoisEtUnTicketAbsentAttend) {
  sceller("SALE", "2026-03-03T09:00:00.000Z", especes(1250));
  const Json d = boucle.executer([&] { return demanderRecuEmail(db(), 1, " Marie@Exemple.FR "); });
  EXPECT_EQ(d["id"], "rcpt-email-1-marie@exemple.fr");
  EXPECT_EQ(boucle.executer([&] { return demanderRecuEmail(db(), 1, "marie@exemple.fr"); }), d);
  // Both a malformed address and ticket number 0 are refused with a business error.
  EXPECT_THROW(boucle.executer([&] { return demanderRecuEmail(db(), 1, "marie"); }), ErreurMetier);
  EXPECT_THROW(boucle.executer([&] { return demanderRecuEmail(db(), 0, "marie@exemple.fr"); }), ErreurMetier);
  // Ticket 99 was never sealed here, yet the request is accepted; it must still be pending after a
  // successful run.
  boucle.executer([&] { return demanderRecuEmail(db(), 99, "paul@exemple.fr"); });

  serveur.arreter();
  EXPECT_EQ(envoyer(), issueErreur("reseau"));
  EXPECT_EQ(demande(d["id"])["status"], "pending");

  serveur.redemarrer();
  // The run is partial, because request 99 cannot be sent while its ticket is missing locally.
  EXPECT_EQ(envoyer(), issueTerminee("observee", true, "autre"));
  EXPECT_EQ(demande(d["id"])["status"], "sent");
  EXPECT_EQ(demande("rcpt-email-99-paul@exemple.fr")["status"], "pending");
  const auto recu = serveur.stockage().recuEmail(serveur.demo().commerceId, d["id"]);
  ASSERT_TRUE(recu);
  EXPECT_EQ((*recu)["email"], "marie@exemple.fr");
  EXPECT_EQ((*recu)["ticket"]["total_cents"], 1250);
  EXPECT_EQ((*recu)["ticket"]["payments"][0], Json({{"method", "cash"}, {"amount_cents", 1250}}));
  // The one request still waiting is the one for ticket 99.
  EXPECT_EQ(boucle.executer([&] { return recusEmailEnAttente(db()); }), 1);

  // The answer was lost: sent again, the server does not mail it twice.
  boucle.executer([&] {
    // This puts the sent request back to pending, as if the server's answer had been lost.
    Json x = demande(d["id"]);
    x["status"] = "pending";
    db().put(magasins::RECEIPT_OUTBOX, x);
  });
  const int avant = serveur.compteurRequetes("/api/pos/send-receipt");
  EXPECT_EQ(envoyer(), issueTerminee("observee", true, "autre"));
  // Exactly one more request reaches the endpoint, and the local status goes back to sent.
  EXPECT_EQ(serveur.compteurRequetes("/api/pos/send-receipt"), avant + 1);
  EXPECT_EQ(demande(d["id"])["status"], "sent");

  // Mailed requests are forgotten 30 days after they were asked; waiting ones stay.
  boucle.executer([&] { oublierRecusEnvoyes(db(), maintenantMs() + GARDE_RECUS_ENVOYES_MS + 60'000); });
  // The cutoff is the retention period plus one minute from now, so the sent request has expired
  // while the pending one for ticket 99 is kept.
  EXPECT_TRUE(demande(d["id"]).is_null());
  EXPECT_EQ(demande("rcpt-email-99-paul@exemple.fr")["status"], "pending");
}

}  // namespace
}  // namespace kivano
