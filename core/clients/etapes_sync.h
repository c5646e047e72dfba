#pragma once
// This subsystem's steps of the sync pass: the loyalty programme ("rewards"),
// the customer pull ("clients", page by page with its cursor and scope), the
// visits pull ("passages") and the loyalty credits ("loyalty.accruals").
namespace kivano {

struct Caisse;

// Adds the steps to the engine of the till's server link (nothing without one).
void installerEtapesClients(Caisse& caisse);

}  // namespace kivano
