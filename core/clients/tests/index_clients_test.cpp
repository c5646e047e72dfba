/*
 * Tests the local customer store on a fresh SQLite base in a temporary directory. The cases cover
 * search by card, phone and name with the most recently stored customers first, how a re-stored
 * record keeps local data, how a merged customer's card leads to the surviving record, and how
 * visit totals are grouped.
 */
#include "core/clients/index_clients.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "core/clients/fiches_clients.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/db/schema.h"

namespace kivano {
namespace {

class IndexClients : public ::testing::Test {
 protected:
  // The random suffix gives every test its own directory.
  void SetUp() override {
    dossier =
        std::filesystem::temp_directory_path() / ("kivano-clients-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dossier);
    base = BaseLocale::ouvrir(dossier / "k.sqlite", "k", DB_VERSION, upgradeSchema);
  }
  void TearDown() override {
    // The base is closed before its directory is removed.
    base.reset();
    std::filesystem::remove_all(dossier);
  }
  // Returns the matching ids in the order the search gives them, with a default limit of 25.
  std::vector<std::string> ids(const std::string& q, size_t limite = 25) {
    std::vector<std::string> r;
    for (const Json& c : chercherClientsLocaux(*base, q, limite).clients) r.push_back(c["id"]);
    return r;
  }
  std::filesystem::path dossier;
  std::unique_ptr<BaseLocale> base;
};

// Builds a customer in the server's shape, to be passed to `clientDepuisServeur`.
Json serveur(const std::string& id, const std::string& prenom, const std::string& nom, const std::string& tel,
             const std::string& carte) {
  return {{"id", id}, {"prenom", prenom}, {"nom", nom}, {"telephone", tel}, {"barcode", carte}};
}

TEST_F(IndexClients, TrouveParCarteTelephoneEtNomLesPlusRecentsDAbord) {
  // A customer stored before the index existed is indexed on first use.
  base->put(magasins::CUSTOMERS, clientDepuisServeur(serveur("c0", "Ancien", "Client", "", ""), "points"));
  enregistrerClient(*base, clientDepuisServeur(
                               serveur("c1", "Élodie", "Dupont", "06 12 34 56 78", "FID-A2B4C6D"), "points"));
  enregistrerClient(*base,
                    clientDepuisServeur(serveur("c2", "Jean", "Dupont-Léger", "0798765432", ""), "points"));
  enregistrerClient(*base, clientDepuisServeur(serveur("c3", "Al", "Bo", "", ""), "points"));

  EXPECT_EQ(ids(""), (std::vector<std::string>{"c3", "c2", "c1", "c0"}));
  EXPECT_EQ(ids("fid-a2b4c6d"), std::vector<std::string>{"c1"});
  EXPECT_EQ(ids("fid)q2b4c6d"), std::vector<std::string>{"c1"});  // scanner on the other layout
  EXPECT_EQ(ids("FID-A2B4C6E"), std::vector<std::string>{});
  // "3456" matches only the digits of c1's phone number.
  EXPECT_EQ(ids("3456"), std::vector<std::string>{"c1"});
  EXPECT_EQ(ids("dupont"), (std::vector<std::string>{"c2", "c1"}));
  EXPECT_EQ(ids("elodie DUP"), std::vector<std::string>{"c1"});
  EXPECT_EQ(ids("leger jean"), std::vector<std::string>{"c2"});
  EXPECT_EQ(ids("al bo"), std::vector<std::string>{"c3"});  // words under three letters
  EXPECT_EQ(ids("ancien"), std::vector<std::string>{"c0"});
  // With a limit of 2, two of the four customers are returned and `caches` reports the other two.
  const auto page = chercherClientsLocaux(*base, "", 2);
  EXPECT_EQ(page.clients.size(), 2u);
  EXPECT_EQ(page.caches, 2);

  // Stored again: first in the list; removed: gone from the search.
  enregistrerClient(
      *base, clientDepuisServeur(serveur("c1", "Élodie", "Martin", "0612345678", "FID-A2B4C6D"), "points"));
  EXPECT_EQ(ids("")[0], "c1");
  EXPECT_EQ(ids("dupont"), std::vector<std::string>{"c2"});
  base->ecrire({magasins::CUSTOMERS}, [](Transaction& t) { supprimerClient(t, "c2"); });
  EXPECT_EQ(ids("dupont"), std::vector<std::string>{});
}

// Storing the server's copy must keep the local company and the larger rewardsUsed: 3 over 2.
TEST_F(IndexClients, GardeLaSocieteLocaleEtLePlusGrandNombreDeRecompenses) {
  Json local = clientDepuisServeur(serveur("c1", "A", "B", "", ""), "stamps");
  local["company"] = {{"raisonSociale", "SARL B"}};
  local["rewardsUsed"] = 3;
  enregistrerClient(*base, local);
  Json du = serveur("c1", "A", "B", "", "");
  du["recompenses_utilisees"] = 2;
  enregistrerClient(*base, clientDepuisServeur(du, "stamps"));
  const Json c = *base->get(magasins::CUSTOMERS, "c1");
  EXPECT_EQ(c["company"]["raisonSociale"], "SARL B");
  EXPECT_EQ(c["rewardsUsed"], 3);
}

// After a into b is recorded and a is deleted, a's card finds b, a resolves to b, and the visit
// stored under a is no longer listed for a.
TEST_F(IndexClients, LaCarteDUneFicheFusionneeTrouveLaSurvivante) {
  enregistrerClient(*base, clientDepuisServeur(serveur("a", "A", "A", "", "FID-AAAAAAA"), "points"));
  enregistrerClient(*base, clientDepuisServeur(serveur("b", "B", "B", "", "FID-BBBBBBB"), "points"));
  base->put(magasins::PASSAGES, {{"s", 1}, {"c", "a"}, {"m", 100}});
  base->ecrire(magasinsFusion(), [](Transaction& t) {
    enregistrerFusion(t, "a", "b", "");
    supprimerClient(t, "a");
  });
  auto c = clientParCarte(*base, "FID-AAAAAAA");
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)["id"], "b");
  EXPECT_EQ(idSurvivant(*base, "a"), "b");
  EXPECT_TRUE(passagesDuClient(*base, "a", 10).empty());
}

// Redemptions are left out of the totals. Averages truncate: 3501 / 3 gives 1167 overall, and
// March's 3001 / 2 gives 1500.
TEST(TotauxPassages, ParAnneeEtMoisSansLesRecompenses) {
  const Json t = totauxPassages({{{"a", 1772524800}, {"m", 1000}, {"t", "achat"}},    // 2026-03-03
                                 {{"a", 1772611200}, {"m", 2001}, {"t", "manuel"}},   // 2026-03-04
                                 {{"a", 1772611200}, {"m", 0}, {"t", "redemption"}},  // not counted
                                 {{"a", 1767225600}, {"m", 500}, {"t", "achat"}}});   // 2026-01-01
  EXPECT_EQ(t["total"], (Json{{"montantCents", 3501}, {"visites", 3}, {"moyenneCents", 1167}}));
  EXPECT_EQ(t["parAnnee"]["2026"]["visites"], 3);
  EXPECT_EQ(t["parMois"]["2026-03"], (Json{{"montantCents", 3001}, {"visites", 2}, {"moyenneCents", 1500}}));
  EXPECT_EQ(t["parMois"]["2026-01"]["montantCents"], 500);
}

}  // namespace
}  // namespace kivano
