#pragma once
// Seals the credential settings (server session, device token) before they
// reach the settings file: AES-256-GCM under a key that the machine's
// credential store keeps, with the setting's name bound as associated data so
// that a sealed value copied under another name does not open.
//
// Stored form: "kivano-scelle:v1:" + base64(nonce (12) | ciphertext | tag (16)).
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kivano {

inline constexpr const char* PREFIXE_SCELLE = "kivano-scelle:v1:";

class CoffreReglages {
 public:
  // `fournirCle` returns the 32-byte key, or nullopt when the credential
  // store cannot give one; asked again until it answers, then kept.
  explicit CoffreReglages(std::function<std::optional<std::vector<uint8_t>>()> fournirCle);
  ~CoffreReglages();

  static bool estScelle(const std::string& valeur);
  // nullopt when no key is available.
  std::optional<std::string> sceller(const std::string& nom, const std::string& clair);
  // nullopt when the value does not open (no key, another key, altered).
  std::optional<std::string> ouvrir(const std::string& nom, const std::string& scelle);

 private:
  bool cleDisponible();

  std::function<std::optional<std::vector<uint8_t>>()> fournirCle_;
  std::vector<uint8_t> cle_;
  std::mutex mutex_;
};

}  // namespace kivano
