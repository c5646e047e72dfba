// Taking and leaving the shift, wrong-code throttling, the local roster and
// its boot loader.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/caisse/caissiers_code.h"
#include "core/caisse/essais_code.h"
#include "core/caisse/mouvements.h"
#include "core/caisse/poste.h"
#include "core/caisse/tests/caissiers_fixture.h"
#include "core/etat/cablage.h"
#include "core/fiscal/jet.h"
#include "core/fiscal/jet_demarrage.h"

namespace kivano {
namespace {

using test::caissier;

// Drives the wrong-code counter directly, without going through shift taking.
class Essais : public test::PosteCaissiers {
 protected:
  // Five failures in a row; returns the pause the fifth one starts.
  int64_t cinqEchecs(const std::string& sujet) {
    // A pause may only appear on the last failure of a round. -1 is returned if none appears.
    std::optional<int64_t> pause;
    for (int i = 0; i < ECHECS_PAR_PALIER; ++i) {
      EXPECT_FALSE(pause.has_value()) << "pause avant le cinquième échec";
      pause = noterEchecCode(db(), sujet);
    }
    return pause.value_or(-1);
  }
  // Returns the refusal message of an active pause, or "" when attempts are allowed.
  std::string pauseEnCours(const std::string& sujet) {
    try {
      verifierPauseCode(db(), sujet);
    } catch (const ErreurMetier& e) {
      return e.what();
    }
    return "";
  }
};

// Each round of five failures climbs one rung: 30 s, doubling, capped at 5 min for a cashier. One
// millisecond before the end, the remaining time shows as "1 s", so it is rounded up. At the exact
// end the pause is over. The whole-till subject is capped at 2 min.
TEST_F(Essais, PaliersDuCaissierPuisDuPoste) {
  const std::string equipier = sujetEquipier("c1");
  for (int64_t attendu : {30'000, 60'000, 120'000, 240'000, 300'000, 300'000}) {
    EXPECT_EQ(cinqEchecs(equipier), attendu);
    EXPECT_EQ(pauseEnCours(equipier), messagePause(attendu));
    avancer(attendu - 1);
    EXPECT_EQ(pauseEnCours(equipier), "Trop d'essais : réessayez dans 1 s");
    avancer(1);
    EXPECT_EQ(pauseEnCours(equipier), "");
  }
  for (int64_t attendu : {30'000, 60'000, 120'000, 120'000}) {
    EXPECT_EQ(cinqEchecs(SUJET_POSTE), attendu);
    avancer(attendu);
  }
  // A success forgets the subject: the ladder starts again.
  noterSuccesCode(db(), equipier);
  // Back on the first rung after the success, at 30 s.
  EXPECT_EQ(cinqEchecs(equipier), 30'000);
}

// An hour-long pause at rung 9 is stored. Reading it clamps it to each subject's cap: 2 min for
// the till, 5 min for a cashier.
TEST_F(Essais, PauseStockeeTropLongueRaccourcieEtReecrite) {
  const int64_t maintenant = maintenantMs();
  metaSet(db(), CLE_ESSAIS_CODE,
          Json{{"poste", {{"echecs", 0}, {"paliers", 9}, {"pauseJusqua", maintenant + 3'600'000}}},
               {"equipier:c1", {{"echecs", 0}, {"paliers", 9}, {"pauseJusqua", maintenant + 3'600'000}}}});
  EXPECT_EQ(pauseEnCours(SUJET_POSTE), "Trop d'essais : réessayez dans 2 min");
  EXPECT_EQ(pauseEnCours(sujetEquipier("c1")), "Trop d'essais : réessayez dans 5 min");
  // The clamped end is written back, at now + 120 000 ms for the till subject.
  EXPECT_EQ((*meta(CLE_ESSAIS_CODE))["poste"]["pauseJusqua"], maintenant + 120'000);
}

// Durations are rounded up to whole seconds, so 999 gives "1 s" and 90 500 gives "1 min 31 s".
// Zero seconds are not shown after minutes.
TEST(DureeLisible, Formes) {
  const std::vector<std::pair<int64_t, std::string>> cas = {
      {1, "1 s"},        {999, "1 s"},           {59'000, "59 s"},
      {60'000, "1 min"}, {90'500, "1 min 31 s"}, {300'000, "5 min"}};
  for (const auto& [ms, texte] : cas) EXPECT_EQ(dureeLisible(ms), texte) << ms;
}

class PriseDePoste : public test::PosteCaissiers {
 protected:
  // "c-lea" has a padded name and code "1234". "c-tap" has neither a name nor a code. "c-chef" is
  // a manager with a six-digit code.
  void SetUp() override {
    PosteCaissiers::SetUp();
    poserRoster(Json::array({caissier("c-lea", "  élodie  martin ", "cashier", "1234"),
                             caissier("c-tap", "", "cashier"),
                             caissier("c-chef", "Paul Chef", "manager", "654321")}));
  }
};

// An unknown id is refused before any code check. A missing pin is treated as a wrong one.
TEST_F(PriseDePoste, CodeJusteFauxEtCaissierInconnu) {
  EXPECT_EQ(refus("takeShift", {{"cashierId", "absent"}, {"pin", "1234"}}),
            "Caissier introuvable ou inactif.");
  EXPECT_EQ(refus("takeShift", {{"cashierId", "c-lea"}, {"pin", "9999"}}), "Code PIN incorrect.");
  EXPECT_EQ(refus("takeShift", {{"cashierId", "c-lea"}}), "Code PIN incorrect.");
  EXPECT_TRUE(champ("operator").is_null());

  // The name is trimmed at the ends only, so the inner double space stays. Initials are the
  // upper-cased first letters, "ÉM". The pin is always returned empty.
  const Json op = appeler("takeShift", {{"cashierId", "c-lea"}, {"pin", "1234"}});
  EXPECT_EQ(op, (Json{{"id", "c-lea"},
                      {"name", "élodie  martin"},
                      {"initials", "ÉM"},
                      {"role", "cashier"},
                      {"pin", ""}}));
  EXPECT_EQ(champ("operator"), op);
  EXPECT_EQ(champ("activeCashierId"), "c-lea");
  EXPECT_EQ(champ("versionOperateur"), 1);
  // "doitChanger" is false for "c-lea", so no change is pending.
  EXPECT_TRUE(champ("codeAChanger").is_null());
  // The success cleared the two failures.
  EXPECT_FALSE((*meta(CLE_ESSAIS_CODE)).contains("equipier:c-lea"));
}

// The first four failures give the plain message. The fifth starts the 30 s pause and announces it
// instead.
TEST_F(PriseDePoste, CinquiemeEchecAnnonceLaPause) {
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(refus("takeShift", {{"cashierId", "c-lea"}, {"pin", "0000"}}), "Code PIN incorrect.");
  EXPECT_EQ(refus("takeShift", {{"cashierId", "c-lea"}, {"pin", "0000"}}),
            "Trop d'essais : réessayez dans 30 s");
  // Even the right code waits for the end of the pause.
  avancer(10'000);
  // 10 s into the 30 s pause, the right code is still refused and 20 s remain.
  EXPECT_EQ(refus("takeShift", {{"cashierId", "c-lea"}, {"pin", "1234"}}),
            "Trop d'essais : réessayez dans 20 s");
  avancer(20'000);
  EXPECT_EQ(refus("takeShift", {{"cashierId", "c-lea"}, {"pin", "1234"}}), "");
}

TEST_F(PriseDePoste, SansCodeSurUnTapEtChangementDeCodeDemande) {
  // A cashier without a code takes the shift with no pin. The empty name becomes "Caissier", with
  // initials "CA".
  const Json op = appeler("takeShift", {{"cashierId", "c-tap"}});
  EXPECT_EQ(op["name"], "Caissier");
  EXPECT_EQ(op["initials"], "CA");

  Json liste = roster();
  // The roster is re-posted with "c-lea" flagged to change her code.
  liste[0]["doitChanger"] = true;
  poserRoster(liste);
  appeler("takeShift", {{"cashierId", "c-lea"}, {"pin", "1234"}});
  EXPECT_EQ(champ("versionOperateur"), 2);
  // The code typed stays out of the observable state.
  EXPECT_EQ(champ("codeAChanger"), (Json{{"cashierId", "c-lea"}, {"codeConnu", true}}));

  // Offline, a pending code change is not offered, since it needs the site.
  modifier({{"online", false}});
  appeler("takeShift", {{"cashierId", "c-lea"}, {"pin", "1234"}});
  EXPECT_TRUE(champ("codeAChanger").is_null());
  modifier({{"online", true}});
  appeler("takeShift", {{"cashierId", "c-lea"}, {"pin", "1234"}});
  // The pending change can be dismissed explicitly once back online.
  appeler("effacerCodeAChanger");
  EXPECT_TRUE(champ("codeAChanger").is_null());
}

TEST_F(PriseDePoste, NouveauRegimeExigeCodeEtDroits) {
  poserRoster(Json::array({caissier("s1", "Ana", "cashier", "", Json::array({"vendre"})),
                           caissier("s2", "Bob", "cashier", "1111"),
                           caissier("s3", "Cy", "cashier", "2222", Json::array({"vendre"}))}),
              "nouveau");
  // Under the new regime both a code and rights are required. "s1" has no code and "s2" has no
  // rights, so both get the message naming the site host without its scheme.
  for (const char* id : {"s1", "s2"})
    EXPECT_EQ(refus("takeShift", {{"cashierId", id}, {"pin", "1111"}}),
              "Posez votre code sur bo.exemple.test pour prendre le poste.");
  EXPECT_EQ(refus("takeShift", {{"cashierId", "s3"}, {"pin", "2222"}}), "");
}

// "c-chef" gets this badge. "c-tap" gets another badge and is made inactive.
TEST_F(PriseDePoste, Badge) {
  const std::string badge = "KVB-23456789ABCD";
  Json liste = roster();
  liste[2]["badgeEmpreinte"] = empreinteBadge(badge);
  liste[1]["badgeEmpreinte"] = empreinteBadge("KVB-ZZZZZZZZZZZZ");
  liste[1]["active"] = false;
  poserRoster(liste);
  const std::string inconnu =
      "Badge non reconnu sur cette caisse. Réessayez, ou prenez votre poste avec votre code.";
  // Refused: one character off, a missing hyphen, an empty read, and a badge no one holds.
  for (const char* lu : {"KVB-23456789ABC1", "KVB23456789ABCD", "", "KVB-YYYYYYYYYYYY"})
    EXPECT_EQ(refus("takeShiftParBadge", {{"badge", lu}}), inconnu) << lu;
  // The inactive holder's badge, read in lower case with spaces, is recognised but refused with
  // its own message.
  EXPECT_EQ(refus("takeShiftParBadge", {{"badge", "kvb-zzzz zzzz zzzz"}}),
            "Cet accès a été retiré. Voyez avec votre responsable.");
  // Spaces and case do not matter; no code is asked and no failure counted.
  EXPECT_EQ(appeler("takeShiftParBadge", {{"badge", " kvb-2345 6789 abcd "}})["id"], "c-chef");
  // Badge attempts never write to the wrong-code counter.
  EXPECT_FALSE(meta(CLE_ESSAIS_CODE).has_value());
}

TEST_F(PriseDePoste, VerrouillageViderLePanierGardeAttenteEtSession) {
  int liberations = 0;
  // Counts calls to the offered-discounts release hook, which locking must call once.
  caisse->crochets.libererRemisesOffertes = [&](Caisse&) { ++liberations; };
  appeler("takeShift", {{"cashierId", "c-tap"}});
  const Json session = {{"id", "s-1"}, {"status", "open"}};
  const Json attente = Json::array({{{"id", "p-1"}, {"lines", Json::array()}}});
  modifier({{"cart", Json::array({{{"variantId", "v1"}, {"qtyMilli", 1000}}})},
            {"cartDiscounts", Json::array({{{"id", "r"}}})},
            {"customer", {{"id", "cli"}}},
            {"remisesOffertes", Json::array()},
            {"accordEnAttente", {{"droit", "vendre"}}},
            {"parkedCarts", attente},
            {"session", session}});

  // Locking empties the operator, the sale and the customer. It keeps parked carts and the cash
  // session.
  appeler("lockShift");
  EXPECT_EQ(liberations, 1);
  const Json e = etat.instantane();
  for (const char* champ : {"operator", "activeCashierId", "accordEnAttente", "customer", "remisesOffertes"})
    EXPECT_TRUE(e[champ].is_null()) << champ;
  EXPECT_TRUE(e["cart"].empty());
  EXPECT_TRUE(e["cartDiscounts"].empty());
  EXPECT_EQ(e["parkedCarts"], attente);
  EXPECT_EQ(e["session"], session);
  EXPECT_EQ(e["versionOperateur"], 2);

  appeler("takeShift", {{"cashierId", "c-tap"}});
  appeler("logout");
  EXPECT_TRUE(champ("operator").is_null());
  EXPECT_EQ(champ("versionOperateur"), 3);
}

TEST_F(PriseDePoste, RosterLocalRefusEtJournal) {
  EXPECT_EQ(refus("saveCashier", {{"cashier", {{"name", "Zoé"}}}}), "Prenez d’abord votre poste.");
  appeler("takeShift", {{"cashierId", "c-chef"}, {"pin", "654321"}});

  const Json cree = appeler("saveCashier", {{"cashier", {{"name", " Zoé "}, {"role", "cashier"}}}});
  EXPECT_EQ(cree["name"], "Zoé");
  EXPECT_EQ(cree["id"].get<std::string>().rfind("cash-", 0), 0u);
  EXPECT_EQ(cree["codePose"], false);
  EXPECT_FALSE(cree.contains("pinHash"));
  EXPECT_EQ(cree["active"], true);

  const std::string enPoste =
      "Impossible de supprimer le caissier actuellement en poste. Verrouillez le poste, prenez-le avec un "
      "autre "
      "compte, puis recommencez.";
  EXPECT_EQ(refus("deleteCashier", {{"id", "c-chef"}}), enPoste);
  EXPECT_EQ(refus("saveCashier", {{"cashier", {{"id", "c-chef"}, {"active", false}}}}), enPoste);
  EXPECT_EQ(refus("saveCashier", {{"cashier", {{"id", "c-lea"}, {"name", "  "}}}}),
            "Indiquez le nom du caissier.");

  // A plain cashier on shift: the manager types her code for each change.
  appeler("takeShift", {{"cashierId", "c-tap"}});
  // While a plain cashier is on shift, each roster change carries the manager's code.
  const Json chef{{"codeResponsable", "654321"}};
  auto avecChef = [&](Json a) {
    a.update(chef);
    return a;
  };
  const std::string sansResponsable =
      "Impossible : ce poste n'aurait plus aucun responsable actif, et plus aucun accès aux fonctions "
      "responsable. "
      "Créez ou réactivez un autre responsable d'abord.";
  // "c-chef" is the only active manager, so neither deleting it nor demoting it is allowed.
  EXPECT_EQ(refus("deleteCashier", avecChef({{"id", "c-chef"}})), sansResponsable);
  EXPECT_EQ(refus("saveCashier", avecChef({{"cashier", {{"id", "c-chef"}, {"role", "cashier"}}}})),
            sansResponsable);

  appeler("setCashierPin", avecChef({{"cashierId", cree["id"]}, {"pin", "4321"}}));
  EXPECT_EQ(refus("setCashierPin", avecChef({{"cashierId", cree["id"]}, {"pin", "12345"}})),
            "Le code doit faire 4 ou 6 chiffres.");
  appeler("deleteCashier", avecChef({{"id", cree["id"]}}));
  // The deleted id is remembered, which is what stops a later server merge from recreating it.
  EXPECT_EQ(*meta(CASHIERS_SUPPRIMES_KEY), Json::array({cree["id"]}));
  EXPECT_EQ(champ("cashiers").size(), 3u);

  // Three entries are written: create with no code, the code being set, then delete. The delete
  // entry records that a code was set.
  const auto journal = evenements("PARAM_CHANGE");
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0], (Json{{"scope", "cashier"},
                              {"action", "create"},
                              {"cashierId", cree["id"]},
                              {"role", "cashier"},
                              {"active", true},
                              {"pinSet", false}}));
  EXPECT_EQ(journal[1],
            (Json{{"scope", "cashier"}, {"action", "pin"}, {"cashierId", cree["id"]}, {"pinSet", true}}));
  EXPECT_EQ(journal[2]["action"], "delete");
  EXPECT_EQ(journal[2]["pinSet"], true);
}

TEST_F(PriseDePoste, ChargeurPurgeLeClairEtPoseLePremierCaissier) {
  // Plaintext "pin" and "badgeCode" and the "majLocale" marker are added to the stored records.
  Json liste = roster();
  liste[0]["pin"] = "1234";
  liste[1]["badgeCode"] = "KVB-23456789ABCD";
  liste[2]["majLocale"] = true;
  metaSet(db(), CASHIERS_KEY, liste);
  const Json charge =
      boucle.executer([&] { return caisse->crochets.chargeurs["cashiers"](*caisse, Json::object()); });
  // Loading strips those keys both from the stored list and from what it returns.
  const std::string stocke = meta(CASHIERS_KEY)->dump();
  for (const char* clair : {"\"pin\"", "badgeCode", "majLocale"}) {
    EXPECT_EQ(stocke.find(clair), std::string::npos) << clair;
    EXPECT_EQ(charge.dump().find(clair), std::string::npos) << clair;
  }

  // Old regime, empty roster: the staff of the session, else the default cashier.
  metaSet(db(), CASHIERS_KEY, Json::array());
  auto charger = [&] {
    return boucle.executer([&] { return caisse->crochets.chargeurs["cashiers"](*caisse, Json::object()); });
  };
  // Under the old regime with no session, an empty roster loads as the default cashier without a
  // code.
  Json defaut = charger()["cashiers"];
  ASSERT_EQ(defaut.size(), 1u);
  EXPECT_EQ(defaut[0]["id"], "cash-default");
  EXPECT_EQ(defaut[0]["name"], "Caissier");
  EXPECT_FALSE(aUnCode(defaut[0]));

  metaSet(db(), CASHIERS_KEY, Json::array());
  reglages->ecrireJson(REGLAGE_SESSION,
                       {{"token", "t"},
                        {"commerce", {{"id", "com-1"}}},
                        {"staff", {{"id", "st-9"}, {"prenom", "Iris"}, {"nom", "Roy"}, {"role", "patron"}}}});
  // With session staff, that person becomes the only cashier. "patron" maps to "manager", and the
  // record is also written to storage.
  Json session = charger()["cashiers"];
  ASSERT_EQ(session.size(), 1u);
  EXPECT_EQ(session[0]["id"], "st-9");
  EXPECT_EQ(session[0]["name"], "Iris Roy");
  EXPECT_EQ(session[0]["role"], "manager");
  EXPECT_EQ(rosterPublic(*meta(CASHIERS_KEY)), session);

  // New regime: an empty roster stays empty (the server's list decides).
  metaSet(db(), CASHIERS_KEY, Json::array());
  // Under the new regime an empty roster stays empty.
  metaSet(db(), CLE_REGIME_DROITS, "nouveau");
  EXPECT_TRUE(charger()["cashiers"].empty());
}

// The databases and settings are always given: without them, paths that used to
// skip a write quietly fail as a wiring fault naming the piece.
TEST_F(PriseDePoste, SansBasesNiReglagesErreurDeCablagePlutotQueRienEcrit) {
  // Each case gives a label, a call, and the one missing piece it must name.
  struct Cas {
    const char* quoi;
    std::function<void()> appel;
    const char* piece;
  };
  const std::vector<Cas> cas = {
      {"journal", [&] { logJet(*caisse, "PARAM_CHANGE", Json::object()); }, "bases locales"},
      {"contrôles du journal", [&] { verificationsJournal(*caisse); }, "bases locales"},
      {"mouvements", [&] { journaliserMouvementsSansEcriture(*caisse); }, "bases locales"},
      {"session serveur", [&] { staffDeSession(*caisse); }, "réglages du poste"},
  };
  // Both pointers are saved here and restored after the loop.
  GestionnaireBases* bases = caisse->bases;
  Reglages* reglages = caisse->reglages;
  caisse->bases = nullptr;
  caisse->reglages = nullptr;
  // With both pointers null, each call must throw ErreurCablage naming exactly its expected piece.
  // A call that returns normally is reported with its label.
  for (const auto& x : cas) {
    try {
      boucle.executer(x.appel);
      ADD_FAILURE() << x.quoi;
    } catch (const ErreurCablage& e) {
      EXPECT_EQ(e.manquants(), std::vector<std::string>{x.piece}) << x.quoi;
    }
  }
  caisse->bases = bases;
  caisse->reglages = reglages;
}

}  // namespace
}  // namespace kivano
