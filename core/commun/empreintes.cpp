/*
 * Turns bytes into lowercase hex, high nibble first, and computes SHA-256 fingerprints in that
 * form, 64 characters each.
 */
#include "core/commun/empreintes.h"

#include <openssl/sha.h>

namespace kivano {

std::string hexMinuscule(const uint8_t* octets, std::size_t n) {
  static constexpr char chiffres[] = "0123456789abcdef";
  // Each byte gives exactly two characters.
  std::string r(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    r[2 * i] = chiffres[octets[i] >> 4];
    r[2 * i + 1] = chiffres[octets[i] & 0x0F];
  }
  return r;
}

std::string sha256Hex(std::string_view octets) {
  uint8_t empreinte[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(octets.data()), octets.size(), empreinte);
  return hexMinuscule(empreinte, sizeof empreinte);
}

}  // namespace kivano
