#pragma once
// The printouts of the sale: the ticket (original, duplicate, gift receipt),
// the test ticket, the drawer pulse on request and after a cash sale.
namespace kivano {

struct Caisse;

inline constexpr const char* DOCUMENT_TICKET = "ticket";
inline constexpr const char* DOCUMENT_TEST = "test";
inline constexpr const char* DOCUMENT_TIROIR = "tiroir";
inline constexpr const char* DOCUMENT_TIROIR_ENCAISSEMENT = "tiroir_encaissement";

void enregistrerImpressionsVente(Caisse& caisse);

}  // namespace kivano
