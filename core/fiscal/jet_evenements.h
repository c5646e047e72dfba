#pragma once
// Event types of the technical event journal and the texts shown for them.
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

// The two journals: the real one and the training one.
inline constexpr const char* kJet = "jet";
// Index of `jet` by event type (declared with the stores).
inline constexpr const char* kIndexTypeJet = "by-type";
inline constexpr const char* kJetTraining = "jet_training";

// Label shown to users for an event type; the type itself when unknown.
std::string libelleEvenementJet(const std::string& eventType);
bool evenementJetConnu(const std::string& eventType);
// Every known event type, in display order.
const std::vector<std::string>& typesEvenementJet();

// Warning card for the `jetWriteError` record ({at, eventType, chain, error,
// count}): {"titre": …, "detail": …}; null when there is no failure.
Json carteEchecJournal(const Json& jetWriteError);

}  // namespace kivano
