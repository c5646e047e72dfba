#pragma once
// The tills' customer and loyalty requests (customer files, search, creation,
// merge, the customer and visits pulls, the loyalty programme and credits).
#include <cstdint>
#include <optional>

#include "core/commun/json.h"
#include "server/src/api.h"

namespace kivano::backoffice {

bool estRouteClients(const std::string& methode, const std::string& chemin);
// For an authenticated till of `commerce`; nullopt when the route is not one of these.
std::optional<ReponseApi> traiterClients(Stockage& st, const Commerce& commerce, const RequeteApi& r,
                                         const Json& corps, int64_t maintenant);

}  // namespace kivano::backoffice
