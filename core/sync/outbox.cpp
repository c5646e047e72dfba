#include "core/sync/outbox.h"

#include <algorithm>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"

namespace kivano {
namespace {

std::string rogne(const std::string& s) {
  const auto d = s.find_first_not_of(" \t\r\n");
  if (d == std::string::npos) return {};
  return s.substr(d, s.find_last_not_of(" \t\r\n") - d + 1);
}

}  // namespace

Json enfilerOutbox(Transaction& t, const std::string& idBrut, const std::string& kindBrut,
                   const Json& payload) {
  const std::string id = rogne(idBrut), kind = rogne(kindBrut);
  if (id.empty() || kind.empty()) throw ErreurMetier("Élément d’envoi sans identifiant ou sans nature.");
  if (auto e = t.get(magasins::SYNC_OUTBOX, Json(id))) return *e;
  const std::string maintenant = maintenantIso();
  Json item{{"id", id},
            {"kind", kind},
            {"payload", payload},
            {"status", "pending"},
            {"attempts", 0},
            {"createdAt", maintenant},
            {"updatedAt", maintenant},
            {"lastError", nullptr}};
  t.put(magasins::SYNC_OUTBOX, item);
  return item;
}

std::vector<Json> outboxEnAttente(Transaction& t, const std::string& kind) {
  std::vector<Json> r;
  for (auto& i : t.all(magasins::SYNC_OUTBOX))
    if (texteDe(i, "kind") == kind && texteDe(i, "status") == "pending") r.push_back(std::move(i));
  std::stable_sort(r.begin(), r.end(), [](const Json& a, const Json& b) {
    const std::string ca = texteDe(a, "createdAt"), cb = texteDe(b, "createdAt");
    return ca != cb ? ca < cb : texteDe(a, "id") < texteDe(b, "id");
  });
  return r;
}

void marquerOutboxEnvoye(Transaction& t, const std::string& id) {
  auto i = t.get(magasins::SYNC_OUTBOX, Json(id));
  if (!i) return;
  (*i)["status"] = "synced";
  (*i)["updatedAt"] = maintenantIso();
  t.put(magasins::SYNC_OUTBOX, *i);
}

void noterEchecOutbox(Transaction& t, const std::string& id, const std::string& erreur) {
  auto i = t.get(magasins::SYNC_OUTBOX, Json(id));
  if (!i) return;
  (*i)["attempts"] = entierOu(*i, "attempts") + 1;
  (*i)["lastError"] = erreur;
  (*i)["updatedAt"] = maintenantIso();
  t.put(magasins::SYNC_OUTBOX, *i);
}

}  // namespace kivano
