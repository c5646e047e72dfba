#pragma once
// "Historique": the register's tickets of one business day, newest first,
// searched by number, amount or article, one page at a time; the whole
// journal never goes into the till state.
//   historiqueTickets {jour?, recherche?, page?} → {tickets: [résumés], page, pages, total,
//   autresCaisses (a number searched: the shop's other tills' tickets of that number received here)}
//   ticketHistorique {sequenceNumber} → the ticket as stored
#include "core/commun/json.h"

namespace kivano {

struct Caisse;

inline constexpr size_t kTicketsParPage = 20;

Json historiqueTickets(Caisse& caisse, const Json& arguments);
void installerHistorique(Caisse& caisse);

}  // namespace kivano
