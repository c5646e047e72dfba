#pragma once
// Command line of kivano-backoffice (serve, demo, admin …).
#include <iosfwd>
#include <string>
#include <vector>

namespace kivano::backoffice {

// args excludes the program name. Returns the exit code.
int lancerLigneDeCommande(const std::vector<std::string>& args, std::istream& entree, std::ostream& sortie,
                          std::ostream& erreurs);

}  // namespace kivano::backoffice
