#pragma once
// Fiscal commits (ticket, closure, periodic closure, journal entry, archive,
// key mode): the head `fiscalState` is read inside the transaction (the
// caller's in-memory head when absent); the record is inserted with `add`
// (a taken sequence fails the whole transaction with ErreurCleExistante);
// the head only moves forward; the new head is returned for the caller to
// adopt. On failure nothing is written and the record's own error is raised.
#include "core/commun/erreurs.h"
#include "core/db/base_locale.h"

namespace kivano {

inline constexpr const char* HASH_GENESE = "0000000000000000000000000000000000000000000000000000000000000000";

Json commitTicket(BaseLocale& base, const Json& ticket, const Json& etatEnMemoire);

Json commitClosure(BaseLocale& base, const Json& cloture, const Json& etatEnMemoire);
Json commitPeriodicClosure(BaseLocale& base, const Json& cloture, const Json& etatEnMemoire);
Json commitJetEntry(BaseLocale& base, const Json& entree, const Json& etatEnMemoire, bool formation = false);
Json commitArchiveProduite(BaseLocale& base, const Json& archive, const Json& etatEnMemoire);
// Sets the key-mode fields (`keyMode`, `privateKeyHex`, `publicKeyHex`) given in `champs`.
Json commitFiscalKeyMode(BaseLocale& base, const Json& champs, const Json& etatEnMemoire);

}  // namespace kivano
