#pragma once
// The X reading: the day so far, without closing it.
#include "core/commun/json.h"
#include "core/impression/escpos.h"
#include "core/impression/reglages_impression.h"

namespace kivano {

// x {period, registerId, openedAtLabel, ticketCount, refundCount, seqFrom, seqTo,
// byRate, byPayment (with transactions), compteClient, compteClientIllisible,
// excedentNonRenduCents, indemnites, indemnitesAnnulees, bySeller, movements,
// movementsDeltaCents, salesTtcCents, refundsTtcCents, theoreticalCashCents,
// countedCashCents, cartesCadeauVenduesTtcCents, cartesCadeauRembourseesTtcCents}.
Octets imprimerRapportX(const Json& x, const ReglagesImpression& reglages);

}  // namespace kivano
