#pragma once
// What a refund takes back of the loyalty credit of its sale: the pending
// credit of a sale refunded in full is withdrawn before it leaves; otherwise a
// compensation credit (negative points or stamps, keyed by the refund) is
// queued and sent once the original is on the card ("/api/pos/credit/annuler").
#include <functional>
#include <string>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;
class BaseLocale;

struct RemboursementFidelite {
  std::string creditId;      // the sale's credit: "{registerId}#{sequence}"
  std::string id;            // the refund's own "{registerId}#{sequence}"
  int64_t ticketSeq = 0;     // the refund's sequence number
  int64_t montantCents = 0;  // this refund's total (positive)
  int64_t cumulCents = 0;    // all refunds of the sale so far, this one included
  bool totale = false;       // every line returned in full, for the whole ticket total
  std::string operateurNom;
  std::string le;  // ISO time of the refund
};

// Applies the rules and returns {action: "rien"|"abandon"|"compensation", message?, compensation?}.
// `enVol`: the original credit is being sent right now.
Json reprendreFidelite(BaseLocale& base, const Json& config, const RemboursementFidelite& r,
                       bool enVol = false);

// Sends the pending compensations, oldest first, once their original is synced.
// `fin` gets how many left for good and how many stayed.
void pousserCompensations(Caisse& caisse, std::function<void(int partis, int restes)> fin);

}  // namespace kivano
