#pragma once
// Fiscal archives deposited on the back-office server. Queueing an archive
// sets it "A_DEPOSER" and adds an outbox item; the sync step "archives" then
// takes one archive per pass: read back from the native store, reserved,
// uploaded, confirmed ("CONFIRMEE" once the server has checked it), with
// growing delays between attempts and a block (`blocage` TRANSPORT_BLOQUE)
// on a refusal that retrying would not change. The step ends by asking the
// server what it holds of the deposited archives (`observationCloud`).
#include <cstdint>
#include <functional>
#include <string>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;

// Queues an archive (a "CONFIRMEE" one stays as it is); `relance` also clears
// its block and its retry count. Returns the summary.
Json mettreArchiveEnDepot(Caisse& caisse, const std::string& zipSha256, bool relance);

// One pass of the deposit, on the till loop; `retourReseau`: the network just
// came back, so an archive waiting for its retry delay goes now.
void deposerArchives(Caisse& caisse, std::function<void(Json issue, Json compteurs)> fin,
                     bool retourReseau = false);

// Whether a failure is final: refused as such by the server, or an archive
// the till cannot send as it was sealed.
bool echecDefinitifDepot(int statut, const std::string& message);
// Delay before the next attempt after `tentatives` failed ones: 1, 2, 5, 10, 30, then 60 minutes.
int64_t delaiNouvelEssaiMs(int64_t tentatives);

// Actions `deposerArchiveFiscale` / `relancerDepotArchive` {zipSha256} → {archive, message}, and the
// step with a server link.
void installerDepotArchives(Caisse& caisse);

}  // namespace kivano
