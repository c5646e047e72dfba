#pragma once
// Merge of the roster pulled from the back-office server
// (GET /api/pos/caissiers?format=empreinte) into the till's roster.
#include "core/commun/json.h"

namespace kivano {

struct Caisse;

// On the till loop. `reponse`: the decoded answer {caissiers, regime,
// ticketPrenomSeul?}. Server list first: each entry updates or creates the
// cashier matched by server id; local cashiers with a server id missing from
// a non-empty list are deactivated, except the staff member of the stored
// session. Roster, regime and first-name flag are written in one transaction,
// then the till state is updated and code changes are journalled.
// Returns {crees, misAJour, desactives, codesChanges, modifie (anything stored
// changed), regime, ticketPrenomSeul}.
// Throws ErreurMetier (nothing written) when the answer is unreadable.
Json fusionnerCaissiersServeur(Caisse& caisse, const Json& reponse);

}  // namespace kivano
