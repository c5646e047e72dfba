#pragma once
// The credit note and gift card voucher printout ("bon", argument avoirId):
// a refund's credit note, a gracious note, a remainder, a gift card sold.
#include <string>

#include "core/commun/json.h"
#include "core/impression/impressions_simples.h"

namespace kivano {

struct Caisse;

inline constexpr const char* DOCUMENT_BON = "bon";

// The voucher as printed from a stored credit note; `numeroVente` is the sale's
// shown number for a refund's note, empty when unknown.
BonImprimable bonImprimable(const Json& avoir, const std::string& numeroVente,
                            const std::string& nomBoutique);

// Registers the "bon" printout and "bonsDuTicket" {sequenceNumber} → the notes
// a ticket issued, for reprints: [{id, code, carteCadeau, soldeCents, statut}].
void enregistrerImpressionsBons(Caisse& caisse);

}  // namespace kivano
