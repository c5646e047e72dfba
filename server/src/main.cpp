/*
 * Hands the arguments after the program name, and the standard streams, to the command line.
 */
#include <iostream>

#include "server/src/ligne_de_commande.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kivano::backoffice::lancerLigneDeCommande(args, std::cin, std::cout, std::cerr);
}
