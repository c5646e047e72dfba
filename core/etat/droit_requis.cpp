/*
 * Each check throws DROITS_NON_INSTALLES when the till has no rights object, so a missing check
 * refuses the gesture instead of letting it pass; otherwise the call goes on to Caisse::droits.
 */
#include "core/etat/droit_requis.h"

#include "core/commun/erreurs.h"
#include "core/etat/caisse.h"

namespace kivano {

Json exigerDroitInstalle(Caisse& caisse, const std::string& droit) {
  if (!caisse.droits) throw ErreurMetier(DROITS_NON_INSTALLES);
  const Json r = caisse.droits->exiger(Json(droit));
  // Only an object answer can name who authorised the gesture; any other answer gives null.
  return r.is_object() ? r.value("autorisePar", Json()) : Json(nullptr);
}

bool permissionInstallee(Caisse& caisse, const std::string& nom) {
  if (!caisse.droits) throw ErreurMetier(DROITS_NON_INSTALLES);
  return caisse.droits->permission(nom);
}

void exigerPermissionInstallee(Caisse& caisse, const std::string& nom) {
  if (!caisse.droits) throw ErreurMetier(DROITS_NON_INSTALLES);
  caisse.droits->exigerPermission(nom);
}

}  // namespace kivano
