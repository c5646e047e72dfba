// Prints the screens' type of the till state (ui/src/etat.gen.ts) from the
// subsystems' field declarations; with --verifier FILE, fails when FILE differs.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/caisse/declarations_etat.h"
#include "core/etat/champs.h"

int main(int argc, char** argv) {
  const std::string ts = kivano::typeScriptEtat(kivano::declarationsEtat());
  if (argc == 3 && std::string(argv[1]) == "--verifier") {
    std::ifstream fichier(argv[2], std::ios::binary);
    std::stringstream lu;
    lu << fichier.rdbuf();
    if (fichier && lu.str() == ts) return 0;
    std::cerr
        << argv[2] << " ne correspond pas aux déclarations des champs d'état. Régénérez-le :\n"
        << "  cmake --build build --target kivano-etat-ts && build/app/kivano-etat-ts > ui/src/etat.gen.ts\n";
    return 1;
  }
  if (argc != 1) {
    std::cerr << "usage : kivano-etat-ts [--verifier ui/src/etat.gen.ts]\n";
    return 2;
  }
  std::cout << ts;
  return 0;
}
