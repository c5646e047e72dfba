#pragma once
// The printable form of a sealed ticket: every amount already labelled, the
// discounts grouped, the VAT rows net of gift cards. Also what the screen
// shows of a ticket.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

struct LigneImprimable {
  std::string label;
  int64_t qtyMilli = 0;
  std::string qtyLabel, unitPriceLabel, uniteLabel;
  int64_t discountCents = 0;
  int64_t brutCents = 0;
  std::string brutLabel, lineTotalLabel;
  int64_t remiseLigneCents = 0;
  std::string remiseLigneLabel, discountLabel;
  bool deduction = false;
};

struct RemiseGroupee {
  std::string label;
  int64_t cents = 0;
  std::string montantLabel;
};

struct LigneTva {
  std::string rateLabel, htLabel, vatLabel;
};

struct PaiementImprimable {
  std::string methodLabel;
  int64_t amountCents = 0;
  std::string amountLabel;
  std::string excedentLabel;
};

struct TicketImprimable {
  std::string number, dateLabel;
  bool isRefund = false, isTraining = false;
  std::vector<LigneImprimable> lines;
  std::vector<RemiseGroupee> remises;
  int64_t sousTotalCents = 0;
  std::string sousTotalLabel;
  int64_t remisesTotalCents = 0;
  std::string remisesTotalLabel;
  int64_t totalCents = 0;
  std::string totalLabel;
  int64_t ecoParticipationCents = 0;
  std::string ecoParticipationLabel;
  std::vector<LigneTva> vatBreakdown;
  std::optional<std::string> cartesCadeauMontantLabel;
  std::vector<PaiementImprimable> payments;
  int64_t paiementsCents = 0;
  std::string mention;  // set on a duplicate
  std::string origineLabel;
  std::string operatorLabel;
};

inline constexpr const char* kMentionCartesCadeau =
    "TVA non applicable : bon à usages multiples (art. 256 ter CGI)";
inline constexpr const char* kMentionDuplicata =
    "DUPLICATA — ne constitue pas un justificatif fiscal original";

struct OptionsTicketImprimable {
  bool duplicata = false;
  // Shop setting ticketPrenomSeul, with the first name of the cashier on the ticket.
  bool prenomSeul = false;
  std::string prenomCaissier;
};

TicketImprimable ticketImprimable(const Json& ticketScelle, const OptionsTicketImprimable& options = {});

// Receipt labels of the payment methods; an unknown code as itself.
std::string libelleMoyenPaiement(const std::string& method);
// "DD/MM/YYYY HH:MM" of a UTC timestamp shifted by `decalageMin`; the text as is when unreadable.
std::string dateTicket(const std::string& timestampUtc, int64_t decalageMin);

}  // namespace kivano
