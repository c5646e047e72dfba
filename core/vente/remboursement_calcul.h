#pragma once
// Arithmetic of a refund: what remains refundable on each line of a sale
// given the refunds already sealed, and the refund lines with their share of
// the discount, eco-participation, base quantity and deducted deposit, so
// that successive partial refunds add up exactly to the sale line.
// Tickets are read with integer amounts (stored texts are converted).
#include <cstdint>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

struct LigneRemboursable {
  size_t index = 0;
  Json ligne;  // the sale line, amounts as integers
  int64_t venduMilli = 0;
  int64_t rembourseMilli = 0;
  int64_t acompteDeduitCents = 0;  // the line's share of a deducted deposit
  int64_t resteMilli() const { return venduMilli - rembourseMilli; }
};

// Integer amounts of a stored ticket (amount texts under the lines and payments).
Json ticketEnEntiers(const Json& ticket);

// Refundable lines of `vente` (deposit lines excluded), previous refunds
// matched line by line on (variant, label, unit price, rate, fine price).
// Throws the refusal when the sale holds a received deposit or an online payment.
std::vector<LigneRemboursable> lignesRemboursables(const Json& vente,
                                                   const std::vector<Json>& remboursements);

// Refund line for `f` thousandths of `l` (the over-refund refusal, discount,
// fine-price rounding, eco-participation, base quantity, deposit share).
Json ligneDeRemboursement(const LigneRemboursable& l, int64_t f);

// Net amount of a refund line (total − discount).
int64_t netDeLigne(const Json& ligne);

// Spreads `retenueCents` over the lines by net (largest remainder) as extra
// discount labelled `libelle`.
void appliquerRetenue(Json& lignes, int64_t retenueCents, const std::string& libelle);

}  // namespace kivano
