/*
 * Wraps libsodium for three Ed25519 operations: deriving a key pair from a 32-byte seed, detached
 * signing, and detached verification. It also fills buffers from the operating system's random
 * source. Each Ed25519 entry point first calls initialiserSodium. signer uses the pair's cached
 * signing key when deriver has filled it. Otherwise it rebuilds the key from the seed into a local
 * buffer and wipes that buffer after signing.
 */
#include "native/src/fiscal_key/ed25519.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <bcrypt.h>
#include <windows.h>
#else
#include <sys/random.h>
#endif

namespace kivano::ed25519 {
namespace {

// The static local runs sodium_init only once per process. Its result is kept, so if it failed,
// this call and every later one throws.
void initialiserSodium() {
  static const bool pret = sodium_init() >= 0;
  if (!pret) throw std::runtime_error("libsodium indisponible");
}

}  // namespace

Paire::~Paire() {
  sodium_memzero(secrete.data(), secrete.size());
  sodium_memzero(graine.data(), graine.size());
}

void deriver(const uint8_t* graine, Paire& sortie) {
  initialiserSodium();
  // The seed may already be the pair's own array, and the copy is skipped in that case.
  if (graine != sortie.graine.data()) std::memcpy(sortie.graine.data(), graine, 32);
  if (crypto_sign_seed_keypair(sortie.publique.data(), sortie.secrete.data(), sortie.graine.data()) != 0)
    throw std::runtime_error("cle Ed25519 refusee par libsodium");
  sortie.prete = true;
}

Signature signer(const Paire& paire, std::string_view message) {
  initialiserSodium();
  std::array<uint8_t, 64> locale{};
  const uint8_t* sk = paire.secrete.data();
  // A pair that deriver never filled is signed from its seed alone. A fresh signing key is rebuilt
  // into locale for this one call.
  if (!paire.prete) {
    std::array<uint8_t, 32> publique{};
    if (crypto_sign_seed_keypair(publique.data(), locale.data(), paire.graine.data()) != 0)
      throw std::runtime_error("cle Ed25519 refusee par libsodium");
    sk = locale.data();
  }
  Signature sig{};
  const int r = crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), sk);
  // The local key is wiped before the result is checked, so it is also erased when signing fails.
  sodium_memzero(locale.data(), locale.size());
  if (r != 0) throw std::runtime_error("signature Ed25519 impossible");
  return sig;
}

bool verifier(const uint8_t* publique, const uint8_t* signature, std::string_view message) {
  initialiserSodium();
  return crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), publique) == 0;
}

void aleaSysteme(uint8_t* sortie, std::size_t n) {
#if defined(_WIN32)
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, sortie, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw std::runtime_error("BCryptGenRandom a echoue");
  }
#else
  std::size_t fait = 0;
  while (fait < n) {
    // getrandom may return fewer bytes than asked. The loop continues from the count already
    // filled, and a call interrupted by a signal (EINTR) is simply retried.
    ssize_t r = ::getrandom(sortie + fait, n - fait, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::strerror(errno));
    }
    fait += static_cast<std::size_t>(r);
  }
#endif
}

}  // namespace kivano::ed25519
