#pragma once
// Pure Ed25519 (RFC 8032) over libsodium, and the system's random source.
#include <array>
#include <cstdint>
#include <string_view>

namespace kivano::ed25519 {

using Graine = std::array<uint8_t, 32>;
using ClePublique = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;

// A seed and its public key; the seed is wiped on destruction.
struct Paire {
  Graine graine{};
  ClePublique publique{};
  std::array<uint8_t, 64> secrete{};  // libsodium's signing key (seed and public key), wiped with the pair
  bool prete = false;
  Paire() = default;
  Paire(const Paire&) = delete;
  Paire& operator=(const Paire&) = delete;
  ~Paire();
};

// Throws std::runtime_error when libsodium refuses.
void deriver(const uint8_t* graine, Paire& sortie);
Signature signer(const Paire& paire, std::string_view message);
bool verifier(const uint8_t* publique, const uint8_t* signature, std::string_view message);

// Fills from the operating system's random source; throws std::runtime_error.
void aleaSysteme(uint8_t* sortie, std::size_t n);

}  // namespace kivano::ed25519
