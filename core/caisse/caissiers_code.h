#pragma once
// Personal codes and badges of the cashiers: fingerprints, never the clear text.
#include <optional>
#include <string>

#include "core/commun/codes_personnels.h"
#include "core/commun/json.h"

namespace kivano {

// The cashier's own fingerprint (pinHash and pinSalt both set), if any.
std::optional<EmpreinteCode> empreinteDe(const Json& caissier);
// True when the cashier has a code: `codePose` when present, else both fields set.
bool aUnCode(const Json& caissier);
// A typed code against the cashier's fingerprint (false without one).
bool codeDuCaissier(const Json& caissier, const std::string& code);

// 64 lower-case hex characters.
bool estEmpreinteBadge(const Json& valeur);

// Random identifier "cash-{uuid v4}".
std::string nouvelIdCaissier();

}  // namespace kivano
