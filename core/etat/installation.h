#pragma once
namespace kivano {
struct Caisse;
// Registers the actions of the till state ("init", "reloadForActiveDb",
// "resetInMemory", "setProfile", "setOnline", "profilsCommerce",
// "repondreNouvelleCaisse"), creates the
// shop-switch lock and computes the screen gate into the state field `porte`.
// Call before any other installer that relies on the lock.
void installerEtat(Caisse& caisse);
}  // namespace kivano
