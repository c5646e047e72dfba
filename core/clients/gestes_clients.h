#pragma once
// The cashier's gestures on customer files beyond attachment.
#include <cstdint>
#include <string>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;

// The outcome {etat, numero, message?, cle?} of a call answered later, in `champ`.
void poserIssueServeur(Caisse& caisse, const char* champ, int64_t numero, const std::string& etat,
                       const std::string& message, const char* cle, const Json& valeur);

// Stamps typed by hand for this sale (0 to 99), replacing the computed ones;
// null takes them off. Needs an attached customer and a stamp programme.
void fixerTamponsManuels(Caisse& caisse, const Json& tampons);

// After a merge: the customer `ancien` becomes `nouveau` in the cart and in
// the parked carts.
void remplacerClientPartout(Caisse& caisse, const std::string& ancien, const Json& nouveau);

// Online merge of `absorbee` into `garder` ({garder, absorbee, options?});
// the outcome lands in `fusionClients` {etat, numero, message?, garder?}.
Json fusionnerClientsCaisse(Caisse& caisse, const Json& arguments);

}  // namespace kivano
