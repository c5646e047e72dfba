#pragma once
// Payment-method corrections: a sealed ticket is never rewritten; the
// correction lives only in the journal (PAYMENT_METHOD_CORRECTION) and is
// applied whenever tickets are read for closures, expected cash and reports.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

bool moyenPaiementConnu(const std::string& methode);

// "{registerId}-{sequenceNumber}"
std::string refTicketCorrection(const std::string& registerId, int64_t sequenceNumber);

struct DemandeCorrectionMoyen {
  std::string ancien;
  std::string nouveau;
  int64_t montantCents = 0;
  std::string motif;
};

// Checks a correction request against the ticket as currently read (already
// through earlier corrections), in the order the till applies them; throws
// ErreurMetier with the French refusal. `lastClosedSequence` is the highest
// ticket covered by a daily closure.
void verifierCorrectionMoyen(const Json& ticket, const DemandeCorrectionMoyen& demande, bool modeEcole,
                             int64_t lastClosedSequence);

// Right needed: "ardoises" when either side is "credit", else "rembourser_annuler".
std::string droitCorrectionMoyen(const std::string& ancien, const std::string& nouveau);

// A correction payload as it reads back from the journal; nullopt when it
// does not read (missing texts, unknown or equal methods, non-integer
// sequence, amount not a positive integer).
struct CorrectionMoyen {
  std::string ticketRef;
  std::string registerId;
  int64_t sequenceNumber = 0;
  std::string ancien;
  std::string nouveau;
  int64_t montantCents = 0;
  std::optional<std::string> avoirId;
};
std::optional<CorrectionMoyen> lireCorrectionMoyen(const Json& payload);

// The payments of `ticket` after the corrections (in journal order) whose
// `ticketRef` names it; the sealed payments when the result would change the
// number of payments or their sum.
Json paiementsCorriges(const Json& ticket, const std::vector<CorrectionMoyen>& corrections);
// The ticket with its payments replaced by the corrected ones.
Json ticketCorrige(const Json& ticket, const std::vector<CorrectionMoyen>& corrections);

// Reads the corrections out of journal entries (stored records with
// `eventType` and `payloadCanonical`), in the order given.
std::vector<CorrectionMoyen> correctionsDuJournal(const std::vector<Json>& entrees);

}  // namespace kivano
