#pragma once
// Customers and loyalty at the till: search, attachment, customer file,
// creation, the loyalty programme, the credits of sales and the customer and
// visits pulls.
#include <memory>

namespace kivano {

struct Caisse;
class ExtensionsEncaissement;

// Declares the fields, registers the actions and the loading of the customers
// step, and adds the sync steps when the till has a server link.
void installerClients(Caisse& caisse);

// The completion's loyalty effect for this till.
std::shared_ptr<ExtensionsEncaissement> extensionsFidelite(Caisse& caisse);

}  // namespace kivano
