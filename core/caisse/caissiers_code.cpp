/*
 * Reads a cashier's stored code fingerprint from its JSON record, tells whether a code is set,
 * checks a typed code against it, recognises badge fingerprints and mints new cashier ids.
 * empreinteDe is the base for both aUnCode and codeDuCaissier, so a record missing either pinHash
 * or pinSalt counts as having no fingerprint.
 */
#include "core/caisse/caissiers_code.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "core/commun/json_acces.h"

namespace kivano {

std::optional<EmpreinteCode> empreinteDe(const Json& caissier) {
  const std::string hash = texteDe(caissier, "pinHash");
  const std::string sel = texteDe(caissier, "pinSalt");
  if (hash.empty() || sel.empty()) return std::nullopt;
  return EmpreinteCode{sel, hash};
}

bool aUnCode(const Json& caissier) {
  if (caissier.is_object()) {
    auto it = caissier.find("codePose");
    if (it != caissier.end() && it->is_boolean()) return it->get<bool>();
  }
  // Without a boolean codePose, the answer falls back to both pinHash and pinSalt being non-empty.
  return empreinteDe(caissier).has_value();
}

bool codeDuCaissier(const Json& caissier, const std::string& code) {
  const auto e = empreinteDe(caissier);
  return e && !code.empty() && codeCorrespond(code, *e);
}

bool estEmpreinteBadge(const Json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string nouvelIdCaissier() {
  unsigned char o[16];
  if (RAND_bytes(o, sizeof o) != 1) throw std::runtime_error("source aléatoire indisponible");
  // Sets the version nibble to 4 and the variant bits to binary 10, so the 16 random bytes form a
  // version 4 UUID.
  o[6] = static_cast<unsigned char>((o[6] & 0x0f) | 0x40);
  o[8] = static_cast<unsigned char>((o[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string id = "cash-";
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping after the "cash-" prefix.
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(hex[o[i] >> 4]);
    id.push_back(hex[o[i] & 15]);
  }
  return id;
}

}  // namespace kivano
