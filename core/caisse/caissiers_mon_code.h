#pragma once
// A cashier changes its own code through the back-office server
// (POST /api/pos/caissiers/mon-code). The exchange runs on the HTTP workers:
// the action answers {enCours, numero} at once and the outcome lands in the
// till state field `changementCode` {etat "en_cours"|"reussi"|"echec",
// numero, message?, injoignable?}.
#include <cstdint>
#include <string>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;

Json changerMonCode(Caisse& caisse, const Json& arguments);
// "HH:MM" in the Europe/Paris zone.
std::string heureParis(int64_t epochMs);

}  // namespace kivano
