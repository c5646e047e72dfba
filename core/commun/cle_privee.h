#pragma once
// Whether a record holds a signing key anywhere (a non-empty `privateKeyHex`
// at any depth): such a record never leaves the till, and the server never
// keeps one.
#include "core/commun/json.h"

namespace kivano {

inline bool porteUneClePrivee(const Json& v) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "privateKeyHex" && it.value().is_string() && !it.value().get<std::string>().empty())
        return true;
      if (porteUneClePrivee(it.value())) return true;
    }
  } else if (v.is_array()) {
    for (const auto& e : v)
      if (porteUneClePrivee(e)) return true;
  }
  return false;
}

}  // namespace kivano
