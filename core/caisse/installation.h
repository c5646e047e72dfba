#pragma once
// The till's staff and drawer: cashiers, codes and rights, the roster pulled
// from the server, cash sessions and cash movements.
namespace kivano {

struct Caisse;

// Registers the actions and boot loaders of all of the above.
void installerCaisse(Caisse& caisse);

}  // namespace kivano
