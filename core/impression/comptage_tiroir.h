#pragma once
// The drawer count printout (end of session or in-day control) and the
// cash movement labels of every printout that lists movements.
#include <string>

#include "core/commun/json.h"
#include "core/impression/escpos.h"
#include "core/impression/reglages_impression.h"

namespace kivano {

// The reason's label when the movement has a known reason, else the type's.
std::string libelleMouvementImprime(const Json& mouvement);
// "+" for money put in the drawer, "-" otherwise.
const char* signeMouvementImprime(const std::string& type);

// session {businessDate, openingFloatCents, theoreticalCashCents, closingCountedCents};
// movements [{type, reason, motif, amountCents}]; controle {compteCents, theoriqueCents}
// for an in-day control, null at closing.
Octets imprimerComptage(const Json& session, const Json& mouvements, const std::string& operateur,
                        const Json& controle, const ReglagesImpression& reglages);

}  // namespace kivano
