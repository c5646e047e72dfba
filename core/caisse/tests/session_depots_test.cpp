// Cash declared by a web till: accepting, refusing, and what the next
// exchange sends and keeps.
#include <gtest/gtest.h>

#include "core/caisse/depots_caisse_web.h"
#include "core/caisse/session.h"
#include "core/caisse/tests/session_outils.h"
#include "core/db/meta.h"

namespace kivano {
namespace {

using DepotsCaisseWeb = test::AvecSessionCaisse;

// The amount is a Json value, so tests can pass zero or a string.
Json depot(const std::string& id, Json montant = 2500) {
  return Json{{"id", id}, {"montantCents", montant}, {"declareLe", "2026-03-03T07:00:00.000Z"}};
}

TEST_F(DepotsCaisseWeb, AccepterAjouteUnApportUneSeuleFois) {
  // Accepting needs an open session. An amount of 0 or the string "25" is rejected.
  EXPECT_EQ(refus("accepterDepotCaisseWeb", {{"depot", depot("d1")}}), AUCUNE_SESSION);
  appeler("openSession", {{"openingFloatCents", 0}});
  EXPECT_EQ(refus("accepterDepotCaisseWeb", {{"depot", depot("d1", 0)}}), "montant invalide");
  EXPECT_EQ(refus("accepterDepotCaisseWeb", {{"depot", depot("d1", "25")}}), "montant invalide");
  // The stored pending list holds d1 and d2. Accepting d1 removes it and keeps d2.
  metaSet(db(), CLE_DEPOTS_EN_ATTENTE,
          Json{{"recuLe", "x"}, {"depots", Json::array({depot("d1"), depot("d2")})}, {"caisseWeb", nullptr}});

  // The cash-in movement's id, CM-DCW-d1, comes from the deposit id. It is journalled as CASH_IN
  // with the deposit id, and the theoretical cash goes from the 0 float to 2500.
  Json m = appeler("accepterDepotCaisseWeb", {{"depot", depot("d1")}});
  EXPECT_EQ(m["id"], "CM-DCW-d1");
  EXPECT_EQ(m["type"], "apport");
  EXPECT_EQ(m["motif"], "Dépôt de la Caisse web");
  EXPECT_EQ(m["depotCaisseWebId"], "d1");
  EXPECT_EQ(appeler("previewTheoreticalCash")["theoreticalCashCents"], 2500);
  auto in = evenements("CASH_IN");
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0]["depotCaisseWebId"], "d1");
  EXPECT_EQ((*metaGet(db(), CLE_DEPOTS_EN_ATTENTE))["depots"], Json::array({depot("d2")}));

  // Accepted before: not an error, nothing added.
  EXPECT_EQ(appeler("accepterDepotCaisseWeb", {{"depot", depot("d1")}})["dejaAccepte"], true);
  EXPECT_EQ(champ("cashMovements").size(), 1u);
  EXPECT_EQ(refus("refuserDepotCaisseWeb", {{"depot", depot("d1")}, {"motif", "pas reçu"}}),
            "Ce dépôt est déjà accepté dans ce tiroir.");
}

TEST_F(DepotsCaisseWeb, RefuserPuisNePlusAccepter) {
  appeler("openSession", {{"openingFloatCents", 0}});
  const std::string message = "Indiquez un motif de refus (200 caractères au plus).";
  // A blank motif and one of 201 characters get the same message.
  EXPECT_EQ(refus("refuserDepotCaisseWeb", {{"depot", depot("d2")}, {"motif", "   "}}), message);
  EXPECT_EQ(refus("refuserDepotCaisseWeb", {{"depot", depot("d2")}, {"motif", std::string(201, 'x')}}),
            message);
  // 200 characters, accented ones counted once.
  std::string long200;
  // 200 "é" are 400 bytes of UTF-8 yet pass, so the limit counts characters.
  for (int i = 0; i < 200; ++i) long200 += "é";
  Json r = appeler("refuserDepotCaisseWeb", {{"depot", depot("d2")}, {"motif", long200}});
  EXPECT_EQ(r["etat"], "a_envoyer");
  EXPECT_EQ((*metaGet(db(), CLE_DEPOTS_REFUS))["d2"]["motif"], long200);
  // A refused deposit can no longer be accepted, and no cash movement is written.
  EXPECT_EQ(refus("accepterDepotCaisseWeb", {{"depot", depot("d2")}}),
            "Ce dépôt a déjà été refusé sur ce poste : il ne peut plus être accepté.");
  EXPECT_EQ(db().count(magasins::CASH_MOVEMENTS), 0);
}

TEST_F(DepotsCaisseWeb, EchangeEnvoieCeQuiNEstPasAcquitte) {
  appeler("openSession", {{"openingFloatCents", 0}});
  appeler("accepterDepotCaisseWeb", {{"depot", depot("d1")}});
  appeler("refuserDepotCaisseWeb", {{"depot", depot("d2")}, {"motif", "inconnu"}});
  // An older movement of the same kind without deposit id.
  Json ancien{{"id", "CM-1-aaaaaa"},
              {"sessionId", "S-x"},
              {"type", "apport"},
              {"amountCents", 700},
              {"motif", MOTIF_DEPOT_CAISSE_WEB},
              {"reason", nullptr},
              {"createdAt", "2026-03-01T08:00:00.000Z"}};
  db().add(magasins::CASH_MOVEMENTS, ancien);

  auto envois = envoisDepotsEnAttente(db(), "REG-1");
  // The order is the unlinked movement first, then acceptances, then refusals.
  ASSERT_EQ(envois.size(), 3u);
  EXPECT_EQ(envois[0].nature, "poste");
  EXPECT_EQ(envois[0].chemin, "/api/pos/caisse-web/depots/poste");
  EXPECT_EQ(envois[0].corps,
            (Json{{"registerId", "REG-1"}, {"mouvementId", "CM-1-aaaaaa"}, {"montantCents", 700}}));
  EXPECT_EQ(envois[1].nature, "accepter");
  EXPECT_EQ(envois[1].corps,
            (Json{{"depotId", "d1"}, {"registerId", "REG-1"}, {"mouvementId", "CM-DCW-d1"}}));
  EXPECT_EQ(envois[2].nature, "refuser");
  EXPECT_EQ(envois[2].corps, (Json{{"depotId", "d2"}, {"registerId", "REG-1"}, {"motif", "inconnu"}}));

  // A definitive answer is kept as "refuse" with its code, an acknowledgement as "ok", and the
  // refusal becomes "envoye". Once all three are noted, nothing is left to send.
  noterEnvoiDepot(db(), envois[0], SuiteEnvoiDepot::Definitif, "mouvement_deja_rattache");
  noterEnvoiDepot(db(), envois[1], SuiteEnvoiDepot::Acquitte, "");
  noterEnvoiDepot(db(), envois[2], SuiteEnvoiDepot::Acquitte, "");
  EXPECT_TRUE(envoisDepotsEnAttente(db(), "REG-1").empty());
  Json transmis = *metaGet(db(), CLE_DEPOTS_TRANSMIS);
  EXPECT_EQ(transmis["CM-DCW-d1"]["etat"], "ok");
  EXPECT_EQ(transmis["CM-1-aaaaaa"]["etat"], "refuse");
  EXPECT_EQ(transmis["CM-1-aaaaaa"]["code"], "mouvement_deja_rattache");
  EXPECT_EQ((*metaGet(db(), CLE_DEPOTS_REFUS))["d2"]["etat"], "envoye");
}

// With a 2xx answer, a boolean "deja" acknowledges. A 409, 422 or 404 with a listed code is
// definitive. A missing answer, 401, 429, a bodiless 404, "poste_inconnu" and "erreur_serveur"
// stop the pass. Other cases lead to Suivant.
TEST(ReponsesDepots, Classement) {
  using S = SuiteEnvoiDepot;
  const struct {
    bool repondu;
    int status;
    Json corps;
    S suite;
  } cas[] = {
      {true, 200, {{"deja", false}}, S::Acquitte},
      {true, 201, {{"deja", true}}, S::Acquitte},
      {true, 200, Json::object(), S::Suivant},
      {true, 409, {{"code", "deja_refuse"}}, S::Definitif},
      {true, 422, {{"code", "corps_invalide"}}, S::Definitif},
      {true, 404, {{"code", "depot_introuvable"}}, S::Definitif},
      {true, 404, nullptr, S::Arret},
      {false, 0, nullptr, S::Arret},
      {true, 401, nullptr, S::Arret},
      {true, 429, nullptr, S::Arret},
      {true, 403, {{"code", "poste_inconnu"}}, S::Arret},
      {true, 500, {{"code", "erreur_serveur"}}, S::Arret},
      {true, 500, nullptr, S::Suivant},
      {true, 409, {{"code", "autre_chose"}}, S::Suivant},
  };
  for (const auto& c : cas)
    EXPECT_EQ(classerReponseDepot(c.repondu, c.status, c.corps), c.suite)
        << c.status << " " << c.corps.dump();
}

TEST_F(DepotsCaisseWeb, DeclarationsRecuesFiltrees) {
  appeler("openSession", {{"openingFloatCents", 0}});
  appeler("accepterDepotCaisseWeb", {{"depot", depot("deja")}});
  appeler("refuserDepotCaisseWeb", {{"depot", depot("refuse")}, {"motif", "non"}});
  auto d = [](const std::string& id, const std::string& poste, const std::string& statut, Json montant) {
    return Json{{"id", id},
                {"registerIdPoste", poste},
                {"statut", statut},
                {"montantCents", montant},
                {"declareLe", "2026-03-03T07:00:00.000Z"}};
  };
  Json corps{
      {"depots",
       Json::array({d("bon", "REG-1", "en_attente", 1200), d("autre", "REG-2", "en_attente", 1200),
                    d("fini", "REG-1", "accepte", 1200), d("zero", "REG-1", "en_attente", 0),
                    d("deja", "REG-1", "en_attente", 2500), d("refuse", "REG-1", "en_attente", 2500)})},
      {"caisseWeb", {{"nom", "Caisse web"}}}};
  // Only "bon" is kept. The others belong to another register, are no longer "en_attente", have a
  // zero amount, or were already accepted or refused here.
  Json retenus = retenirDepotsRecus(db(), corps, "REG-1");
  ASSERT_EQ(retenus.size(), 1u);
  EXPECT_EQ(retenus[0]["id"], "bon");
  Json stocke = *metaGet(db(), CLE_DEPOTS_EN_ATTENTE);
  EXPECT_EQ(stocke["depots"], retenus);
  EXPECT_EQ(stocke["caisseWeb"]["nom"], "Caisse web");
  // The stored list also keeps the web till's details and the receipt time, which is the pinned
  // clock at 08:00Z.
  EXPECT_EQ(stocke["recuLe"], "2026-03-03T08:00:00.000Z");
}

}  // namespace
}  // namespace kivano
