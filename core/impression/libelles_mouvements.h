#pragma once
// The names of the cash movement types and withdrawal reasons, as the session
// lists show them and as the printouts print them (a shorter form where the
// paper is narrow).
#include <string>

namespace kivano {

// "Apport", "Prélèvement", "Règlement ardoise"…; the type itself when unknown.
std::string libelleTypeMouvement(const std::string& type);
// As printed: "Règl. ardoise" is shorter, the deposits between tills are named.
std::string libelleTypeMouvementImprime(const std::string& type);
// "remise_banque", "achat_divers", "transfert_caisse" → their labels; empty when unknown.
std::string libelleRaisonMouvement(const std::string& raison);

}  // namespace kivano
