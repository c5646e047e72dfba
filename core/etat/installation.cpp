#include "core/etat/installation.h"

#include <memory>

#include "core/etat/caisse.h"
#include "core/etat/demarrage.h"
#include "core/etat/profils.h"
#include "core/etat/verrou_changement.h"

namespace kivano {

void installerEtat(Caisse& caisse) {
  if (!caisse.verrouChangement) caisse.verrouChangement = std::make_shared<VerrouChangement>(caisse.boucle);
  if (!caisse.suiviDemarrage) caisse.suiviDemarrage = std::make_shared<SuiviDemarrage>();
  Caisse* c = &caisse;

  caisse.actions.enregistrer("init", [c](const Json& a) { return init(*c, a); });
  caisse.actions.enregistrer("reloadForActiveDb", [c](const Json&) {
    return c->verrouChangement->executer([c] { return reloadForActiveDb(*c); });
  });
  caisse.actions.enregistrer("resetInMemory", [c](const Json&) {
    resetInMemory(*c);
    return Json(nullptr);
  });
  caisse.actions.enregistrer("setProfile", [c](const Json& a) { return setProfile(*c, a); });
  caisse.actions.enregistrer("setOnline", [c](const Json& a) {
    setOnline(*c, a);
    return Json(nullptr);
  });
  caisse.actions.enregistrer("repondreNouvelleCaisse",
                             [c](const Json&) { return repondreNouvelleCaisse(*c); });
  caisse.actions.enregistrer("profilsCommerce", [](const Json&) {
    Json liste = Json::array();
    for (const auto& p : profilsCommerce()) liste.push_back(descriptionProfil(p));
    return liste;
  });

  auto suivi = caisse.suiviDemarrage;
  caisse.boucle.executer([&] {
    caisse.etat.definirDerivation("porte",
                                  [suivi](const Json& etat) { return porteEcran(etat, suivi->contexte); });
  });
}

}  // namespace kivano
