#pragma once
// Gift cards given back with a refund. The server cancels each card before
// the refund is sealed: `annulerCartesRetour` {ticketSeq, lines} checks the
// cards of the sale (found here, never used, not expired), asks the server
// and keeps each cancellation under the `meta` key "cartes_annulation_refs"
// (outcome in `annulationCartes`); `refundTicket` then seals only with the
// cards the server cancelled, marks them "annule" in its transaction and
// forgets the references.
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;
class BaseLocale;

inline constexpr const char* kCartesAnnulationRefs = "cartes_annulation_refs";

// Cards of sale `refVente` to cancel for `unites` units, cancelled on the server; throws the refusal.
std::vector<Json> cartesAnnuleesPourRetour(BaseLocale& base, const std::string& refVente, int64_t unites);

void installerCartesRetour(Caisse& caisse);

}  // namespace kivano
