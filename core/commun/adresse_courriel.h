#pragma once
// An e-mail address as the till and the back office keep it: trimmed, lower
// case, at most 254 characters, local@domain with a dotted domain.
#include <optional>
#include <string>

namespace kivano {

std::optional<std::string> normaliserAdresseCourriel(const std::string& brute);

}  // namespace kivano
