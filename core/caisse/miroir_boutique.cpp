/*
 * Pulls the tickets sealed by the shop's other tills from the server into the local
 * TICKETS_BOUTIQUE store, as the "miroir" sync step. tirerMiroir builds a shared Tirage and
 * requests pages one after another. Each response is validated, then written in one transaction
 * together with the cursor, the other tills' last report times and a status record. The next page
 * is requested from the returned cursor until the server says the pull is complete, 20 pages have
 * been read or an error ends it. The fin callback receives the outcome and the number of changed
 * records. etatAutresCaisses and avertissementAutresCaisses read the stored report times back for
 * the warning shown before refunds.
 */
#include "core/caisse/miroir_boutique.h"

#include <memory>

#include "core/commun/console.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/sync/client_kivano.h"
#include "core/sync/issues_sync.h"
#include "core/sync/module_sync.h"

namespace kivano {
namespace {

// With 20 pages of 500, one run writes at most 10,000 ticket records.
constexpr int kPagesMax = 20;
constexpr int kParPage = 500;
constexpr int64_t kRelectureMs = 5'000;
constexpr const char* kIdNul = "00000000-0000-0000-0000-000000000000";

// Percent-encodes every byte other than letters, digits and "-_.~" as uppercase hex, so ':'
// becomes "%3A" and each byte of a multi-byte character is encoded separately.
std::string encoder(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

// A cursor is usable only when both fields are strings and created_at parses as an ISO time.
bool curseurLisible(const Json& c) {
  return c.is_object() && valeurOuNul(c, "created_at").is_string() && valeurOuNul(c, "id").is_string() &&
         lireIso(c["created_at"].get<std::string>());
}

// One Tirage is shared, through shared_ptr, by every pending request of a pull, so it stays alive
// across the asynchronous callbacks. pages counts pages written, recus counts records changed and
// illisibles counts items that could not be read.
struct Tirage {
  Caisse* caisse;
  ContexteEtape ctx;
  std::function<void(Json, Json)> fin;
  std::string moi;
  int pages = 0;
  int recus = 0;
  int illisibles = 0;
};

}  // namespace

// The sequence may arrive as an integer or as integer text. A missing ticket object, an empty
// register or a sequence below 1 gives null, which ecrirePage counts as unreadable.
Json enregistrementMiroir(const Json& item) {
  const Json& t = valeurOuNul(item, "ticket");
  if (!t.is_object()) return nullptr;
  const std::string reg = texteDe(t, "registerId");
  const auto seq = entierOuTexteEntierOpt(t, "sequenceNumber");
  if (reg.empty() || !seq || *seq < 1) return nullptr;
  return Json{{"cle", reg + "#" + std::to_string(*seq)},
              {"registerId", reg},
              {"sequenceNumber", *seq},
              {"businessDate", valeurOuNul(t, "businessDate")},
              {"timestampUtc", valeurOuNul(t, "timestampUtc")},
              {"source", "caisse"},
              {"ticket", t}};
}

namespace {

void noterErreur(const std::shared_ptr<Tirage>& p, const std::string& motif) {
  // Nothing is noted once the step context is no longer valid. A failure to write the status is
  // logged rather than thrown, because this already runs on a failure path.
  if (!p->ctx.valide || !p->ctx.valide()) return;
  try {
    BaseLocale& b = baseDeLaCaisse(*p->caisse);
    Json s = metaGet(b, MIROIR_TICKETS_STATUS_KEY).value_or(Json::object());
    if (!s.is_object()) s = Json::object();
    s["derniereErreur"] = {{"quand", maintenantIso()}, {"motif", motif}};
    metaSet(b, MIROIR_TICKETS_STATUS_KEY, s);
  } catch (const std::exception& e) {
    consoleErreur("miroir", std::string("état non noté : ") + e.what());
  }
}

void terminer(const std::shared_ptr<Tirage>& p, Json issue) {
  if (p->illisibles > 0)
    consoleInfo("miroir", std::to_string(p->illisibles) + " ticket(s) reçu(s) illisible(s), ignoré(s)");
  p->fin(std::move(issue), Json{{"miroirRecus", p->recus}});
}

void echouer(const std::shared_ptr<Tirage>& p, const std::string& motif) {
  noterErreur(p, motif);
  // A failure after some records were written ends as "observee" with the reason attached; with
  // nothing received, it ends as an error.
  terminer(p, p->recus > 0 ? issueTerminee("observee", true, motif) : issueErreur(motif));
}

// Writes one page in one transaction; answers how many records changed.
int ecrirePage(const std::shared_ptr<Tirage>& p, const Json& corps, bool complet) {
  BaseLocale& b = baseDeLaCaisse(*p->caisse);
  int changes = 0;
  b.ecrire({magasins::TICKETS_BOUTIQUE, magasins::META}, [&](Transaction& t) {
    for (const Json& item : corps["tickets"]) {
      const Json m = enregistrementMiroir(item);
      if (m.is_null()) {
        ++p->illisibles;
        continue;
      }
      // This till's own tickets are skipped, and records identical to the stored ones are not
      // rewritten, so changes counts only real changes.
      if (m["registerId"] == p->moi) continue;
      auto avant = t.get(magasins::TICKETS_BOUTIQUE, m["cle"]);
      if (avant && *avant == m) continue;
      t.put(magasins::TICKETS_BOUTIQUE, m);
      ++changes;
    }
    const Json& recu = corps["curseur"];
    auto stocke = t.get(magasins::META, Json(SYNC_CURSOR_TICKETS_BOUTIQUE));
    // The cursor only moves forward: the re-read window can bring back an older cursor, which is
    // ignored. A missing or unreadable stored cursor is always replaced.
    if (!stocke || !curseurLisible(*stocke) || curseurApres(recu, *stocke))
      t.put(magasins::META, Json{{"created_at", recu["created_at"]}, {"id", recu["id"]}},
            Json(SYNC_CURSOR_TICKETS_BOUTIQUE));
    // When the server sends the list, the report times are replaced as a whole. This till and
    // entries whose time cannot be read are dropped.
    if (const Json& caisses = valeurOuNul(corps, "caisses"); caisses.is_array()) {
      Json rapports = Json::object();
      for (const Json& c : caisses) {
        const std::string reg = texteDe(c, "registerId"), quand = texteDe(c, "dernierRapportLe");
        if (!reg.empty() && reg != p->moi && lireIso(quand)) rapports[reg] = quand;
      }
      t.put(magasins::META, rapports, Json(CLE_RAPPORTS_CAISSES));
    }
    Json s = t.get(magasins::META, Json(MIROIR_TICKETS_STATUS_KEY)).value_or(Json::object());
    if (!s.is_object()) s = Json::object();
    // recusDepuisAJour adds up across incomplete pages and runs until a complete page resets it to
    // 0. For example, 300 changes and then 200 give rattrapage.recus = 500.
    const int64_t cumul = entierOu(s, "recusDepuisAJour") + changes;
    if (complet) {
      s["aJourA"] = maintenantIso();
      s.erase("rattrapage");
      s["recusDepuisAJour"] = 0;
    } else {
      s["rattrapage"] = {{"recus", cumul}};
      s["recusDepuisAJour"] = cumul;
    }
    t.put(magasins::META, s, Json(MIROIR_TICKETS_STATUS_KEY));
  });
  return changes;
}

void page(const std::shared_ptr<Tirage>& p, const std::string& depuis, const std::string& depuisId) {
  ModuleSync* m = moduleSync(*p->caisse);
  RequeteServeur r;
  r.methode = "GET";
  r.chemin = "/api/pos/sync/archive-tickets?phase=caisse&limite=" + std::to_string(kParPage);
  if (!depuis.empty()) r.chemin += "&depuis=" + encoder(depuis) + "&depuis_id=" + encoder(depuisId);
  m->client().appeler(std::move(r), [p](ReponseServeur rep) {
    // Once the context is no longer valid, the response is dropped unwritten and the pull ends as
    // an error.
    if (!p->ctx.valide()) return terminer(p, issueErreur("abandon_bascule"));
    ModuleSync* m = moduleSync(*p->caisse);
    if (!rep.ok()) {
      if (rep.status() == 404) return echouer(p, "non_disponible");
      // Any failure other than 404 takes its reason from motifEchange, which is told the platform
      // is online when there is no sync module.
      return echouer(p, motifEchange(rep, !m || m->plateformeEnLigne()));
    }
    const Json& c = rep.corps;
    // The tickets must be an array, complete a boolean and the cursor readable; otherwise nothing
    // from this page is written.
    if (!valeurOuNul(c, "tickets").is_array() || !valeurOuNul(c, "complet").is_boolean() ||
        !curseurLisible(valeurOuNul(c, "curseur")))
      return echouer(p, "corps_invalide");
    const bool complet = c["complet"].get<bool>();
    try {
      p->recus += ecrirePage(p, c, complet);
    } catch (const std::exception& e) {
      consoleErreur("miroir", std::string("page non écrite : ") + e.what());
      return echouer(p, "persistance_locale");
    }
    ++p->pages;
    if (complet) return terminer(p, issueTerminee(p->recus > 0 ? "observee" : "aucune"));
    // Reaching the page limit ends the run as done but flagged "tirage_tronque"; the next run
    // carries on from the stored cursor.
    if (p->pages >= kPagesMax)
      return terminer(p, issueTerminee(p->recus > 0 ? "observee" : "aucune", true, "tirage_tronque"));
    // The next page is requested from inside this callback, starting at the cursor just received.
    page(p, c["curseur"]["created_at"].get<std::string>(), c["curseur"]["id"].get<std::string>());
  });
}

}  // namespace

// Parsed times are compared first, so two spellings of the same instant count as equal. Ties then
// fall back to the raw text and then to the id; with the same created_at, id "b" lies after "a".
bool curseurApres(const Json& a, const Json& b) {
  const std::string ta = texteDe(a, "created_at"), tb = texteDe(b, "created_at");
  const auto ma = lireIso(ta), mb = lireIso(tb);
  if (ma && mb && *ma != *mb) return *ma > *mb;
  if (ta != tb) return ta > tb;
  return texteDe(a, "id") > texteDe(b, "id");
}

void tirerMiroir(Caisse& c, const ContexteEtape& ctx, std::function<void(Json, Json)> fin) {
  ModuleSync* m = moduleSync(c);
  // Without a sync module or a connection, the step is reported as not attempted and no counters
  // are given.
  if (!m || !m->client().connecte()) return fin(issueNonTentee("non_appairee"), nullptr);
  auto p = std::make_shared<Tirage>(Tirage{&c, ctx, std::move(fin), {}});
  // A context with no validity check is treated as always valid.
  if (!p->ctx.valide) p->ctx.valide = [] { return true; };
  p->moi = texteDe(identiteFiscale(c).etat(), "registerId");
  std::string depuis;
  if (auto curseur = lireCurseurTicketsBoutique(baseDeLaCaisse(c))) {
    // The last seconds are read again: tickets received in the same instant may straddle a page.
    if (auto t = lireIso((*curseur)["created_at"].get<std::string>())) depuis = isoUtc(*t - kRelectureMs);
  }
  page(p, depuis, kIdNul);
}

EtatAutresCaisses etatAutresCaisses(BaseLocale& base, int64_t maintenant) {
  EtatAutresCaisses e;
  auto v = metaGet(base, CLE_RAPPORTS_CAISSES);
  if (!v || !v->is_object()) return e;
  e.connu = true;
  for (const auto& [reg, quand] : v->items()) {
    const auto t = quand.is_string() ? lireIso(quand.get<std::string>()) : std::nullopt;
    // A till whose time cannot be read, or is more than 600,000 ms old, is listed as without news.
    if (!t || maintenant - *t > DELAI_SANS_NOUVELLES_MS) e.sansNouvelles.push_back(reg);
  }
  return e;
}

std::string avertissementAutresCaisses(BaseLocale& base, int64_t maintenant) {
  const EtatAutresCaisses e = etatAutresCaisses(base, maintenant);
  // When the list was never received, the warning is given anyway, because the state of the other
  // tills is unknown.
  if (!e.connu)
    return "On ignore l'état des autres caisses de la boutique : si l'une d'elles vient de rembourser ce "
           "ticket "
           "sans l'avoir encore transmis, le remboursement pourrait faire double emploi.";
  if (e.sansNouvelles.empty()) return {};
  std::string liste;
  // The register ids are joined with ", " in the order the stored object yields them.
  for (const auto& r : e.sansNouvelles) liste += (liste.empty() ? "" : ", ") + r;
  return "Sans nouvelles récentes de : " + liste +
         ". Si l'une d'elles vient de rembourser ce ticket sans l'avoir encore transmis, le remboursement "
         "pourrait faire double emploi.";
}

void installerMiroir(Caisse& caisse) {
  ModuleSync* m = moduleSync(caisse);
  // Without a sync module no step is registered.
  if (!m) return;
  Caisse* c = &caisse;
  m->moteur().ajouterEtape(
      {"miroir", "miroir", "", [c](const ContexteEtape& ctx, FinEtape fin) { tirerMiroir(*c, ctx, fin); }});
}

}  // namespace kivano
