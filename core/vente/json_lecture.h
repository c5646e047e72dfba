#pragma once
// The former names of the JSON accessors, for the cart's actions until they
// include core/commun/json_acces.h themselves. New code uses that header.
#include "core/commun/json_acces.h"

namespace kivano::lecture {

using kivano::entierOpt;
using kivano::texteOpt;

inline const Json* champ(const Json& j, const char* nom) { return champDefini(j, nom); }
inline std::string texte(const Json& j, const char* nom, const std::string& defaut = "") {
  return texteDe(j, nom, defaut);
}
inline int64_t entier(const Json& j, const char* nom, int64_t defaut = 0) { return entierOu(j, nom, defaut); }
inline std::optional<bool> boolOpt(const Json& j, const char* nom) { return booleenOpt(j, nom); }
inline bool booleen(const Json& j, const char* nom, bool defaut = false) { return booleenOu(j, nom, defaut); }

}  // namespace kivano::lecture
