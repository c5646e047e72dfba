/*
 * Accessors that give every subsystem the same route to the till's databases and settings, turning
 * a missing piece into an ErreurCablage instead of a null dereference.
 */
#include "core/etat/base_caisse.h"

#include "core/db/gestionnaire_bases.h"
#include "core/etat/cablage.h"
#include "core/etat/caisse.h"

namespace kivano {

GestionnaireBases& basesDeLaCaisse(Caisse& caisse) {
  exigerPiece(caisse.bases != nullptr, "bases locales");
  return *caisse.bases;
}

Reglages& reglagesDeLaCaisse(Caisse& caisse) {
  exigerPiece(caisse.reglages != nullptr, "réglages du poste");
  return *caisse.reglages;
}

// Goes through the same check, then asks the manager for the active profile's database.
BaseLocale& baseDeLaCaisse(Caisse& caisse) { return basesDeLaCaisse(caisse).db(); }

}  // namespace kivano
