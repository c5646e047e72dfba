#pragma once
// Search over the shop's local customers without reading them all: full-text
// tables (name words with a prefix index, phone digits as trigrams) and a card
// table, kept in the same SQLite file as the `customers` store and written in
// the same transactions. Their rowid is the storing order, so the newest
// stored come first.
#include <cstdint>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

class BaseLocale;
class Transaction;

// Creates the table when missing and fills it from the store (once).
void preparerIndexClients(BaseLocale& base);

// Inside a write transaction on `customers`: (re)index or forget one customer.
void indexerClient(Transaction& t, const Json& client);
void oublierClientIndexe(Transaction& t, const std::string& id);

struct ResultatRecherche {
  std::vector<Json> clients;   // newest stored first, at most the asked limit
  int64_t caches = 0;          // matches beyond the limit, counted up to 100
  bool cachesAuMoins = false;  // there may be more than `caches`
};

// An empty query lists everyone; a card code finds its card; 3 or more digits
// look in phones; otherwise every word must start a word of the name (accents
// and case ignored).
ResultatRecherche chercherClientsLocaux(BaseLocale& base, const std::string& requete, size_t limite);

}  // namespace kivano
