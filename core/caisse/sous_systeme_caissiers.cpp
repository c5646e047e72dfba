/*
 * Returns the till's cashiers subsystem, and throws through exigerPiece when the till has none
 * yet.
 */
#include "core/caisse/sous_systeme_caissiers.h"

#include "core/etat/cablage.h"
#include "core/etat/caisse.h"

namespace kivano {

SousSystemeCaissiers& sousSystemeCaissiers(Caisse& caisse) {
  exigerPiece(caisse.sousSystemeCaissiers != nullptr, PIECE_SOUS_SYSTEME_CAISSIERS);
  return *caisse.sousSystemeCaissiers;
}

}  // namespace kivano
