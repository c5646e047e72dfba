#pragma once
// Fields of the till state owned by the boot and the shop: readiness, the
// screen gate and what the boot loads from the active shop on its own.
#include "core/etat/champs.h"

namespace kivano {

const DeclarationEtat& champsEtat();

}  // namespace kivano
