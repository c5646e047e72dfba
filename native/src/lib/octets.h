#pragma once
// Byte helpers shared by the native commands: hexadecimal, SHA-256, Base64.
#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commun/empreintes.h"

namespace kivano {

// Upper and lower case accepted; nullopt on an odd length or a non-hex character.
std::optional<std::vector<uint8_t>> decoderHex(std::string_view texte);

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void ajouter(const void* octets, std::size_t n);
  std::string finirHex();

 private:
  EVP_MD_CTX* ctx_;
};

// Standard alphabet, canonical padding, no white space. On failure returns
// nullopt and fills `erreur` with a French reason.
std::optional<std::vector<uint8_t>> decoderBase64Strict(std::string_view texte, std::string& erreur);

std::string_view rognerAscii(std::string_view s);

}  // namespace kivano
