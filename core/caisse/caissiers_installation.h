#pragma once
namespace kivano {
struct Caisse;
// Cashiers, codes and rights: registers the shift, roster, rights and screen
// access actions, plugs the "cashiers" and "regimeDroits" boot loaders and the
// first-cashier enrolment, and sets the sale's rights check.
void installerCaissiers(Caisse& caisse);
}  // namespace kivano
