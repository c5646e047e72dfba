#pragma once
#include <string>
#include <string_view>

namespace kivano {

// Diagnostic lines with a bracketed tag: "[fiscal] …". Never pass a secret.
void consoleInfo(std::string_view tag, std::string_view message);    // stdout
void consoleErreur(std::string_view tag, std::string_view message);  // stderr

}  // namespace kivano
