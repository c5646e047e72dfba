#pragma once
// The shop's customer files kept on this till (store `customers`), their
// redirections after a merge (`renvois_clients`) and their visits (`passages`).
// Every write keeps the search index in step, in the same transaction.
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

class BaseLocale;
class Transaction;

// The local record of a server customer body. `programType`: the shop's
// programme when read.
Json clientDepuisServeur(const Json& serveur, const std::string& programType);

// Upsert keeping the local invoicing identity and the larger `rewardsUsed`.
// Needs `customers` in the transaction.
void enregistrerClient(Transaction& t, Json client);
void enregistrerClient(BaseLocale& base, const Json& client);
void supprimerClient(Transaction& t, const std::string& id);

// Stores of a merge record, and the record itself: redirection, the merged
// file's visits dropped, its invoicing identity and account limit moved to the
// surviving file when that one has none.
const std::vector<std::string>& magasinsFusion();
void enregistrerFusion(Transaction& t, const std::string& absorbee, const std::string& garder,
                       const std::string& barcode);

// One page of the customer pull, in one transaction: deleted files removed
// (their merge recorded first), the others mapped and upserted. A file that
// cannot be written is skipped and logged.
struct BilanPageClients {
  int64_t ecrits = 0;
  int64_t retires = 0;
};
BilanPageClients appliquerPageClients(BaseLocale& base, const Json& clientsServeur,
                                      const std::string& programType);

// The surviving file of an id, following redirections (bounded).
std::string idSurvivant(BaseLocale& base, const std::string& id);
// The customer holding this card code, or the survivor of a merged card.
std::optional<Json> clientParCarte(BaseLocale& base, const std::string& code);

// A customer's visits, newest first, at most `limite`, sequence below `avant` when given.
std::vector<Json> passagesDuClient(BaseLocale& base, const std::string& id, size_t limite,
                                   std::optional<int64_t> avant = std::nullopt);

// Totals of a customer's visits, "redemption" visits left out: {total, parAnnee,
// parMois}, each {montantCents, visites, moyenneCents} (years "2026", months "2026-03", UTC).
Json totauxPassages(const std::vector<Json>& passages);

}  // namespace kivano
