#include "core/etat/droit_requis.h"

#include "core/commun/erreurs.h"
#include "core/etat/caisse.h"

namespace kivano {

Json exigerDroitInstalle(Caisse& caisse, const std::string& droit) {
  if (!caisse.droits) throw ErreurMetier(DROITS_NON_INSTALLES);
  const Json r = caisse.droits->exiger(Json(droit));
  return r.is_object() ? r.value("autorisePar", Json()) : Json(nullptr);
}

}  // namespace kivano
