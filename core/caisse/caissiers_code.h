#pragma once
// Personal codes and badges of the cashiers: fingerprints, never the clear text.
#include <optional>
#include <string>

#include "core/commun/json.h"

namespace kivano {

inline constexpr int ITERATIONS_CODE = 210000;

struct EmpreinteCode {
  std::string pinHash;  // base64 of 32 bytes (44 characters)
  std::string pinSalt;  // base64 of 16 bytes (24 characters)
  bool operator==(const EmpreinteCode&) const = default;
};

// 4 or 6 digits.
bool codeBienForme(const std::string& code);
// PBKDF2-HMAC-SHA-256, 210000 iterations, fresh 16-byte salt.
EmpreinteCode empreinteCode(const std::string& code);
// Recomputes with the stored salt; constant-time comparison.
bool codeCorrespond(const std::string& code, const std::string& pinHash, const std::string& pinSalt);
// The cashier's own fingerprint (pinHash and pinSalt both set), if any.
std::optional<EmpreinteCode> empreinteDe(const Json& caissier);
// True when the cashier has a code: `codePose` when present, else both fields set.
bool aUnCode(const Json& caissier);
// A typed code against the cashier's fingerprint (false without one).
bool codeDuCaissier(const Json& caissier, const std::string& code);

// Server form {alg "pbkdf2-sha256", iter 210000, sel, hash}; nullopt when unreadable.
std::optional<EmpreinteCode> lireEmpreinteServeur(const Json& empreinte);

// "KVB-" + 12 characters of the badge alphabet, after removing spaces and
// upper-casing; nullopt when malformed.
std::optional<std::string> normaliserBadge(const std::string& badge);
// Lower-case hex SHA-256 of the normalised badge.
std::string empreinteBadge(const std::string& badgeNormalise);
// 64 lower-case hex characters.
bool estEmpreinteBadge(const Json& valeur);

// Random identifier "cash-{uuid v4}".
std::string nouvelIdCaissier();

}  // namespace kivano
