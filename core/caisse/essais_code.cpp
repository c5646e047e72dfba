/*
 * Throttles wrong codes per subject, either the till ("poste") or a staff member
 * ("equipier:<id>"), using a table stored in one meta entry. Each subject has a failure count, a
 * number of tiers reached and a pause end time. verifierPauseCode refuses while a pause runs.
 * noterEchecCode counts failures and, every ECHECS_PAR_PALIER of them, starts a pause that doubles
 * per tier up to the subject's ceiling. noterSuccesCode erases the subject, and every
 * read-modify-write goes through metaEnTransaction.
 */
#include "core/caisse/essais_code.h"

#include <algorithm>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/meta.h"

namespace kivano {
namespace {

constexpr int64_t PAUSE_PREMIER_PALIER_MS = 30'000;

// A missing or non-object entry reads as an empty table.
Json tableEssais(const ValeursMeta& v) {
  auto it = v.find(CLE_ESSAIS_CODE);
  if (it != v.end() && it->second && it->second->is_object()) return *it->second;
  return Json::object();
}

}  // namespace

std::string sujetEquipier(const std::string& cashierId) { return "equipier:" + cashierId; }

int64_t plafondPause(const std::string& sujet) {
  // Any subject other than SUJET_POSTE gets the staff ceiling.
  return sujet == SUJET_POSTE ? PAUSE_PLAFOND_POSTE_MS : PAUSE_PLAFOND_EQUIPIER_MS;
}

std::string dureeLisible(int64_t ms) {
  // Rounds up to whole seconds, at least 1: 1 ms gives "1 s", 61500 ms gives 62 s, "1 min 2 s",
  // and 120000 ms gives "2 min".
  const int64_t s = std::max<int64_t>(1, (ms + 999) / 1000);
  if (s < 60) return std::to_string(s) + " s";
  const int64_t m = s / 60, reste = s % 60;
  return std::to_string(m) + " min" + (reste ? " " + std::to_string(reste) + " s" : "");
}

std::string messagePause(int64_t restantMs) {
  return "Trop d'essais : réessayez dans " + dureeLisible(restantMs);
}

void verifierPauseCode(BaseLocale& base, const std::string& sujet) {
  const int64_t maintenant = maintenantMs();
  const int64_t plafond = plafondPause(sujet);
  const Json restant = metaEnTransaction(base, {CLE_ESSAIS_CODE}, [&](const ValeursMeta& v) {
    EcritureMeta e;
    e.resultat = 0;
    Json table = tableEssais(v);
    auto it = table.find(sujet);
    if (it == table.end() || !it->is_object()) return e;
    const Json pause = it->value("pauseJusqua", Json());
    if (!pause.is_number_integer() || pause.get<int64_t>() <= maintenant) return e;
    int64_t reste = pause.get<int64_t>() - maintenant;
    // A stored end further away than the ceiling is pulled back to now plus ceiling and written
    // back, so the wait reported never exceeds the ceiling.
    if (reste > plafond) {
      reste = plafond;
      (*it)["pauseJusqua"] = maintenant + plafond;
      e.ecrire[CLE_ESSAIS_CODE] = table;
    }
    e.resultat = reste;
    return e;
  });
  // A result of 0 means no running pause, and the check passes.
  if (restant.get<int64_t>() > 0) throw ErreurMetier(messagePause(restant.get<int64_t>()));
}

std::optional<int64_t> noterEchecCode(BaseLocale& base, const std::string& sujet) {
  const int64_t maintenant = maintenantMs();
  const int64_t plafond = plafondPause(sujet);
  const Json pause = metaEnTransaction(base, {CLE_ESSAIS_CODE}, [&](const ValeursMeta& v) {
    EcritureMeta e;
    e.resultat = nullptr;
    Json table = tableEssais(v);
    Json fiche = table.contains(sujet) && table[sujet].is_object() ? table[sujet] : Json::object();
    int64_t echecs = entierOu(fiche, "echecs") + 1;
    int64_t paliers = entierOu(fiche, "paliers");
    Json pauseJusqua = fiche.value("pauseJusqua", Json());
    if (echecs >= ECHECS_PAR_PALIER) {
      // Starts at 30 s and shifts by the tiers already reached, clamped to 0..20 so the shift
      // cannot overflow: tier 0 gives 30 s, tier 1 60 s, tier 2 120 s, always capped at the
      // subject's ceiling.
      const int64_t duree = std::min(PAUSE_PREMIER_PALIER_MS << std::clamp<int64_t>(paliers, 0, 20), plafond);
      echecs = 0;
      ++paliers;
      pauseJusqua = maintenant + duree;
      e.resultat = duree;
    }
    // Without a new tier the previous pause end is kept as it was.
    table[sujet] = Json{{"echecs", echecs}, {"paliers", paliers}, {"pauseJusqua", pauseJusqua}};
    e.ecrire[CLE_ESSAIS_CODE] = table;
    return e;
  });
  // A null result means this failure started no pause.
  if (pause.is_number_integer()) return pause.get<int64_t>();
  return std::nullopt;
}

void refuserCode(BaseLocale& base, const std::string& sujet, const std::string& message) {
  // When this failure starts a pause, the pause message replaces the caller's message.
  if (auto pause = noterEchecCode(base, sujet)) throw ErreurMetier(messagePause(*pause));
  throw ErreurMetier(message);
}

void noterSuccesCode(BaseLocale& base, const std::string& sujet) {
  metaEnTransaction(base, {CLE_ESSAIS_CODE}, [&](const ValeursMeta& v) {
    EcritureMeta e;
    Json table = tableEssais(v);
    // The entry is rewritten only when the subject was present, so a success with no record writes
    // nothing.
    if (table.erase(sujet) > 0) e.ecrire[CLE_ESSAIS_CODE] = table;
    return e;
  });
}

}  // namespace kivano
