#pragma once
// Small text helpers every subsystem reaches for.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/commun/json.h"

namespace kivano {

// The member `cle` of an object when it is a text; "" otherwise (missing,
// another type, or not an object at all).
std::string texteDe(const Json& objet, const char* cle);

// `s` without the ASCII white space around it.
std::string rogner(std::string_view s);

// Appends the code point `cp` encoded in UTF-8.
void ajouterUtf8(std::string& out, uint32_t cp);

}  // namespace kivano
