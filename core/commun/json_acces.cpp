/*
 * Reads single members of a JSON record by type, and every accessor goes through champDefini. That
 * function yields the member only when the record is an object and the member is present and
 * neither null nor discarded. The …Opt readers add a type check on top. The …Ou and …De readers
 * fall back to a default through value_or, texteStrictDe throws instead, and valeurEnTexte turns
 * any value into display text.
 */
#include "core/commun/json_acces.h"

#include "core/commun/erreurs.h"

namespace kivano {

const Json* champDefini(const Json& objet, const char* cle) {
  if (!objet.is_object()) return nullptr;
  auto it = objet.find(cle);
  if (it == objet.end() || it->is_null() || it->is_discarded()) return nullptr;
  return &*it;
}

bool estDefini(const Json& objet, const char* cle) { return champDefini(objet, cle) != nullptr; }

const Json& valeurOuNul(const Json& objet, const char* cle) {
  // A static null lets the function return a reference that outlives the call when the member is
  // undefined.
  static const Json nul = nullptr;
  const Json* c = champDefini(objet, cle);
  return c ? *c : nul;
}

std::string texteDe(const Json& objet, const char* cle, const std::string& defaut) {
  return texteOpt(objet, cle).value_or(defaut);
}

std::optional<std::string> texteOpt(const Json& objet, const char* cle) {
  const Json* c = champDefini(objet, cle);
  if (!c || !c->is_string()) return std::nullopt;
  return c->get<std::string>();
}

std::string texteOuEntierDe(const Json& objet, const char* cle) {
  const Json* c = champDefini(objet, cle);
  if (!c) return {};
  if (c->is_string()) return c->get<std::string>();
  // is_number_integer excludes floats, so a member holding 2.0 gives "" here.
  if (c->is_number_integer()) return std::to_string(c->get<int64_t>());
  return {};
}

std::string texteStrictDe(const Json& objet, const char* cle) {
  const Json* c = champDefini(objet, cle);
  if (!c) return {};
  // Only a defined member of another type throws; an absent or null member still gives "".
  if (!c->is_string()) throw ErreurMetier(std::string("Valeur illisible pour « ") + cle + " ».");
  return c->get<std::string>();
}

std::optional<int64_t> entierOpt(const Json& objet, const char* cle) {
  const Json* c = champDefini(objet, cle);
  if (!c || !c->is_number_integer()) return std::nullopt;
  return c->get<int64_t>();
}

int64_t entierOu(const Json& objet, const char* cle, int64_t defaut) {
  return entierOpt(objet, cle).value_or(defaut);
}

std::optional<int64_t> entierOuTexteEntierOpt(const Json& objet, const char* cle) {
  const Json* c = champDefini(objet, cle);
  if (!c) return std::nullopt;
  if (c->is_number_integer()) return c->get<int64_t>();
  if (!c->is_string()) return std::nullopt;
  const std::string& t = c->get_ref<const std::string&>();
  try {
    size_t lus = 0;
    // stoll throws on text with no number and on overflow; both are caught below and give nullopt.
    const int64_t v = std::stoll(t, &lus);
    // Requiring every character to be read refuses "12a", which stoll alone would read as 12.
    if (lus == t.size()) return v;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<bool> booleenOpt(const Json& objet, const char* cle) {
  const Json* c = champDefini(objet, cle);
  if (!c || !c->is_boolean()) return std::nullopt;
  return c->get<bool>();
}

bool booleenOu(const Json& objet, const char* cle, bool defaut) {
  return booleenOpt(objet, cle).value_or(defaut);
}

std::string valeurEnTexte(const Json& valeur) {
  if (valeur.is_string()) return valeur.get<std::string>();
  if (valeur.is_null() || valeur.is_discarded()) return {};
  // dump writes compact JSON, so an object reads {"x":1} and 2.0 reads 2.0.
  return valeur.dump();
}

std::string valeurEnTexteDe(const Json& objet, const char* cle) {
  return valeurEnTexte(valeurOuNul(objet, cle));
}

}  // namespace kivano
