#pragma once
// The staff roster pulled from the back-office server
// (GET /api/pos/caissiers?format=empreinte with the staff session token) and
// merged into the till's roster. Runs as the "caissiers" step of every sync
// pass whose versions say the roster changed, and on demand from the cashiers
// screen. A failing pull leaves the roster and the regime as they were; its
// error carries the sync outcome motif in its details ({motif}).
//
// The exchange runs on the HTTP workers and never blocks the till loop: the
// action `actualiserCaissiers` answers {enCours, numero} at once and the
// outcome lands in the till state field `tirageCaissiers`
// {etat "en_cours"|"reussi"|"echec", numero, le, resume?, message?}
// (resume: the merge summary; message: the French error).
#include <cstdint>
#include <exception>
#include <functional>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;

// On the till loop. Starts a pull, or joins the one running; `fin` (on the
// loop) gets the merge summary, or the error with its French message
// (ErreurMetier). Not connected: ErreurMetier("Cette caisse n’est pas connectée à Kivano.").
using FinTirage = std::function<void(const Json& resume, std::exception_ptr erreur)>;
void tirerCaissiers(Caisse& caisse, FinTirage fin = nullptr);

// Registers `actualiserCaissiers`, `lireProfilsDroits`, `enregistrerProfilDroits`.
void installerTirageCaissiers(Caisse& caisse);

}  // namespace kivano
