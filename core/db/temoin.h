#pragma once
// Witness of the fiscal chains of one shop database, kept outside it in a
// small file next to it ("{base}.sqlite.temoin", mode 0600): for each chain,
// the last sequence number and hash known to be committed. It is written
// after each commit that moves a head, on a writer thread, so after a crash it
// may lag behind the database, never lead it.
//
// At opening, a witness ahead of the database means that history was lost
// (file deleted or emptied, write-ahead log dropped, older copy put back):
// the till refuses to start instead of numbering new records over the lost
// ones, and leaves every file as it is.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/commun/json.h"

namespace kivano {

class BaseLocale;

struct TeteChaine {
  int64_t seq = 0;
  std::string hash;
};
// By head field of `fiscalState` ("lastSequence", "lastJetSeq"…).
using TetesChaines = std::map<std::string, TeteChaine>;

std::filesystem::path cheminTemoin(const std::filesystem::path& fichierBase);
// The heads of a fiscal state; chains at 0 are left out.
TetesChaines tetesDeLEtatFiscal(const Json& etat);
// nullopt when there is no witness; ErreurBase when it cannot be read.
std::optional<TetesChaines> lireTemoin(const std::filesystem::path& fichierBase);
// Raises the witness to `tetes`, chain by chain (a chain never goes down):
// written to a temporary file, synced, then renamed over the witness.
void avancerTemoin(const std::filesystem::path& fichierBase, const TetesChaines& tetes);
// Whether the folder holds the witness of a database that has sealed records.
bool dossierADesTemoins(const std::filesystem::path& dossier);

// Before opening: refuses (ErreurBase "OpenError") a missing or empty file
// whose witness shows sealed records, and an existing file that is not a
// database at all. Nothing is created or written.
void verifierAvantOuverture(const std::filesystem::path& fichier, const std::string& nom);
// After opening: refuses when the witness is ahead of the stored heads or
// disagrees with them, or when fiscal records are stored without a fiscal
// state; else brings the witness up to the stored heads.
void verifierApresOuverture(BaseLocale& base);
// After a commit of `etat`: hands its heads to the witness writer thread,
// which raises the witness without holding up the commit (a failure is
// logged only: the witness may lag).
void suivreEtatFiscal(BaseLocale& base, const Json& etat);
// Returns once every witness handed over so far is written (the checks above
// wait for it themselves).
void attendreTemoins();

}  // namespace kivano
