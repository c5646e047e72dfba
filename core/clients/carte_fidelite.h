#pragma once
// Loyalty card codes: "FID-" and 7 characters of an alphabet without the
// look-alike letters and digits.
#include <string>

namespace kivano {

// A scanned or typed code as the till compares it: trimmed, upper-cased, a
// scanner typing on the wrong keyboard layout ("fid)q2é4567") translated back,
// and any single separator after "FID" replaced by "-".
std::string normaliserCarte(const std::string& saisie);

// Whether `code` (already normalised) has the card form.
bool estCodeCarte(const std::string& code);

}  // namespace kivano
