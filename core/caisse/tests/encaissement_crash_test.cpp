// A till completing sales in a loop is killed (SIGKILL) at random moments,
// then restarted on the same folder: every acknowledged ticket is stored,
// no sequence number is used twice or skipped, and the chain verifies.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "core/commun/tests/processus_essai.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/db/schema.h"
#include "core/db/tests/outils_test.h"
#include "core/fiscal/identite.h"
#include "core/fiscal/tests/outils_fiscaux.h"
#include "core/fiscal/verification_integrite.h"

namespace kivano {
namespace {

std::filesystem::path encaisseur() {
  const char* build = std::getenv("KIVANO_BUILD_DIR");
  return std::filesystem::path(build ? build : ".") / "core" / "caisse" / "kivano_encaisseur_essai";
}

// Whole lines that are sequence numbers ("pret" and messages are skipped).
std::vector<int64_t> numerosLus(const std::string& sortie) {
  std::vector<int64_t> r;
  std::istringstream in(sortie);
  std::string ligne;
  while (std::getline(in, ligne)) {
    if (in.eof()) break;  // a line cut by the kill was never acknowledged
    if (!ligne.empty() && ligne.find_first_not_of("0123456789") == std::string::npos)
      r.push_back(std::stoll(ligne));
  }
  return r;
}

TEST(EncaissementCrash, ChaqueVenteAcquitteeSurvitAUnKill) {
  test::DossierTemp dossier;
  std::mt19937 alea(20261215);
  std::map<int64_t, int> acquittes;  // sequence → round
  int toursAvecVente = 0;
  for (int tour = 0; tour < 200; ++tour) {
    test::ProcessusEssai p(encaisseur(), {dossier.chemin.string()});
    // Sometimes during the start, mostly while selling.
    const bool pendantLeDemarrage = std::uniform_int_distribution<int>(0, 9)(alea) == 0;
    if (pendantLeDemarrage) {
      p.attendre("\x01", std::uniform_int_distribution<int>(0, 30)(alea));
    } else {
      ASSERT_TRUE(p.attendre("pret\n", 30000)) << "tour " << tour << " : " << p.lu;
      p.attendre("\x01", std::uniform_int_distribution<int>(5, 80)(alea));
    }
    const int statut = p.tuer();
    ASSERT_TRUE(WIFSIGNALED(statut)) << "tour " << tour << " : arrêt sans kill, sortie : " << p.lu;
    const auto numeros = numerosLus(p.lu);
    if (!numeros.empty()) ++toursAvecVente;
    for (int64_t n : numeros) {
      auto [it, nouveau] = acquittes.emplace(n, tour);
      EXPECT_TRUE(nouveau) << "ticket " << n << " acquitté aux tours " << it->second << " et " << tour;
    }
  }
  EXPECT_GT(toursAvecVente, 50);

  auto base =
      BaseLocale::ouvrir(dossier / "kivano-pos-local.sqlite", "kivano-pos-local", DB_VERSION, upgradeSchema);
  const auto tickets = allTickets(*base);
  ASSERT_FALSE(tickets.empty());
  for (size_t i = 0; i < tickets.size(); ++i)
    ASSERT_EQ(tickets[i]["sequenceNumber"], static_cast<int64_t>(i) + 1) << "numéro sauté ou doublé";
  std::set<int64_t> stockes;
  for (const Json& t : tickets) stockes.insert(t["sequenceNumber"].get<int64_t>());
  for (const auto& [n, tour] : acquittes)
    EXPECT_TRUE(stockes.count(n)) << "ticket " << n << " perdu (tour " << tour << ")";

  const Json etat = *metaGet(*base, CLE_ETAT_FISCAL);
  EXPECT_EQ(etat["lastSequence"], static_cast<int64_t>(tickets.size()));
  const auto r = verifierIntegrite(*base, etat);
  EXPECT_TRUE(r.ok()) << r.versJson().dump();
  const Json donnees{
      {"publicKeyHex", etat["publicKeyHex"]}, {"tickets", tickets}, {"jet", allJetEntries(*base)}};
  auto [code, sortie] = test::verificateurIndependant(dossier.chemin, donnees);
  EXPECT_EQ(code, 0) << sortie;
}

}  // namespace
}  // namespace kivano
