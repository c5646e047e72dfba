#pragma once
// Cryptographic helpers of the server (OpenSSL 3).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/commun/codes_personnels.h"
#include "core/commun/empreintes.h"
#include "core/commun/json.h"

namespace kivano::backoffice {

std::string octetsAleatoires(size_t n);
std::string hexAleatoire(size_t octets);                                 // lower case, 2 characters per byte
std::string hmacSha256(std::string_view cle, std::string_view donnees);  // raw 32 bytes
bool egalTempsConstant(std::string_view a, std::string_view b);

// Text forms of the shared strict base64 (core/commun/chiffrement.h).
std::string base64Url(std::string_view octets);  // no padding
std::optional<std::string> lireBase64Url(std::string_view texte);
std::string base64(std::string_view octets);  // standard alphabet, with padding
std::optional<std::string> lireBase64(std::string_view texte);

// Password hashes: "scrypt$<log2 N>$<r>$<p>$<salt b64url>$<hash b64url>".
// The cost is a process setting so that tests can lower it.
void fixerCoutScrypt(int log2N);
std::string hacherMotDePasse(std::string_view motDePasse);
bool verifierMotDePasse(std::string_view motDePasse, const std::string& hache);
// Burns the same time as a check; used when the account does not exist.
void verificationLeurre(std::string_view motDePasse);

// Session token: base64url(header).base64url(payload JSON).base64url(HMAC-SHA-256).
std::string signerJeton(const Json& charge, std::string_view cle);
// The payload when the signature is right (expiry is checked by the caller).
std::optional<Json> verifierJeton(std::string_view jeton, std::string_view cle);

}  // namespace kivano::backoffice
