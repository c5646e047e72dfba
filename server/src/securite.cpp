/*
 * Wraps OpenSSL 3 for the server's secrets: random bytes and hex, HMAC-SHA-256, constant-time
 * comparison, base64 text forms, scrypt password hashes and HS256 session tokens. A password hash
 * carries its own cost, r, p and salt. verifierMotDePasse therefore recomputes with the stored
 * parameters, while hacherMotDePasse uses the process cost set by fixerCoutScrypt. Tokens are
 * signed with hmacSha256 over the encoded header and payload, and verifierJeton checks that
 * signature before it parses any JSON.
 */
#include "server/src/securite.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "core/commun/chiffrement.h"
#include "core/commun/json_borne.h"

namespace kivano::backoffice {
namespace {
// log2 of scrypt's N for new hashes, so 15 gives N = 32768; atomic so tests can lower it while
// other threads hash.
std::atomic<int> coutScrypt{15};
constexpr uint32_t kScryptR = 8;
constexpr uint32_t kScryptP = 1;
constexpr size_t kLongueurHache = 32;

std::string scrypt(std::string_view mdp, std::string_view sel, int log2N, uint32_t r, uint32_t p) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
  if (!kdf) throw std::runtime_error("scrypt indisponible");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so the fetched handle is released at
  // once.
  EVP_KDF_free(kdf);
  if (!ctx) throw std::runtime_error("scrypt indisponible");
  uint64_t n = uint64_t{1} << log2N;
  // scrypt needs about 128·r·N bytes, which is 32 MiB with the defaults; derivations needing more
  // than this 1 GiB cap fail and throw.
  uint64_t maxmem = 1ull << 30;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(mdp.data()), mdp.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(sel.data()), sel.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
      OSSL_PARAM_construct_end()};
  std::string sortie(kLongueurHache, '\0');
  const int ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(sortie.data()), sortie.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) throw std::runtime_error("échec de scrypt");
  return sortie;
}

// Splits at every separator and keeps empty pieces: "a$$b" gives three parts, and "" gives one
// empty part.
std::vector<std::string> decouper(const std::string& texte, char sep) {
  std::vector<std::string> parts;
  size_t debut = 0;
  while (true) {
    const size_t pos = texte.find(sep, debut);
    parts.push_back(texte.substr(debut, pos - debut));
    if (pos == std::string::npos) break;
    debut = pos + 1;
  }
  return parts;
}
}  // namespace

std::string octetsAleatoires(size_t n) {
  std::string s(n, '\0');
  // n = 0 skips RAND_bytes and returns an empty string.
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("source aléatoire indisponible");
  return s;
}

std::string hexAleatoire(size_t octets) {
  const std::string brut = octetsAleatoires(octets);
  return hexMinuscule(reinterpret_cast<const uint8_t*>(brut.data()), brut.size());
}

std::string hmacSha256(std::string_view cle, std::string_view donnees) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), cle.data(), static_cast<int>(cle.size()),
            reinterpret_cast<const unsigned char*>(donnees.data()), donnees.size(), md, &len))
    throw std::runtime_error("HMAC indisponible");
  return std::string(reinterpret_cast<char*>(md), len);
}

bool egalTempsConstant(std::string_view a, std::string_view b) {
  // On a size mismatch it returns at once, so only the length affects timing, never the contents.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {
const uint8_t* brut(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }
// Turns decoded bytes into a string and keeps absence for invalid input.
std::optional<std::string> texteDe(std::optional<std::vector<uint8_t>> octets) {
  if (!octets) return std::nullopt;
  return std::string(octets->begin(), octets->end());
}
}  // namespace

std::string base64Url(std::string_view octets) { return kivano::base64Url(brut(octets), octets.size()); }
std::optional<std::string> lireBase64Url(std::string_view texte) { return texteDe(deBase64Url(texte)); }
std::string base64(std::string_view octets) { return kivano::base64(brut(octets), octets.size()); }
std::optional<std::string> lireBase64(std::string_view texte) { return texteDe(deBase64(texte)); }

void fixerCoutScrypt(int log2N) { coutScrypt = log2N; }

std::string hacherMotDePasse(std::string_view motDePasse) {
  const int cout = coutScrypt.load();
  // A fresh 16-byte salt each time, so the same password never gives the same string twice.
  const std::string sel = octetsAleatoires(16);
  // With the default cost this gives scrypt$15$8$1$ followed by a 22-character salt and a
  // 43-character hash.
  return "scrypt$" + std::to_string(cout) + "$" + std::to_string(kScryptR) + "$" + std::to_string(kScryptP) +
         "$" + base64Url(sel) + "$" + base64Url(scrypt(motDePasse, sel, cout, kScryptR, kScryptP));
}

bool verifierMotDePasse(std::string_view motDePasse, const std::string& hache) {
  const auto parts = decouper(hache, '$');
  // Anything other than six $-separated fields headed by scrypt counts as a mismatch, not an
  // error.
  if (parts.size() != 6 || parts[0] != "scrypt") return false;
  int log2N = 0;
  unsigned long r = 0, p = 0;
  try {
    log2N = std::stoi(parts[1]);
    r = std::stoul(parts[2]);
    p = std::stoul(parts[3]);
  } catch (...) {
    return false;
  }
  // Parameters outside N 2^1 to 2^22, r 1 to 32 and p 1 to 16 are refused before any derivation; a
  // negative text wraps to a huge unsigned value and fails here.
  if (log2N < 1 || log2N > 22 || r < 1 || r > 32 || p < 1 || p > 16) return false;
  const auto sel = lireBase64Url(parts[4]);
  const auto attendu = lireBase64Url(parts[5]);
  // An empty stored hash would match in a zero-byte comparison, so it is refused.
  if (!sel || !attendu || attendu->empty()) return false;
  const std::string calcule =
      scrypt(motDePasse, *sel, log2N, static_cast<uint32_t>(r), static_cast<uint32_t>(p));
  // Compares as many derived bytes as were stored; a stored hash longer than 32 bytes never
  // matches.
  return egalTempsConstant(calcule.substr(0, attendu->size()), *attendu);
}

void verificationLeurre(std::string_view motDePasse) {
  // The decoy hash is built once, on first use, at the cost in force then; each call does a full
  // verification and drops the result.
  static const std::string leurre = hacherMotDePasse("leurre");
  (void)verifierMotDePasse(motDePasse, leurre);
}

std::string signerJeton(const Json& charge, std::string_view cle) {
  // Encoded once; verifierJeton requires alg HS256 in the header.
  static const std::string entete = base64Url(R"({"alg":"HS256","typ":"JWT"})");
  const std::string corps = entete + "." + base64Url(charge.dump());
  return corps + "." + base64Url(hmacSha256(cle, corps));
}

std::optional<Json> verifierJeton(std::string_view jeton, std::string_view cle) {
  const size_t p1 = jeton.find('.');
  if (p1 == std::string_view::npos) return std::nullopt;
  const size_t p2 = jeton.find('.', p1 + 1);
  // Exactly two dots; a third makes the token invalid.
  if (p2 == std::string_view::npos || jeton.find('.', p2 + 1) != std::string_view::npos) return std::nullopt;
  const auto signature = lireBase64Url(jeton.substr(p2 + 1));
  if (!signature) return std::nullopt;
  // The signature covers the raw encoded header and payload and is checked before decoding, so an
  // unsigned input never reaches the JSON reader.
  if (!egalTempsConstant(hmacSha256(cle, jeton.substr(0, p2)), *signature)) return std::nullopt;
  const auto entete = lireBase64Url(jeton.substr(0, p1));
  const auto charge = lireBase64Url(jeton.substr(p1 + 1, p2 - p1 - 1));
  if (!entete || !charge) return std::nullopt;
  const auto e = essayerLireJsonBorne(std::string_view(entete->data(), entete->size()));
  // Only the header's alg is checked here; the payload just has to be a JSON object.
  if (!e || !e->is_object() || e->value("alg", "") != "HS256") return std::nullopt;
  auto c = essayerLireJsonBorne(std::string_view(charge->data(), charge->size()));
  if (!c || !c->is_object()) return std::nullopt;
  return c;
}

}  // namespace kivano::backoffice
