/*
 * Turns a scanned or typed loyalty card code into the form the till compares, and checks that
 * form. normaliserCarte trims the input and splits it into UTF-8 code points. It first tries a
 * prefix typed on the other keyboard layout and translates the seven remaining characters one by
 * one; otherwise it upper-cases the bytes and rewrites a single non-alphanumeric separator after
 * "FID" as "-". estCodeCarte then accepts only the exact result of that form.
 */
#include "core/clients/carte_fidelite.h"

#include <cctype>
#include <string_view>
#include <vector>

#include "core/commun/erreurs.h"
#include "core/commun/texte.h"

namespace kivano {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// UTF-8 characters of a string (one entry per code point).
std::vector<std::string> caracteres(const std::string& s) {
  std::vector<std::string> r;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Sequence length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives
    // 3 and 11110xxx gives 4. A stray continuation byte becomes an entry of its own.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut short at the end of the string is clipped to the bytes left.
    if (i + n > s.size()) n = s.size() - i;
    r.push_back(s.substr(i, n));
    i += n;
  }
  return r;
}

std::string majusculesAscii(std::string s) {
  for (char& x : s) x = static_cast<char>(std::toupper(static_cast<unsigned char>(x)));
  return s;
}

// One character typed by a scanner set for the other keyboard layout.
std::string retraduire(const std::string& c) {
  static const std::pair<const char*, const char*> table[] = {
      {"a", "q"}, {"q", "a"}, {"z", "w"}, {"w", "z"}, {"A", "Q"}, {"Q", "A"},
      {"Z", "W"}, {"W", "Z"}, {",", "M"}, {"?", "M"}, {"é", "2"}, {"\"", "3"},
      {"'", "4"}, {"(", "5"}, {"-", "6"}, {"è", "7"}, {"_", "8"}, {"ç", "9"}};
  // Matches a whole character exactly; the first match wins and its result is upper-cased.
  for (const auto& [de, vers] : table)
    if (c == de) return majusculesAscii(vers);
  std::string r = c;
  for (char& x : r) x = static_cast<char>(std::toupper(static_cast<unsigned char>(x)));
  return r;
}

std::string majuscules(std::string s) {
  for (char& x : s) x = static_cast<char>(std::toupper(static_cast<unsigned char>(x)));
  return s;
}

}  // namespace

bool estCodeCarte(const std::string& code) {
  // Requires exactly 11 bytes. Lowercase letters fail, so input must be normalised first.
  if (code.size() != 11 || code.compare(0, 4, "FID-") != 0) return false;
  for (size_t i = 4; i < code.size(); ++i)
    if (kAlphabet.find(code[i]) == std::string_view::npos) return false;
  return true;
}

std::string normaliserCarte(const std::string& saisie) {
  const std::string t = rogner(saisie);
  const auto cs = caracteres(t);
  // Counted in code points rather than bytes, since "°" and accented letters take two bytes each.
  if (cs.size() == 11 && (cs[0] == "f" || cs[0] == "F") && (cs[1] == "i" || cs[1] == "I") &&
      (cs[2] == "d" || cs[2] == "D") && (cs[3] == "°" || cs[3] == ")")) {
    std::string r = "FID-";
    for (size_t i = 4; i < cs.size(); ++i) r += retraduire(cs[i]);
    return r;
  }
  std::string m = majuscules(t);
  // For example, " fid 23456ab" is trimmed and upper-cased to "FID 23456AB", passes this check and
  // comes back as "FID-23456AB".
  if (m.size() == 11 && m.compare(0, 3, "FID") == 0 && !std::isalnum(static_cast<unsigned char>(m[3]))) {
    bool alnum = true;
    for (size_t i = 4; i < m.size(); ++i) alnum = alnum && std::isalnum(static_cast<unsigned char>(m[i]));
    if (alnum) return "FID-" + m.substr(4);
  }
  // Anything else is returned trimmed and upper-cased, left for estCodeCarte to reject.
  return m;
}

}  // namespace kivano
