#pragma once
// Loyalty credits (store `loyalty_outbox`): one per sale earning points or
// stamps, keyed by the ticket ("{registerId}#{sequence}", sent as `pos_ref`),
// queued at payment and sent until the server gives a definite answer. The
// server applies a `pos_ref` once, so a resend never counts twice.
#include <functional>
#include <optional>
#include <string>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;
class BaseLocale;
struct VenteScellee;

// The credit of a sealed sale with an attached customer; nothing when the
// sale earns nothing and uses no reward.
std::optional<Json> construireCredit(const Json& config, const VenteScellee& vente);

// Sends one credit (skipped when in flight, synced, abandoned, or suspended
// and not due). `fin` gets whether it left for good (synced, abandoned or
// suspended) — false when it stays pending.
void envoyerCredit(Caisse& caisse, const std::string& id, std::function<void(bool parti)> fin = nullptr);

// Sync step "loyalty.accruals": every pending credit and every suspended one
// that is due. `fin` gets the outcome (issues_sync.h).
void pousserCredits(Caisse& caisse, std::function<void(const Json& issue)> fin);

// The credit is being sent right now.
bool creditEnVol(Caisse& caisse, const std::string& id);

// The entry of meta `creditsAbandonnes` for this credit ("abandonne", "suspendu"
// or "repris"), replaced in place.
void noterCreditAbandonne(BaseLocale& base, const Json& credit, const std::string& etat,
                          const std::string& code, const std::string& motif);

// A suspended credit is due after 24 h, or at once for a scope suspension
// when the customer scope changed.
bool suspensionEchue(const Json& credit, int64_t maintenantMs, const Json& perimetre);

}  // namespace kivano
