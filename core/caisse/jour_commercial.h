#pragma once
// Business day of the till: the local calendar date (process time zone, the
// shop's) of a moment shifted back by 5 hours, so that a sale at 02:30 on
// 4 March belongs to 3 March. Also moves an open session's business day
// forward to today before its first ticket (SESSION_DAY_ROLL).
#include <cstdint>
#include <string>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;

// "YYYY-MM-DD".
std::string jourCommercial(int64_t epochMs);
// "jj/mm" of the local calendar date of a moment.
std::string jourMoisLocal(int64_t epochMs);
// "jj/mm" of a business date "YYYY-MM-DD" (the text itself when it does not read).
std::string jourMoisDeDate(const std::string& businessDate);

// Called by the checkout before it seals a sale or a refund, on the till loop.
// When the open session's business date is before today's business day and
// the session has sealed no ticket above the last closed sequence, the
// session takes today's date (stored and published) and the move is returned
// as {sessionId, from, to}; otherwise null. Once the session has sealed a
// ticket, its date no longer moves.
Json avancerJourCommercialAvantVente(Caisse& caisse);

// After the sale is committed: journals SESSION_DAY_ROLL for the move
// returned above (nothing when it is null).
void journaliserBasculeJour(Caisse& caisse, const Json& bascule);

}  // namespace kivano
