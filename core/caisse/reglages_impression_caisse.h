#pragma once
// The print settings of the shop's database (meta printSettings) for the
// settings screen: "reglagesImpression" reads them normalised,
// "enregistrerReglagesImpression" {reglages} checks and merges the fields
// given (right "boutique_infos") and journals what changed.
#include "core/commun/json.h"
#include "core/impression/reglages_impression.h"

namespace kivano {

struct Caisse;

inline constexpr const char* CLE_REGLAGES_IMPRESSION = "printSettings";
// The ticket prints by itself after each sale (off unless chosen).
inline constexpr const char* CHAMP_IMPRESSION_AUTO = "autoPrintTicket";

Json reglagesImpressionEnJson(const ReglagesImpression& r, const Json& stocke);
// The stored record with `modifs` merged, or a French refusal naming the field.
Json fusionnerReglagesImpression(const Json& stocke, const Json& modifs);

void installerReglagesImpression(Caisse& caisse);

}  // namespace kivano
