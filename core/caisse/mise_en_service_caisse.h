#pragma once
// The till's side of commissioning a new register chain: the acts of
// PiecesMiseEnService on the real till (native switch commands, end-of-chain
// closures, the archive of all time and its deposit, sync passes, the server's
// engagement and declaration, the journal, the session renewal), the actions
// that start, resume and abandon it, the `miseEnService` state field (step and
// progress, no secret) and the start-up part (the new chain's opening entry,
// a run the server already holds taken to its end).
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;

// The local conditions before a new run (empty: all hold), one French line each.
std::vector<std::string> conditionsMiseEnService(Caisse& caisse);

// Start-up (main window, journal ready): opening entry of a new chain, witness
// and finished progress removed; a run already declared to the server resumed.
void demarrageMiseEnService(Caisse& caisse);

// Actions `miseEnServiceApercu`, `lancerMiseEnService` {note}, `abandonnerMiseEnService`.
void installerMiseEnService(Caisse& caisse);

}  // namespace kivano
