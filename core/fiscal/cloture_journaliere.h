#pragma once
// The daily closure (Z): checks the ticket chain from the last Z's anchor,
// takes the day to close, sums it with the journal's indemnities and the
// ledger's customer-account money, seals it in its own chain and commits it
// with the fiscal state in one transaction, then journals CLOSURE_Z.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/commun/commandes_natives.h"
#include "core/commun/json.h"

namespace kivano {

class BaseLocale;
class IdentiteFiscale;

inline constexpr const char* CHAINE_CORROMPUE_CLOTURE = "Chaîne de tickets corrompue : clôture refusée.";

// What the closures need from the till.
struct ContexteCloture {
  IdentiteFiscale& identite;
  BaseLocale& base;
  CommandesNatives& natives;
  std::function<int64_t()> maintenantMs;
  // Writes one journal entry (a failure is the journal's to record).
  std::function<void(const std::string& type, const Json& payload)> journal;
  // Business day of a moment ("YYYY-MM-DD").
  std::function<std::string(int64_t epochMs)> jourCommercial;
};

// `jourParDefaut`: the day closed when no real ticket waits (the session's or
// today's). Returns the committed closure; a refusal changes nothing.
Json cloturerZ(ContexteCloture& c, const std::string& jourParDefaut);

// The same, telling whether a real ticket of a later day is left for the next Z.
struct ResultatZ {
  Json cloture;
  bool resteReel = false;
};
ResultatZ cloturerZDetail(ContexteCloture& c, const std::string& jourParDefaut);

// The tickets above the last closed sequence, in order, read through the
// journalled payment-method corrections (what the next Z would take).
std::vector<Json> ticketsNonClos(BaseLocale& base, int64_t lastClosedSequence);

}  // namespace kivano
