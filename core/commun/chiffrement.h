#pragma once
// Base64, OS randomness and AES-256-GCM (OpenSSL), shared by the sealed
// settings, the key backups and the staff code fingerprints.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivano {

std::string base64(const uint8_t* octets, size_t n);
inline std::string base64(const std::vector<uint8_t>& octets) { return base64(octets.data(), octets.size()); }
// URL-safe alphabet ("-", "_"), no padding: the parts of a signed token.
std::string base64Url(const uint8_t* octets, size_t n);

// The only decoders, both strict: nothing but the alphabet (no spaces), padding
// exactly as the form requires, and the unused bits of the last character at
// zero, so that one byte string has one text. nullopt otherwise.
std::optional<std::vector<uint8_t>> deBase64(std::string_view texte);     // standard, padded
std::optional<std::vector<uint8_t>> deBase64Url(std::string_view texte);  // URL-safe, unpadded

// Bytes from the OS random source; throws std::runtime_error when it fails.
std::vector<uint8_t> octetsAleatoires(size_t n);

// AES-256-GCM with a 12-byte nonce; the 16-byte tag follows the ciphertext.
// `cle`: 32 bytes. `associe`: data bound to the message without being sealed.
std::vector<uint8_t> chiffrerAesGcm(const uint8_t* cle, const std::vector<uint8_t>& nonce,
                                    std::string_view clair, std::string_view associe = {});
// nullopt when the tag does not match (wrong key, altered text or data).
std::optional<std::string> dechiffrerAesGcm(const uint8_t* cle, const std::vector<uint8_t>& nonce,
                                            const std::vector<uint8_t>& chiffreEtTag,
                                            std::string_view associe = {});

}  // namespace kivano
