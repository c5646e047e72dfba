#pragma once
// `checkoutSplit`: the current cart sealed as one ticket per part, on the
// steps of the checkout (checks once, then each part sealed in turn).
#include "core/commun/json.h"

namespace kivano {

class Encaissement;

// {"parts":[[{"key","qtyMilli"}...]...],"payments":[[PaymentEntry...]...]}
// → {"tickets":[sealed tickets in part order]}.
Json encaisserPartage(Encaissement& encaissement, const Json& arguments);

}  // namespace kivano
