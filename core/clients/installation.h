#pragma once
// Customers and loyalty at the till: search, attachment, customer file,
// creation, the loyalty programme, the credits of sales and the customer and
// visits pulls.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kivano {

struct Caisse;
class ExtensionsEncaissement;

// Declares the fields, registers the actions and the loading of the customers
// step, and adds the sync steps when the till has a server link.
void installerClients(Caisse& caisse);

// Staff id of the colleague whose approval covers the sale being completed.
using AutorisantVente = std::function<std::optional<std::string>()>;

// The completion's loyalty effect for this till.
std::shared_ptr<ExtensionsEncaissement> extensionsFidelite(Caisse& caisse, AutorisantVente autorisant = {});

}  // namespace kivano
