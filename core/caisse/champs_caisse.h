#pragma once
// Fields of the till state owned by the cashiers and cash sessions: the
// person on shift, the roster and rights regime, the cash session and its
// movements, and the outcomes of the cashiers' server requests.
#include "core/etat/champs.h"

namespace kivano {

const DeclarationEtat& champsCaisse();

}  // namespace kivano
