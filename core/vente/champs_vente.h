#pragma once
// Fields of the till state owned by the sale: the catalogue view, the cart
// and everything attached to the sale in progress, parked carts, and the
// cart recap derived from them.
#include "core/etat/champs.h"

namespace kivano {

const DeclarationEtat& champsVente();

}  // namespace kivano
