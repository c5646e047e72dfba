#pragma once
// The five fiscal record kinds: which fields enter their canonical text and
// how a record of each kind is assembled. The same field lists serve sealing,
// checking (chaine.h), archives and the verifier.
//
// A record is a Json object using the stored field names; amounts are decimal
// texts once assembled (integers are accepted and converted).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/commun/json.h"
#include "core/fiscal/canonique.h"

namespace kivano {

// ---- canonical field selection (from an assembled or stored record) ----

// Ticket: the fixed field list; lines, payments and totals keep only their own keys.
Json champsCanoniquesTicket(const Json& ticket);
// JET entry: registerId, sequenceNumber, eventType, occurredAtUtc, operatorId,
// payloadCanonical, softwareVersion, prevHash.
Json champsCanoniquesJet(const Json& entree);
// Daily and periodic closures: every field except hash and signature.
Json champsCanoniquesCloture(const Json& cloture);
// Archive manifest: the fixed field list (its hash is `manifestHash`).
Json champsCanoniquesManifeste(const Json& manifeste);

// Dispatch by signature domain ("TICKET", "JET", "CLOSURE", "PERIODIC_CLOSURE",
// "ARCHIVE_MANIFEST"); throws std::invalid_argument on an unknown domain.
Json champsCanoniques(std::string_view domaine, const Json& enregistrement);
// Canonical text of a record of that kind (the manifest uses the archive refusal wording).
std::string texteCanoniqueDe(std::string_view domaine, const Json& enregistrement);
// Name of the stored hash field: "manifestHash" for a manifest, else "hash".
const char* champHash(std::string_view domaine);
// Name of the sequence field: sequenceNumber, closureSeq or archiveSeq.
const char* champSequence(std::string_view domaine);
// Name of the previous-hash field: prevArchiveHash for a manifest, else prevHash.
const char* champHashPrecedent(std::string_view domaine);

// ---- assembly ----

// Ticket line in its canonical shape (variantId always present, optional keys
// only when set, acompte reduced to acompteId/mouvementId/role).
Json ligneCanonique(const Json& ligne);
Json reglementCanonique(const Json& reglement);
Json totauxCanoniques(const Json& totaux);

// Journal entry. `payload` is canonicalised (amount names normalised) and
// embedded as the text `payloadCanonical`; operatorId is a text or null.
Json construireEntreeJet(const std::string& registerId, int64_t sequenceNumber, const std::string& eventType,
                         const std::string& occurredAtUtc, const Json& operatorId, const Json& payload,
                         const std::string& prevHash, std::string_view softwareVersion = VERSION_LOGICIEL);

// Daily closure from its computed fields (Part of the closures feature):
// amounts normalised, unknown fields dropped, `compteClient`, the gift-card
// totals and the indemnity lists dropped when empty or zero, `byRateRefunds`
// dropped when empty; `jetHeadHash`/`jetHeadSeq` kept only together.
Json construireCloture(const Json& champs);
// Periodic closure: same treatment with its own field list.
Json construireCloturePeriodique(const Json& champs);
// Archive manifest: the fixed field list, amounts untouched (it has none).
Json construireManifeste(const Json& champs);

}  // namespace kivano
