#pragma once
// One JSON type for the whole code base. Integers stay 64-bit exact.
#include <nlohmann/json.hpp>

namespace kivano {
using Json = nlohmann::json;
}
