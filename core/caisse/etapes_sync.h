#pragma once
// This subsystem's steps of the sync pass: the staff roster pull
// ("caissiers.pull") and the web-till deposits exchange ("caisse_web").
namespace kivano {

struct Caisse;

// Adds the steps to the engine of the till's server link (nothing without one).
void installerEtapesSync(Caisse& caisse);

}  // namespace kivano
