#pragma once
// The credit notes and the server: the sync steps "avoirs.push" (this till's
// notes whose balance or status changed since last sent) and "avoirs.pull"
// (the shop's notes, merged: a balance only goes down, a closed note stays
// closed), and the refund lock (`verrouRemboursement` {originRef, liberer?}).
// Offline, the till's own notes keep working and the steps catch up later.
#include <functional>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;

// The two steps, callable on the till loop.
void pousserAvoirs(Caisse& caisse, std::function<void(Json issue, Json compteurs)> fin);
void tirerAvoirs(Caisse& caisse, std::function<void(Json issue, Json compteurs)> fin);

// A local and a received copy of one note, merged.
Json fusionnerAvoirs(const Json& local, const Json& recu);

// Adds the steps and the lock action (the steps only with a server link).
void installerAvoirsSync(Caisse& caisse);

}  // namespace kivano
