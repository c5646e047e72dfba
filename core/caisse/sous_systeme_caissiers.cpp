#include "core/caisse/sous_systeme_caissiers.h"

#include "core/etat/caisse.h"

namespace kivano {

SousSystemeCaissiers& sousSystemeCaissiers(Caisse& caisse) {
  static std::mutex verrou;
  std::lock_guard<std::mutex> v(verrou);
  if (!caisse.sousSystemeCaissiers) caisse.sousSystemeCaissiers = std::make_shared<SousSystemeCaissiers>();
  return *caisse.sousSystemeCaissiers;
}

}  // namespace kivano
