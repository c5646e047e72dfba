#include "core/etat/actions.h"

#include "core/commun/erreurs.h"

namespace kivano {

void Actions::enregistrer(const std::string& nom, Action action) { actions_[nom] = std::move(action); }

bool Actions::existe(const std::string& nom) const { return actions_.count(nom) > 0; }

std::vector<std::string> Actions::noms() const {
  std::vector<std::string> liste;
  for (const auto& [nom, _] : actions_) liste.push_back(nom);
  return liste;
}

Json Actions::appeler(const std::string& nom, const Json& arguments) {
  auto it = actions_.find(nom);
  if (it == actions_.end()) throw ErreurMetier("Action inconnue : " + nom);
  const Action& action = it->second;
  return boucle_.executer([&] { return action(arguments); });
}

}  // namespace kivano
