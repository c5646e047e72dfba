#pragma once
// The sales section shared by the X reading and the Z closure: payments per
// method, gift cards, turnover, customer accounts, indemnities and what to
// find per method at the end of the day.
#include <cstdint>
#include <map>
#include <string>

#include "core/commun/json.h"
#include "core/impression/escpos.h"

namespace kivano {

struct FiguresVentes {
  Json byPayment;                               // [{method, amountCents, transactions?}]
  std::map<std::string, int64_t> transactions;  // count per method when not in the rows
  int64_t excedentNonRenduCents = 0;
  int64_t cartesVenduesCents = 0, cartesRembourseesCents = 0;
  Json compteClient;  // {reglements, depots, rendus: [{method, amountCents}]} or null
  bool compteClientIllisible = false;
  Json indemnitesVersees, indemnitesAnnulees;  // [{moyen, amountCents}]
};

void sectionVentes(CommandesEscPos& c, const FiguresVentes& f, size_t colonnes);

// Per rate: "TVA {rate} (HT {ht})" with the VAT, then "   TTC" with the TTC.
void lignesVentilationTva(CommandesEscPos& c, const Json& byRate, size_t colonnes);

// The two gift-card lines, each only when not 0.
void lignesCartesCadeau(CommandesEscPos& c, int64_t vendues, int64_t remboursees, size_t colonnes);

}  // namespace kivano
