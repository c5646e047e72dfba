#pragma once
// How the printouts read the records they print: a printout never fails on a
// missing or damaged field, it prints 0 or "-".
#include <cstdint>
#include <string>

#include "core/commun/json.h"
#include "core/commun/json_acces.h"

namespace kivano::impression {

// An amount in cents stored as an integer or its decimal text; 0 when absent.
inline int64_t montant(const Json& j, const char* cle) { return entierOuTexteEntierOpt(j, cle).value_or(0); }

// A bound of a range (sequence numbers), "-" when absent.
inline std::string borne(const Json& j, const char* cle) {
  const std::string v = texteOuEntierDe(j, cle);
  return v.empty() ? "-" : v;
}

}  // namespace kivano::impression
