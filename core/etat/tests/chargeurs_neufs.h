#pragma once
// Loading steps of the subsystems a test till does not install: each gives its
// fields as they are on a new till.
#include <string>
#include <utility>
#include <vector>

#include "core/commun/json.h"
#include "core/etat/caisse.h"

namespace kivano::test {

inline void brancherChargeursNeufs(
    CrochetsDemarrage& k, const std::vector<std::pair<std::string, std::vector<std::string>>>& etapes) {
  static const Json initial = {{"session", nullptr},
                               {"cashMovements", Json::array()},
                               {"catalogueVersion", 0},
                               {"surchargesPrix", Json::object()},
                               {"surchargesReseau", Json::array()},
                               {"promotions", Json::array()},
                               {"remisesPredefinies", Json::array()},
                               {"cashiers", Json::array()},
                               {"regimeDroits", "ancien"},
                               {"parkedCarts", Json::array()}};
  for (const auto& [etape, champs] : etapes)
    k.chargeurs[etape] = [champs](Caisse&, const Json&) {
      Json patch = Json::object();
      for (const auto& champ : champs) patch[champ] = initial.at(champ);
      return patch;
    };
}

}  // namespace kivano::test
