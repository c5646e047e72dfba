#pragma once
// The customer-account receipt: a settlement, a deposit or a returned
// advance, outside the turnover.
#include <cstdint>

#include "core/commun/json.h"
#include "core/impression/escpos.h"
#include "core/impression/reglages_impression.h"

namespace kivano {

// recu {numero, dateIso, boutique, caisse, caissier, client {nom, telMasque},
// operation, parts [{libelle, amountCents}], soldeAvantCents, soldeApresCents,
// ventesSoldees [{ticketSeq, date, amountCents}], signatureCourte, duplicata};
// `decalageMin`: local offset east of UTC of the printed date.
Octets imprimerRecuCompte(const Json& recu, int64_t decalageMin, const ReglagesImpression& reglages);

}  // namespace kivano
