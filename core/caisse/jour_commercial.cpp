/*
 * Turns epoch milliseconds into business-day and day/month texts in the process's local time zone.
 * It also moves an open session's business date forward before its first sale.
 * avancerJourCommercialAvantVente reads the session from the published state and scans the TICKETS
 * store for any ticket sealed since the session opened. If none is found, it stores the session
 * with today's date in SESSIONS, publishes it and returns the move. journaliserBasculeJour is
 * given that result after the sale commits and journals it.
 */
#include "core/caisse/jour_commercial.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/caisse/session.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/jet.h"

namespace kivano {
namespace {

// 5 h = 18,000,000 ms.
constexpr int64_t DECALAGE_JOUR_MS = 5LL * 60 * 60 * 1000;

std::tm tempsLocal(int64_t epochMs) {
  // Floor division: moments before 1970 stay on the right second.
  int64_t secondes = epochMs / 1000;
  // Plain division truncates toward zero, hence the correction: for -1500 ms, -1500 / 1000 = -1
  // and -1500 % 1000 = -500, so secondes becomes -2.
  if (epochMs % 1000 < 0) --secondes;
  const std::time_t t = static_cast<std::time_t>(secondes);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace

std::string jourCommercial(int64_t epochMs) {
  // A sale at 02:30 local time moves back to 21:30 on the previous day, which is the date
  // returned.
  const std::tm l = tempsLocal(epochMs - DECALAGE_JOUR_MS);
  char tampon[48];
  std::snprintf(tampon, sizeof tampon, "%04d-%02d-%02d", l.tm_year + 1900, l.tm_mon + 1, l.tm_mday);
  return tampon;
}

std::string jourMoisLocal(int64_t epochMs) {
  const std::tm l = tempsLocal(epochMs);
  char tampon[32];
  std::snprintf(tampon, sizeof tampon, "%02d/%02d", l.tm_mday, l.tm_mon + 1);
  return tampon;
}

std::string jourMoisDeDate(const std::string& d) {
  // Text that does not have length 10 with dashes at positions 4 and 7 is returned as is.
  // Otherwise the day (characters 8–9) and the month (5–6) are joined as "dd/mm".
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return d;
  return d.substr(8, 2) + "/" + d.substr(5, 2);
}

Json avancerJourCommercialAvantVente(Caisse& caisse) {
  const Json session = caisse.etat.champ("session");
  if (!sessionOuverte(session)) return nullptr;
  const std::string depuis = texteDe(session, "businessDate");
  const std::string aujourdhui = jourCommercial(maintenantMs());
  // Plain string comparison is enough because both dates are zero-padded "YYYY-MM-DD". An empty
  // session date never moves.
  if (depuis.empty() || depuis >= aujourdhui) return nullptr;

  BaseLocale& base = baseDeLaCaisse(caisse);
  const Json etatFiscal = identiteFiscale(caisse).etat();
  // The scan starts above the highest sequence known to be closed: the fiscal state's
  // lastClosedSequence, or the session's sequenceAvantOuverture when that is larger.
  int64_t borne = etatFiscal.is_object() ? etatFiscal.value("lastClosedSequence", int64_t{0}) : 0;
  const Json avant = session.value("sequenceAvantOuverture", Json());
  if (avant.is_number_integer()) borne = std::max(borne, avant.get<int64_t>());
  const auto ouverte = lireIso(texteDe(session, "openedAt"));
  bool dejaScelle = false;
  base.lire({magasins::TICKETS}, [&](Transaction& t) {
    t.parcourir(magasins::TICKETS, Plage::auDessus(Json(borne)), [&](const Json&, const Json& ticket) {
      const auto quand = lireIso(texteDe(ticket, "timestampUtc"));
      // A ticket at or after the opening counts as sealed by this session. So does a ticket when
      // either time cannot be read, and the date then stays. Returning false stops the scan at the
      // first such ticket.
      if (!ouverte || !quand || *quand >= *ouverte) dejaScelle = true;
      return !dejaScelle;
    });
  });
  if (dejaScelle) return nullptr;

  Json avancee = session;
  avancee["businessDate"] = aujourdhui;
  // The session is stored before it is published. The returned object is what
  // journaliserBasculeJour journals.
  base.put(magasins::SESSIONS, avancee);
  caisse.etat.modifier({{"session", avancee}});
  return Json{{"sessionId", session.value("id", Json())}, {"from", depuis}, {"to", aujourdhui}};
}

void journaliserBasculeJour(Caisse& caisse, const Json& bascule) {
  // A null result means there was no move and nothing is journalled.
  if (!bascule.is_object()) return;
  logJet(caisse, "SESSION_DAY_ROLL",
         Json{{"sessionId", bascule.value("sessionId", Json())},
              {"from", bascule.value("from", Json())},
              {"to", bascule.value("to", Json())}});
}

}  // namespace kivano
