/*
 * Wires the cash-session feature into one till. It declares the till-state fields, then registers
 * a boot loader that fills `session` and `cashMovements` from the latest open session. It adds a
 * boot step that journals movements left without a journal entry, and binds each action name to
 * its operation. Every action lambda captures a raw pointer to the till, so the till has to
 * outlive its action table.
 */
#include "core/caisse/session_installation.h"

#include "core/caisse/champs_caisse.h"
#include "core/caisse/comptage.h"
#include "core/caisse/depots_caisse_web.h"
#include "core/caisse/mouvements.h"
#include "core/caisse/session.h"
#include "core/commun/erreurs.h"
#include "core/db/gestionnaire_bases.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/fiscal/jet_demarrage.h"

namespace kivano {

void installerSessionCaisse(Caisse& caisse) {
  caisse.etat.declarer(champsCaisse());
  Caisse* c = &caisse;
  // The loader is handed the till it runs for as `k` instead of capturing `c`, and it ignores its
  // second argument. It returns {session, cashMovements} for the state to load.
  caisse.crochets.chargeurs["session"] = [](Caisse& k, const Json&) {
    return chargerSessionCourante(baseDeLaCaisse(k));
  };
  // A stop between a movement and its journal entry leaves the movement unjournalled.
  etapesDemarrageJet(caisse).ensuite.push_back([](Caisse& k) { journaliserMouvementsSansEcriture(k); });
  // Arguments reach the operations exactly as the action receives them. Actions whose operation
  // takes none simply ignore theirs.
  caisse.actions.enregistrer("openSession", [c](const Json& a) { return ouvrirSession(*c, a); });
  caisse.actions.enregistrer("addCashMovement", [c](const Json& a) { return ajouterMouvementCaisse(*c, a); });
  caisse.actions.enregistrer("previewTheoreticalCash",
                             [c](const Json&) { return apercuEspecesTheoriques(*c); });
  caisse.actions.enregistrer("enregistrerComptageControle",
                             [c](const Json& a) { return enregistrerComptageControle(*c, a); });
  caisse.actions.enregistrer("closeSession", [c](const Json& a) { return fermerSession(*c, a); });
  caisse.actions.enregistrer("proposerFondOuverture",
                             [c](const Json&) { return proposerFondOuverture(baseDeLaCaisse(*c)); });
  caisse.actions.enregistrer("avertissementHorlogeOuverture",
                             [c](const Json&) { return avertissementHorlogeOuverture(*c); });
  caisse.actions.enregistrer("grilleComptage", [c](const Json&) { return grilleComptage(*c); });
  caisse.actions.enregistrer("evaluerComptage", [c](const Json& a) { return evaluerComptageAction(*c, a); });
  caisse.actions.enregistrer("accepterDepotCaisseWeb",
                             [c](const Json& a) { return accepterDepotCaisseWeb(*c, a); });
  caisse.actions.enregistrer("refuserDepotCaisseWeb",
                             [c](const Json& a) { return refuserDepotCaisseWeb(*c, a); });
}

}  // namespace kivano
