#pragma once
// The daily closure Z printout: turnover and VAT of the day, the sales
// section, the drawer, then the closure's number, bounds and the beginning
// of its hash and signature.
#include "core/commun/json.h"
#include "core/impression/escpos.h"
#include "core/impression/reglages_impression.h"

namespace kivano {

// `cloture`: the sealed daily closure. `options` {jourLabel, fondMatinCents,
// transactions {method: count}, compteClientIllisible, excedentNonRenduCents,
// encoursBoutiqueCents, avancesBoutiqueCents, mouvements, fondSoirCents,
// theoriqueCents, fondLendemainCents}, each optional.
Octets imprimerClotureZ(const Json& cloture, const Json& options, const ReglagesImpression& reglages);

// "Samedi 14/03/2026" of "2026-03-14"; the text as is when it is not a date.
std::string libelleJour(const std::string& periode);

}  // namespace kivano
