/*
 * Builds the French failure messages shared by both spooler implementations. Each takes the
 * platform name, the queue name and the platform's own error text; envoiInterrompu adds bytes sent
 * out of the total. For example, introuvable("CUPS", "Inconnue", e) gives "imprimante « Inconnue »
 * introuvable (CUPS : e)". kNomDocument names both the job and its document on either spooler.
 */
#pragma once
// Failure texts of a spooler job, shared by every platform: `erreur` is the
// platform's own error ("erreur 1801" on Windows, the CUPS status text elsewhere).
#include <cstddef>
#include <string>

namespace kivano::spouleur {

inline constexpr const char* kNomDocument = "Ticket Kivano POS";
inline constexpr const char* kAucuneImprimante = "aucune imprimante USB choisie";

inline std::string introuvable(const std::string& plateforme, const std::string& imprimante,
                               const std::string& erreur) {
  return "imprimante « " + imprimante + " » introuvable (" + plateforme + " : " + erreur + ")";
}
inline std::string travailRefuse(const std::string& plateforme, const std::string& imprimante,
                                 const std::string& erreur) {
  return plateforme + " a refusé le travail d'impression sur « " + imprimante + " » (" + erreur + ")";
}
inline std::string pageRefusee(const std::string& plateforme, const std::string& imprimante,
                               const std::string& erreur) {
  return plateforme + " a refusé la page sur « " + imprimante + " » (" + erreur + ")";
}
inline std::string envoiInterrompu(const std::string& imprimante, std::size_t envoyes, std::size_t total,
                                   const std::string& erreur) {
  return "envoi à « " + imprimante + " » interrompu après " + std::to_string(envoyes) + " octets sur " +
         std::to_string(total) + " (" + erreur + ")";
}

}  // namespace kivano::spouleur
