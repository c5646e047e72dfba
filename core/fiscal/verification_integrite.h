#pragma once
// The till's own integrity check, seeing what an auditor's verifier sees: the
// seal, link and numbering of every chain (tickets, daily closures, both
// journals, periodic closures, archive summaries), a single register on the
// tickets, the anchors the daily closures seal on the tickets and on the
// journal, and the heads of the fiscal state against the last stored record
// of each chain (so deleted newest records and an emptied journal show too).
// Nothing is written here.
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

class BaseLocale;

struct AnomalieIntegrite {
  Json sequence;       // the record's number, or null
  std::string kind;    // hash_mismatch, bad_signature, chain_break, sequence_gap, multiple_registers,
                       // cross_chain_mismatch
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

// Every chain, from genesis, with the state's public key.
ResultatIntegrite verifierIntegrite(BaseLocale& base, const Json& etatFiscal);

// Before a daily closure: the tickets sealed since the anchor of the last
// closure that has one (its `seqTo` with `headHash`), the anchor ticket
// itself, and the ticket head of the state. Without an anchor, or when its
// ticket is not stored, the whole ticket chain.
ResultatIntegrite verifierTicketsDepuisAncre(BaseLocale& base, const Json& etatFiscal);

// Payload of the journal entry of a failed check: {scope, checked, errorCount,
// kinds, firstSeq}; `evenement` gets SEQUENCE_BREAK or ANOMALY.
Json chargeEchecVerification(const ResultatIntegrite& r, std::string& evenement);

}  // namespace kivano
