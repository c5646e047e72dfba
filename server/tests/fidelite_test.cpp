// Customers and loyalty on the server: credits applied once per pos_ref, a
// merged file's credit going to the survivor, the customer pull and the CSV import.
#include "server/src/fidelite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "core/commun/erreurs.h"
#include "server/src/administration.h"
#include "server/src/api_clients.h"
#include "server/tests/base_demo.h"

namespace kivano::backoffice {
namespace {

class FideliteServeur : public AvecBaseDemo {
 protected:
  // Passes a request through traiterClients for the demo shop at time 2'000'000. The result is
  // dereferenced without a check, so every path used here is expected to get an answer.
  ReponseApi appel(const std::string& methode, const std::string& chemin, const Json& corps = Json::object(),
                   std::map<std::string, std::string> parametres = {}) {
    RequeteApi r;
    r.methode = methode;
    r.chemin = chemin;
    r.parametres = std::move(parametres);
    return *traiterClients(*st, commerce, r, corps, 2'000'000);
  }
};

TEST_F(FideliteServeur, UnCreditNeCompteQuUneFoisEtSuitLaFusion) {
  const Json a =
      appel("POST", "/api/pos/clients", {{"prenom", "Ana"}, {"telephone", "0611111111"}}).corps["client"];
  const Json b =
      appel("POST", "/api/pos/clients", {{"prenom", "Ben"}, {"telephone", "0622222222"}}).corps["client"];
  // The same digits written with spaces count as the same phone number. So the 409 carries a's
  // existing file instead of creating a new one.
  const auto doublon =
      appel("POST", "/api/pos/clients", {{"prenom", "Anna"}, {"telephone", "06 11 11 11 11"}});
  EXPECT_EQ(doublon.statut, 409);
  EXPECT_EQ(doublon.corps["client"]["id"], a["id"]);
  // A creation without a prénom is refused with 400.
  EXPECT_EQ(appel("POST", "/api/pos/clients", {{"telephone", "0633333333"}}).statut, 400);

  // The montant of 12.5 is stored in cents, which gives the 1250 checked below.
  const Json credit = {
      {"client_id", a["id"]}, {"tampons", 1}, {"points", 0}, {"montant", 12.5}, {"pos_ref", "REG-1#1"}};
  const auto r1 = appel("POST", "/api/pos/credit", credit);
  ASSERT_EQ(r1.statut, 200) << r1.corps.dump();
  EXPECT_EQ(r1.corps["success"], true);
  EXPECT_EQ(r1.corps["nb_tampons"], 1);
  // Sending the same pos_ref again is marked idempotent and leaves the stamp count at 1.
  const auto r2 = appel("POST", "/api/pos/credit", credit);
  EXPECT_EQ(r2.corps["idempotent"], true);
  EXPECT_EQ(r2.corps["nb_tampons"], 1);
  EXPECT_EQ((*st->clientParId(a["id"]))["nb_tampons"], 1);
  EXPECT_EQ((*st->clientParId(a["id"]))["montant_total_depense"], 1250);

  // a merged into b: the pull shows a deleted and redirected, and a's card still earns for b.
  fusionnerClients(*st, b["id"], a["id"], 3'000'000);
  Json c2 = credit;
  c2["pos_ref"] = "REG-1#2";
  // b, which had no stamps, reaches 2: a's one stamp, carried over by the merge, plus this credit,
  // which is still addressed to a's id.
  EXPECT_EQ(appel("POST", "/api/pos/credit", c2).corps["nb_tampons"], 2);
  // From seq 0 both files come back in one page. next_seq then points past them, so the following
  // page is empty.
  const auto page = appel("GET", "/api/pos/sync/clients", {}, {{"since_seq", "0"}}).corps;
  ASSERT_EQ(page["clients"].size(), 2u);
  const Json& absorbee = page["clients"][0]["id"] == a["id"] ? page["clients"][0] : page["clients"][1];
  EXPECT_EQ(absorbee["fusionnee_dans"], b["id"]);
  EXPECT_FALSE(absorbee.value("deleted_at", "").empty());
  const auto fin = appel("GET", "/api/pos/sync/clients", {},
                         {{"since_seq", std::to_string(page["next_seq"].get<int64_t>())}})
                       .corps;
  EXPECT_TRUE(fin["clients"].empty());
  // There are two passages, one for each credit that counted. The idempotent replay added none.
  EXPECT_EQ(appel("GET", "/api/pos/sync/passages").corps["passages"].size(), 2u);

  c2["client_id"] = "cli-inconnu";
  c2["pos_ref"] = "REG-1#3";
  EXPECT_EQ(appel("POST", "/api/pos/credit", c2).corps["code"], "client_introuvable");
}

TEST_F(FideliteServeur, ImportCsvToutOuRien) {
  std::istringstream mauvais("prenom;nom;nb_tampons\nAna;A;2\n;B;1\n");
  try {
    importerClientsCsv(*st, demo.commerceId, mauvais, 1);
    ADD_FAILURE() << "ligne sans prénom acceptée";
  } catch (const ErreurMetier& e) {
    EXPECT_STREQ(e.what(), "Ligne 3 : prénom manquant. Rien n’a été importé.");
  }
  EXPECT_TRUE(st->clientsModifies(demo.commerceId, 0, 10).empty());
  // This file uses commas, a quoted field that keeps its comma, columns in another order, and an
  // empty phone and nb_tampons on Martin's line.
  std::istringstream bon("nom,prenom,telephone,nb_tampons\n\"Dupont, J\",Jean,0612,3\nMartin,Léa,,\n");
  EXPECT_EQ(importerClientsCsv(*st, demo.commerceId, bon, 1), 2);
  const auto fiches = st->chercherClients(demo.commerceId, "dupont", 5);
  ASSERT_EQ(fiches.size(), 1u);
  EXPECT_EQ(fiches[0]["nom"], "Dupont, J");
  EXPECT_EQ(fiches[0]["nb_tampons"], 3);
  // The imported file is given an 11-character barcode.
  EXPECT_EQ(fiches[0]["barcode"].get<std::string>().size(), 11u);

  // A stamp programme of 8 is set for the shop, and the loyalty-config route reads it back.
  fixerProgramme(*st, demo.commerceId, "tampons", 8, "Un café offert", 1, Json::array());
  EXPECT_EQ(appel("GET", "/api/pos/loyalty-config").corps["tampons_total"], 8);
}

}  // namespace
}  // namespace kivano::backoffice
