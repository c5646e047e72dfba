/*
 * Normalises a typed e-mail address, or rejects it. Surrounding blanks are trimmed and the text is
 * lower-cased. The result must have exactly one '@' and a local part of at most 64 allowed
 * characters without stray dots. The domain must be made of dot-separated labels.
 */
#include "core/commun/adresse_courriel.h"

#include <cctype>

namespace kivano {
namespace {

bool caractereLocal(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("!#$%&'*+/=?^_`{|}~.-").find(static_cast<char>(c)) != std::string_view::npos;
}

bool domaineValide(const std::string& d) {
  // A domain with no dot, such as "localhost", is refused outright.
  if (d.empty() || d.size() > 253 || d.find('.') == std::string::npos) return false;
  size_t debut = 0;
  while (debut <= d.size()) {
    // Once there is no dot left, fin is the end of the string and debut moves past it, which ends
    // the loop. A trailing dot, as in "a.fr.", leaves an empty last label and is refused.
    const size_t fin = std::min(d.find('.', debut), d.size());
    const std::string etiquette = d.substr(debut, fin - debut);
    if (etiquette.empty() || etiquette.size() > 63 || etiquette.front() == '-' || etiquette.back() == '-')
      return false;
    for (unsigned char c : etiquette)
      if (!std::isalnum(c) && c != '-') return false;
    debut = fin + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> normaliserAdresseCourriel(const std::string& brute) {
  const auto d = brute.find_first_not_of(" \t\r\n");
  if (d == std::string::npos) return std::nullopt;
  // Only spaces, tabs and line breaks are trimmed; any blank inside the address later fails the
  // character checks.
  std::string s = brute.substr(d, brute.find_last_not_of(" \t\r\n") - d + 1);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The 254 limit applies to the trimmed text.
  if (s.size() > 254) return std::nullopt;
  const auto arobase = s.find('@');
  // Both a missing '@' and a second '@' are refused.
  if (arobase == std::string::npos || s.find('@', arobase + 1) != std::string::npos) return std::nullopt;
  const std::string local = s.substr(0, arobase), domaine = s.substr(arobase + 1);
  // The local part must have 1 to 64 characters, must not start or end with a dot, and must not
  // contain two dots in a row.
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.' ||
      local.find("..") != std::string::npos)
    return std::nullopt;
  for (unsigned char c : local)
    if (!caractereLocal(c)) return std::nullopt;
  if (!domaineValide(domaine)) return std::nullopt;
  return s;
}

}  // namespace kivano
