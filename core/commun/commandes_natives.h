#pragma once
// How business code reaches the host's native commands (fiscal key service,
// generations and anchors, archives, file saving, printing). The application
// wires this to the native command registry; tests may plug their own.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

struct ReponseNative {
  Json valeur;                  // JSON answer (null for "nothing")
  std::vector<uint8_t> octets;  // raw answer (archive_lire)
  bool binaire = false;
};

class CommandesNatives {
public:
  virtual ~CommandesNatives() = default;
  // Throws ErreurCommande with the command's error text unchanged.
  virtual ReponseNative appeler(const std::string& nom, const Json& arguments,
                                const std::vector<uint8_t>& corps = {},
                                const std::map<std::string, std::string>& entetes = {}) = 0;
  // Convenience for JSON answers.
  Json appelerJson(const std::string& nom, const Json& arguments) { return appeler(nom, arguments).valeur; }
};

}  // namespace kivano
