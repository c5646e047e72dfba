/*
 * Keeps a table of named actions that subsystems register once, or replace when the name already
 * exists. Calls look up the name on the caller's thread, then hand the action to the till loop and
 * return its JSON result.
 */
#include "core/etat/actions.h"

#include <stdexcept>

#include "core/commun/erreurs.h"

namespace kivano {

// Two subsystems claiming one name would leave one of them silently unreachable.
void Actions::enregistrer(const std::string& nom, Action action) {
  // emplace leaves the existing entry in place and reports false when the name is taken.
  if (!actions_.emplace(nom, std::move(action)).second)
    throw std::logic_error("action enregistrée deux fois : " + nom);
}

void Actions::remplacer(const std::string& nom, Action action) {
  auto it = actions_.find(nom);
  if (it == actions_.end()) throw std::logic_error("action à remplacer absente : " + nom);
  it->second = std::move(action);
}

// Tells whether an action is registered under this name.
bool Actions::existe(const std::string& nom) const { return actions_.count(nom) > 0; }

// Names come out sorted, because the table is a std::map.
std::vector<std::string> Actions::noms() const {
  std::vector<std::string> liste;
  for (const auto& [nom, _] : actions_) liste.push_back(nom);
  return liste;
}

// The lookup happens before anything is queued, so an unknown name is refused without involving
// the loop.
Json Actions::appeler(const std::string& nom, const Json& arguments) {
  auto it = actions_.find(nom);
  if (it == actions_.end()) throw ErreurMetier("Action inconnue : " + nom);
  const Action& action = it->second;
  // Capturing by reference holds because executer waits for the result before returning.
  return boucle_.executer([&] { return action(arguments); });
}

}  // namespace kivano
