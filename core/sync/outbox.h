#pragma once
// The generic outbox (store `sync_outbox`): items waiting to be sent to the
// server, each {id, kind, payload, status "pending"|"synced", attempts,
// createdAt, updatedAt, lastError}. Every call works inside the caller's
// transaction so that an item moves with the record it stands for.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

class BaseLocale;
class Transaction;

inline constexpr int64_t OUTBOX_GARDE_ENVOYES_MS = 30LL * 24 * 3600 * 1000;
inline constexpr int64_t OUTBOX_INTERVALLE_COMPACTAGE_MS = 6LL * 3600 * 1000;
inline constexpr size_t OUTBOX_IDS_PAR_COMPACTE = 5000;
inline constexpr const char* CLE_OUTBOX_COMPACTEE_LE = "syncOutboxCompacteeLe";

// Oldest `createdAt` first, ties by `id`: the order every queue is sent in.
void trierParCreation(std::vector<Json>& elements);

// Idempotent: an existing item of that id is returned unchanged.
Json enfilerOutbox(Transaction& t, const std::string& id, const std::string& kind, const Json& payload);
// "pending" items of a kind, oldest first, ties by id.
std::vector<Json> outboxEnAttente(Transaction& t, const std::string& kind);
void marquerOutboxEnvoye(Transaction& t, const std::string& id);
void noterEchecOutbox(Transaction& t, const std::string& id, const std::string& erreur);

// Ids of the kind known as sent: its synced items plus those listed in its
// compacted items ("{kind}:confirmes", payload {ids}).
std::set<std::string> idsEnvoyesOutbox(Transaction& t, const std::string& kind);

// The shop's stock movements whose ids are not known as sent, oldest first,
// ties by id (they enter the outbox when first sent).
std::vector<Json> mouvementsStockEnAttente(Transaction& t, const std::string& commerceId);

// Waiting items of the till's queues: {stockEtArchives (movements not sent
// plus pending archive items), fidelite (loyalty credits), recompenses
// (redemptions), centrale (null: no head-office queue on this till)}.
Json filesLocales(Transaction& t, const std::string& commerceId);

// {pending, pendingStock, oldestPendingAgeMs (null when none), maxAttempts,
// lastError, etat "SAIN" (nothing pending) | "SUSPECT"}.
Json santeOutbox(Transaction& t, int64_t maintenantMs);

// At most once every 6 hours (meta syncOutboxCompacteeLe): "stock" items
// synced more than 30 days ago become compacted items of up to 5000 ids;
// "archive" items synced more than 30 days ago are deleted. Returns whether
// it ran.
bool compacterOutbox(BaseLocale& base, int64_t maintenantMs);

}  // namespace kivano
