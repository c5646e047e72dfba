#pragma once
// The test ticket and the credit note / gift voucher printouts.
#include <cstdint>
#include <string>

#include "core/impression/escpos.h"
#include "core/impression/reglages_impression.h"

namespace kivano {

// "....+...10....+..": the columns the printer really prints.
std::string regleDeColonnes(size_t colonnes);
Octets imprimerTest(const ReglagesImpression& reglages);

struct BonImprimable {
  std::string nature;  // "avoir", "cadeau" or "reliquat"
  int64_t montantCents = 0;
  std::string code;  // printed as a CODE128 bar code when set
  int64_t numero = 0;
  std::string origineLabel;    // "Reliquat du bon …", "Geste commercial"…, empty when none
  std::string emisLe;          // as printed, empty when unknown
  std::string valableJusquau;  // "YYYY-MM-DD", empty when it does not expire
  bool nominatif = false;
  std::string portee;       // "enseigne" or "boutique"
  std::string nomBoutique;  // the issuing shop, for portee "boutique"
};
Octets imprimerBon(const BonImprimable& bon, const ReglagesImpression& reglages);

}  // namespace kivano
