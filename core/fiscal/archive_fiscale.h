#pragma once
// Producing a fiscal archive: the register's records of a period, checked
// before sealing, written as a ZIP of stored entries (manifest, public key,
// notice, records as JSON lines, fingerprints, format, identification) with a
// sealed manifest. Records are streamed to work files beside the ZIP, so
// memory does not grow with the number of tickets.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/commun/commandes_natives.h"
#include "core/commun/json.h"

namespace kivano {

class BaseLocale;

inline constexpr const char* FORMAT_ARCHIVE = "2026.3";

// SHA-256 of a content's lowercase hexadecimal text, fed by blocks.
class EmpreinteHexa {
 public:
  EmpreinteHexa();
  ~EmpreinteHexa();
  EmpreinteHexa(const EmpreinteHexa&) = delete;
  EmpreinteHexa& operator=(const EmpreinteHexa&) = delete;
  void ajouter(std::string_view octets);
  std::string fin();

 private:
  void* ctx_;
};

// Plain streaming SHA-256.
class Empreinte {
 public:
  Empreinte();
  ~Empreinte();
  Empreinte(const Empreinte&) = delete;
  Empreinte& operator=(const Empreinte&) = delete;
  void ajouter(std::string_view octets);
  std::string fin();

 private:
  void* ctx_;
};

struct ArchiveProduite {
  std::filesystem::path zip;  // in the work folder
  std::string nomFichier;
  std::string zipSha256;
  uint64_t taille = 0;
  Json manifeste;  // sealed
  Json resume;     // the summary to commit (etat "PRODUITE")
  int64_t tickets = 0, clotures = 0, jet = 0, periodiques = 0;
};

// The file name carries the register's short code (codeCourtRegistre, core/vente/catalogue.h).
// Refuses (ErreurMetier, nothing written but work files, removed) when a
// record does not match its seal. `identification`: enseigne, raisonSociale,
// siren, siret, tvaIntra, adresse, etablissementId (texts, may be empty).
ArchiveProduite produireArchive(BaseLocale& base, const Json& etatFiscal, CommandesNatives& natives,
                                const std::string& du, const std::string& au, const Json& identification,
                                const std::filesystem::path& dossierTravail);

}  // namespace kivano
