#pragma once
// The checkout on the till: the sale's completion (core/vente/encaissement.h)
// wired to the rights check, the journal, the fiscal identity and its queue,
// the active database, the cash session, the stock store and the clock, and
// registered as the action `checkout`.
#include <memory>

namespace kivano {

struct Caisse;
class Encaissement;
class ExtensionsEncaissement;

// Builds the till's completion and registers `checkout`. `extensions` are the
// features not built yet (account, loyalty, tables, kitchen, appointments,
// orders, quotes, invoices); null wires the explicit no-op set.
void installerEncaissement(Caisse& caisse, std::shared_ptr<ExtensionsEncaissement> extensions = nullptr);

// The completion of this till (installed first), for the split bill.
Encaissement& encaissementDe(Caisse& caisse);

}  // namespace kivano
