// Fiscal archives deposited on the real kivano-backoffice: confirmed once the
// server has checked them, retried later when it is away, blocked for good
// when it refuses a tampered file or when the till's own copy is damaged.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "core/caisse/depot_archives_caisse.h"
#include "core/caisse/tests/caisse_appairee.h"
#include "core/caisse/tests/caissiers_fixture.h"
#include "core/caisse/tests/session_outils.h"
#include "core/commun/empreintes.h"
#include "core/db/magasins.h"
#include "core/sync/client_kivano.h"
#include "core/sync/installation.h"
#include "core/sync/module_sync.h"
#include "server/src/serveur_test_lanceur.h"

namespace kivano {
namespace {

// Whether a failure is definitive depends on the message as well as the status. A 503 with a
// divergent digest is blocked for good, while an unreachable server, a 500 or a deferred
// confirmation is retried.
TEST(DepotArchivesRegles, EchecsDefinitifsEtDelais) {
  struct Cas {
    int statut;
    const char* message;
    bool definitif;
  } cas[] = {{0, "réservation : serveur injoignable", false},
             {500, "confirmation : erreur interne", false},
             {0, "confirmation différée : fichier pas encore déposé", false},
             {400, "Réservation mal formée", true},
             {409, "Cette archive n’est pas celle du registre de ce poste.", true},
             {413, "trop volumineuse", true},
             {422, "Archive refusée : ticket 2 : signature invalide", true},
             {0, "ARCHIVE_CORROMPUE : archive corrompue sur la caisse", true},
             {0, "ARCHIVE_ABSENTE : archive introuvable", true},
             {503, "téléversement : empreinte divergente : fichier reçu altéré.", true},
             {0, "Empreinte mal formée ou hors alphabet", true}};
  for (const auto& c : cas) EXPECT_EQ(echecDefinitifDepot(c.statut, c.message), c.definitif) << c.message;
  // Delay by attempt number: 1, 1, 2, 5, 10, 30 and 60 minutes. Attempt 7 still gives 60, so the
  // delay stays capped there.
  const int64_t minutes[] = {1, 1, 2, 5, 10, 30, 60, 60};
  for (int64_t t = 0; t < 8; ++t) EXPECT_EQ(delaiNouvelEssaiMs(t), minutes[t] * 60'000) << t;
}

class DepotArchives : public test::CaisseAppairee {
 protected:
  int64_t delaiClientMs() const override { return 4000; }
  void installerAvantAppairage() override { installerDepotArchives(*caisse); }
  void SetUp() override {
    CaisseAppairee::SetUp();
    // Two sealed sales, 250 in cash and 1200 by card. The tampering test later looks for "1200"
    // inside the archive.
    sceller("SALE", "2026-03-03T09:00:00.000Z", especes(250));
    sceller("SALE", "2026-03-03T09:05:00.000Z", carte(1200));
  }
  // du and au are the same day, so the archive covers that single day.
  Json produire(const std::string& jour) {
    return boucle.executer([&] {
      return actions.appeler("produireArchiveFiscale", {{"du", jour}, {"au", jour}});
    })["archive"];
  }
  // passe posts one deposit pass on the loop and waits up to 30 seconds for its outcome.
  // retourReseau marks a pass triggered by the network coming back, which does not wait for the
  // retry delay.
  Json passe(bool retourReseau = false) {
    std::promise<Json> p;
    auto f = p.get_future();
    boucle.poster([&] {
      deposerArchives(
          *caisse, [&](Json issue, Json) { p.set_value(issue); }, retourReseau);
    });
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return f.get();
  }
  // Both the archive summary and its outbox item are keyed by the archive's zipSha256.
  Json resume(const Json& a) { return *db().get(magasins::FISCAL_ARCHIVES, a["zipSha256"]); }
  Json item(const Json& a) { return *db().get(magasins::SYNC_OUTBOX, a["zipSha256"]); }
  // relance picks relancerDepotArchive over deposerArchiveFiscale. Either reply's message must
  // name the archive number.
  Json deposer(const Json& a, bool relance = false) {
    const Json r =
        appeler(relance ? "relancerDepotArchive" : "deposerArchiveFiscale", {{"zipSha256", a["zipSha256"]}});
    EXPECT_NE(r["message"].get<std::string>().find("Archive n° " + r["archive"]["archiveSeq"].dump()),
              std::string::npos);
    return r["archive"];
  }

  // serveurDit sends a raw request through the sync module's client. It lets the test speak to the
  // server directly, outside the deposit logic.
  ReponseServeur serveurDit(const std::string& methode, const std::string& chemin,
                            const Json& corps = nullptr) {
    std::promise<ReponseServeur> p;
    auto f = p.get_future();
    RequeteServeur q;
    q.methode = methode;
    q.chemin = chemin;
    if (!corps.is_null()) q.corps = corps;
    boucle.poster(
        [&] { moduleSync(*caisse)->client().appeler(q, [&](ReponseServeur r) { p.set_value(r); }); });
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return f.get();
  }
};

TEST_F(DepotArchives, ConfirmeeParLeServeurPuisObservee) {
  const Json a = produire("2026-03-03");
  EXPECT_EQ(deposer(a)["etat"], "A_DEPOSER");
  EXPECT_EQ(item(a)["kind"], "archive");
  EXPECT_EQ(item(a)["payload"], a["registerId"]);

  const Json issue = passe();
  EXPECT_EQ(issue["etat"], "terminee") << issue.dump();
  Json r = resume(a);
  EXPECT_EQ(r["etat"], "CONFIRMEE") << r.dump();
  // A confirmation resets the attempt counter to 0.
  EXPECT_EQ(r["tentatives"], 0);
  EXPECT_TRUE(r["cloudArchiveId"].is_string());
  EXPECT_EQ(item(a)["status"], "synced");
  EXPECT_TRUE(r["observationCloud"]["aEteRecue"]) << r.dump();
  EXPECT_EQ(r["observationCloud"]["etatCourant"], "RECUE");

  // Queued again, a confirmed archive stays confirmed and is not sent twice.
  EXPECT_EQ(deposer(a)["etat"], "CONFIRMEE");
  EXPECT_EQ(passe()["activite"], "aucune");
}

TEST_F(DepotArchives, ServeurAbsentLeDepotAttendSonTourPuisReprend) {
  const Json a = produire("2026-03-03");
  deposer(a);
  serveur.arreter();
  EXPECT_EQ(passe()["etat"], "erreur");
  Json r = resume(a);
  EXPECT_EQ(r["etat"], "A_DEPOSER");
  EXPECT_EQ(r["tentatives"], 1);
  EXPECT_FALSE(r.contains("blocage"));
  // The first failure schedules a retry 1 minute later. The time already spent in the pass leaves
  // between 50 and 60 seconds to go.
  const int64_t dans = *lireIso(r["prochaineTentativeLe"]) - maintenantMs();
  EXPECT_GT(dans, 50'000);
  EXPECT_LE(dans, 60'000);
  EXPECT_EQ(item(a)["attempts"], 1);
  EXPECT_NE(item(a)["lastError"].get<std::string>().find("réservation"), std::string::npos);

  // Back, but not yet its time: nothing is tried.
  serveur.redemarrer();
  // The server is back, but the delay has not run out, so the pass does nothing.
  EXPECT_EQ(passe()["activite"], "aucune");
  EXPECT_EQ(resume(a)["tentatives"], 1);

  // The network coming back does not wait for the delay either.
  EXPECT_EQ(passe(true)["etat"], "terminee");
  EXPECT_EQ(resume(a)["etat"], "CONFIRMEE");
  EXPECT_EQ(resume(a)["tentatives"], 0);

  // A retry request clears the delay.
  const Json b = produire("2026-03-03");
  serveur.arreter();
  deposer(b);
  EXPECT_EQ(passe()["etat"], "erreur");
  serveur.redemarrer();
  // The retry request sets tentatives back to 0 and lets the next pass go at once.
  deposer(b, true);
  EXPECT_EQ(resume(b)["tentatives"], 0);
  EXPECT_EQ(passe()["etat"], "terminee");
  EXPECT_EQ(resume(b)["etat"], "CONFIRMEE");
}

TEST_F(DepotArchives, ArchiveFalsifieeRefuseeParLeServeurEtBloquee) {
  const Json a = produire("2026-03-03");
  // The same archive with one ticket's amount changed, kept by the store under its own digest.
  auto octets =
      natives.appeler("archive_lire", {{"registerId", a["registerId"]}, {"zipSha256", a["zipSha256"]}})
          .octets;
  std::string texte(octets.begin(), octets.end());
  // pos points at the opening quote, so pos+1 is the leading digit and "1200" becomes "9200".
  const auto pos = texte.find("\"1200\"");
  ASSERT_NE(pos, std::string::npos);
  texte[pos + 1] = '9';
  octets.assign(texte.begin(), texte.end());
  // The altered file is stored under its own digest. The till's local copy check therefore passes,
  // and only the server can detect the change.
  const std::string z = sha256Hex(texte);
  natives.appeler("archive_ecrire", nullptr, octets, {{"register-id", a["registerId"]}, {"zip-sha256", z}});
  Json faux = a;
  faux["zipSha256"] = z;
  db().put(magasins::FISCAL_ARCHIVES, faux);
  deposer(faux);

  EXPECT_EQ(passe()["motif"], "refus");
  Json r = resume(faux);
  // The file reached the server and was refused on checking, so the archive is DEPOSEE yet
  // blocked.
  EXPECT_EQ(r["etat"], "DEPOSEE");
  ASSERT_TRUE(r.contains("blocage")) << r.dump();
  EXPECT_EQ(r["blocage"]["code"], "TRANSPORT_BLOQUE");
  const std::string raison = r["blocage"]["raison"];
  EXPECT_NE(raison.find("Archive refusée : archive : fichier(s) altéré(s) dans le ZIP"), std::string::npos)
      << raison;

  // Blocked: skipped and reported, never tried again; a genuine archive still goes.
  deposer(a);
  const Json issue = passe();
  // The pass is partial: the blocked archive is skipped and reported, while the genuine one is
  // confirmed.
  EXPECT_TRUE(issue["partiel"]) << issue.dump();
  EXPECT_EQ(issue["motif"], "refus");
  EXPECT_EQ(resume(a)["etat"], "CONFIRMEE");
  EXPECT_EQ(resume(faux)["tentatives"], 1);
}

TEST_F(DepotArchives, CopieLocaleAbimeeBloqueeSansRienEnvoyer) {
  const Json a = produire("2026-03-03");
  {
    // One byte at offset 300 of the stored ZIP is overwritten in place. The till's own check
    // catches it before anything is sent, so the archive stays A_DEPOSER with no cloudArchiveId.
    std::fstream f(a["emplacement"].get<std::string>(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(300);
    f.put('#');
  }
  deposer(a);
  EXPECT_EQ(passe()["motif"], "refus");
  const Json r = resume(a);
  EXPECT_EQ(r["etat"], "A_DEPOSER");
  EXPECT_EQ(r["blocage"]["raison"].get<std::string>().rfind("ARCHIVE_CORROMPUE : ", 0), 0u) << r.dump();
  EXPECT_FALSE(r.contains("cloudArchiveId"));
}

// The server's side of commissioning: engaged, abandoned while not declared,
// declared closed only with the archive of the chain received and checked.
TEST_F(DepotArchives, MiseEnServiceCoteServeur) {
  const std::string ancien = registre(), nouveau = "REG-nouveau-2";
  const Json base{{"registreAncien", ancien}, {"registreNouveau", nouveau}, {"generation", 2}};
  const auto avec = [&](Json j, const Json& plus) {
    for (auto& [k, v] : plus.items()) j[k] = v;
    return j;
  };
  const std::string chemin = "/api/pos/sync/fiscal/mise-en-service";
  EXPECT_EQ(serveurDit("GET", chemin + "?v=2&registre=" + ancien).corps["ouverte"], true);
  // A POST without action is a declaration, and the commissioning has not been engaged yet.
  // Engaging, abandoning and engaging again are then all accepted.
  EXPECT_EQ(serveurDit("POST", chemin, base).status(), 409);  // not engaged
  EXPECT_TRUE(serveurDit("POST", chemin, avec(base, {{"action", "engager"}})).ok());
  EXPECT_TRUE(serveurDit("POST", chemin, avec(base, {{"action", "abandonner"}})).ok());
  EXPECT_TRUE(serveurDit("POST", chemin, avec(base, {{"action", "engager"}})).ok());

  const Json a = produire("2026-03-03");
  // dernierTicketSeq 2 matches the two sales sealed in SetUp.
  const Json declaration = avec(
      base,
      {{"dernierTicketSeq", 2}, {"dernierZSeq", 0}, {"archiveZipSha256", a["zipSha256"]}, {"note", "essai"}});
  ReponseServeur r = serveurDit("POST", chemin, declaration);
  // The server refuses the declaration until the archive it names has been received and checked.
  EXPECT_EQ(r.status(), 409);
  EXPECT_EQ(r.corps["code"], "archive_non_recue");
  deposer(a);
  ASSERT_EQ(passe()["etat"], "terminee");
  r = serveurDit("POST", chemin, declaration);
  ASSERT_TRUE(r.ok()) << r.corps.dump();
  EXPECT_EQ(r.corps["miseEnService"]["etat"], "DECLAREE");

  // Once declared, the commissioning can no longer be abandoned.
  r = serveurDit("POST", chemin, avec(base, {{"action", "abandonner"}}));
  EXPECT_EQ(r.status(), 409);
  EXPECT_EQ(r.corps["code"], "deja_declaree");
  const Json ancienVu = serveurDit("GET", chemin + "?v=2&registre=" + ancien).corps;
  EXPECT_EQ(ancienVu["ouverte"], false);
  // The old register's ticket head is taken from the declaration's dernierTicketSeq.
  EXPECT_EQ(ancienVu["registre"]["tetes"]["ticket"], 2);
  EXPECT_EQ(serveurDit("GET", chemin + "?v=2&registre=" + nouveau).corps["registre"]["neeDUneMiseEnService"],
            true);
}

}  // namespace
}  // namespace kivano
