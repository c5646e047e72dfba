#pragma once
// Finding a ticket by its number across the shop, for returns: this till's
// own, those of the other tills already mirrored, and, online, the server's
// archive (a ticket of another till not pulled yet is mirrored on the spot;
// one of this till missing from its own base is shown, never refundable).
//
// `chercherTicketBoutique` {numero} answers at once {numero (request), trouves,
// enCours}; with the server, its answer lands in `rechercheTicketBoutique`
// {etat "reussi" | "echec", numero, trouves, message?}.
#include <cstdint>
#include <string>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;
class BaseLocale;

inline constexpr const char* MESSAGE_ARCHIVE_CLOUD =
    "Ce ticket vient de CETTE caisse mais il est absent de sa base locale — retrouvé dans l'archive cloud. "
    "Il ne peut pas être remboursé ici : la base de cette caisse est incomplète, prévenez le support.";

// The tickets of that number this till holds (its own, then the mirror's).
Json ticketsLocauxParNumero(BaseLocale& base, const std::string& monRegistre, int64_t seq);

void installerRechercheTickets(Caisse& caisse);

}  // namespace kivano
