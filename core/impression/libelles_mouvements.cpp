/*
 * Maps cash movement type codes and withdrawal reason codes to labels through two fixed tables
 * scanned in order. Each lookup is independent and keeps no state. An unknown code comes back
 * unchanged for types and as an empty string for reasons.
 */
#include "core/impression/libelles_mouvements.h"

namespace kivano {

namespace {

// One row per movement type: `liste` is the session-list label and may be null, and `imprime`
// replaces it on paper.
struct LibelleType {
  const char* type;
  const char* liste;
  const char* imprime;  // null: as in the lists
};

constexpr LibelleType kTypes[] = {
    {"apport", "Apport", nullptr},
    {"prelevement", "Prélèvement", nullptr},
    {"achat_cash", "Achat cash", nullptr},
    {"reglement_ardoise", "Règlement ardoise", "Règl. ardoise"},
    {"depot_avance", "Dépôt d'avance", nullptr},
    {"rendu_avance", "Avance rendue", nullptr},
    {"depot_poste", nullptr, "Dépôt vers poste"},
    {"depot_refuse", nullptr, "Dépôt refusé"},
};

constexpr const char* kRaisons[][2] = {{"remise_banque", "Remise en banque"},
                                       {"achat_divers", "Achat divers"},
                                       {"transfert_caisse", "Transfert vers une autre caisse"}};

}  // namespace

std::string libelleTypeMouvement(const std::string& type) {
  for (const auto& t : kTypes)
    if (type == t.type && t.liste) return t.liste;
  return type;
}

std::string libelleTypeMouvementImprime(const std::string& type) {
  for (const auto& t : kTypes)
    if (type == t.type) return t.imprime ? t.imprime : t.liste;
  return type;
}

std::string libelleRaisonMouvement(const std::string& raison) {
  for (const auto& r : kRaisons)
    if (raison == r[0]) return r[1];
  return {};
}

}  // namespace kivano
