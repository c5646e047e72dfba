#pragma once
// Split bill arguments read from the screen, and the priced parts it shows.
#include <vector>

#include "core/commun/json.h"
#include "core/vente/partage.h"

namespace kivano {

// [{"key","parts":[{"part","qtyMilli"?}]}]; refuses any other shape.
std::vector<Affectation> lireAffectations(const Json& j);
// [[{"key","qtyMilli"}...]...]; refuses any other shape.
std::vector<SousPanier> lireSousPaniers(const Json& j);

// {"parts":[{"lignes":[{"key","label","qtyMilli","totalCents","discountCents"}],"totalCents"}]}:
// a line's totalCents is what it costs after its discount.
Json versJson(const std::vector<PartPrix>& parts);

}  // namespace kivano
