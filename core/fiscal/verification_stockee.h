#pragma once
// Checking a fiscal chain as stored in the local database (tickets, closures,
// periodic closures, journals, archives), streaming the records. With
// `fils` > 1 each thread reads its own part of the sequence range on its own
// connection and checks hashes and signatures; the links are then checked in
// order on the light summary of each record.
#include <string>
#include <string_view>
#include <vector>

#include "core/fiscal/chaine.h"

namespace kivano {

class BaseLocale;

struct VerificationStockee {
  size_t verifies = 0;
  std::vector<AnomalieChaine> anomalies;  // in sequence order
};

VerificationStockee verifierMagasinFiscal(BaseLocale& base, const std::string& magasin,
                                          std::string_view domaine, const std::string& publicKeyHex,
                                          unsigned fils = 1);

}  // namespace kivano
