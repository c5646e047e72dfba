#pragma once
// Attaching a customer to the ticket and taking him off: what belonged to the
// previous customer leaves the cart, and the new customer's tier discount is put.
#include <string>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;

// How the picker's query found the customer: "barcode", "telephone", "nom" or "manuel".
std::string methodeRattachement(const std::string& requete, const Json& client);

void rattacherClient(Caisse& caisse, const Json& client, const std::string& methode);
void detacherClient(Caisse& caisse);

// The loyalty programme in use (stored, else the default one).
Json configFideliteDeLaCaisse(Caisse& caisse);

}  // namespace kivano
