#pragma once
// The till's actions around fiscal archives and the integrity check run in
// the background: producing an archive of a period (kept by the native
// archive store, journalled, read back and checked), saving a copy where the
// operator chooses, checking an archive file, the daily conservation check,
// and the full verification off the till loop with its progress in the state
// field `verificationIntegrite`.
namespace kivano {

class Caisse;

void installerArchivesFiscales(Caisse& caisse);

// At start-up, at most once per UTC day unless `force`: every archive summary
// checked by the native store; changed verdicts journalled (ANOMALY).
void verifierConservationArchives(Caisse& caisse, bool force);

}  // namespace kivano
