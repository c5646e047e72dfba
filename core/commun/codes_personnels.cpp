/*
 * Checks the format of staff codes and fingerprints them with PBKDF2-SHA-256 under a fresh random
 * salt. A candidate code is verified by recomputing with the stored salt and comparing in constant
 * time. Fingerprints are read back from JSON only in the exact current form. Badges are normalised
 * to one spelling before they are hashed with SHA-256.
 */
#include "core/commun/codes_personnels.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <stdexcept>
#include <vector>

#include "core/commun/chiffrement.h"
#include "core/commun/empreintes.h"
#include "core/commun/json_acces.h"

namespace kivano {
namespace {

// Strict base64 of exactly `attendu` bytes.
std::optional<std::vector<unsigned char>> debase64(std::string_view texte, size_t attendu) {
  // Decoding is strict, and the byte count must also match exactly.
  auto octets = deBase64(texte);
  if (!octets || octets->size() != attendu) return std::nullopt;
  return octets;
}

std::string hashCode(std::string_view code, const unsigned char* sel, size_t nSel) {
  unsigned char sortie[32];
  if (PKCS5_PBKDF2_HMAC(code.data(), static_cast<int>(code.size()), sel, static_cast<int>(nSel),
                        ITERATIONS_CODE, EVP_sha256(), sizeof sortie, sortie) != 1)
    throw std::runtime_error("PBKDF2 indisponible");
  // 32 bytes of output give 44 base64 characters.
  return base64(sortie, sizeof sortie);
}

}  // namespace

bool codeBienForme(std::string_view code) {
  // Only ASCII digits are accepted, and only 4 or 6 of them.
  if (code.size() != 4 && code.size() != 6) return false;
  for (char c : code)
    if (c < '0' || c > '9') return false;
  return true;
}

EmpreinteCode empreinteCode(std::string_view code) {
  unsigned char sel[16];
  // A fresh salt on each call makes two fingerprints of the same code differ, so a code can only
  // be checked through codeCorrespond.
  if (RAND_bytes(sel, sizeof sel) != 1) throw std::runtime_error("source aléatoire indisponible");
  return EmpreinteCode{base64(sel, sizeof sel), hashCode(code, sel, sizeof sel)};
}

bool codeCorrespond(std::string_view code, const EmpreinteCode& empreinte) {
  const auto sel = debase64(empreinte.sel, 16);
  // Requiring 44 characters keeps the comparison below, which reads calcule.size() bytes, inside
  // the stored hash.
  if (!sel || empreinte.hash.size() != 44) return false;
  const std::string calcule = hashCode(code, sel->data(), sel->size());
  return CRYPTO_memcmp(calcule.data(), empreinte.hash.data(), calcule.size()) == 0;
}

Json empreinteJson(const EmpreinteCode& e) {
  return Json{{"alg", "pbkdf2-sha256"}, {"iter", ITERATIONS_CODE}, {"sel", e.sel}, {"hash", e.hash}};
}

std::optional<EmpreinteCode> lireEmpreinteJson(const Json& e) {
  if (!e.is_object()) return std::nullopt;
  if (e.value("alg", Json()) != "pbkdf2-sha256") return std::nullopt;
  const Json iter = e.value("iter", Json());
  // Only the current iteration count is accepted; a fingerprint made with any other count reads as
  // nothing.
  if (!iter.is_number_integer() || iter.get<int64_t>() != ITERATIONS_CODE) return std::nullopt;
  EmpreinteCode r{texteDe(e, "sel"), texteDe(e, "hash")};
  // Both fields must decode to their exact sizes: 16 bytes of salt and 32 of hash.
  if (!debase64(r.sel, 16) || !debase64(r.hash, 32)) return std::nullopt;
  return r;
}

std::optional<std::string> normaliserBadge(std::string_view badge) {
  static constexpr std::string_view alphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
  std::string n;
  for (char c : badge) {
    // Whitespace is removed anywhere in the badge. For example, " kvb-23ab cdef ghjk" becomes
    // "KVB-23ABCDEFGHJK".
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    n.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  // 16 characters means "KVB-" followed by 12 symbols.
  if (n.size() != 16 || n.compare(0, 4, "KVB-") != 0) return std::nullopt;
  // Only the 12 symbols after the prefix are checked against the alphabet.
  for (size_t i = 4; i < n.size(); ++i)
    if (alphabet.find(n[i]) == std::string_view::npos) return std::nullopt;
  return n;
}

// The input must already be normalised, so that every accepted spelling of a badge hashes the
// same.
std::string empreinteBadge(std::string_view badgeNormalise) { return sha256Hex(badgeNormalise); }

}  // namespace kivano
