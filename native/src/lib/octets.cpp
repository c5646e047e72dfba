/*
 * Byte-level helpers: a hexadecimal decoder, a SHA-256 accumulator over an OpenSSL digest context
 * it owns, a strict Base64 decoder that reports why it refused, and ASCII white-space trimming.
 */
#include "native/src/lib/octets.h"

#include <array>
#include <stdexcept>

namespace kivano {

namespace {
int valeurHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Each pair of characters makes one byte, high nibble first: "aBcD" gives 0xAB, 0xCD; an odd
// length or any non-hex character yields nullopt.
std::optional<std::vector<uint8_t>> decoderHex(std::string_view texte) {
  if (texte.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> r(texte.size() / 2);
  for (std::size_t i = 0; i < r.size(); ++i) {
    int h = valeurHex(texte[2 * i]);
    int l = valeurHex(texte[2 * i + 1]);
    if (h < 0 || l < 0) return std::nullopt;
    r[i] = static_cast<uint8_t>(h << 4 | l);
  }
  return r;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // A failed init frees the context before throwing, because the destructor does not run for a
  // constructor that throws.
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    throw std::runtime_error("SHA-256 indisponible");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::ajouter(const void* octets, std::size_t n) {
  // Zero-length input skips OpenSSL entirely.
  if (n > 0 && EVP_DigestUpdate(ctx_, octets, n) != 1) throw std::runtime_error("SHA-256 indisponible");
}

std::string Sha256::finirHex() {
  std::array<uint8_t, EVP_MAX_MD_SIZE> empreinte{};
  unsigned int taille = 0;
  if (EVP_DigestFinal_ex(ctx_, empreinte.data(), &taille) != 1)
    throw std::runtime_error("SHA-256 indisponible");
  // Only the `taille` bytes the digest reports are turned into text.
  return hexMinuscule(empreinte.data(), taille);
}

namespace {
int valeurBase64(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::optional<std::vector<uint8_t>> decoderBase64Strict(std::string_view texte, std::string& erreur) {
  if (texte.size() % 4 != 0) {
    erreur = "longueur Base64 invalide (" + std::to_string(texte.size()) + " caractères)";
    return std::nullopt;
  }
  // Padding is counted from the end only; an '=' anywhere else fails the alphabet check below.
  std::size_t remplissage = 0;
  if (!texte.empty() && texte.back() == '=')
    remplissage = (texte.size() >= 2 && texte[texte.size() - 2] == '=') ? 2 : 1;
  std::vector<uint8_t> r;
  r.reserve(texte.size() / 4 * 3);
  for (std::size_t i = 0; i < texte.size(); i += 4) {
    uint32_t bloc = 0;
    const bool dernier = i + 4 == texte.size();
    // In the final block the padded positions count as zero bits and are not checked against the
    // alphabet.
    const std::size_t utiles = dernier ? 4 - remplissage : 4;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = texte[i + j];
      int v = 0;
      if (j < utiles) {
        v = valeurBase64(c);
        if (v < 0) {
          erreur = "caractère invalide à la position " + std::to_string(i + j);
          return std::nullopt;
        }
      }
      bloc = bloc << 6 | static_cast<uint32_t>(v);
    }
    r.push_back(static_cast<uint8_t>(bloc >> 16));
    if (utiles > 2) r.push_back(static_cast<uint8_t>(bloc >> 8));
    if (utiles > 3) r.push_back(static_cast<uint8_t>(bloc));
    if (dernier && remplissage > 0) {
      // The bits below the last kept byte must be zero: "QQ==" builds 0x410000, keeps 0x41 and
      // passes, while "QR==" builds 0x411000 and its low 0x1000 is refused.
      const uint32_t reste = remplissage == 1 ? (bloc & 0xFF) : (bloc & 0xFFFF);
      if (reste != 0) {
        erreur = "remplissage Base64 non canonique";
        return std::nullopt;
      }
    }
  }
  return r;
}

std::string_view rognerAscii(std::string_view s) {
  auto espace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && espace(s.front())) s.remove_prefix(1);
  while (!s.empty() && espace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace kivano
