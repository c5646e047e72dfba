#pragma once
// Late business day of a daily closure: a session left open across midnight
// after the previous Z gives a Z whose last ticket belongs to a later day.
// The sealed closure never changes: the journal gets JOURNEE_RECTIFIEE, and
// only the first rectification of a Z counts.
#include <optional>
#include <string>

#include "core/commun/json.h"
#include "core/fiscal/cloture_journaliere.h"

namespace kivano {

inline constexpr const char* MOTIF_JOURNEE_TARDIVE =
    "Journée déduite des tickets du Z : la session n’avait pas été fermée après le Z précédent";

// The refusal of a rectification of `z` to `nouvelle`, or nothing when it is allowed.
std::optional<std::string> refusRectification(const Json& z, const std::string& nouvelle, bool dejaRectifiee);

// Journals the rectification of every Z not rectified yet whose last ticket's
// business day is later than its sealed day; refusals are only logged.
// Returns the number journalled. Never throws.
int rectifierJourneesTardives(ContexteCloture& c);

// {closureSeq: payload with the entry's occurredAtUtc} of the JOURNEE_RECTIFIEE
// entries (the first of each Z).
Json rectificationsDuJournal(BaseLocale& base);

}  // namespace kivano
