#include "native/src/fiscal_key/ed25519.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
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

struct LibererCle {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct LibererCtx {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Cle = std::unique_ptr<EVP_PKEY, LibererCle>;
using Ctx = std::unique_ptr<EVP_MD_CTX, LibererCtx>;

Cle clePrivee(const uint8_t* graine) {
  Cle k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, graine, 32));
  if (!k) throw std::runtime_error("cle Ed25519 refusee par OpenSSL");
  return k;
}

}  // namespace

Paire::~Paire() {
  EVP_PKEY_free(cle);
  OPENSSL_cleanse(graine.data(), graine.size());
}

void deriver(const uint8_t* graine, Paire& sortie) {
  if (graine != sortie.graine.data()) std::memcpy(sortie.graine.data(), graine, 32);
  Cle k = clePrivee(sortie.graine.data());
  std::size_t n = sortie.publique.size();
  if (EVP_PKEY_get_raw_public_key(k.get(), sortie.publique.data(), &n) != 1 || n != 32) {
    throw std::runtime_error("cle publique Ed25519 indisponible");
  }
  EVP_PKEY_free(sortie.cle);
  sortie.cle = k.release();
}

Signature signer(const Paire& paire, std::string_view message) {
  Cle locale;
  EVP_PKEY* k = paire.cle;
  if (k == nullptr) {
    locale = clePrivee(paire.graine.data());
    k = locale.get();
  }
  Ctx ctx(EVP_MD_CTX_new());
  Signature sig{};
  std::size_t n = sig.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &n, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      n != sig.size()) {
    throw std::runtime_error("signature Ed25519 impossible");
  }
  return sig;
}

bool verifier(const uint8_t* publique, const uint8_t* signature, std::string_view message) {
  Cle k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publique, 32));
  if (!k) return false;
  Ctx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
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
