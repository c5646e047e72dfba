#pragma once
// The figures of a daily closure, computed from records already read: the
// day a Z would close, its tickets summed, the indemnities of the journal and
// the customer-account money of the ledger. Nothing is read or written here.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

inline constexpr const char* CLOTURE_SAUTERAIT_TICKETS =
    "Clôture refusée : le périmètre calculé sauterait des tickets non clôturés.";

bool ticketReel(const Json& ticket);  // "SALE" or "REFUND"
// An amount member (integer or its decimal text); 0 when absent or unreadable.
int64_t montantDe(const Json& objet, const char* cle);

// The tickets the next Z takes out of those above the last closed sequence
// (in sequence order): training tickets and real tickets of the first real
// ticket's business date, up to the first real ticket of another date.
struct JourneeAClore {
  std::string periode;
  std::vector<Json> tickets;  // selected, training ones included
  bool resteReel = false;     // a real ticket is left for a later Z
};
JourneeAClore selectionnerJournee(const std::vector<Json>& auDessus, const std::string& jourParDefaut);

// Throws CLOTURE_SAUTERAIT_TICKETS when a number between the last closed
// sequence and the highest selected one is missing from the selection.
void verifierPerimetre(const std::vector<Json>& selection, int64_t lastClosedSequence);

// Sums of the selected tickets (payments already corrected): salesTtcCents,
// refundsTtcCents, byRate, byRateRefunds, byPayment, ticketCount,
// refundCount, seqFrom, seqTo, headHash (null without a real ticket), the
// gift-card totals. A ticket of another register throws.
Json agregerTickets(const std::vector<Json>& tickets, const std::string& registerId);

// INDEMNITE_VERSEE / INDEMNITE_ANNULEE entries of the register numbered in
// (apresSeq, jusquA], positive amount and a movement id, summed per `moyen`:
// {"verses": [{moyen, amountCents}], "annules": [...]}, zero sums dropped.
Json indemnitesDuJournal(const std::vector<Json>& entrees, const std::string& registerId, int64_t apresSeq,
                         int64_t jusquA);
// Order of indemnity lists: especes, virement, cheque, then the others ascending.
Json listeIndemnites(const std::map<std::string, int64_t>& sommes);

// Customer-account money of the register's ledger entries created in
// [depuis, avant) (ISO texts; `depuis` empty: from the start):
// {reglements, depots, rendus} of [{method, amountCents}], or an empty object.
Json compteClientDuRegistre(const std::vector<Json>& ledger, const std::string& registerId,
                            const std::string& depuis, const std::string& avant);

// Rate rows summed ([{ratePpm, ttcCents, htCents, vatCents}], rate descending).
void ajouterLignesTaux(std::map<int64_t, std::array<int64_t, 3>>& cumul, const Json& lignes);
Json lignesTaux(const std::map<int64_t, std::array<int64_t, 3>>& cumul);

}  // namespace kivano
