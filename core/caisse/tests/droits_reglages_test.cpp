// Settings actions against their permission, as a table of (action, person,
// expected refusal), and the rights wiring checked at start.
#include <gtest/gtest.h>

#include "core/caisse/caissiers_tirage.h"
#include "core/caisse/droits.h"
#include "core/caisse/session_installation.h"
#include "core/caisse/sous_systeme_caissiers.h"
#include "core/caisse/tests/caissiers_fixture.h"
#include "core/db/reglages.h"
#include "core/etat/cablage.h"
#include "core/etat/droit_requis.h"
#include "core/fiscal/jet_installation.h"
#include "core/vente/installation.h"

namespace kivano {
namespace {

using test::caissier;

// These messages are compared verbatim with what refus returns.
constexpr const char* REMISES_CENTRALE =
    "Remises et promotions sont gérées par la centrale : ce poste ne peut pas les modifier.";
constexpr const char* NON_CONNECTEE = "Cette caisse n’est pas connectée à Kivano.";
constexpr const char* PATRON = "Ce réglage est réservé au Patron.";
constexpr const char* DROIT_PROMOTIONS = "Droit « Gérer promotions et remises automatiques » requis";

// Under the old regime, rights come from the session's matriceDroits. Cashiers hold
// catalogue_ecrire but not remises_ecrire, which only managers hold.
class DroitsReglages : public test::PosteCaissiers {
 protected:
  void SetUp() override {
    PosteCaissiers::SetUp();
    installerVente(*caisse);
    installerTirageCaissiers(*caisse);
    // Old regime: the cashiers' role may write the catalogue, not discounts.
    reglages->ecrireJson(
        REGLAGE_SESSION,
        Json{{"token", "t"},
             {"matriceDroits", {{"caissier", {"catalogue_ecrire"}}, {"manager", {"remises_ecrire"}}}}});
  }
  // Tom has no code, and he is the target of the deletion cases.
  void rosterAncien() {
    poserRoster(Json::array({caissier("cash-lea", "Léa", "cashier", "1111"),
                             caissier("cash-max", "Max", "manager", "2222"),
                             caissier("cash-tom", "Tom", "cashier")}));
  }
  // Rights are given per person in the new regime. Pat has no rights of his own and differs from
  // Max by the last argument. Only Pat passes the saveCashier case that refuses Max with PATRON.
  void rosterNouveau() {
    poserRoster(Json::array({caissier("st-lea", "Léa", "cashier", "1111", Json::array({"vendre"})),
                             caissier("st-max", "Max", "manager", "2222", Json::array({"promotions_gerer"})),
                             caissier("st-pat", "Pat", "manager", "3333", Json::array(), true)}),
                "nouveau");
  }
  void prendre(const std::string& id, const std::string& code) {
    appeler("takeShift", {{"cashierId", id}, {"pin", code}});
  }
};

struct Cas {
  const char* action;
  Json arguments;
  const char* personne;  // cashier id taking the shift, with its code
  const char* code;
  // refus is a std::string so that "" compares directly with the result of refus().
  std::string refus;  // "" when the permission lets the action through
};

Json promotion() {
  return Json{{"formulaire",
               {{"nom", "Eau -50 %"},
                {"type", "remise_pct"},
                {"valeur", "50"},
                {"cibleType", "tout"},
                {"cibleIds", Json::array()}}}};
}
Json remise() { return Json{{"remise", {{"nom", "Geste"}, {"type", "eur"}, {"valeur", 100}}}}; }
Json profil() { return Json{{"profil_id", "caissier"}, {"chemins_fermes", {"/stock"}}}; }

TEST_F(DroitsReglages, AncienRegimeTableDesRefus) {
  // The last case shows that a manager passes the permission for enregistrerProfilDroits, but is
  // still refused because the till is not connected.
  const std::vector<Cas> cas = {
      // Promotions and ready-made discounts: "remises_ecrire".
      {"savePromotion", promotion(), "cash-lea", "1111", REMISES_CENTRALE},
      {"deletePromotion", {{"id", "x"}}, "cash-lea", "1111", REMISES_CENTRALE},
      {"togglePromotion", {{"id", "x"}}, "cash-lea", "1111", REMISES_CENTRALE},
      {"saveRemisePredefinie", remise(), "cash-lea", "1111", REMISES_CENTRALE},
      {"deleteRemisePredefinie", {{"id", "x"}}, "cash-lea", "1111", REMISES_CENTRALE},
      {"toggleRemisePredefinie", {{"id", "x"}}, "cash-lea", "1111", REMISES_CENTRALE},
      {"savePromotion", promotion(), "cash-max", "2222", ""},
      {"saveRemisePredefinie", remise(), "cash-max", "2222", ""},
      {"toggleRemisePredefinie", {{"id", "x"}}, "cash-max", "2222", ""},
      // Roster and closed screens: a manager.
      {"saveCashier",
       {{"cashier", {{"name", "Ève"}, {"role", "manager"}}}},
       "cash-lea",
       "1111",
       RESPONSABLE_REQUIS},
      {"saveCashier",
       {{"cashier", {{"id", "cash-lea"}, {"role", "manager"}}}},
       "cash-lea",
       "1111",
       RESPONSABLE_REQUIS},
      {"setCashierPin", {{"cashierId", "cash-max"}, {"pin", "9999"}}, "cash-lea", "1111", RESPONSABLE_REQUIS},
      {"setCashierPin", {{"cashierId", "cash-lea"}, {"pin", "9999"}}, "cash-lea", "1111", RESPONSABLE_REQUIS},
      {"deleteCashier", {{"cashierId", "cash-tom"}}, "cash-lea", "1111", RESPONSABLE_REQUIS},
      {"enregistrerProfilDroits", profil(), "cash-lea", "1111", RESPONSABLE_REQUIS},
      // A wrong manager code is no manager.
      {"saveCashier",
       {{"cashier", {{"name", "Ève"}}}, {"codeResponsable", "1111"}},
       "cash-lea",
       "1111",
       RESPONSABLE_REQUIS},
      {"saveCashier", {{"cashier", {{"name", "Ève"}}}, {"codeResponsable", "2222"}}, "cash-lea", "1111", ""},
      {"setCashierPin", {{"cashierId", "cash-tom"}, {"pin", "5555"}}, "cash-max", "2222", ""},
      {"deleteCashier", {{"cashierId", "cash-tom"}}, "cash-max", "2222", ""},
      {"enregistrerProfilDroits", profil(), "cash-max", "2222", NON_CONNECTEE},
  };
  // The roster and both lists are reset for each case, so an accepted write cannot change the next
  // case's outcome.
  for (const auto& c : cas) {
    rosterAncien();
    modifier({{"promotions", Json::array()}, {"remisesPredefinies", Json::array()}});
    prendre(c.personne, c.code);
    const Json rosterAvant = *meta(CASHIERS_KEY);
    EXPECT_EQ(refus(c.action, c.arguments), c.refus)
        << c.action << " par " << c.personne << " " << c.arguments.dump();
    // A refused action must leave the roster and both lists exactly as they were.
    if (!c.refus.empty()) {
      EXPECT_EQ(*meta(CASHIERS_KEY), rosterAvant) << c.action;
      EXPECT_TRUE(champ("promotions").empty()) << c.action;
      EXPECT_TRUE(champ("remisesPredefinies").empty()) << c.action;
    }
  }
  // The list screen shows promotions read-only to whoever may not write them.
  prendre("cash-lea", "1111");
  EXPECT_FALSE(appeler("listePromotions")["peutModifier"].get<bool>());
  prendre("cash-max", "2222");
  EXPECT_TRUE(appeler("listePromotions")["peutModifier"].get<bool>());
}

// A single cashier with an empty code can create the first manager, since no manager with a code
// exists yet. Once Max has code 2468, a manager's code is required.
TEST_F(DroitsReglages, AncienRegimeSansResponsableACodePersonneADemander) {
  // The first manager of a till is created by whoever is there, and given a code.
  poserRoster(Json::array({caissier("cash-default", "Caissier")}));
  prendre("cash-default", "");
  const Json max = appeler("saveCashier", {{"cashier", {{"name", "Max"}, {"role", "manager"}}}});
  appeler("setCashierPin", {{"cashierId", max["id"]}, {"pin", "2468"}});
  // From then on, the manager decides.
  EXPECT_EQ(refus("saveCashier", {{"cashier", {{"name", "Ève"}, {"role", "manager"}}}}), RESPONSABLE_REQUIS);
  EXPECT_EQ(refus("saveCashier", {{"cashier", {{"name", "Ève"}}}, {"codeResponsable", "2468"}}), "");
}

TEST_F(DroitsReglages, NouveauRegimeTableDesRefus) {
  const std::vector<Cas> cas = {
      {"savePromotion", promotion(), "st-lea", "1111", DROIT_PROMOTIONS},
      {"toggleRemisePredefinie", {{"id", "x"}}, "st-lea", "1111", DROIT_PROMOTIONS},
      {"savePromotion", promotion(), "st-max", "2222", ""},
      {"saveRemisePredefinie", remise(), "st-max", "2222", ""},
      {"saveCashier", {{"cashier", {{"name", "Ève"}}}}, "st-max", "2222", PATRON},
      {"setCashierPin", {{"cashierId", "st-lea"}, {"pin", "9999"}}, "st-max", "2222", PATRON},
      {"enregistrerProfilDroits", profil(), "st-max", "2222", PATRON},
      {"saveCashier", {{"cashier", {{"name", "Ève"}}}}, "st-pat", "3333", ""},
  };
  // The new-regime loop only checks refusal messages, not whether stored data stayed unchanged.
  for (const auto& c : cas) {
    rosterNouveau();
    modifier({{"promotions", Json::array()}, {"remisesPredefinies", Json::array()}});
    prendre(c.personne, c.code);
    EXPECT_EQ(refus(c.action, c.arguments), c.refus) << c.action << " par " << c.personne;
  }
}

TEST_F(DroitsReglages, CablageDesDroitsVerifieAuDemarrage) {
  // The complete till passes the wiring check. The bare till built next must fail it.
  boucle.executer([&] { verifierCablageDroits(*caisse); });

  // A till whose cashiers subsystem is missing: the start fails, gated gestures are refused.
  Boucle autreBoucle;
  EtatCaisse autreEtat{autreBoucle};
  Actions autresActions{autreBoucle};
  static std::vector<std::unique_ptr<Caisse>> gardees;
  Caisse& nue = *gardees.emplace_back(new Caisse{autreBoucle, autreEtat, autresActions, natives});
  // The bare till shares the fixture's databases and settings but gets no cashiers subsystem.
  nue.bases = bases.get();
  nue.reglages = reglages.get();
  installerVente(nue);
  installerFiscal(nue);
  installerJet(nue);
  installerSessionCaisse(nue);
  // An operator is set directly in the state, as a taken shift would set it.
  autreBoucle.executer([&] { autreEtat.modifier({{"operator", {{"id", "c1"}, {"name", "Léa"}}}}); });
  EXPECT_THROW(sousSystemeCaissiers(nue), ErreurCablage);
  try {
    // The check throws a runtime_error whose text names exigerDroit.
    autreBoucle.executer([&] { verifierCablageDroits(nue); });
    ADD_FAILURE() << "démarrage accepté sans vérification des droits";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("exigerDroit"), std::string::npos) << e.what();
  }
  // Asking for training mode is not refused, but confirmerModeEcole below is. trainingMode
  // therefore stays false.
  autresActions.appeler("basculerModeEcole", {{"enabled", true}});
  for (const char* action : {"savePromotion", "addPredefinedDiscount", "toggleRemisePredefinie",
                             "confirmerModeEcole", "openSession"}) {
    try {
      // All actions get the same arguments: id for the item gestures, openingFloatCents for
      // openSession.
      autresActions.appeler(action, {{"id", "x"}, {"openingFloatCents", 0}});
      ADD_FAILURE() << action << " accepté sans vérification des droits";
    } catch (const ErreurMetier& e) {
      EXPECT_STREQ(e.what(), DROITS_NON_INSTALLES) << action;
    }
  }
  // The refused gestures leave no trace in the state: no training mode and no session.
  EXPECT_EQ(autreEtat.instantane()["trainingMode"], false);
  EXPECT_TRUE(autreEtat.instantane()["session"].is_null());
  autreBoucle.arreter();
}

}  // namespace
}  // namespace kivano
