#pragma once
// The rights check of gated actions. The cashiers subsystem owns it
// (Caisse::droits); the other subsystems reach it through here. A till where it
// is missing refuses the gesture: a right is never skipped.
#include <string>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;

inline constexpr const char* DROITS_NON_INSTALLES =
    "La vérification des droits n’est pas installée sur cette caisse : geste refusé.";

// Staff id of the colleague who authorised the gesture, or null; throws the
// refusal (kind "DroitRequisError" for a missing right).
Json exigerDroitInstalle(Caisse& caisse, const std::string& droit);
// Settings permissions through the same check; refused when it is missing.
bool permissionInstallee(Caisse& caisse, const std::string& nom);
void exigerPermissionInstallee(Caisse& caisse, const std::string& nom);

}  // namespace kivano
