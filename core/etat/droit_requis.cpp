#include "core/etat/droit_requis.h"

#include "core/commun/erreurs.h"
#include "core/etat/caisse.h"

namespace kivano {

Json exigerDroitInstalle(Caisse& caisse, const std::string& droit) {
  if (!caisse.actions.existe("exigerDroit")) throw ErreurMetier(DROITS_NON_INSTALLES);
  const Json r = caisse.actions.appeler("exigerDroit", Json{{"droit", droit}});
  return r.is_object() ? r.value("autorisePar", Json()) : Json(nullptr);
}

}  // namespace kivano
