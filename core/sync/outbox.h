#pragma once
// The generic outbox (store `sync_outbox`): items waiting to be sent to the
// server, each {id, kind, payload, status "pending"|"synced", attempts,
// createdAt, updatedAt, lastError}. Every call works inside the caller's
// transaction so that an item moves with the record it stands for.
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

class Transaction;

// Idempotent: an existing item of that id is returned unchanged.
Json enfilerOutbox(Transaction& t, const std::string& id, const std::string& kind, const Json& payload);
// "pending" items of a kind, oldest first, ties by id.
std::vector<Json> outboxEnAttente(Transaction& t, const std::string& kind);
void marquerOutboxEnvoye(Transaction& t, const std::string& id);
void noterEchecOutbox(Transaction& t, const std::string& id, const std::string& erreur);

}  // namespace kivano
