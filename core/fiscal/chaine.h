#pragma once
// Checking sealed records and their chains: the verifier and the archive
// reader call these. Records are taken in ascending sequence order.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

// Anomaly codes, in the order they are reported for one record.
inline constexpr std::string_view ANOMALIE_HASH = "hash_mismatch";
inline constexpr std::string_view ANOMALIE_SIGNATURE = "bad_signature";
inline constexpr std::string_view ANOMALIE_CHAINE = "chain_break";
inline constexpr std::string_view ANOMALIE_SEQUENCE = "sequence_gap";

struct AnomalieChaine {
  std::string type;     // one of the four codes above
  Json sequence;        // the record's sequence field as stored (null when missing)
  size_t position;      // index of the record in the list checked
  std::string attendu;  // expected prevHash / sequence (chain_break, sequence_gap)
  std::string trouve;   // what the record carries
};

// Hash and signature of one record alone: empty, {hash_mismatch} (signature
// not checked then) or {bad_signature}.
std::vector<std::string> verifierSceau(std::string_view domaine, const Json& enregistrement,
                                       std::string_view publicKeyHex);
// Same, from the canonical text already built and the stored hash and signature.
std::vector<std::string> verifierSceauCanonique(std::string_view canonique, const std::string& hashStocke,
                                                const std::string& signature, std::string_view publicKeyHex);

// A chain being walked record by record (for readers that stream records).
class VerificateurChaine {
 public:
  VerificateurChaine(std::string domaine, std::string publicKeyHex);
  // Resuming after a record already trusted (an anchor): the next one must
  // carry its hash and the number after it.
  VerificateurChaine(std::string domaine, std::string publicKeyHex, int64_t sequenceDepart,
                     std::string hashDepart);
  // Checks the next record; returns its anomalies in the fixed order.
  std::vector<AnomalieChaine> suivant(const Json& enregistrement);
  // Same, with the seal already checked elsewhere (parallel check).
  std::vector<AnomalieChaine> suivantAvecSceau(const Json& enregistrement,
                                               const std::vector<std::string>& sceau);
  size_t vus() const { return position_; }
  const std::string& domaine() const { return domaine_; }
  const std::string& cle() const { return cle_; }

 private:
  std::string domaine_;
  std::string cle_;
  std::string hashPrecedent_;
  int64_t sequencePrecedente_ = 0;
  size_t position_ = 0;
};

// verifierSceau of each record, on `fils` threads when there are enough records.
// With `textes` (the records' stored JSON texts, same order), each seal is
// checked on the canonical text read from the stored text; the decoded record
// is the fallback for a text that reader does not take.
std::vector<std::vector<std::string>> verifierSceaux(std::string_view domaine,
                                                     std::span<const Json> enregistrements,
                                                     std::string_view publicKeyHex, unsigned fils,
                                                     std::span<const std::string> textes = {});

// The whole chain; `fils` > 1 checks seals on that many threads (the link
// checks stay in order). Anomalies come back in record order.
std::vector<AnomalieChaine> verifierChaine(std::string_view domaine, const std::vector<Json>& enregistrements,
                                           std::string_view publicKeyHex, unsigned fils = 1);

}  // namespace kivano
