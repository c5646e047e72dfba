#pragma once
// The mirror of the shop's tickets (`tickets_boutique`): the sync step
// "miroir" pulls what the shop's other tills sealed, page by page from the
// cursor `ticketsBoutiqueCursor` (one transaction per page), so that returns
// and the history see them; it also keeps when each other till last reported
// to the server, for the returns' "Sans nouvelles récentes de" warning.
#include <functional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;
class BaseLocale;
struct ContexteEtape;

inline constexpr const char* CLE_RAPPORTS_CAISSES = "caissesBoutiqueRapports";  // {registerId: ISO time}
inline constexpr int64_t DELAI_SANS_NOUVELLES_MS = 10 * 60'000;

void tirerMiroir(Caisse& caisse, const ContexteEtape& ctx,
                 std::function<void(Json issue, Json compteurs)> fin);

// The `tickets_boutique` record of one ticket as the server sends it
// ({register_id, sequence_number, ticket…}); null when it cannot be read.
Json enregistrementMiroir(const Json& item);

// Whether cursor `a` lies after `b` (by time, then by text, then by id).
bool curseurApres(const Json& a, const Json& b);

// The other tills of the shop not heard of for 10 minutes at `maintenant`, by
// register id; `connu` false when the server never told this till about them.
struct EtatAutresCaisses {
  bool connu = false;
  std::vector<std::string> sansNouvelles;
};
EtatAutresCaisses etatAutresCaisses(BaseLocale& base, int64_t maintenant);

// The warning shown before refunding another till's ticket; empty when every
// other till of the shop reported recently.
std::string avertissementAutresCaisses(BaseLocale& base, int64_t maintenant);

void installerMiroir(Caisse& caisse);

}  // namespace kivano
