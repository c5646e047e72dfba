#pragma once
// Reads of one member of a JSON record, for every subsystem.
//
// Each accessor accepts any value as the record: a record that is not an
// object has no members. A member is "defined" when it is present and not
// null (a discarded value counts as null). The "…Opt" accessors give the
// value when it is defined and of the right type, nothing otherwise; the
// others give a default in those cases. A member of the wrong type is never
// an error, except for texteStrictDe.
#include <cstdint>
#include <optional>
#include <string>

#include "core/commun/json.h"

namespace kivano {

// The member when defined, else nullptr.
const Json* champDefini(const Json& objet, const char* cle);
bool estDefini(const Json& objet, const char* cle);
// The member when defined, else null.
const Json& valeurOuNul(const Json& objet, const char* cle);

// A text member as is; `defaut` when absent, null or not a text.
std::string texteDe(const Json& objet, const char* cle, const std::string& defaut = {});
std::optional<std::string> texteOpt(const Json& objet, const char* cle);
// A text member as is or an integer member in decimal; "" otherwise.
std::string texteOuEntierDe(const Json& objet, const char* cle);
// A text member as is; "" when absent or null. Any other type is refused
// (ErreurMetier naming the member), for arguments that must not be guessed.
std::string texteStrictDe(const Json& objet, const char* cle);

// An integer member (a float such as 2.0 is not one).
std::optional<int64_t> entierOpt(const Json& objet, const char* cle);
int64_t entierOu(const Json& objet, const char* cle, int64_t defaut = 0);
// An integer member, or a text that is wholly a decimal integer ("42"), as
// some server answers write counters.
std::optional<int64_t> entierOuTexteEntierOpt(const Json& objet, const char* cle);

std::optional<bool> booleenOpt(const Json& objet, const char* cle);
bool booleenOu(const Json& objet, const char* cle, bool defaut = false);

// A value as it reads in a message or a comparison: a text as is, null as "",
// anything else as its compact JSON.
std::string valeurEnTexte(const Json& valeur);
// The member read by valeurEnTexte; "" when absent.
std::string valeurEnTexteDe(const Json& objet, const char* cle);

}  // namespace kivano
