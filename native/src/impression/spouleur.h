#pragma once
// Raw print jobs to a printer installed on this machine, through the platform's
// spooler: the Windows spooler on Windows, CUPS elsewhere. The bytes pass untouched.
#include <cstdint>
#include <string>
#include <vector>

namespace kivano {

// Throws ErreurCommande with the cashier's French text. No bytes: succeeds
// without reaching the spooler.
void imprimerSurSpouleur(const std::string& imprimante, const std::vector<uint8_t>& octets);

// Printer names in the spooler's order; empty when the spooler does not answer.
std::vector<std::string> listerImprimantes();

}  // namespace kivano
