#pragma once
// Tolerant reads of stored records: a missing, null or mistyped field reads
// as absent rather than failing the whole catalogue.
#include <cstdint>
#include <optional>
#include <string>

#include "core/commun/json.h"

namespace kivano::lecture {

inline const Json* champ(const Json& j, const char* nom) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(nom);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

inline std::optional<std::string> texteOpt(const Json& j, const char* nom) {
  const Json* c = champ(j, nom);
  if (!c || !c->is_string()) return std::nullopt;
  return c->get<std::string>();
}

inline std::string texte(const Json& j, const char* nom, const std::string& defaut = "") {
  return texteOpt(j, nom).value_or(defaut);
}

inline std::optional<int64_t> entierOpt(const Json& j, const char* nom) {
  const Json* c = champ(j, nom);
  if (!c) return std::nullopt;
  if (c->is_number_integer()) return c->get<int64_t>();
  return std::nullopt;
}

inline int64_t entier(const Json& j, const char* nom, int64_t defaut = 0) {
  return entierOpt(j, nom).value_or(defaut);
}

inline std::optional<bool> boolOpt(const Json& j, const char* nom) {
  const Json* c = champ(j, nom);
  if (!c || !c->is_boolean()) return std::nullopt;
  return c->get<bool>();
}

inline bool booleen(const Json& j, const char* nom, bool defaut = false) {
  return boolOpt(j, nom).value_or(defaut);
}

}  // namespace kivano::lecture
