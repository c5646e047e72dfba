#pragma once
// Fields of the till state owned by the server link: connection, pairing
// outcome, network indicator, server clock and the sync engine's passes.
#include "core/etat/champs.h"

namespace kivano {

const DeclarationEtat& champsSync();

}  // namespace kivano
