#pragma once
// The cash state report over a day or a period: a management document,
// not fiscal.
#include "core/commun/json.h"
#include "core/impression/escpos.h"
#include "core/impression/reglages_impression.h"

namespace kivano {

// etat {du, au, tickets, retours, seqFrom, seqTo, panierMoyenCents, byRate,
// byPayment [{method, transactions, montantCents}], mouvements, mouvementsCents,
// parJour [{businessDate, tickets, ventesTtcCents, retoursTtcCents}], ventesTtcCents,
// retoursTtcCents, netTtcCents, especesCents, cartesCadeauVenduesTtcCents,
// cartesCadeauRembourseesTtcCents, tiroir {fondOuvertureCents, theoriqueCents} or null}.
Octets imprimerEtatCaisse(const Json& etat, const ReglagesImpression& reglages);

}  // namespace kivano
