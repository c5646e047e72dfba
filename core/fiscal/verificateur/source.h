#pragma once
// What kivano-verifier reads: the register databases of a till's data folder
// (opened read-only) or a fiscal archive. Each source gives the records of
// every chain, the fiscal state and the public key it carries.
#include <filesystem>
#include <string>
#include <vector>

#include "core/fiscal/verification_integrite.h"

namespace kivano {

struct SourceVerifiee {
  std::string nom;      // the database or archive file
  std::string cle;      // public key carried (hex), empty when none
  std::string origine;  // where the key comes from, in French
  DonneesFiscales donnees;
};

// Every register database of the folder that holds a fiscal state; throws
// ErreurMetier with a French message when there is none.
std::vector<SourceVerifiee> lireDossierCaisse(const std::filesystem::path& dossier);
// A folder as above, a file as a fiscal archive.
std::vector<SourceVerifiee> lireSource(const std::filesystem::path& chemin);

}  // namespace kivano
