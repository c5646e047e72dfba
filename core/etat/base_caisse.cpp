#include "core/etat/base_caisse.h"

#include "core/commun/erreurs.h"
#include "core/db/gestionnaire_bases.h"
#include "core/etat/caisse.h"

namespace kivano {

GestionnaireBases& basesDeLaCaisse(Caisse& caisse) {
  if (!caisse.bases) throw ErreurMetier("La base locale de la caisse n’est pas disponible.");
  return *caisse.bases;
}

BaseLocale& baseDeLaCaisse(Caisse& caisse) { return basesDeLaCaisse(caisse).db(); }

}  // namespace kivano
