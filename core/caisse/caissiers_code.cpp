#include "core/caisse/caissiers_code.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cctype>
#include <stdexcept>
#include <vector>

#include "core/commun/texte.h"

namespace kivano {
namespace {

constexpr const char* ALPHABET_BADGE = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";

std::string base64(const unsigned char* octets, size_t n) {
  std::string sortie(4 * ((n + 2) / 3), '\0');
  const int ecrit =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(sortie.data()), octets, static_cast<int>(n));
  sortie.resize(static_cast<size_t>(ecrit));
  return sortie;
}

// Strict base64 of exactly `attendu` bytes.
std::optional<std::vector<unsigned char>> debase64(const std::string& texte, size_t attendu) {
  if (texte.size() != 4 * ((attendu + 2) / 3)) return std::nullopt;
  for (char c : texte)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return std::nullopt;
  std::vector<unsigned char> octets(texte.size());
  const int n = EVP_DecodeBlock(octets.data(), reinterpret_cast<const unsigned char*>(texte.data()),
                                static_cast<int>(texte.size()));
  if (n < 0) return std::nullopt;
  size_t remplissage = 0;
  if (!texte.empty() && texte.back() == '=') ++remplissage;
  if (texte.size() > 1 && texte[texte.size() - 2] == '=') ++remplissage;
  if (static_cast<size_t>(n) - remplissage != attendu) return std::nullopt;
  octets.resize(attendu);
  return octets;
}

std::vector<unsigned char> pbkdf2(const std::string& code, const unsigned char* sel, size_t nSel) {
  std::vector<unsigned char> sortie(32);
  if (PKCS5_PBKDF2_HMAC(code.data(), static_cast<int>(code.size()), sel, static_cast<int>(nSel),
                        ITERATIONS_CODE, EVP_sha256(), static_cast<int>(sortie.size()), sortie.data()) != 1)
    throw std::runtime_error("PBKDF2 indisponible");
  return sortie;
}

}  // namespace

bool codeBienForme(const std::string& code) {
  if (code.size() != 4 && code.size() != 6) return false;
  for (char c : code)
    if (c < '0' || c > '9') return false;
  return true;
}

EmpreinteCode empreinteCode(const std::string& code) {
  unsigned char sel[16];
  if (RAND_bytes(sel, sizeof sel) != 1) throw std::runtime_error("source aléatoire indisponible");
  const auto hash = pbkdf2(code, sel, sizeof sel);
  return EmpreinteCode{base64(hash.data(), hash.size()), base64(sel, sizeof sel)};
}

bool codeCorrespond(const std::string& code, const std::string& pinHash, const std::string& pinSalt) {
  const auto sel = debase64(pinSalt, 16);
  if (!sel || pinHash.size() != 44) return false;
  const auto hash = pbkdf2(code, sel->data(), sel->size());
  const std::string calcule = base64(hash.data(), hash.size());
  return CRYPTO_memcmp(calcule.data(), pinHash.data(), calcule.size()) == 0;
}

std::optional<EmpreinteCode> empreinteDe(const Json& caissier) {
  const std::string hash = texteDe(caissier, "pinHash");
  const std::string sel = texteDe(caissier, "pinSalt");
  if (hash.empty() || sel.empty()) return std::nullopt;
  return EmpreinteCode{hash, sel};
}

bool aUnCode(const Json& caissier) {
  if (caissier.is_object()) {
    auto it = caissier.find("codePose");
    if (it != caissier.end() && it->is_boolean()) return it->get<bool>();
  }
  return empreinteDe(caissier).has_value();
}

bool codeDuCaissier(const Json& caissier, const std::string& code) {
  const auto e = empreinteDe(caissier);
  return e && !code.empty() && codeCorrespond(code, e->pinHash, e->pinSalt);
}

std::optional<EmpreinteCode> lireEmpreinteServeur(const Json& e) {
  if (!e.is_object()) return std::nullopt;
  if (e.value("alg", Json()) != "pbkdf2-sha256") return std::nullopt;
  const Json iter = e.value("iter", Json());
  if (!iter.is_number_integer() || iter.get<int64_t>() != ITERATIONS_CODE) return std::nullopt;
  const std::string sel = texteDe(e, "sel");
  const std::string hash = texteDe(e, "hash");
  if (!debase64(sel, 16) || !debase64(hash, 32)) return std::nullopt;
  return EmpreinteCode{hash, sel};
}

std::optional<std::string> normaliserBadge(const std::string& badge) {
  std::string n;
  for (char c : badge) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    n.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (n.size() != 16 || n.compare(0, 4, "KVB-") != 0) return std::nullopt;
  for (size_t i = 4; i < n.size(); ++i)
    if (std::string_view(ALPHABET_BADGE).find(n[i]) == std::string_view::npos) return std::nullopt;
  return n;
}

std::string empreinteBadge(const std::string& badgeNormalise) {
  unsigned char h[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(badgeNormalise.data()), badgeNormalise.size(), h);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char o : h) {
    s.push_back(hex[o >> 4]);
    s.push_back(hex[o & 15]);
  }
  return s;
}

bool estEmpreinteBadge(const Json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string nouvelIdCaissier() {
  unsigned char o[16];
  if (RAND_bytes(o, sizeof o) != 1) throw std::runtime_error("source aléatoire indisponible");
  o[6] = static_cast<unsigned char>((o[6] & 0x0f) | 0x40);
  o[8] = static_cast<unsigned char>((o[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string id = "cash-";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(hex[o[i] >> 4]);
    id.push_back(hex[o[i] & 15]);
  }
  return id;
}

}  // namespace kivano
