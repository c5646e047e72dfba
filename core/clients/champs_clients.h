#pragma once
// Fields of the till state owned by customers and loyalty. The customer files
// themselves never live in the state: the screens page them with actions.
#include "core/etat/champs.h"

namespace kivano {

const DeclarationEtat& champsClients();

}  // namespace kivano
