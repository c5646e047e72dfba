#pragma once
// The sale ticket as printer bytes: its original, duplicate, gift-receipt
// and training forms, on 58 or 80 mm paper.
#include <cstdint>
#include <string>

#include "core/commun/json.h"
#include "core/impression/escpos.h"
#include "core/impression/reglages_impression.h"
#include "core/impression/ticket_imprimable.h"

namespace kivano {

struct OptionsImpressionTicket {
  bool duplicata = false;
  bool sansPrix = false;  // gift receipt
  // Change handed back at checkout: the sealed payments never exceed the total.
  int64_t renduCents = 0;
  bool prenomSeul = false;
  std::string prenomCaissier;
};

Octets imprimerTicket(const Json& ticketScelle, const ReglagesImpression& reglages,
                      const OptionsImpressionTicket& options = {});
Octets imprimerTicket(const TicketImprimable& ticket, const ReglagesImpression& reglages,
                      const OptionsImpressionTicket& options);

}  // namespace kivano
