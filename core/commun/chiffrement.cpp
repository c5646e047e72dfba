/*
 * Base64 encoding through OpenSSL, hand-written strict base64 decoders, OS random bytes, and
 * AES-256-GCM sealing with the 16-byte tag appended to the ciphertext. Each cipher call holds its
 * own context, which is freed on every exit, including a throw.
 */
#include "core/commun/chiffrement.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace kivano {
namespace {

struct Contexte {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  ~Contexte() { EVP_CIPHER_CTX_free(c); }
};

const unsigned char* octets(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string base64(const uint8_t* donnees, size_t n) {
  // Each 3 bytes become 4 characters, rounded up: 5 bytes take 8 characters, padding included.
  std::string sortie(4 * ((n + 2) / 3), '\0');
  const int ecrit =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(sortie.data()), donnees, static_cast<int>(n));
  // The string is trimmed to the count the encoder reports.
  sortie.resize(static_cast<size_t>(ecrit));
  return sortie;
}

std::string base64Url(const uint8_t* donnees, size_t n) {
  std::string s = base64(donnees, n);
  while (!s.empty() && s.back() == '=') s.pop_back();
  // After the padding is stripped, '+' and '/' become '-' and '_'.
  for (auto& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return s;
}

namespace {

std::optional<std::vector<uint8_t>> decoder(std::string_view texte, char c62, char c63, bool remplissage) {
  size_t n = texte.size();
  if (remplissage) {
    // Padded text must come in whole 4-character groups.
    if (n % 4) return std::nullopt;
    size_t egaux = 0;
    while (egaux < 2 && n > 0 && texte[n - 1] == '=') --n, ++egaux;
    // The number of '=' must be exactly what completes the last group. "QQ==" leaves 2 characters
    // and needs 2; "QUI=" leaves 3 and needs 1; a full group needs none.
    if (egaux != (4 - n % 4) % 4) return std::nullopt;
  }
  // A lone final character carries only 6 bits, not enough for a byte.
  if (n % 4 == 1) return std::nullopt;
  std::vector<uint8_t> sortie;
  sortie.reserve(n / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  // An '=' anywhere except the stripped padding matches no alphabet entry and is refused. In the
  // unpadded form, any '=' is refused.
  for (size_t i = 0; i < n; ++i) {
    const char c = texte[i];
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == c62)
      v = 62;
    else if (c == c63)
      v = 63;
    else
      return std::nullopt;
    // Each character adds 6 bits. A byte is emitted as soon as 8 are held, and the mask keeps only
    // the leftover bits. For "QQ" (16, 16): acc = 1040 with 12 bits, so 65 is emitted and the
    // leftover is 0. "QR" leaves 1 and is refused below.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      sortie.push_back(static_cast<uint8_t>(acc >> bits));
    }
    acc &= (1u << bits) - 1;
  }
  if (acc != 0) return std::nullopt;  // leftover bits must be zero
  return sortie;
}

}  // namespace

std::optional<std::vector<uint8_t>> deBase64(std::string_view texte) {
  return decoder(texte, '+', '/', true);
}

std::optional<std::vector<uint8_t>> deBase64Url(std::string_view texte) {
  return decoder(texte, '-', '_', false);
}

std::vector<uint8_t> octetsAleatoires(size_t n) {
  std::vector<uint8_t> r(n);
  // A request for zero bytes never calls the random source.
  if (n && RAND_bytes(r.data(), static_cast<int>(n)) != 1)
    throw std::runtime_error("source d'aléa indisponible");
  return r;
}

std::vector<uint8_t> chiffrerAesGcm(const uint8_t* cle, const std::vector<uint8_t>& nonce,
                                    std::string_view clair, std::string_view associe) {
  Contexte ctx;
  // GCM output is as long as the input, plus room for the 16-byte tag.
  std::vector<uint8_t> sortie(clair.size() + 16);
  int n = 0, fin = 0, ignore = 0;
  // The chain stops at the first failing step. The IV length must be set before the key and nonce
  // are supplied. Associated data goes in with a null output before the plaintext and is skipped
  // when empty. The tag is written right after the ciphertext.
  const bool ok =
      ctx.c && EVP_EncryptInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.c, nullptr, nullptr, cle, nonce.data()) == 1 &&
      (associe.empty() ||
       EVP_EncryptUpdate(ctx.c, nullptr, &ignore, octets(associe), static_cast<int>(associe.size())) == 1) &&
      EVP_EncryptUpdate(ctx.c, sortie.data(), &n, octets(clair), static_cast<int>(clair.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.c, sortie.data() + n, &fin) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_GET_TAG, 16, sortie.data() + n + fin) == 1;
  if (!ok) throw std::runtime_error("chiffrement AES-GCM impossible");
  // The length becomes ciphertext plus tag.
  sortie.resize(static_cast<size_t>(n + fin) + 16);
  return sortie;
}

std::optional<std::string> dechiffrerAesGcm(const uint8_t* cle, const std::vector<uint8_t>& nonce,
                                            const std::vector<uint8_t>& chiffreEtTag,
                                            std::string_view associe) {
  // Anything shorter than a tag cannot be a sealed message.
  if (chiffreEtTag.size() < 16) return std::nullopt;
  const size_t lg = chiffreEtTag.size() - 16;
  std::vector<uint8_t> tag(chiffreEtTag.end() - 16, chiffreEtTag.end());
  Contexte ctx;
  // The buffer is sized with 16 spare bytes beyond the ciphertext length.
  std::string clair(lg + 16, '\0');
  int n = 0, fin = 0, ignore = 0;
  const bool ok =
      ctx.c && EVP_DecryptInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.c, nullptr, nullptr, cle, nonce.data()) == 1 &&
      (associe.empty() ||
       EVP_DecryptUpdate(ctx.c, nullptr, &ignore, octets(associe), static_cast<int>(associe.size())) == 1) &&
      EVP_DecryptUpdate(ctx.c, reinterpret_cast<unsigned char*>(clair.data()), &n, chiffreEtTag.data(),
                        static_cast<int>(lg)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.c, reinterpret_cast<unsigned char*>(clair.data()) + n, &fin) == 1;
  if (!ok) {
    // The update step has already written unverified plaintext into the buffer, so it is wiped
    // before the failure is returned.
    OPENSSL_cleanse(clair.data(), clair.size());
    return std::nullopt;
  }
  clair.resize(static_cast<size_t>(n + fin));
  return clair;
}

}  // namespace kivano
