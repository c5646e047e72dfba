#pragma once
// The shop's loyalty programme (meta `rewardConfig`) and what a sale earns.
#include <cstdint>
#include <optional>
#include <string>

#include "core/commun/json.h"

namespace kivano {

inline constexpr const char* CLE_CONFIG_FIDELITE = "rewardConfig";

// Points, 1 point per euro, no rewards, no stamp card, no tiers.
Json configFideliteParDefaut();
// The stored form of the server's `loyalty-config` body (must hold `type_programme`).
Json configFideliteDepuisServeur(const Json& serveur);

struct Gains {
  std::string programme;  // "points" or "stamps"
  int64_t points = 0;
  int64_t tampons = 0;
};

// Earned for `montantCents` by `client`; `tamponsManuels` replaces the computed stamps.
Gains calculerGains(const Json& config, const Json& client, int64_t montantCents,
                    std::optional<int64_t> tamponsManuels = std::nullopt);

// The tier discount of the customer's tier, as the cart takes it
// ({palier, type, valeur}), when tiers are in use and it grants one.
std::optional<Json> remisePalierDe(const Json& config, const Json& client);

// Reward the customer can claim now, for the screens ("" when none).
std::string recompenseDisponible(const Json& config, const Json& client);

}  // namespace kivano
