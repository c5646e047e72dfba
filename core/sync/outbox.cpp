/*
 * Keeps the sync outbox within a caller's Transaction. Items are enqueued once per id as pending,
 * listed by kind in creation order, and move to synced or record a failed attempt. santeOutbox
 * summarises the pending items. compacterOutbox, in its own write, removes old synced stock and
 * archive items and keeps the stock ids in "stock:confirmes" batch records. idsEnvoyesOutbox still
 * counts those ids, so mouvementsStockEnAttente never resends a compacted movement.
 */
#include "core/sync/outbox.h"

#include <algorithm>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"

namespace kivano {
namespace {

// Trims spaces, tabs, CR and LF at both ends; an all-whitespace string becomes empty.
std::string rogne(const std::string& s) {
  const auto d = s.find_first_not_of(" \t\r\n");
  if (d == std::string::npos) return {};
  return s.substr(d, s.find_last_not_of(" \t\r\n") - d + 1);
}

}  // namespace

// Orders by createdAt then by id, both compared as text; the sort is stable.
void trierParCreation(std::vector<Json>& r) {
  std::stable_sort(r.begin(), r.end(), [](const Json& a, const Json& b) {
    const std::string ca = texteDe(a, "createdAt"), cb = texteDe(b, "createdAt");
    return ca != cb ? ca < cb : texteDe(a, "id") < texteDe(b, "id");
  });
}

Json enfilerOutbox(Transaction& t, const std::string& idBrut, const std::string& kindBrut,
                   const Json& payload) {
  // Id and kind are trimmed before the check, so " " is rejected like "".
  const std::string id = rogne(idBrut), kind = rogne(kindBrut);
  if (id.empty() || kind.empty()) throw ErreurMetier("Élément d’envoi sans identifiant ou sans nature.");
  // An id already present returns the stored item unchanged and ignores the new payload, so
  // enqueueing twice writes once.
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

// Only pending items of exactly this kind; synced items and "stock:confirmes" records are left
// out.
std::vector<Json> outboxEnAttente(Transaction& t, const std::string& kind) {
  std::vector<Json> r;
  for (auto& i : t.all(magasins::SYNC_OUTBOX))
    if (texteDe(i, "kind") == kind && texteDe(i, "status") == "pending") r.push_back(std::move(i));
  trierParCreation(r);
  return r;
}

void marquerOutboxEnvoye(Transaction& t, const std::string& id) {
  auto i = t.get(magasins::SYNC_OUTBOX, Json(id));
  // An unknown id does nothing; attempts and lastError are kept.
  if (!i) return;
  (*i)["status"] = "synced";
  (*i)["updatedAt"] = maintenantIso();
  t.put(magasins::SYNC_OUTBOX, *i);
}

// The item stays pending so it is sent again; only attempts, lastError and updatedAt change.
void noterEchecOutbox(Transaction& t, const std::string& id, const std::string& erreur) {
  auto i = t.get(magasins::SYNC_OUTBOX, Json(id));
  if (!i) return;
  (*i)["attempts"] = entierOu(*i, "attempts") + 1;
  (*i)["lastError"] = erreur;
  (*i)["updatedAt"] = maintenantIso();
  t.put(magasins::SYNC_OUTBOX, *i);
}

// Ids of synced items of this kind, plus the ids listed in the "<kind>:confirmes" compaction
// records; non-string entries are skipped.
std::set<std::string> idsEnvoyesOutbox(Transaction& t, const std::string& kind) {
  std::set<std::string> ids;
  const std::string compacte = kind + ":confirmes";
  for (const Json& i : t.all(magasins::SYNC_OUTBOX)) {
    const std::string k = texteDe(i, "kind");
    if (k == kind && texteDe(i, "status") == "synced") ids.insert(texteDe(i, "id"));
    if (k != compacte) continue;
    const Json liste = valeurOuNul(valeurOuNul(i, "payload"), "ids");
    if (liste.is_array())
      for (const Json& id : liste)
        if (id.is_string()) ids.insert(id.get<std::string>());
  }
  return ids;
}

// Counts pending items only. The oldest age is clamped to 0 when createdAt is in the future.
// lastError is the one with the greatest updatedAt text, and ties go to the later item seen.
// Anything pending makes the state SUSPECT.
Json santeOutbox(Transaction& t, int64_t maintenantMs) {
  int64_t enAttente = 0, stock = 0, maxEssais = 0;
  std::optional<int64_t> plusAncien;
  std::string derniereErreur, derniereLe;
  for (const Json& i : t.all(magasins::SYNC_OUTBOX)) {
    if (texteDe(i, "status") != "pending") continue;
    ++enAttente;
    if (texteDe(i, "kind") == "stock") ++stock;
    maxEssais = std::max(maxEssais, entierOu(i, "attempts"));
    if (auto cree = lireIso(texteDe(i, "createdAt")); cree && (!plusAncien || *cree < *plusAncien))
      plusAncien = *cree;
    const std::string erreur = texteDe(i, "lastError"), le = texteDe(i, "updatedAt");
    if (!erreur.empty() && le >= derniereLe) derniereErreur = erreur, derniereLe = le;
  }
  return Json{
      {"pending", enAttente},
      {"pendingStock", stock},
      {"oldestPendingAgeMs", plusAncien ? Json(std::max<int64_t>(0, maintenantMs - *plusAncien)) : Json()},
      {"maxAttempts", maxEssais},
      {"lastError", derniereErreur.empty() ? Json() : Json(derniereErreur)},
      {"etat", enAttente == 0 ? "SAIN" : "SUSPECT"}};
}

bool compacterOutbox(BaseLocale& base, int64_t maintenantMs) {
  return base.ecrire({magasins::SYNC_OUTBOX, magasins::META}, [&](Transaction& t) {
    const auto derniere = t.get(magasins::META, Json(CLE_OUTBOX_COMPACTEE_LE));
    // Returns false without writing when the last compaction is younger than
    // OUTBOX_INTERVALLE_COMPACTAGE_MS.
    if (derniere && derniere->is_number_integer() &&
        maintenantMs - derniere->get<int64_t>() < OUTBOX_INTERVALLE_COMPACTAGE_MS)
      return false;
    const std::string limite = isoUtc(maintenantMs - OUTBOX_GARDE_ENVOYES_MS);
    std::vector<std::string> confirmes;
    for (const Json& i : t.all(magasins::SYNC_OUTBOX)) {
      // Removes synced stock and archive items whose updatedAt text is older than the keep limit;
      // archive ids are dropped, and only stock ids are kept.
      if (texteDe(i, "status") != "synced" || texteDe(i, "updatedAt") >= limite) continue;
      const std::string kind = texteDe(i, "kind");
      if (kind != "stock" && kind != "archive") continue;
      if (kind == "stock") confirmes.push_back(texteDe(i, "id"));
      t.remove(magasins::SYNC_OUTBOX, i["id"]);
    }
    const std::string maintenant = isoUtc(maintenantMs);
    // Batches of OUTBOX_IDS_PAR_COMPACTE ids; each record's id ends with its batch's start offset
    // (0, N, 2N…) after the timestamp, so batches written together do not collide.
    for (size_t debut = 0; debut < confirmes.size(); debut += OUTBOX_IDS_PAR_COMPACTE) {
      const size_t fin = std::min(confirmes.size(), debut + OUTBOX_IDS_PAR_COMPACTE);
      Json ids(std::vector<std::string>(confirmes.begin() + debut, confirmes.begin() + fin));
      t.put(magasins::SYNC_OUTBOX, Json{{"id", "stock:confirmes:" + maintenant + ":" + std::to_string(debut)},
                                        {"kind", "stock:confirmes"},
                                        {"payload", {{"ids", std::move(ids)}}},
                                        {"status", "synced"},
                                        {"attempts", 0},
                                        {"createdAt", maintenant},
                                        {"updatedAt", maintenant},
                                        {"lastError", nullptr}});
    }
    // The timestamp is written even when nothing was removed, which restarts the interval.
    t.put(magasins::META, Json(maintenantMs), Json(CLE_OUTBOX_COMPACTEE_LE));
    return true;
  });
}

// The commerce's stock movements whose id is not counted as sent, sorted by creation.
std::vector<Json> mouvementsStockEnAttente(Transaction& t, const std::string& commerceId) {
  const std::set<std::string> envoyes = idsEnvoyesOutbox(t, "stock");
  std::vector<Json> r;
  for (Json& m : t.all(magasins::STOCK_MOVEMENTS))
    if (texteDe(m, "commerceId") == commerceId && !envoyes.count(texteDe(m, "id"))) r.push_back(std::move(m));
  trierParCreation(r);
  return r;
}

Json filesLocales(Transaction& t, const std::string& commerceId) {
  const auto enAttente = [&](const char* magasin) {
    int64_t n = 0;
    for (const Json& i : t.all(magasin))
      if (texteDe(i, "status") == "pending") ++n;
    return n;
  };
  // Pending stock movements and archive items are counted together; the loyalty and redemption
  // stores are counted by their pending status.
  return Json{{"stockEtArchives", static_cast<int64_t>(mouvementsStockEnAttente(t, commerceId).size()) +
                                      static_cast<int64_t>(outboxEnAttente(t, "archive").size())},
              {"fidelite", enAttente(magasins::LOYALTY_OUTBOX)},
              {"recompenses", enAttente(magasins::REDEMPTION_OUTBOX)},
              {"centrale", nullptr}};
}

}  // namespace kivano
