#pragma once
// The shop's header and footer shared by the printouts.
#include <optional>
#include <string>

#include "core/impression/escpos.h"
#include "core/impression/reglages_impression.h"

namespace kivano {

// Text wrapped on words at the paper width, one printed line each, rather
// than cut mid-word by the printer.
void texteCoupe(CommandesEscPos& c, const std::string& texte, size_t colonnes);

// The stored logo's bits when they decode to the size it declares and fit the paper.
std::optional<Octets> bitsDuLogo(const ReglagesImpression& r);

// Centered: logo, shop name, address and phone, opening hours when asked,
// header text; one feed between the blocks present and one after.
void enTeteStandard(CommandesEscPos& c, const ReglagesImpression& r, bool avecHoraires);

// Centered: footer text, QR code with its caption, SIRET and VAT number,
// then feed 4 and cut.
void piedStandard(CommandesEscPos& c, const ReglagesImpression& r);

}  // namespace kivano
