/*
 * Wires the cashier subsystem into a till. It declares the state fields, creates the subsystem
 * object and installs a rights checker that forwards to the rights functions. It also hooks the
 * "cashiers" and "regimeDroits" boot loaders and first-cashier enrolment, then registers each
 * cashier action name against its handler. Every action lambda captures the till by raw pointer,
 * so the Caisse must outlive its action table.
 */
#include "core/caisse/caissiers_installation.h"

#include "core/caisse/caissiers.h"
#include "core/caisse/caissiers_mon_code.h"
#include "core/caisse/champs_caisse.h"
#include "core/caisse/droits.h"
#include "core/caisse/poste.h"
#include "core/caisse/sous_systeme_caissiers.h"
#include "core/etat/caisse.h"

namespace kivano {

namespace {

// Gives the sale the VerificationDroits interface. Each method forwards to the till's rights
// functions; permission wraps the bare name as {nom}.
class DroitsDesCaissiers : public VerificationDroits {
 public:
  explicit DroitsDesCaissiers(Caisse& caisse) : caisse_(caisse) {}
  Json exiger(const Json& droit) override { return exigerDroit(caisse_, droit); }
  bool permission(const std::string& nom) override { return permissionReglage(caisse_, Json{{"nom", nom}}); }
  void exigerPermission(const std::string& nom) override { exigerPermissionReglage(caisse_, nom); }

 private:
  Caisse& caisse_;
};

}  // namespace

void installerCaissiers(Caisse& caisse) {
  caisse.etat.declarer(champsCaisse());
  // Raw pointer captured by the action lambdas, whereas the loaders and enrolment hook receive the
  // till as an argument.
  Caisse* c = &caisse;
  caisse.sousSystemeCaissiers = std::make_shared<SousSystemeCaissiers>();
  caisse.droits = std::make_shared<DroitsDesCaissiers>(caisse);
  caisse.crochets.chargeurs["cashiers"] = [](Caisse& k, const Json& deja) {
    return chargerCaissiersPoste(k, deja);
  };
  caisse.crochets.chargeurs["regimeDroits"] = [](Caisse& k, const Json& deja) {
    return chargerRegimeDroits(k, deja);
  };
  caisse.crochets.enrolerPremierCaissier = [](Caisse& k) { enrolerPremierCaissier(k); };

  // Captures caisse by reference, which holds only because it is used for the registrations within
  // this call.
  auto enregistrer = [&caisse](const char* nom, Actions::Action action) {
    caisse.actions.enregistrer(nom, std::move(action));
  };
  enregistrer("takeShift", [c](const Json& a) { return takeShift(*c, a); });
  enregistrer("takeShiftParBadge", [c](const Json& a) { return takeShiftParBadge(*c, a); });
  enregistrer("lockShift", [c](const Json&) { return lockShift(*c); });
  enregistrer("verrouillerPourCode", [c](const Json&) { return verrouillerPourCode(*c); });
  enregistrer("logout", [c](const Json&) { return logout(*c); });
  enregistrer("changerMonCode", [c](const Json& a) { return changerMonCode(*c, a); });
  enregistrer("effacerCodeAChanger", [c](const Json&) { return effacerCodeAChanger(*c); });
  enregistrer("saveCashier", [c](const Json& a) { return saveCashier(*c, a); });
  enregistrer("deleteCashier", [c](const Json& a) { return deleteCashier(*c, a); });
  enregistrer("setCashierPin", [c](const Json& a) { return setCashierPin(*c, a); });
  enregistrer("exigerDroit", [c](const Json& a) {
    // The right may be given bare or inside an object, with droit preferred over droits; an object
    // with neither passes null.
    const Json droit = a.is_object() ? (a.contains("droit") ? a["droit"] : a.value("droits", Json())) : a;
    return exigerDroit(*c, droit);
  });
  enregistrer("accorderSurPlace", [c](const Json& a) { return accorderSurPlace(*c, a); });
  // Handlers returning bool are wrapped in Json so that every action answers with a Json value.
  enregistrer("requireManager", [c](const Json& a) { return Json(requireManager(*c, a)); });
  enregistrer("requireManagerReauth", [c](const Json& a) { return Json(requireManagerReauth(*c, a)); });
  enregistrer("requireManagerAccord", [c](const Json& a) { return requireManagerAccord(*c, a); });
  enregistrer("codeDePosteValide", [c](const Json& a) { return Json(codeDePosteValide(*c, a)); });
  enregistrer("accesEcrans", [c](const Json& a) { return accesEcrans(*c, a); });
  enregistrer("permissionReglage", [c](const Json& a) { return Json(permissionReglage(*c, a)); });
  enregistrer("droitsDuPoste", [c](const Json&) { return droitsDuPoste(*c); });
}

}  // namespace kivano
