#include "core/commun/chiffrement.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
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
  std::string sortie(4 * ((n + 2) / 3), '\0');
  const int ecrit =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(sortie.data()), donnees, static_cast<int>(n));
  sortie.resize(static_cast<size_t>(ecrit));
  return sortie;
}

std::optional<std::vector<uint8_t>> deBase64(std::string_view texte) {
  if (texte.size() % 4) return std::nullopt;
  for (size_t i = 0; i < texte.size(); ++i) {
    const char c = texte[i];
    if (c == '=') {
      // Padding: only the last character, or the last two.
      if (i + 2 < texte.size() || (i + 2 == texte.size() && texte.back() != '=')) return std::nullopt;
      continue;
    }
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return std::nullopt;
  }
  std::vector<uint8_t> sortie(texte.size() / 4 * 3);
  const int n = EVP_DecodeBlock(sortie.data(), octets(texte), static_cast<int>(texte.size()));
  if (n < 0) return std::nullopt;
  size_t remplissage = 0;
  if (!texte.empty() && texte.back() == '=') ++remplissage;
  if (texte.size() > 1 && texte[texte.size() - 2] == '=') ++remplissage;
  sortie.resize(static_cast<size_t>(n) - remplissage);
  return sortie;
}

std::vector<uint8_t> octetsAleatoires(size_t n) {
  std::vector<uint8_t> r(n);
  if (n && RAND_bytes(r.data(), static_cast<int>(n)) != 1)
    throw std::runtime_error("source d'aléa indisponible");
  return r;
}

std::vector<uint8_t> chiffrerAesGcm(const uint8_t* cle, const std::vector<uint8_t>& nonce,
                                    std::string_view clair, std::string_view associe) {
  Contexte ctx;
  std::vector<uint8_t> sortie(clair.size() + 16);
  int n = 0, fin = 0, ignore = 0;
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
  sortie.resize(static_cast<size_t>(n + fin) + 16);
  return sortie;
}

std::optional<std::string> dechiffrerAesGcm(const uint8_t* cle, const std::vector<uint8_t>& nonce,
                                            const std::vector<uint8_t>& chiffreEtTag,
                                            std::string_view associe) {
  if (chiffreEtTag.size() < 16) return std::nullopt;
  const size_t lg = chiffreEtTag.size() - 16;
  std::vector<uint8_t> tag(chiffreEtTag.end() - 16, chiffreEtTag.end());
  Contexte ctx;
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
    OPENSSL_cleanse(clair.data(), clair.size());
    return std::nullopt;
  }
  clair.resize(static_cast<size_t>(n + fin));
  return clair;
}

}  // namespace kivano
