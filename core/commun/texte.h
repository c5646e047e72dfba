#pragma once
// Small text helpers every subsystem reaches for.
#include <cstdint>
#include <string>
#include <string_view>

namespace kivano {

// `s` without the ASCII white space around it.
std::string rogner(std::string_view s);

// Appends the code point `cp` encoded in UTF-8.
void ajouterUtf8(std::string& out, uint32_t cp);

}  // namespace kivano
