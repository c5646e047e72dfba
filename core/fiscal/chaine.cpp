/*
 * Checks sealed records singly and as a chain. A seal holds when the SHA-256 of the record's
 * canonical text equals its stored hash and the signature over that hash verifies. The link checks
 * need the previous record's hash and sequence number, so VerificateurChaine keeps both, plus the
 * record's position, between calls. verifierSceaux checks seals independently, on several threads
 * and from stored texts when given, and verifierChaine then feeds those results in record order to
 * one VerificateurChaine.
 */
#include "core/fiscal/chaine.h"

#include <thread>

#include "core/commun/json_acces.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/canonique_stockee.h"
#include "core/fiscal/enregistrements.h"

namespace kivano {

std::vector<std::string> verifierSceauCanonique(std::string_view canonique, const std::string& hashStocke,
                                                const std::string& signature, std::string_view publicKeyHex) {
  // The signature is checked only when the hash matches, and it is checked against the stored hash
  // text.
  if (sha256Hex(canonique) != hashStocke) return {std::string(ANOMALIE_HASH)};
  if (!verifierSignature(hashStocke, signature, publicKeyHex)) return {std::string(ANOMALIE_SIGNATURE)};
  return {};
}

std::vector<std::string> verifierSceau(std::string_view domaine, const Json& e,
                                       std::string_view publicKeyHex) {
  std::string canonique;
  try {
    canonique = texteCanoniqueDe(domaine, e);
  } catch (const std::exception&) {
    return {std::string(ANOMALIE_HASH)};  // no canonical form: cannot match
  }
  return verifierSceauCanonique(canonique, texteDe(e, champHash(domaine)), texteDe(e, "signature"),
                                publicKeyHex);
}

// For a fresh chain, the first record must link to hashGenese() and carry sequence 1, because
// sequencePrecedente_ starts at 0.
VerificateurChaine::VerificateurChaine(std::string domaine, std::string publicKeyHex)
    : domaine_(std::move(domaine)), cle_(std::move(publicKeyHex)), hashPrecedent_(hashGenese()) {}

VerificateurChaine::VerificateurChaine(std::string domaine, std::string publicKeyHex, int64_t sequenceDepart,
                                       std::string hashDepart)
    : domaine_(std::move(domaine)),
      cle_(std::move(publicKeyHex)),
      hashPrecedent_(std::move(hashDepart)),
      sequencePrecedente_(sequenceDepart) {}

std::vector<AnomalieChaine> VerificateurChaine::suivant(const Json& e) {
  return suivantAvecSceau(e, verifierSceau(domaine_, e, cle_));
}

std::vector<AnomalieChaine> VerificateurChaine::suivantAvecSceau(const Json& e,
                                                                 const std::vector<std::string>& sceau) {
  std::vector<AnomalieChaine> r;
  const char* nomSeq = champSequence(domaine_);
  Json seq = valeurOuNul(e, nomSeq);
  // Seal anomalies come first, each tagged with the record's stored sequence and its position.
  for (const auto& s : sceau) r.push_back({s, seq, position_, "", ""});

  const char* nomPrec = champHashPrecedent(domaine_);
  std::string prec = valeurEnTexteDe(e, nomPrec);
  if (prec != hashPrecedent_)
    r.push_back({std::string(ANOMALIE_CHAINE), seq, position_, hashPrecedent_, prec});

  // A missing or non-integer sequence counts as a gap. For example, after 41, a record carrying 43
  // reports expected "42" and found "43".
  const int64_t attendue = sequencePrecedente_ + 1;
  const bool lisible = seq.is_number_integer();
  if (!lisible || seq.get<int64_t>() != attendue)
    r.push_back(
        {std::string(ANOMALIE_SEQUENCE), seq, position_, std::to_string(attendue), valeurEnTexte(seq)});

  const char* nomHash = champHash(domaine_);
  // The next record must link to this record's stored hash even when this record's seal failed, so
  // a bad seal does not also break the next link.
  hashPrecedent_ = valeurEnTexteDe(e, nomHash);
  // An unreadable sequence is taken as the expected number, so only this record reports a gap. A
  // readable but wrong number becomes the new base, so 41, then 43, then 44 reports a single gap.
  sequencePrecedente_ = lisible ? seq.get<int64_t>() : attendue;
  ++position_;
  return r;
}

std::vector<std::vector<std::string>> verifierSceaux(std::string_view domaine,
                                                     std::span<const Json> enregistrements,
                                                     std::string_view publicKeyHex, unsigned fils,
                                                     std::span<const std::string> textes) {
  std::vector<std::vector<std::string>> sceaux(enregistrements.size());
  // Stored texts are used only when there is exactly one per record; otherwise every seal is
  // checked on the decoded record.
  const bool stockes = textes.size() == enregistrements.size();
  const auto partie = [&](size_t de, size_t a) {
    // Each range gets its own EnregistrementLu, reused across that range's records.
    EnregistrementLu lu;
    for (size_t i = de; i < a; ++i)
      sceaux[i] = stockes && lireEnregistrementStocke(domaine, textes[i], lu)
                      ? verifierSceauCanonique(lu.canonique, lu.hashStocke, lu.signature, publicKeyHex)
                      : verifierSceau(domaine, enregistrements[i], publicKeyHex);
  };
  const size_t n = enregistrements.size();
  // With fewer than 64 records, or one thread, the seals are checked on the calling thread.
  if (fils <= 1 || n < 64) {
    partie(0, n);
  } else {
    std::vector<std::thread> travailleurs;
    // Thread t gets [n*t/fils, n*(t+1)/fils). With n = 100 and fils = 3, the ranges are 0–33,
    // 33–66 and 66–100, covering each record once; each thread writes only its own entries of
    // sceaux.
    for (unsigned t = 0; t < fils; ++t) travailleurs.emplace_back(partie, n * t / fils, n * (t + 1) / fils);
    for (auto& t : travailleurs) t.join();
  }
  return sceaux;
}

std::vector<AnomalieChaine> verifierChaine(std::string_view domaine, const std::vector<Json>& enregistrements,
                                           std::string_view publicKeyHex, unsigned fils) {
  // No stored texts are passed here, so each seal is built from the decoded record.
  const auto sceaux = verifierSceaux(domaine, enregistrements, publicKeyHex, fils);
  VerificateurChaine v{std::string(domaine), std::string(publicKeyHex)};
  std::vector<AnomalieChaine> r;
  for (size_t i = 0; i < enregistrements.size(); ++i) {
    auto a = v.suivantAvecSceau(enregistrements[i], sceaux[i]);
    r.insert(r.end(), a.begin(), a.end());
  }
  return r;
}

}  // namespace kivano
