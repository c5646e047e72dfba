#pragma once
// Actions of the till state, called by name with one JSON record of
// arguments (UI channel: POST /api/action/{name}). Each runs on the till
// loop, one at a time; a refusal is an ErreurMetier with its French text.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/commun/boucle.h"
#include "core/commun/json.h"

namespace kivano {

class Actions {
 public:
  using Action = std::function<Json(const Json& arguments)>;

  explicit Actions(Boucle& boucle) : boucle_(boucle) {}

  // A name is registered once: a second registration is an error (std::logic_error).
  void enregistrer(const std::string& nom, Action action);
  // Puts a stand-in in place of an installed action (tests); the name must exist.
  void remplacer(const std::string& nom, Action action);
  bool existe(const std::string& nom) const;
  std::vector<std::string> noms() const;
  // From any thread: runs on the loop and waits for the result.
  // Unknown name → ErreurMetier("Action inconnue : {nom}").
  Json appeler(const std::string& nom, const Json& arguments);

 private:
  Boucle& boucle_;
  std::map<std::string, Action> actions_;
};

}  // namespace kivano
