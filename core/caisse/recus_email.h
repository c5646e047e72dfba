#pragma once
// E-mail receipts: a customer asks for the ticket by e-mail, the request
// waits in `receipt_outbox` ({id "rcpt-email-{ticketSeq}-{contact}",
// ticketSeq, channel "email", contact, status "pending" | "sent",
// createdAt}) and the "receipts" step asks the back office to mail it.
#include <cstdint>
#include <functional>
#include <string>

#include "core/commun/json.h"

namespace kivano {

class BaseLocale;
struct Caisse;

// Queues the request (the same request twice is one); a bad address or
// ticket number is an ErreurMetier. Returns the stored request.
Json demanderRecuEmail(BaseLocale& base, int64_t ticketSeq, const std::string& adresse);

// The body of POST /api/pos/send-receipt for a sealed ticket.
Json corpsRecuEmail(const std::string& id, const std::string& contact, const Json& ticket);

inline constexpr int64_t GARDE_RECUS_ENVOYES_MS = 30LL * 24 * 3600 * 1000;
// Drops the requests mailed and asked more than 30 days ago.
void oublierRecusEnvoyes(BaseLocale& base, int64_t maintenantMs);

// Requests still waiting to be mailed.
int64_t recusEmailEnAttente(BaseLocale& base);

// One sending pass on the till loop; `fin` gets the step outcome.
void envoyerRecusEmail(Caisse& caisse, std::function<bool()> valide, std::function<void(Json issue)> fin);

// The "receipts" step and the action `envoyerTicketParEmail` {ticketSeq, email}.
void installerRecusEmail(Caisse& caisse);

}  // namespace kivano
