#pragma once
// Clock rules of the till: the timestamp floor applied when a ticket is
// sealed, the drift transitions measured against the server, and the
// warnings shown before a session opens. The payloads built here are the
// CLOCK_DRIFT entries of the journal.
//
// Sealing a ticket: p = plancherDepuisBase(base, maintenantMs()); seal with
// timestampUtc = isoUtc(p.scelleMs); once committed, when p.source is set,
// logJet(caisse, "CLOCK_DRIFT", payloadPlancher(p, poste, {sequenceNumber})).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

inline constexpr int64_t SEUIL_HORLOGE_MS = 5 * 60 * 1000;

struct PlancherHorodatage {
  int64_t scelleMs = 0;               // timestamp to seal
  std::optional<std::string> source;  // "dernier_ticket" or "heure_serveur" when raised
  int64_t retardMs = 0;               // raise applied
};

// Machine time raised to the last sealed ticket, then to the last measured
// server time minus 5 minutes when that is later still.
PlancherHorodatage plancherHorodatage(int64_t horlogePosteMs, std::optional<int64_t> dernierTicketMs,
                                      std::optional<int64_t> heureServeurMesureeMs);

class BaseLocale;
// The same floor read from the shop database: the last stored ticket's
// `timestampUtc` and the server time of the last clock measurement
// (`horlogeMesure.le`).
PlancherHorodatage plancherDepuisBase(BaseLocale& base, int64_t horlogePosteMs);

// CLOCK_DRIFT payload of a raised ticket timestamp ("plancher").
Json payloadPlancher(const PlancherHorodatage& plancher, int64_t horlogePosteMs,
                     const std::vector<int64_t>& sequences);
// CLOCK_DRIFT payloads of a measured offset crossing the threshold.
Json payloadDerive(int64_t ecartMs);
Json payloadRetablie(int64_t ecartMs);

// "{h} h {m} min", "{h} h" or "{m} min", rounded to the minute.
std::string dureeHorloge(int64_t ms);

// Warnings before opening a session. `mesure` is the `horlogeMesure` record
// ({ms, le}) or null; `dernierTicketUtc` the last ticket's timestamp or empty.
struct AvertissementHorloge {
  std::vector<std::string> messages;  // French texts, one per reason
  std::vector<std::string> motifs;    // "ecart_serveur", "avant_dernier_ticket"
  Json acquittement;                  // CLOCK_DRIFT payload written when opening anyway, null without warning
};
AvertissementHorloge avertissementHorloge(int64_t horlogePosteMs, const Json& mesure,
                                          const std::string& dernierTicketUtc);

}  // namespace kivano
