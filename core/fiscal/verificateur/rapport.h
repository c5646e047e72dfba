#pragma once
// The French report of a verification, as kivano-verifier prints it.
#include <string>

#include "core/fiscal/verification_integrite.h"

namespace kivano {

// "Chaînes intègres…" or "Falsification détectée…" then one line per anomaly
// "{libellé} #{n} — {kind} : {detail}".
std::string texteRapport(const ResultatIntegrite& r);

}  // namespace kivano
