#pragma once
// The fiscal push: every sealed record (tickets, daily closures, journal
// entries, periodic closures) is copied as stored to the back-office server,
// in batches of 200 above the push cursor (`meta` lastFiscalArchivedSeq
// {ticket, closure, jet, periodic}). The server checks each record and
// reports what it found; the outcome is kept in `meta` fiscalSyncStatus and
// in the till state. Runs as the "fiscal" step of the sync pass.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

class BaseLocale;
struct Caisse;

inline constexpr size_t TAILLE_LOT_FISCAL = 200;
inline constexpr int64_t PAUSE_CLE_DIVERGENTE_MS = 60 * 60'000;

// The record kinds in the order they are sent.
const std::vector<std::string>& kindsFiscaux();

// The cursor as stored (0 for each kind missing).
Json lireCurseurFiscal(BaseLocale& base);

// The items above the cursor, in sending order: {kind, seq, hash, signature,
// payload} where payload is the stored record in its canonical form.
std::vector<Json> elementsFiscauxEnAttente(BaseLocale& base, const Json& curseur);

// The cursor after an accepted batch: each kind moves to the highest sequence
// of the batch below its lowest rejected sequence.
Json avancerCurseurFiscal(const Json& curseur, const std::vector<Json>& lot, const Json& rejets);

// Whether a foreign-key block still stops the push at `maintenantMs`.
bool poussePauseeCleDivergente(const Json& statut, int64_t maintenantMs);

// One push through the server client, on the till loop. `valide` is asked
// before every local write (the shop may have changed); `fin` gets the step's
// outcome.
void pousserFiscal(Caisse& caisse, std::function<bool()> valide, std::function<void(Json issue)> fin);

// The "fiscal" step, and the actions `acquitterAlerteFiscale` (the alert
// read, right "postes_caisse") and `reprendreArchivage` (skip the records a
// fork made the server refuse).
void installerPousseFiscale(Caisse& caisse);

}  // namespace kivano
