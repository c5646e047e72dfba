#pragma once
// Personal codes and badges of the staff, as the till and the back-office
// server both keep them: fingerprints only, never the clear text.
#include <optional>
#include <string>
#include <string_view>

#include "core/commun/json.h"

namespace kivano {

// Codes are 4 or 6 digits. Fingerprint = PBKDF2-HMAC-SHA-256, 210000
// iterations, 16-byte random salt, 32-byte output, both in base64 (24 and 44 characters).
inline constexpr int ITERATIONS_CODE = 210000;
bool codeBienForme(std::string_view code);

struct EmpreinteCode {
  std::string sel;   // base64 of 16 bytes
  std::string hash;  // base64 of 32 bytes
  bool operator==(const EmpreinteCode&) const = default;
};
EmpreinteCode empreinteCode(std::string_view code);
// Recomputes with the stored salt; constant-time comparison.
bool codeCorrespond(std::string_view code, const EmpreinteCode& empreinte);
// Wire form {alg "pbkdf2-sha256", iter 210000, sel, hash}; anything else reads as nothing.
Json empreinteJson(const EmpreinteCode& empreinte);
std::optional<EmpreinteCode> lireEmpreinteJson(const Json& empreinte);

// Badges: "KVB-" + 12 of "23456789ABCDEFGHJKMNPQRSTUVWXYZ", read without
// spaces and upper-cased; nullopt when malformed.
std::optional<std::string> normaliserBadge(std::string_view badge);
// Lower-case hex SHA-256 of the normalised badge.
std::string empreinteBadge(std::string_view badgeNormalise);

}  // namespace kivano
