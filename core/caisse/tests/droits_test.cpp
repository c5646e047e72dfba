// Rights: old and new regime checks, the on-the-spot authorisation, settings
// permissions and screen access.
#include "core/caisse/droits.h"

#include <gtest/gtest.h>

#include "core/caisse/tests/caissiers_fixture.h"
#include "core/etat/droit_requis.h"
#include "core/vente/installation.h"

namespace kivano {
namespace {

using test::caissier;

// Fixture with four staff in the new regime: a seller holding only "vendre", a chef holding three
// rights, a patron flagged by the last argument with an empty rights list, and "cash-local", whose
// id lacks the "st-" prefix of the others and which the tests below find unknown to the site.
class Droits : public test::PosteCaissiers {
 protected:
  // The second argument of poserRoster selects the rights regime, so every test here starts in
  // "nouveau" unless it switches to "ancien" through modifier.
  void SetUp() override {
    PosteCaissiers::SetUp();
    poserRoster(Json::array({caissier("st-vendeur", "Léa Vend", "cashier", "1111", Json::array({"vendre"})),
                             caissier("st-chef", "Max Chef", "manager", "2222",
                                      Json::array({"vendre", "remise_manuelle", "postes_caisse"})),
                             caissier("st-patron", "Pat Ron", "manager", "3333", Json::array(), true),
                             caissier("cash-local", "Sans Site", "cashier", "4444",
                                      Json::array({"remise_manuelle"}))}),
                "nouveau");
  }
  // Puts a staff member on shift through the same action a window uses; a refused code would throw
  // out of appeler, so callers only pass matching pairs.
  void prendre(const std::string& id, const std::string& code) {
    appeler("takeShift", {{"cashierId", id}, {"pin", code}});
  }
  // Returns the refusal thrown by exigerDroit; if the right passes, an ErreurMetier with an empty
  // message comes back, so the test fails on its kind or text instead of aborting.
  ErreurMetier erreurDroit(const Json& droit) {
    try {
      appeler("exigerDroit", {{"droit", droit}});
    } catch (const ErreurMetier& e) {
      return e;
    }
    return ErreurMetier("");
  }
};

// Old regime: every right passes with a null autorisePar, and an on-the-spot authorisation is
// refused outright, even with a manager's code.
TEST_F(Droits, AncienRegimeToutPermisSansAutorisant) {
  modifier({{"regimeDroits", "ancien"}});
  EXPECT_EQ(appeler("exigerDroit", {{"droit", "rembourser_annuler"}}), (Json{{"autorisePar", nullptr}}));
  EXPECT_EQ(refus("accorderSurPlace", {{"droits", "vendre"}, {"code", "2222"}}),
            "Accord sur place réservé au régime nouveau.");
}

// New regime: the requested rights are compared with the list of whoever is on shift; the patron
// flag passes everything, and with nobody on shift even "vendre" fails.
TEST_F(Droits, NouveauRegimeDroitTenuManquantOuPatron) {
  prendre("st-vendeur", "1111");
  EXPECT_EQ(appeler("exigerDroit", {{"droit", "vendre"}})["autorisePar"], nullptr);
  // A single right given as a string comes back as a one-element list in the details, paired with
  // its label.
  const ErreurMetier e = erreurDroit("rembourser_annuler");
  EXPECT_STREQ(e.what(), "Droit « Rembourser, annuler un ticket payé » requis");
  EXPECT_EQ(e.kind(), "DroitRequisError");
  EXPECT_EQ(e.details(),
            (Json{{"droits", {"rembourser_annuler"}}, {"libelles", {"Rembourser, annuler un ticket payé"}}}));
  // "patron_seul" has its own message rather than the generic "Droit … requis" text.
  EXPECT_STREQ(erreurDroit("patron_seul").what(), "Ce réglage est réservé au Patron.");
  // Several rights: only the missing ones are listed.
  EXPECT_EQ(erreurDroit(Json::array({"vendre", "ouvrir_tiroir", "cloturer_caisse"})).details()["droits"],
            Json::array({"cloturer_caisse", "ouvrir_tiroir"}));

  // The sale's gestures go through the same check.
  EXPECT_THROW(boucle.executer([&] { exigerDroitInstalle(*caisse, "rembourser_annuler"); }), ErreurMetier);

  // The patron's empty rights list does not matter: his flag alone passes these three rights, and
  // autorisePar stays null because no colleague vouched.
  prendre("st-patron", "3333");
  for (const char* droit : {"rembourser_annuler", "patron_seul", "centrale_facturer"})
    EXPECT_EQ(appeler("exigerDroit", {{"droit", droit}})["autorisePar"], nullptr) << droit;
  // Nobody on shift: nothing is held.
  appeler("lockShift");
  // Same kind of refusal as a missing right.
  EXPECT_EQ(erreurDroit("vendre").kind(), "DroitRequisError");
}

// An accord is bound to the rights asked for, to the operator on shift and to a time window, and
// the first check that uses it consumes it.
TEST_F(Droits, AccordSurPlaceValableUneFoisPourLesMemesDroitsEtLaMemePersonne) {
  prendre("st-vendeur", "1111");
  // A colleague lacking the right and an unknown code get the same text, so the refusal does not
  // tell them apart; the text ends with a space.
  const std::string refuse =
      "Code refusé : il faut le code d'un collègue qui a le droit « Remise ou prix modifié à la main ». ";
  // A colleague without the right, then an unknown code.
  EXPECT_EQ(
      refus("accorderSurPlace", {{"droits", {"remise_manuelle"}}, {"code", "1111"}, {"geste", "remise"}}),
      refuse);
  // This code belongs to "cash-local", who holds remise_manuelle, but the accord cannot be
  // recorded under an id the site does not know.
  EXPECT_EQ(
      refus("accorderSurPlace", {{"droits", {"remise_manuelle"}}, {"code", "9999"}, {"geste", "remise"}}),
      refuse);
  // The right code of a colleague unknown to the site.
  EXPECT_EQ(
      refus("accorderSurPlace", {{"droits", {"remise_manuelle"}}, {"code", "4444"}, {"geste", "remise"}}),
      "Ce collègue n’est pas encore connu du site : son accord ne peut pas être enregistré.");

  // The answer carries the authoriser's display name and id.
  EXPECT_EQ(appeler("accorderSurPlace",
                    {{"droits", {"remise_manuelle"}}, {"code", "2222"}, {"geste", "remise ligne 1"}}),
            (Json{{"autorisePar", "Max Chef"}, {"autoriseParId", "st-chef"}}));
  // One AUTORISATION journal entry per granted accord, naming the right, the gesture text, the
  // operator on shift and the authoriser.
  const auto journal = evenements("AUTORISATION");
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0], (Json{{"droit", "remise_manuelle"},
                              {"geste", "remise ligne 1"},
                              {"operateur_id", "st-vendeur"},
                              {"autorise_par_id", "st-chef"},
                              {"autorise_par", "Max Chef"}}));

  // Not valid for another right; consumed by the first gesture that uses it.
  EXPECT_EQ(erreurDroit("rembourser_annuler").kind(), "DroitRequisError");
  // exigerDroit reports the authoriser's id here, whereas accorderSurPlace answered with the name;
  // the pending accord is then cleared, so the very next check fails.
  EXPECT_EQ(appeler("exigerDroit", {{"droit", "remise_manuelle"}})["autorisePar"], "st-chef");
  EXPECT_TRUE(champ("accordEnAttente").is_null());
  EXPECT_EQ(erreurDroit("remise_manuelle").kind(), "DroitRequisError");

  // Expired after 120 s.
  appeler("accorderSurPlace", {{"droits", "remise_manuelle"}, {"code", "2222"}, {"geste", "g"}});
  // Advancing exactly 120 000 ms is enough to expire it, so the window does not include its 120 s
  // mark.
  avancer(120'000);
  EXPECT_EQ(erreurDroit("remise_manuelle").kind(), "DroitRequisError");

  // Not valid for the next person on shift.
  appeler("accorderSurPlace", {{"droits", "remise_manuelle"}, {"code", "2222"}, {"geste", "g"}});
  // The pending accord is saved and written back after the shift is retaken, so the only thing
  // varied below is its operatorCashierId.
  const Json accord = champ("accordEnAttente");
  prendre("st-vendeur", "1111");
  modifier({{"accordEnAttente", accord}});
  EXPECT_EQ(appeler("exigerDroit", {{"droit", "remise_manuelle"}})["autorisePar"], "st-chef");
  Json autrePersonne = accord;
  autrePersonne["operateurCashierId"] = "st-patron";
  modifier({{"accordEnAttente", autrePersonne}});
  EXPECT_EQ(erreurDroit("remise_manuelle").kind(), "DroitRequisError");
}

// With nobody on shift the accord is refused before any code is looked at.
TEST_F(Droits, AccordRefuseSansPersonneEtCodesFauxLimites) {
  EXPECT_EQ(refus("accorderSurPlace", {{"droits", "vendre"}, {"code", "2222"}}),
            "Prenez d’abord votre poste.");
  prendre("st-vendeur", "1111");
  // Four wrong codes are answered normally; the fifth gets the pause message instead of the code
  // refusal.
  for (int i = 0; i < 4; ++i) refus("accorderSurPlace", {{"droits", "remise_manuelle"}, {"code", "0000"}});
  EXPECT_EQ(refus("accorderSurPlace", {{"droits", "remise_manuelle"}, {"code", "0000"}}),
            "Trop d'essais : réessayez dans 30 s");
  // The pause also holds the till code and the manager code (same subject).
  EXPECT_EQ(refus("codeDePosteValide", {{"code", "2222"}}), "Trop d'essais : réessayez dans 30 s");
}

// avecDroit consumes the accord once for the whole action: inside it, the same right passes again
// and autorisantEnCours names the authoriser; once it returns, the right fails again.
TEST_F(Droits, EnveloppeDeDroitGardeLAutorisant) {
  prendre("st-vendeur", "1111");
  appeler("accorderSurPlace", {{"droits", "remise_manuelle"}, {"code", "2222"}, {"geste", "g"}});
  const Json vu = boucle.executer([&] {
    return avecDroit(*caisse, Json("remise_manuelle"), [&] {
      // Inside the action the same right passes again, on the colleague's word.
      Json dedans = exigerDroit(*caisse, Json("remise_manuelle"));
      // value_or("") leaves an empty header if no authoriser were recorded inside the action.
      dedans["entete"] = autorisantEnCours(*caisse).value_or("");
      return dedans;
    });
  });
  EXPECT_EQ(vu, (Json{{"autorisePar", "st-chef"}, {"entete", "st-chef"}}));
  EXPECT_EQ(erreurDroit("remise_manuelle").kind(), "DroitRequisError");
}

// codeDePosteValide accepts the chef's code (he holds "postes_caisse") and the patron's, and
// refuses the seller's.
TEST_F(Droits, CodeDePosteEtResponsables) {
  EXPECT_TRUE(appeler("codeDePosteValide", {{"code", "2222"}}).get<bool>());
  EXPECT_TRUE(appeler("codeDePosteValide", {{"code", "3333"}}).get<bool>());  // the patron holds every right
  EXPECT_FALSE(appeler("codeDePosteValide", {{"code", "1111"}}).get<bool>());

  modifier({{"regimeDroits", "ancien"}});
  prendre("st-vendeur", "1111");
  // Without a code, requireManager looks at the role on shift; with a code, only a manager's code
  // passes, and requireManagerAccord also returns who granted it.
  EXPECT_FALSE(appeler("requireManager").get<bool>());
  EXPECT_FALSE(appeler("requireManager", {{"code", "1111"}}).get<bool>());
  EXPECT_TRUE(appeler("requireManager", {{"code", "2222"}}).get<bool>());
  EXPECT_EQ(appeler("requireManagerAccord", {{"code", "3333"}}),
            (Json{{"accorde", true}, {"managerId", "st-patron"}, {"managerNom", "Pat Ron"}}));
  prendre("st-chef", "2222");
  // With a manager on shift, requireManager passes on the role alone, while requireManagerReauth
  // without a code returns false.
  EXPECT_TRUE(appeler("requireManager").get<bool>());
  EXPECT_FALSE(appeler("requireManagerReauth").get<bool>());
  // A manager whose code was removed since the shift no longer passes on role alone.
  Json liste = roster();
  // Index 1 is the chef who is on shift: clearing his hash and salt makes the role alone
  // insufficient.
  liste[1]["pinHash"] = nullptr;
  liste[1]["pinSalt"] = nullptr;
  poserRoster(liste, "ancien");
  EXPECT_FALSE(appeler("requireManager").get<bool>());
}

// A setting name maps to rights: granting prix_changer, promotions_gerer and stock_corriger opens
// the three settings tested, while unknown names stay closed.
TEST_F(Droits, PermissionsDeReglage) {
  auto permis = [&](const char* nom) { return appeler("permissionReglage", {{"nom", nom}}).get<bool>(); };
  prendre("st-vendeur", "1111");
  for (const char* nom : {"catalogue_ecrire", "remises_ecrire", "stock", "inconnu"})
    EXPECT_FALSE(permis(nom)) << nom;
  Json liste = roster();
  liste[0]["droits"] = Json::array({"prix_changer", "promotions_gerer", "stock_corriger"});
  poserRoster(liste, "nouveau");
  prendre("st-vendeur", "1111");
  for (const char* nom : {"catalogue_ecrire", "remises_ecrire", "stock"}) EXPECT_TRUE(permis(nom)) << nom;
  EXPECT_FALSE(permis("autre"));

  // Old regime: the role's matrix, else the staff's list, else everything.
  struct Cas {
    // Session setting to store, then the expected answers for the catalogue and discount settings.
    Json session;
    bool catalogue, remises;
  };
  // Old regime: no staff means everything is open; a staff permissions list opens only what it
  // names; a matrix entry under "caissier" replaces that list for the seller on shift; a matrix
  // keyed only "manager" leaves an empty-handed staff with everything open.
  const std::vector<Cas> cas = {
      {Json{{"token", "t"}}, true, true},
      {Json{{"token", "t"}, {"staff", {{"id", "x"}, {"permissions", {"remises_ecrire"}}}}}, false, true},
      {Json{{"token", "t"},
            {"staff", {{"id", "x"}, {"permissions", {"remises_ecrire"}}}},
            {"matriceDroits", {{"caissier", {"catalogue_ecrire"}}}}},
       true, false},
      {Json{{"token", "t"}, {"staff", {{"id", "x"}}}, {"matriceDroits", {{"manager", {"stock"}}}}}, true,
       true},
  };
  modifier({{"regimeDroits", "ancien"}});
  for (size_t i = 0; i < cas.size(); ++i) {
    // Each case overwrites the session setting, and permissionReglage reads it on every call.
    reglages->ecrireJson(REGLAGE_SESSION, cas[i].session);
    EXPECT_EQ(permis("catalogue_ecrire"), cas[i].catalogue) << i;
    EXPECT_EQ(permis("remises_ecrire"), cas[i].remises) << i;
  }
  reglages->ecrireJson(REGLAGE_SESSION, cas[2].session);
  // Case 3 closes the discount setting; the throwing variant gives a message about the central
  // office instead of a bare false, and "" is returned if it does not throw.
  const std::string message = boucle.executer([&]() -> std::string {
    try {
      exigerPermissionReglage(*caisse, "remises_ecrire");
    } catch (const ErreurMetier& e) {
      return e.what();
    }
    return "";
  });
  EXPECT_EQ(message,
            "Remises et promotions sont gérées par la centrale : ce poste ne peut pas les modifier.");
}

// The third argument selects the head-office context, which only changes the outcome for the
// statement screen.
TEST(AccesEcrans, NouveauRegime) {
  const Json vendeur = {{"droits", {"vendre", "clients_voir_creer"}}, {"patron", false}};
  const Json stock = {{"droits", {"stock_corriger", "ventes_voir"}}, {"patron", false}};
  struct Cas {
    const char* chemin;
    bool vendeurOuvert, stockOuvert;
  };
  // Paths are normalised before matching: a leading "#", letter case and a query string do not
  // matter ("#/Vente/?ticket=3" opens like a sale screen); "/", "/caissiers" and "/fiche/42" open
  // for the seller, and unknown paths stay closed.
  const std::vector<Cas> cas = {
      {"/", true, true},          {"/caissiers", true, true},     {"#/Vente/?ticket=3", true, false},
      {"/fiche/42", true, false}, {"/catalogue", true, false},    {"/imports", false, true},
      {"/stock", false, false},   {"/entree-stock", false, true}, {"/facturation/tiers/12", false, false},
      {"/inconnu", false, false}, {"/retours", false, false},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(ecranOuvertNouveau(c.chemin, vendeur, false), c.vendeurOuvert) << c.chemin;
    EXPECT_EQ(ecranOuvertNouveau(c.chemin, stock, false), c.stockOuvert) << c.chemin;
  }
  // The statement screen: sales figures in a shop, invoicing at the head office.
  EXPECT_TRUE(ecranOuvertNouveau("/facturation/releve", stock, false));
  EXPECT_FALSE(ecranOuvertNouveau("/facturation/releve", stock, true));
  EXPECT_TRUE(ecranOuvertNouveau("/facturation/releve", {{"droits", {"centrale_facturer"}}}, true));
  // The patron flag does not open an unknown path.
  EXPECT_FALSE(ecranOuvertNouveau("/inconnu", {{"patron", true}}, false));
}

// Old regime: the staff's list of closed paths; its "/", "" and "/caissiers" entries close
// nothing, as the cases below show.
TEST(AccesEcrans, AncienRegimeCheminsFermes) {
  const Json fermes = Json::array({"/stock", "/Facturation/", "/caissiers", "/", "", "/stock-entrepot"});
  struct Cas {
    const char* chemin;
    bool ferme;
  };
  // A closed "/stock" also closes "/stock-reseau" and "/stock-entrepot"; "/Facturation/" closes
  // every invoicing page whatever its case and trailing slash.
  const std::vector<Cas> cas = {
      {"/stock", true},
      {"/stock-reseau", true},
      {"/stock-entrepot", true},
      {"/facturation/tiers", true},
      {"/facturation/releve", true},
      {"/caissiers", false},
      {"/vente", false},
      {"/", false},
  };
  for (const auto& c : cas) EXPECT_EQ(ecranFermeAncien(c.chemin, fermes), c.ferme) << c.chemin;
  // "/factures-centrale" also closes the statement screen, yet "/stock-entrepot" does not close
  // "/stock", and a null list closes nothing.
  EXPECT_TRUE(ecranFermeAncien("/facturation/releve", Json::array({"/factures-centrale"})));
  EXPECT_FALSE(ecranFermeAncien("/stock", Json::array({"/stock-entrepot"})));
  EXPECT_FALSE(ecranFermeAncien("/stock-reseau", Json()));
}

// droitsDuPoste is null until someone is on shift; accesEcrans answers one boolean per path, keyed
// by the path as given.
TEST_F(Droits, AccesEcransEtDroitsDuPoste) {
  EXPECT_TRUE(appeler("droitsDuPoste").is_null());
  prendre("st-vendeur", "1111");
  EXPECT_EQ(appeler("accesEcrans", {{"chemins", {"/vente", "/retours", "/"}}}),
            (Json{{"/vente", true}, {"/retours", false}, {"/", true}}));
  const Json d = appeler("droitsDuPoste");
  EXPECT_EQ(d["nom"], "Léa Vend");
  // Ten themes, the first titled "Comptoir"; each right carries its key, label and whether the
  // person on shift holds it.
  EXPECT_EQ(d["themes"].size(), 10u);
  EXPECT_EQ(d["themes"][0]["titre"], "Comptoir");
  EXPECT_EQ(d["themes"][0]["droits"][0],
            (Json{{"cle", "vendre"}, {"libelle", "Vendre et encaisser"}, {"accorde", true}}));
  EXPECT_EQ(d["themes"][0]["droits"][1]["accorde"], false);

  modifier({{"regimeDroits", "ancien"}});
  // In the old regime the closed paths come from the session's staff entry under
  // droits.chemins_fermes.
  reglages->ecrireJson(
      REGLAGE_SESSION,
      {{"token", "t"}, {"staff", {{"id", "x"}, {"droits", {{"chemins_fermes", {"/retours"}}}}}}});
  EXPECT_EQ(appeler("accesEcrans", {{"chemins", {"/vente", "/retours"}}}),
            (Json{{"/vente", true}, {"/retours", false}}));
}

}  // namespace
}  // namespace kivano
