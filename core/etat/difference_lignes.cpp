#include "core/etat/difference_lignes.h"

#include <algorithm>

namespace kivano {

std::optional<Json> differenceLignes(const Json& avant, const Json& apres) {
  if (!avant.is_array() || !apres.is_array()) return std::nullopt;
  const size_t na = avant.size(), nb = apres.size();
  size_t debut = 0;
  while (debut < na && debut < nb && avant[debut] == apres[debut]) ++debut;
  size_t fin = 0;  // common tail, never overlapping the common head
  while (fin < std::min(na, nb) - debut && avant[na - 1 - fin] == apres[nb - 1 - fin]) ++fin;
  const size_t nouvelles = nb - debut - fin;
  if (nouvelles == nb) return std::nullopt;  // nothing kept: the whole list is as short
  Json ajouts = Json::array();
  for (size_t i = debut; i < debut + nouvelles; ++i) ajouts.push_back(apres[i]);
  return Json{{"debut", debut}, {"retires", na - debut - fin}, {"ajouts", std::move(ajouts)}};
}

}  // namespace kivano
