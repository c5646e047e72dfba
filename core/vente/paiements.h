#pragma once
// Payments handed to the checkout: decoded and checked at the boundary
// (method, whole positive amounts within bounds, meal-voucher excess, change
// on cash only), then mapped to the ticket's `payments`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

struct PaiementSaisi {
  std::string method;
  int64_t amountCents = 0;
  std::optional<std::string> avoirId;
  int64_t excedentNonRenduCents = 0;
};

// 10 000 000,00 € for one entry; more is a typing or program error.
inline constexpr int64_t kPaiementMaxCents = 1'000'000'000;
inline constexpr size_t kPaiementsMax = 50;

// {"payments": [{method, amountCents, avoirId?, excedentNonRenduCents?, changeCents?}]}.
// `changeCents` (the change handed back) is accepted on cash only and not kept.
// Throws an ErreurMetier in French; a credit note or gift card carries its `avoirId`.
std::vector<PaiementSaisi> lirePaiements(const Json& arguments);

// The entries must settle the ticket exactly.
void verifierSoldePaiements(const std::vector<PaiementSaisi>& paiements, int64_t totalCents);

// Sum of the entries of one method.
int64_t totalDuMoyen(const std::vector<PaiementSaisi>& paiements, const std::string& method);

// Ticket payments: {method, amountCents, instrumentRef?, excedentNonRenduCents?}.
Json paiementsDuTicket(const std::vector<PaiementSaisi>& paiements);

}  // namespace kivano
