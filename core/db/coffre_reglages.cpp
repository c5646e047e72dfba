/*
 * Seals setting values with a 32-byte key and opens them again. The key is fetched from the
 * supplied callback on first need, cached in `cle_`, and wiped when the object is destroyed.
 * `mutex_` guards that cache for both directions. `sceller` draws a 12-byte nonce, encrypts with
 * AES-GCM under the setting's name, prepends the nonce, and returns the prefix plus base64.
 * `ouvrir` undoes those steps in reverse order.
 */
#include "core/db/coffre_reglages.h"

#include <openssl/crypto.h>

#include "core/commun/chiffrement.h"
#include "core/commun/console.h"

namespace kivano {

CoffreReglages::CoffreReglages(std::function<std::optional<std::vector<uint8_t>>()> fournirCle)
    : fournirCle_(std::move(fournirCle)) {}

CoffreReglages::~CoffreReglages() {
  if (!cle_.empty()) OPENSSL_cleanse(cle_.data(), cle_.size());
}

bool CoffreReglages::estScelle(const std::string& valeur) { return valeur.rfind(PREFIXE_SCELLE, 0) == 0; }

bool CoffreReglages::cleDisponible() {
  // Once a key has been accepted it is reused and the callback is not called again.
  if (!cle_.empty()) return true;
  std::optional<std::vector<uint8_t>> cle;
  try {
    if (fournirCle_) cle = fournirCle_();
  } catch (const std::exception& e) {
    consoleErreur("reglages", std::string("clé des réglages protégés indisponible : ") + e.what());
  }
  // A missing key or a key of any length other than 32 bytes is refused, and both `sceller` and
  // `ouvrir` then return nullopt.
  if (!cle || cle->size() != 32) return false;
  cle_ = std::move(*cle);
  return true;
}

std::optional<std::string> CoffreReglages::sceller(const std::string& nom, const std::string& clair) {
  std::lock_guard<std::mutex> v(mutex_);
  if (!cleDisponible()) return std::nullopt;
  std::vector<uint8_t> paquet = octetsAleatoires(12);
  const std::vector<uint8_t> chiffre = chiffrerAesGcm(cle_.data(), paquet, clair, nom);
  paquet.insert(paquet.end(), chiffre.begin(), chiffre.end());
  return PREFIXE_SCELLE + base64(paquet);
}

std::optional<std::string> CoffreReglages::ouvrir(const std::string& nom, const std::string& scelle) {
  // Values without the prefix are plain text and yield nullopt before the lock or the key is
  // touched.
  if (!estScelle(scelle)) return std::nullopt;
  std::lock_guard<std::mutex> v(mutex_);
  if (!cleDisponible()) return std::nullopt;
  auto paquet = deBase64(std::string_view(scelle).substr(std::char_traits<char>::length(PREFIXE_SCELLE)));
  // The payload must hold the 12-byte nonce plus at least 16 bytes of cipher output, or it is
  // rejected as illegible.
  if (!paquet || paquet->size() < 12 + 16) return std::nullopt;
  const std::vector<uint8_t> nonce(paquet->begin(), paquet->begin() + 12);
  const std::vector<uint8_t> chiffre(paquet->begin() + 12, paquet->end());
  return dechiffrerAesGcm(cle_.data(), nonce, chiffre, nom);
}

}  // namespace kivano
