/*
 * Implements and registers this subsystem's sync steps: the loyalty programme fetch, the paged
 * customer pull, the paged visits pull and the credit push followed by compensations. Each pull
 * keeps its progress in a shared state object captured by the asynchronous server callbacks, so
 * one pull spans many replies. The cursor goes into meta after every page, so an interrupted pull
 * resumes where it stopped on the next pass. Each reply first checks that the till's profile is
 * still the one the pull started with, and otherwise ends with "abandon_bascule".
 */
#include "core/clients/etapes_sync.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "core/clients/credits_fidelite.h"
#include "core/clients/fiches_clients.h"
#include "core/clients/programme_fidelite.h"
#include "core/clients/reprises_fidelite.h"
#include "core/commun/console.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/sync/client_kivano.h"
#include "core/sync/issues_sync.h"
#include "core/sync/module_sync.h"
#include "core/sync/moteur_sync.h"

namespace kivano {
namespace {

// Page cap per pass; reaching it ends the step as partial with "pages_max", and the next pass
// resumes from the stored cursor.
constexpr int kPagesMax = 20;
constexpr const char* kPerimetre = "clientsPerimetre";
constexpr const char* kSortiesLe = "clientsSortiesLe";
// 30 minutes, that is 1,800,000 ms between two out-of-scope checks.
constexpr int64_t kSortiesPeriodeMs = 30 * 60'000;
constexpr size_t kSortiesParEnvoi = 1000;
// Each flag not yet true resets the customer cursor to 0 once, forcing a full re-pull, and is then
// set true.
constexpr const char* kRattrapages[] = {"clientsCoupureNomRattrapee", "clientsOrigineBoutiqueRattrapee"};
// One-time visits re-pull, so that every stored visit has its lines.
constexpr const char* kPassagesComplets = "passagesLignesCompletes_20261001";
// Holds `departApres`, the earliest time the visits catch-up may start; present while a catch-up
// is unfinished.
constexpr const char* kRattrapageEnCours = "passagesRattrapageEnCours_20261001";
// A random delay in [0, 900,000) ms is drawn from this spread.
constexpr int64_t kEtalementRattrapageMs = 15 * 60'000;
constexpr int kPagesRattrapage = 6;
constexpr int64_t kPauseRattrapageMs = 750;

// False also when the till has no sync module; callers then report "non_appairee" as not
// attempted.
bool connectee(Caisse& c) {
  ModuleSync* m = moduleSync(c);
  return m && m->client().connecte();
}

// A page body: `next_seq` an integer ≥ 0 and `liste` a list.
bool pageLisible(const Json& b, const char* liste) {
  // A negative or non-integer `next_seq` fails here, so no such value is ever stored as a cursor.
  return b.is_object() && b.contains(liste) && b[liste].is_array() && b.contains("next_seq") &&
         b["next_seq"].is_number_integer() && b["next_seq"].get<int64_t>() >= 0;
}

// Compares the result of `configFideliteDepuisServeur` with the stored config: equal gives
// "aucune"; otherwise meta and the till state are both updated and the step reports "observee".
void programme(Caisse& c, FinEtape fin) {
  if (!connectee(c)) return fin(issueNonTentee("non_appairee"), nullptr);
  ModuleSync* m = moduleSync(c);
  RequeteServeur r;
  r.methode = "GET";
  r.chemin = "/api/pos/loyalty-config?commerce_id=" + basesDeLaCaisse(c).profilActif();
  Caisse* k = &c;
  m->client().appeler(std::move(r), [k, fin](ReponseServeur rep) {
    if (!rep.ok()) return fin(issueErreur(motifEchange(rep)), nullptr);
    if (!rep.corps.is_object() || !rep.corps.contains("type_programme"))
      return fin(issueErreur("corps_invalide"), nullptr);
    const Json config = configFideliteDepuisServeur(rep.corps);
    BaseLocale& base = baseDeLaCaisse(*k);
    if (metaGet(base, CLE_CONFIG_FIDELITE) == std::optional<Json>(config))
      return fin(issueTerminee("aucune"), nullptr);
    metaSet(base, CLE_CONFIG_FIDELITE, config);
    k->etat.modifier({{"fideliteConfig", config}});
    fin(issueTerminee("observee"), nullptr);
  });
}

// ---- customers -------------------------------------------------------------

struct TirageClients {
  // Shared by every page of one pull; `perimetreChange` is set at most once per pull.
  Caisse* caisse;
  std::string profil;
  FinEtape fin;
  int pages = 0;
  int64_t ecrits = 0, retires = 0;
  bool perimetreChange = false;
};

void pageClients(const std::shared_ptr<TirageClients>& t);

// Accepts the 8-4-4-4-12 layout: 36 characters, hyphens exactly at 8, 13, 18 and 23, hex digits of
// either case elsewhere.
bool estUuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool tiret = i == 8 || i == 13 || i == 18 || i == 23;
    if (tiret != (s[i] == '-') || (!tiret && !std::isxdigit(static_cast<unsigned char>(s[i])))) return false;
  }
  return true;
}

// Files that left the shop's scope: the local ids asked by chunks of 1000,
// those the server lists removed. At most every 30 minutes unless forced.
void sortiesClients(const std::shared_ptr<TirageClients>& t, std::function<void()> suite) {
  Caisse& c = *t->caisse;
  BaseLocale& base = baseDeLaCaisse(c);
  const int64_t maintenant = maintenantMs();
  const int64_t dernier = entierOu(metaGet(base, kSortiesLe).value_or(Json::object()), "ms");
  // Skipped only when not forced by a scope change, a run was stamped, and it is under 30 minutes
  // old with the clock not gone backwards; e.g. stamp 1,000,000 and now 2,000,000 gives 1,000,000
  // < 1,800,000, so skipped.
  if (!t->perimetreChange && dernier > 0 && maintenant - dernier < kSortiesPeriodeMs && maintenant >= dernier)
    return suite();
  // Only keys shaped like UUIDs are sent; other keys are never asked about and never removed here.
  auto ids = std::make_shared<std::vector<std::string>>();
  base.lire({magasins::CUSTOMERS}, [&](Transaction& tr) {
    for (const Json& cle : tr.cles(magasins::CUSTOMERS))
      if (cle.is_string() && estUuid(cle.get<std::string>())) ids->push_back(cle.get<std::string>());
  });
  // The function captures its own shared pointer to chain replies; every end of the chain sets it
  // to null to break that cycle.
  auto suivant = std::make_shared<std::function<void(size_t)>>();
  *suivant = [t, ids, suivant, suite, maintenant](size_t debut) {
    Caisse& k = *t->caisse;
    // The stamp is written only after the last chunk; a profile switch or a failure leaves it
    // unset, so the next pass redoes the whole check from the first id.
    if (debut >= ids->size() || profilDeLaCaisse(k) != t->profil) {
      if (debut >= ids->size()) metaSet(baseDeLaCaisse(k), kSortiesLe, Json{{"ms", maintenant}});
      // Copied first because nulling `*suivant` destroys this closure and its captured `suite`.
      auto fin = suite;  // the chain ends: this closure goes with it
      *suivant = nullptr;
      return fin();
    }
    // With 2,500 ids the chunks are [0,1000), [1000,2000) and [2000,2500).
    const size_t fin = std::min(ids->size(), debut + kSortiesParEnvoi);
    Json connus = Json::array();
    for (size_t i = debut; i < fin; ++i) connus.push_back((*ids)[i]);
    RequeteServeur r;
    r.chemin = "/api/pos/sync/clients/sorties";
    r.corps = Json{{"connus", connus}};
    moduleSync(k)->client().appeler(std::move(r), [t, suivant, connus, fin, suite](ReponseServeur rep) {
      if (!rep.ok() || !rep.corps.is_object() || !rep.corps.contains("sorties") ||
          !rep.corps["sorties"].is_array()) {
        *suivant = nullptr;
        return suite();  // tried again at the next pass
      }
      // Only ids asked in this chunk are removed, so a reply naming other ids changes nothing.
      std::set<std::string> demandes;
      for (const Json& id : connus) demandes.insert(id.get<std::string>());
      baseDeLaCaisse(*t->caisse).ecrire({magasins::CUSTOMERS}, [&](Transaction& tr) {
        for (const Json& id : rep.corps["sorties"])
          if (id.is_string() && demandes.count(id.get<std::string>())) {
            supprimerClient(tr, id.get<std::string>());
            ++t->retires;
          }
      });
      (*suivant)(fin);
    });
  };
  (*suivant)(0);
}

void finClients(const std::shared_ptr<TirageClients>& t, bool partiel) {
  // "observee" when the pull wrote or removed anything; a partial end carries "pages_max".
  const bool actif = t->ecrits + t->retires > 0;
  t->fin(issueTerminee(actif ? "observee" : "aucune", partiel, partiel ? "pages_max" : ""),
         Json{{"clientsEcrits", t->ecrits}, {"clientsRetires", t->retires}});
}

void appliquerPage(const std::shared_ptr<TirageClients>& t, const Json& corps) {
  BaseLocale& base = baseDeLaCaisse(*t->caisse);
  const std::string programme =
      texteDe(metaGet(base, CLE_CONFIG_FIDELITE).value_or(Json()), "programType", "points");
  const BilanPageClients b = appliquerPageClients(base, corps["clients"], programme);
  t->ecrits += b.ecrits;
  t->retires += b.retires;
}

void surPageClients(const std::shared_ptr<TirageClients>& t, const ReponseServeur& rep) {
  Caisse& c = *t->caisse;
  if (profilDeLaCaisse(c) != t->profil) return t->fin(issueErreur("abandon_bascule"), nullptr);
  if (!rep.ok()) return t->fin(issueErreur(motifEchange(rep)), nullptr);
  const Json& b = rep.corps;
  // Beyond the page shape, the body must carry `now` as a string.
  if (!pageLisible(b, "clients") || !b.contains("now") || !b["now"].is_string())
    return t->fin(issueErreur("corps_invalide"), nullptr);
  BaseLocale& base = baseDeLaCaisse(c);
  // The page is applied before any scope reset, so its files are kept either way.
  appliquerPage(t, b);
  const Json perimetre = valeurOuNul(b, "perimetre");
  const auto stocke = metaGet(base, kPerimetre);
  // A scope differing from a stored one restarts from cursor 0 without storing this page's
  // `next_seq`; once per pull only, so alternating scopes cannot reset forever.
  if (stocke && !perimetre.is_null() && *stocke != perimetre && !t->perimetreChange) {
    // Another scope: start again from the beginning; files that left are removed.
    t->perimetreChange = true;
    metaSet(base, kPerimetre, perimetre);
    metaSet(base, SYNC_CURSOR_CLIENTS, 0);
  } else {
    // The first scope ever seen is simply stored, with no restart.
    if (!stocke && !perimetre.is_null()) metaSet(base, kPerimetre, perimetre);
    metaSet(base, SYNC_CURSOR_CLIENTS, b["next_seq"]);
    // An empty page ends the pull: removals run (forced after a scope change), then the step ends
    // complete.
    if (b["clients"].empty()) return sortiesClients(t, [t] { finClients(t, false); });
  }
  // The restarting page also counts towards the 20-page cap.
  if (++t->pages >= kPagesMax) return finClients(t, true);
  pageClients(t);
}

void pageClients(const std::shared_ptr<TirageClients>& t) {
  Caisse& c = *t->caisse;
  RequeteServeur r;
  r.methode = "GET";
  // Read from meta on every page, so a reset to 0 takes effect on the next request.
  r.chemin = "/api/pos/sync/clients?since_seq=" +
             std::to_string(metaEntierPositif(baseDeLaCaisse(c), SYNC_CURSOR_CLIENTS));
  moduleSync(c)->client().appeler(std::move(r), [t](ReponseServeur rep) { surPageClients(t, rep); });
}

void tirerClients(Caisse& c, const ContexteEtape& ctx, FinEtape fin) {
  BaseLocale& base = baseDeLaCaisse(c);
  // These resets run before the connection check, so an offline till still does the full re-pull
  // on its first connected pass.
  for (const char* drapeau : kRattrapages)
    if (metaGet(base, drapeau) != std::optional<Json>(Json(true))) {
      metaSet(base, SYNC_CURSOR_CLIENTS, 0);
      metaSet(base, drapeau, true);
    }
  if (!connectee(c)) return fin(issueNonTentee("non_appairee"), nullptr);
  // The profile saved here is compared with the till's current profile on every reply.
  auto t = std::make_shared<TirageClients>(TirageClients{&c, ctx.profil, std::move(fin)});
  pageClients(t);
}

// ---- visits ----------------------------------------------------------------

struct TiragePassages {
  Caisse* caisse;
  std::string profil;
  FinEtape fin;
  bool rattrapage = false;  // gentler: fewer pages, a pause between them
  int pages = 0;
  int64_t ecrits = 0;
};

// Once per database: the visits cursor goes back to the start. A till that had
// already pulled visits starts over after a random delay, so that the shop's
// tills do not all ask at once.
void preparerRattrapagePassages(BaseLocale& base) {
  // Runs inside one meta write and returns at once when the completion flag is already true, so it
  // acts once per database.
  base.ecrire({META}, [&](Transaction&) {
    if (metaGet(base, kPassagesComplets) == std::optional<Json>(Json(true))) return;
    const int64_t curseur = metaEntierPositif(base, SYNC_CURSOR_PASSAGES);
    metaSet(base, SYNC_CURSOR_PASSAGES, 0);
    if (auto vues = metaGet(base, CLE_VERSIONS_VUES);
        vues && vues->is_object() && vues->contains("passages")) {
      vues->erase("passages");
      metaSet(base, CLE_VERSIONS_VUES, *vues);
    }
    // A till whose cursor was already 0 gets no delay and pulls at the normal pace.
    if (curseur > 0) {
      std::random_device alea;
      // The remainder modulo 900,000 gives a start up to just under 15 minutes away.
      metaSet(base, kRattrapageEnCours,
              {{"departApres", maintenantMs() + static_cast<int64_t>(alea() % kEtalementRattrapageMs)}});
    }
    metaSet(base, kPassagesComplets, true);
  });
}

// A catch-up waiting for its start time (one further than the spread is due now).
bool rattrapageAttend(const Json& rattrapage, int64_t maintenant) {
  const auto depart = entierOpt(rattrapage, "departApres");
  // A start further away than the spread is treated as due; e.g. now + 1,000,000 exceeds 900,000,
  // so the pull begins at once.
  return depart && *depart > maintenant && *depart - maintenant <= kEtalementRattrapageMs;
}

void pagePassages(const std::shared_ptr<TiragePassages>& t) {
  Caisse& c = *t->caisse;
  RequeteServeur r;
  r.methode = "GET";
  r.chemin = "/api/pos/sync/passages?since_seq=" +
             std::to_string(metaEntierPositif(baseDeLaCaisse(c), SYNC_CURSOR_PASSAGES));
  moduleSync(c)->client().appeler(std::move(r), [t](ReponseServeur rep) {
    Caisse& k = *t->caisse;
    if (profilDeLaCaisse(k) != t->profil) return t->fin(issueErreur("abandon_bascule"), nullptr);
    if (!rep.ok()) return t->fin(issueErreur(motifEchange(rep)), nullptr);
    const Json& b = rep.corps;
    if (!pageLisible(b, "passages")) return t->fin(issueErreur("corps_invalide"), nullptr);
    BaseLocale& base = baseDeLaCaisse(k);
    // Visits and the new cursor go in one transaction, so the cursor never moves past visits that
    // were not stored; entries without an integer `s` are skipped while the cursor still advances.
    base.ecrire({magasins::PASSAGES, META}, [&](Transaction& tr) {
      for (const Json& p : b["passages"])
        if (p.is_object() && p.contains("s") && p["s"].is_number_integer()) {
          tr.put(magasins::PASSAGES, p);
          ++t->ecrits;
        }
      metaSet(base, SYNC_CURSOR_PASSAGES, b["next_seq"]);
    });
    const bool fini = b["passages"].empty();
    // The catch-up entry goes only at an empty page; a catch-up stopped by its 6-page cap stays in
    // slow mode on the next pass.
    if (fini && t->rattrapage) metaDelete(base, kRattrapageEnCours);
    if (fini || ++t->pages >= (t->rattrapage ? kPagesRattrapage : kPagesMax))
      return t->fin(issueTerminee(t->ecrits > 0 ? "observee" : "aucune", !fini, fini ? "" : "pages_max"),
                    nullptr);
    if (!t->rattrapage) return pagePassages(t);
    // 750 ms pause between catch-up pages, with the profile checked again after it.
    k.boucle.posterApres(kPauseRattrapageMs, [t] {
      if (profilDeLaCaisse(*t->caisse) != t->profil) return t->fin(issueErreur("abandon_bascule"), nullptr);
      pagePassages(t);
    });
  });
}

void tirerPassages(Caisse& c, const ContexteEtape& ctx, FinEtape fin) {
  BaseLocale& base = baseDeLaCaisse(c);
  // Runs before the connection check, so the reset is in place even when offline.
  preparerRattrapagePassages(base);
  if (!connectee(c)) return fin(issueNonTentee("non_appairee"), nullptr);
  const Json rattrapage = metaGet(base, kRattrapageEnCours).value_or(Json());
  // A catch-up not yet due ends the step as not attempted with "tirage_tronque".
  if (rattrapage.is_object() && rattrapageAttend(rattrapage, maintenantMs()))
    return fin(issueNonTentee("tirage_tronque"), nullptr);
  // Catch-up mode follows from the entry's presence, even when its start time has already passed.
  pagePassages(std::make_shared<TiragePassages>(
      TiragePassages{&c, ctx.profil, std::move(fin), rattrapage.is_object()}));
}

}  // namespace

void installerEtapesClients(Caisse& caisse) {
  ModuleSync* m = moduleSync(caisse);
  if (!m) return;
  Caisse* c = &caisse;
  m->moteur().ajouterEtape(
      {"rewards", "rewards", "", [c](const ContexteEtape&, FinEtape fin) { programme(*c, fin); }});
  m->moteur().ajouterEtape({"clients", "clients", "",
                            [c](const ContexteEtape& ctx, FinEtape fin) { tirerClients(*c, ctx, fin); }});
  m->moteur().ajouterEtape({"passages", "passages", "",
                            [c](const ContexteEtape& ctx, FinEtape fin) { tirerPassages(*c, ctx, fin); }});
  // Credits are pushed, then compensations; when credits did nothing or were not attempted but at
  // least one compensation left, the step reports "observee", otherwise the credits outcome
  // stands; e.g. credits "aucune" with 2 sent gives "observee".
  m->moteur().ajouterEtape({"loyalty.accruals", "loyalty", "", [c](const ContexteEtape&, FinEtape fin) {
                              pousserCredits(*c, [c, fin](const Json& issue) {
                                // Compensations after the credits, once their original is on the card.
                                pousserCompensations(*c, [issue, fin](int partis, int) {
                                  const bool rienAvant = texteDe(issue, "activite") == "aucune" ||
                                                         texteDe(issue, "etat") == "non_tentee";
                                  fin(partis > 0 && rienAvant ? issueTerminee("observee") : issue, nullptr);
                                });
                              });
                            }});
}

}  // namespace kivano
