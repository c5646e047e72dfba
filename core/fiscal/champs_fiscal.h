#pragma once
// Fields of the till state owned by the fiscal subsystem: the fiscal head,
// training mode and the journal's write failure.
#include "core/etat/champs.h"

namespace kivano {

const DeclarationEtat& champsFiscal();

}  // namespace kivano
