#pragma once
// The till's own integrity check, seeing what an auditor's verifier sees: the
// seal, link and numbering of every chain (tickets, daily closures, both
// journals, periodic closures, archive summaries), a single register on the
// tickets, the anchors the daily closures seal on the tickets and on the
// journal, and the heads of the fiscal state against the last stored record
// of each chain (so deleted newest records and an emptied journal show too).
// Nothing is written here.
#include <functional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

class BaseLocale;

struct AnomalieIntegrite {
  Json sequence;       // the record's number, or null
  std::string kind;    // hash_mismatch, bad_signature, chain_break, sequence_gap, multiple_registers,
                       // cross_chain_mismatch, grand_total_mismatch, amount_mismatch, coverage_gap
  std::string detail;  // French text
  std::string chain;   // tickets, closures, periodic, archives, jet, jet_training, cross
};

struct ResultatIntegrite {
  size_t verifies = 0;
  std::vector<AnomalieIntegrite> anomalies;
  bool ok() const { return anomalies.empty(); }
  // {"ok", "checked", "errors": [{sequenceNumber, kind, detail, chain, libelle}]}
  Json versJson() const;
};

// The records of every chain, sorted by their number, and the fiscal state.
struct DonneesFiscales {
  std::vector<Json> tickets, clotures, jet, jetEcole, periodiques, archives;
  // The stored JSON texts of the tickets and both journals, in the same order
  // (empty when the records came from elsewhere): their seals are checked on
  // these, without rebuilding the canonical text from the decoded records.
  std::vector<std::string> textesTickets, textesJet, textesJetEcole;
  Json etat;
};

struct OptionsVerification {
  unsigned fils = 1;  // threads checking seals
  // Called between steps and every few thousand records: step label, done, total.
  std::function<void(const std::string& etape, size_t faits, size_t total)> progression;
  std::string moisCourant;  // "YYYY-MM" (UTC) for the periodic coverage; empty: now
};

// Every chain, from genesis, with the state's public key (or `cle` when given).
ResultatIntegrite verifierIntegrite(BaseLocale& base, const Json& etatFiscal);
ResultatIntegrite verifierIntegrite(BaseLocale& base, const Json& etatFiscal,
                                    const OptionsVerification& options);
// The same checks on records already read (a data folder, an archive).
ResultatIntegrite verifierDonneesFiscales(const DonneesFiscales& d, const std::string& cle,
                                          const OptionsVerification& options = {});
// Reads the stores in one read transaction.
DonneesFiscales lireDonneesFiscales(BaseLocale& base, const Json& etatFiscal);

// Before a daily closure: the tickets sealed since the anchor of the last
// closure that has one (its `seqTo` with `headHash`), the anchor ticket
// itself, and the ticket head of the state. Without an anchor, or when its
// ticket is not stored, the whole ticket chain. `lus`, when given, receives
// the tickets read (those above `auDessusDe`) so that the closure does not
// read them a second time.
struct TicketsLus {
  int64_t auDessusDe = 0;
  std::vector<Json> tickets;
};
ResultatIntegrite verifierTicketsDepuisAncre(BaseLocale& base, const Json& etatFiscal,
                                             TicketsLus* lus = nullptr);

// Payload of the journal entry of a failed check: {scope, checked, errorCount,
// kinds, firstSeq}; `evenement` gets SEQUENCE_BREAK or ANOMALY.
Json chargeEchecVerification(const ResultatIntegrite& r, std::string& evenement);

}  // namespace kivano
