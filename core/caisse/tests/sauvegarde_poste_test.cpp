// The till's backup: what it holds, what goes again, batches, and the
// exchange with the real kivano-backoffice (which refuses what it does not
// know and never keeps a private key).
#include "core/caisse/sauvegarde_poste.h"

#include <gtest/gtest.h>

#include "core/caisse/tests/caisse_appairee.h"
#include "core/commun/json_acces.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/sync/client_kivano.h"
#include "core/sync/issues_sync.h"

namespace kivano {
namespace {

class SauvegardePoste : public test::CaisseAppairee {
 protected:
  // Covers every case the backup sorts: a device label, an ordinary setting, an integer above
  // 2^53, a setting carried by the replica, a cursor, a record holding a private key, two parked
  // carts and one outbox entry.
  void poserReglages() {
    boucle.executer([&] {
      metaSet(db(), "deviceLabel", "Caisse du comptoir");
      metaSet(db(), "plafond_avoir_gracieux", 5000);
      metaSet(db(), "compteurGeant", Json(int64_t{9007199254740993}));
      metaSet(db(), "printSettings", Json{{"paperWidth", 80}});      // carried by the replica
      metaSet(db(), "lastStockSyncAt", "2026-12-01T00:00:00.000Z");  // a cursor
      metaSet(db(), "ancienneCle", Json{{"mode", "LEGACY_JS"}, {"privateKeyHex", "ab12"}});
      metaSet(db(), "parkedCarts", Json::array({{{"id", "P-1"}, {"lines", Json::array()}}, {{"id", "P-2"}}}));
      db().put(magasins::SYNC_OUTBOX, Json{{"id", "o-1"}, {"domaine", "stock"}, {"statut", "en_attente"}});
    });
  }
  // Runs the backup on the loop with a validity check that always answers true, and returns its
  // outcome.
  Json sauvegarder() {
    return surLaBoucle([&](auto fin) {
      sauvegarderPoste(
          *caisse, [] { return true; }, fin);
    });
  }
  // Keys the server's copy as "categorie/cle" so single entries can be checked.
  std::map<std::string, Json> auServeur() {
    std::map<std::string, Json> r;
    for (const Json& e : serveur.stockage().sauvegardeDuPoste(registre()))
      r[e["categorie"].get<std::string>() + "/" + e["cle"].get<std::string>()] = e["valeur"];
    return r;
  }
};

TEST_F(SauvegardePoste, CeQuiPartEtCeQuiResteSurLePoste) {
  poserReglages();
  size_t ecartes = 0;
  // ecartes receives the number of records left out of the backup.
  const ContenuSauvegarde c = boucle.executer([&] { return contenuSauvegarde(db(), &ecartes); });
  EXPECT_EQ(ecartes, 1u);  // the record holding a private key
  EXPECT_EQ(c.at("identite_poste").at("deviceLabel"), "Caisse du comptoir");
  // 9007199254740993 cannot be held exactly as a double, so it travels as a string under "$b".
  EXPECT_EQ(c.at("reglages_poste").at("compteurGeant"), Json({{"$b", "9007199254740993"}}));
  // Parked carts are split into one entry per cart id.
  EXPECT_EQ(c.at("paniers_en_attente").size(), 2u);
  EXPECT_EQ(c.at("sync_outbox").count("o-1"), 1u);
  // None of these names may appear among the settings, whether it stays on the till or has its own
  // category.
  for (const char* jamais : {"printSettings", "lastStockSyncAt", "ancienneCle", "fiscalState", "cashiers",
                             "parkedCarts", "deviceLabel"})
    EXPECT_EQ(c.at("reglages_poste").count(jamais), 0u) << jamais;

  // Everything goes once; then only what changed, and a key that went away.
  Json empreintes = Json::object();
  // Noting every candidate as sent, with no rejection, leaves nothing to send next time.
  auto tout = candidatsSauvegarde(c, empreintes);
  std::vector<size_t> indices(tout.size());
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  noterLotSauvegarde(empreintes, tout, indices, Json::array());
  EXPECT_TRUE(candidatsSauvegarde(c, empreintes).empty());
  ContenuSauvegarde apres = c;
  // One changed value and one cart that went away give two candidates; the removed key goes as
  // `supprime: true` with no value.
  apres["reglages_poste"]["plafond_avoir_gracieux"] = 6000;
  apres["paniers_en_attente"].erase("P-2");
  const auto changes = candidatsSauvegarde(apres, empreintes);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].versServeur()["valeur"], 6000);
  EXPECT_EQ(changes[1].versServeur(),
            Json({{"categorie", "paniers_en_attente"}, {"cle", "P-2"}, {"supprime", true}}));
  // An unknown category goes again; any other refusal does not.
  noterLotSauvegarde(empreintes, changes, {0, 1},
                     Json::array({{{"motif", "catégorie inconnue"},
                                   {"categorie", "reglages_poste"},
                                   {"cle", "plafond_avoir_gracieux"}}}));
  // The "catégorie inconnue" rejection is not noted as sent, so that entry becomes a candidate
  // again; the cart deletion is.
  const auto encore = candidatsSauvegarde(apres, empreintes);
  ASSERT_EQ(encore.size(), 1u);
  EXPECT_EQ(encore[0].cle, "plafond_avoir_gracieux");
}

// A batch holds at most 500 items and 3,000,000 bytes: 1200 small items give 500, 500 and 200;
// five 1 MB items give 2, 2 and 1; each 3 MB item is reported as too big and no batch is made.
TEST(LotsSauvegarde, CinqCentsElementsEtTroisMillionsDOctetsAuPlus) {
  const auto elements = [](size_t n, size_t octets) {
    std::vector<ElementSauvegarde> v;
    for (size_t i = 0; i < n; ++i)
      v.push_back({"reglages_poste", "k" + std::to_string(i), std::string(octets, 'x'), "e"});
    return v;
  };
  const struct {
    size_t n, octets;
    std::vector<size_t> tailles;
    size_t tropGros;
  } cas[] = {{1200, 10, {500, 500, 200}, 0}, {5, 1'000'000, {2, 2, 1}, 0}, {3, 3'000'000, {}, 3}};
  for (const auto& c : cas) {
    std::vector<size_t> tropGros;
    const auto lots = lotsSauvegarde(elements(c.n, c.octets), tropGros);
    std::vector<size_t> tailles;
    for (const auto& l : lots) tailles.push_back(l.size());
    EXPECT_EQ(tailles, c.tailles) << c.n << " × " << c.octets;
    EXPECT_EQ(tropGros.size(), c.tropGros);
  }
}

TEST_F(SauvegardePoste, LeServeurGardeLaCopieEtNeRecoitQueLesChangements) {
  poserReglages();
  EXPECT_EQ(sauvegarder(), issueTerminee("observee"));
  auto copie = auServeur();
  EXPECT_EQ(copie.at("identite_poste/deviceLabel"), "Caisse du comptoir");
  EXPECT_EQ(copie.at("reglages_poste/compteurGeant"), Json({{"$b", "9007199254740993"}}));
  EXPECT_EQ(copie.count("paniers_en_attente/P-2"), 1u);
  EXPECT_EQ(copie.count("reglages_poste/ancienneCle"), 0u);
  // A run right after a complete one has nothing to send.
  EXPECT_EQ(sauvegarder(), issueTerminee("aucune"));

  // Server down: nothing recorded, the change goes at the next run.
  boucle.executer([&] {
    // Dropping cart P-2 is the change that must survive a failed run.
    metaSet(db(), "parkedCarts", Json::array({{{"id", "P-1"}, {"lines", Json::array()}}}));
  });
  serveur.arreter();
  // While the server is down the run ends in error and records nothing as sent, so the deletion is
  // sent by the next run.
  EXPECT_EQ(texteDe(sauvegarder(), "etat"), "erreur");
  serveur.redemarrer();
  EXPECT_EQ(sauvegarder(), issueTerminee("observee"));
  EXPECT_EQ(auServeur().count("paniers_en_attente/P-2"), 0u);
  EXPECT_EQ(sauvegarder(), issueTerminee("aucune"));
}

TEST_F(SauvegardePoste, LeServeurRefuseCeQuIlNeConnaitPasEtLesClesPrivees) {
  // Sent directly: one valid entry, one in an unknown category, and one with a private key nested
  // inside its value.
  const Json corps{{"register_id", registre()},
                   {"items", Json::array({{{"categorie", "reglages_poste"}, {"cle", "a"}, {"valeur", 1}},
                                          {{"categorie", "inconnue"}, {"cle", "b"}, {"valeur", 2}},
                                          {{"categorie", "reglages_poste"},
                                           {"cle", "c"},
                                           {"valeur", {{"x", {{"privateKeyHex", "00ff"}}}}}}})}};
  const Json r = surLaBoucle([&](auto fin) {
    RequeteServeur q;
    q.chemin = "/api/pos/sync/sauvegarde";
    q.corps = corps;
    moduleSync(*caisse)->client().appeler(std::move(q), [fin](ReponseServeur rep) { fin(rep.corps); });
  });
  // Only the first entry is saved; the other two come back with their reasons, and the server
  // keeps one entry.
  EXPECT_EQ(r["saved"], 1);
  EXPECT_EQ(r["rejected"],
            Json::array({{{"motif", "catégorie inconnue"}, {"categorie", "inconnue"}, {"cle", "b"}},
                         {{"motif", "clé privée refusée"}, {"categorie", "reglages_poste"}, {"cle", "c"}}}));
  EXPECT_EQ(auServeur().size(), 1u);
}

}  // namespace
}  // namespace kivano
