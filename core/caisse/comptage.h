#pragma once
// Counting the drawer: the denomination grid, its total, amounts typed in
// French ("152,50") and the rules that say whether a count was really made.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;

struct Coupure {
  int64_t cents;
  const char* libelle;
  const char* type;  // "billet" or "piece"
};
// 500 € down to 0,01 €, in grid order.
const std::vector<Coupure>& coupures();

extern const char* const TIROIR_NON_COMPTE;
extern const char* const GRILLE_NON_RETOUCHEE;
extern const char* const MONTANT_ILLISIBLE;

// Count of one entry: positive, finite, fractions dropped; 0 otherwise.
int64_t quantiteCoupure(const Json& valeur);
// Sum of denomination × count over the entries with a positive count.
int64_t totalGrille(const Json& detail);
// The grid as stored: known denominations (as text) with a positive count.
Json normaliserGrille(const Json& detail);

// "150", "152,50", "152.5", "1 234,56 €" → cents; nullopt when it does not read.
std::optional<int64_t> lireMontantFrancais(const std::string& texte);

struct EvaluationComptage {
  bool compte = false;
  int64_t countedCents = 0;
  std::string message;  // empty when counted
};
// `controleIntact`: the prefilled grid is this session's own control count
// and nothing (movement, cash sale, cash refund) happened since.
EvaluationComptage evaluerComptage(const Json& detail, const Json& totalSaisi, bool grillePrefillee,
                                   bool touchee, bool controleIntact);

// The grid for the counting dialogue: {coupures: [{cents, libelle, type}],
// detail (map or null), origine ("controle", "cloture", "report" or null), le}.
Json grilleComptage(Caisse& caisse);
// The evaluerComptage action: {compte, countedCents, message} plus, with an
// open session, theoreticalCashCents and ecartCents.
Json evaluerComptageAction(Caisse& caisse, const Json& arguments);

}  // namespace kivano
