#pragma once
// Taking and leaving the shift, and what the till remembers of the person on
// shift outside the observable state (the rights context, the code typed at
// shift taking for a forced change).
#include <cstdint>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;

struct MemoirePoste {
  // {id, nom, role} (+ {staffId, droits, patron} in the new regime), valid
  // while the state's operator is the same person at the same version.
  Json contexte = nullptr;
  std::string cashierId;
  int64_t version = -1;
  // Code typed at shift taking, kept for the forced change only (never in the state).
  std::string codeTape;
  // Colleagues authorising the running actions: {staffId, droits}.
  std::vector<Json> autorisants;
  uint64_t numeroChangementCode = 0;
};

MemoirePoste& memoirePoste(Caisse& caisse);
// The rights context of the person on shift, or null.
Json contexteDroits(Caisse& caisse);
// Rebuilds the rights context of `caissier` under the current regime.
Json construireContexte(Caisse& caisse, const Json& caissier);

// Operator record: {id, name, initials, role, pin ""}.
Json construireOperateur(const Json& caissier);
std::string initiales(const std::string& nom);

Json takeShift(Caisse& caisse, const Json& arguments);
Json takeShiftParBadge(Caisse& caisse, const Json& arguments);
Json lockShift(Caisse& caisse);
Json logout(Caisse& caisse);
Json verrouillerPourCode(Caisse& caisse);
Json effacerCodeAChanger(Caisse& caisse);

// Whether the till may reach the server now (manual switch and platform state).
bool posteEnLigne(Caisse& caisse);

}  // namespace kivano
