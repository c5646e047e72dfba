#pragma once
// Checking a fiscal archive file on its own, without the till's data: the ZIP
// container, the sealed manifest, its table of files, every record's seal and
// the links between the records it carries. Entries are streamed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

struct AnomalieArchive {
  std::string code;  // ZIP_CRC_INVALIDE, RECORD_HASH_INVALIDE, … or a chain kind (chain_break, sequence_gap)
  std::string texte;  // French
};

struct VerificationArchive {
  std::vector<AnomalieArchive> anomalies;
  size_t nonDetaillees = 0;  // record anomalies beyond the first 200
  // When an entry was altered in place (its CRC), what its records still
  // show: not part of the verdict, a hint for the reader.
  std::vector<AnomalieArchive> diagnostic;
  int64_t tickets = 0, clotures = 0, jet = 0, periodiques = 0;
  std::string version, cle;
  Json manifeste;
  bool valide() const { return anomalies.empty() && nonDetaillees == 0; }
  // The anomaly texts, then "(+{n} autres anomalies non détaillées — au-delà de 200)".
  std::vector<std::string> textes() const;
};

// `cleImposee` (hex), when given, replaces the key the archive carries for
// every signature; a different key in the archive is then an anomaly.
VerificationArchive verifierArchive(const std::filesystem::path& zip, const std::string& cleImposee = {});

}  // namespace kivano
