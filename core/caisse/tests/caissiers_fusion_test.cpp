// Merge of the roster pulled from the server.
#include "core/caisse/caissiers_fusion.h"

#include <gtest/gtest.h>

#include "core/caisse/tests/caissiers_fixture.h"

namespace kivano {
namespace {

using test::caissier;

Json serveur(const EmpreinteCode& e) {
  return Json{{"alg", "pbkdf2-sha256"}, {"iter", 210000}, {"sel", e.sel}, {"hash", e.hash}};
}

class Fusion : public test::PosteCaissiers {
 protected:
  Json fusionner(const Json& reponse) {
    return boucle.executer([&] { return fusionnerCaissiersServeur(*caisse, reponse); });
  }
  Json local(const std::string& id) {
    const Json liste = *meta(CASHIERS_KEY);
    for (const auto& c : liste)
      if (c["id"] == id) return c;
    return nullptr;
  }
};

// Four local records are set up. "cash-lie" is linked to server id "st-lie" through
// CLE_LIENS_STAFF. The session setting names "st-session" as the connected staff, which the merge
// must keep active.
TEST_F(Fusion, ListeDuServeurDAbordEtDesactivations) {
  Json ancien = caissier("st-parti", "Parti", "cashier");
  Json session = caissier("st-session", "Gérante", "manager");
  Json lie = caissier("cash-lie", "Lié", "cashier");
  Json localSeul = caissier("cash-local", "Local", "cashier");
  poserRoster(Json::array({ancien, session, lie, localSeul}));
  metaSet(db(), CLE_LIENS_STAFF, Json{{"cash-lie", "st-lie"}});
  reglages->ecrireJson(REGLAGE_SESSION, {{"token", "t"}, {"staff", {{"id", "st-session"}}}});

  // Three server entries: "st-new" is unknown here and is created, "st-lie" reaches "cash-lie"
  // through the link, and "st-session" matches by id. "st-parti" is left out of the list. The
  // expected counts, 1 created, 2 updated and 1 deactivated, show that "cash-lie" going inactive
  // through "actif": false is counted among the updates, not the deactivations.
  const Json bilan = fusionner(
      {{"regime", "nouveau"},
       {"ticketPrenomSeul", true},
       {"caissiers",
        {{{"staffId", "st-new"},
          {"prenom", "Nina"},
          {"nom", "Neuve"},
          {"niveau", 2},
          {"empreinte", nullptr},
          {"droits", {"vendre", "inexistant", "vendre"}},
          {"patron", false},
          {"badge", std::string(64, 'A')}},
         {{"staffId", "st-lie"}, {"prenom", "Lia"}, {"nom", ""}, {"actif", false}, {"empreinte", nullptr}},
         {{"staffId", "st-session"}, {"prenom", "Gé"}, {"nom", "Rante"}, {"niveau", 3}, {"actif", false}}}}});
  EXPECT_EQ(bilan["crees"], 1);
  EXPECT_EQ(bilan["misAJour"], 2);
  EXPECT_EQ(bilan["desactives"], 1);
  EXPECT_EQ(bilan["regime"], "nouveau");

  const Json liste = *meta(CASHIERS_KEY);
  std::vector<std::string> ordre;
  for (const auto& c : liste) ordre.push_back(c["id"]);
  // Records named by the server come first, in the server's order, and a linked record keeps its
  // local id. Records the server did not name follow in their earlier local order.
  EXPECT_EQ(ordre, (std::vector<std::string>{"st-new", "cash-lie", "st-session", "st-parti", "cash-local"}));

  // The name is "prenom nom". With an empty "nom", as for "Lia", there is no trailing space.
  EXPECT_EQ(liste[0]["name"], "Nina Neuve");
  // "niveau" 2 gives "manager". An entry without "niveau" gives "cashier". Rights lose the unknown
  // "inexistant" and the duplicate "vendre". The 64-character badge is stored in lower case.
  EXPECT_EQ(liste[0]["role"], "manager");
  EXPECT_EQ(liste[0]["active"], true);
  EXPECT_EQ(liste[0]["droits"], Json::array({"vendre"}));
  EXPECT_EQ(liste[0]["badgeEmpreinte"], std::string(64, 'a'));
  EXPECT_EQ(liste[1]["name"], "Lia");
  EXPECT_EQ(liste[1]["role"], "cashier");
  EXPECT_EQ(liste[1]["active"], false);
  // Deactivated on the server but connected to the till's session: stays active.
  EXPECT_EQ(liste[2]["active"], true);
  EXPECT_EQ(liste[3]["active"], false);  // absent from the server's list
  EXPECT_EQ(liste[4]["active"], true);   // no server id

  EXPECT_EQ(*meta(CLE_REGIME_DROITS), "nouveau");
  EXPECT_EQ(*meta(CLE_TICKET_PRENOM_SEUL), true);
  EXPECT_EQ(champ("regimeDroits"), "nouveau");
  EXPECT_EQ(champ("ticketPrenomSeul"), true);
  // The published "cashiers" field is derived from the stored list, so the two must agree after
  // every merge.
  EXPECT_EQ(champ("cashiers"), rosterPublic(liste));

  // Back to the old regime: rights are dropped; an empty list deactivates no one.
  fusionner({{"regime", "ancien"}, {"caissiers", {{{"staffId", "st-new"}, {"prenom", "Nina"}}}}});
  // Under the old regime the rights fields are removed from the record, not kept from the previous
  // merge.
  EXPECT_FALSE(local("st-new").contains("droits"));
  EXPECT_FALSE(local("st-new").contains("patron"));
  // An empty server list is taken as saying nothing, so no local record is deactivated even though
  // none is named.
  EXPECT_EQ(fusionner({{"regime", "ancien"}, {"caissiers", Json::array()}})["desactives"], 0);
}

// Every record starts with the fingerprint of "1234". The server offers "5678" under several
// conditions.
TEST_F(Fusion, ReglesDuCode) {
  const EmpreinteCode a = empreinteCode("1234"), b = empreinteCode("5678");
  Json garde = caissier("st-garde", "Garde", "cashier");
  garde["pinHash"] = a.hash;
  garde["pinSalt"] = a.sel;
  Json retire = garde, change = garde, illisible = garde;
  retire["id"] = "st-retire";
  change["id"] = "st-change";
  illisible["id"] = "st-illisible";
  poserRoster(Json::array({garde, retire, change, illisible}));

  // The iteration count is lowered so the fingerprint is one the merge will not take.
  // "st-illisible" keeps its old hash.
  Json mauvais = serveur(b);
  mauvais["iter"] = 1000;
  const Json bilan = fusionner(
      {{"regime", "ancien"},
       {"caissiers",
        {{{"staffId", "st-garde"}, {"empreinte", serveur(b)}, {"changeLe", nullptr}},
         {{"staffId", "st-retire"}, {"empreinte", nullptr}},
         {{"staffId", "st-change"}, {"empreinte", serveur(b)}, {"changeLe", "2026-12-01T10:00:00.000Z"}},
         {{"staffId", "st-illisible"}, {"empreinte", mauvais}, {"changeLe", "2026-12-01T10:00:00.000Z"}},
         {{"staffId", "st-nouveau"}, {"empreinte", serveur(b)}, {"changeLe", nullptr}}}}});
  // Three codes change: "st-retire" is cleared, "st-change" is replaced because it carries a date,
  // and "st-nouveau" is created with one. "st-garde" is untouched because "changeLe" is null while
  // a code is held.
  EXPECT_EQ(bilan["codesChanges"], 3);

  EXPECT_EQ(local("st-garde")["pinHash"], a.hash);  // no change date while a code is held
  EXPECT_TRUE(local("st-retire")["pinHash"].is_null());
  EXPECT_FALSE(aUnCode(local("st-retire")));
  EXPECT_EQ(local("st-change")["pinHash"], b.hash);
  EXPECT_EQ(local("st-illisible")["pinHash"], a.hash);
  EXPECT_EQ(local("st-nouveau")["pinSalt"], b.sel);  // nothing held: taken even without a date

  // Each code change writes one PARAM_CHANGE, in the order the server lists the cashiers. Each one
  // has origin "cloud" and the staff id.
  const auto journal = evenements("PARAM_CHANGE");
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0], (Json{{"scope", "cashier"},
                              {"action", "pin"},
                              {"cashierId", "st-retire"},
                              {"pinSet", false},
                              {"origine", "cloud"},
                              {"staffId", "st-retire"}}));
  EXPECT_EQ(journal[1]["cashierId"], "st-change");
  EXPECT_EQ(journal[1]["pinSet"], true);
  EXPECT_EQ(journal[2]["cashierId"], "st-nouveau");

  // The same fingerprint again changes nothing and journals nothing.
  fusionner(
      {{"regime", "ancien"},
       {"caissiers",
        {{{"staffId", "st-change"}, {"empreinte", serveur(b)}, {"changeLe", "2026-12-02T10:00:00.000Z"}}}}});
  // A newer "changeLe" with an identical fingerprint is not a change. The journal stays at three
  // entries.
  EXPECT_EQ(evenements("PARAM_CHANGE").size(), 3u);
}

TEST_F(Fusion, ReponseIllisibleEtCaissierSupprimeIci) {
  poserRoster(Json::array({caissier("st-a", "A", "manager")}));
  metaSet(db(), CASHIERS_SUPPRIMES_KEY, Json::array({"st-b"}));
  // The three responses are null, an object without "caissiers", and a "caissiers" that is not an
  // array. Each must throw before anything is written, which is why the regime is still "ancien"
  // even after the one carrying "nouveau".
  for (const Json& reponse : {Json(nullptr), Json{{"regime", "nouveau"}}, Json{{"caissiers", "x"}}}) {
    EXPECT_THROW(fusionner(reponse), ErreurMetier);
    EXPECT_EQ(*meta(CLE_REGIME_DROITS), "ancien");
  }
  // "st-b" was deleted on this till (CASHIERS_SUPPRIMES_KEY), so the server listing it does not
  // bring it back. A response with no "regime" is accepted.
  fusionner({{"caissiers", {{{"staffId", "st-a"}}, {{"staffId", "st-b"}, {"prenom", "B"}}}}});
  EXPECT_EQ(meta(CASHIERS_KEY)->size(), 1u);
}

// Under the new regime, the cashier on shift holds only "vendre", so the refund right is refused
// with its labelled message.
TEST_F(Fusion, DroitsDeLaPersonneEnPosteSuiventLeServeur) {
  poserRoster(Json::array({caissier("st-a", "A", "manager", "1234", Json::array({"vendre"}))}), "nouveau");
  actions.appeler("takeShift", {{"cashierId", "st-a"}, {"pin", "1234"}});
  EXPECT_EQ(refus("exigerDroit", {{"droit", "rembourser_annuler"}}),
            "Droit « Rembourser, annuler un ticket payé » requis");
  // The fingerprint is sent back unchanged, so only the rights and "niveau" differ. The code keeps
  // working.
  const EmpreinteCode e = *empreinteDe(roster()[0]);
  fusionner({{"regime", "nouveau"},
             {"caissiers",
              {{{"staffId", "st-a"},
                {"niveau", 0},
                {"empreinte", serveur(e)},
                {"droits", {"vendre", "rembourser_annuler"}}}}}});
  EXPECT_EQ(refus("exigerDroit", {{"droit", "rembourser_annuler"}}), "");
  // The role taken with the shift stays until the next shift.
  EXPECT_EQ(champ("operator")["role"], "manager");
}

}  // namespace
}  // namespace kivano
