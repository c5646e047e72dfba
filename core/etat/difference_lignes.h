#pragma once
// What the windows receive when a list field of the till state changes (the
// cart, the cash movements…): the one span that changed instead of the whole
// list. Lines before and after the span are the same; the window splices
// `ajouts` in place of the `retires` lines starting at `debut`.
#include <optional>

#include "core/commun/json.h"

namespace kivano {

// {"debut": i, "retires": k, "ajouts": [...]} when both values are arrays and
// the span is shorter than the whole new list; nothing otherwise (the field
// is then sent whole).
std::optional<Json> differenceLignes(const Json& avant, const Json& apres);

}  // namespace kivano
