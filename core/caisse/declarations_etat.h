#pragma once
// Every subsystem's declaration of the till state's fields, for the start-up
// check and the generator of the screens' type (kivano-etat-ts).
#include <vector>

#include "core/etat/champs.h"
#include "core/etat/etat_caisse.h"

namespace kivano {

// In the order the screens' type lists them.
std::vector<const DeclarationEtat*> declarationsEtat();
// After every installer ran: the state holds exactly these owners, else a
// std::logic_error naming the missing or unknown one.
void verifierDeclarationsEtat(const EtatCaisse& etat);

}  // namespace kivano
