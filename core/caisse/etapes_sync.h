#pragma once
// This subsystem's steps of the sync pass: the staff roster pull
// ("caissiers.pull"), the web-till deposits exchange ("caisse_web"), and the
// catalogue and shop prices (catalogue_sync.h).
namespace kivano {

struct Caisse;

// Adds the steps to the engine of the till's server link (nothing without one).
void installerEtapesSync(Caisse& caisse);

}  // namespace kivano
