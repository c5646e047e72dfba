#include "core/clients/etapes_sync.h"

#include <memory>

#include "core/clients/credits_fidelite.h"
#include "core/clients/fiches_clients.h"
#include "core/clients/programme_fidelite.h"
#include "core/clients/reprises_fidelite.h"
#include "core/commun/console.h"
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

constexpr int kPagesMax = 20;
constexpr const char* kPerimetre = "clientsPerimetre";
constexpr const char* kRattrapages[] = {"clientsCoupureNomRattrapee", "clientsOrigineBoutiqueRattrapee"};

bool connectee(Caisse& c) {
  ModuleSync* m = moduleSync(c);
  return m && m->client().connecte();
}

// A page body: `next_seq` an integer ≥ 0 and `liste` a list.
bool pageLisible(const Json& b, const char* liste) {
  return b.is_object() && b.contains(liste) && b[liste].is_array() && b.contains("next_seq") &&
         b["next_seq"].is_number_integer() && b["next_seq"].get<int64_t>() >= 0;
}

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
  Caisse* caisse;
  std::string profil;
  FinEtape fin;
  int pages = 0;
  int64_t ecrits = 0, retires = 0;
  bool perimetreChange = false;
};

void pageClients(const std::shared_ptr<TirageClients>& t);

void finClients(const std::shared_ptr<TirageClients>& t, bool partiel) {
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
  if (!pageLisible(b, "clients") || !b.contains("now") || !b["now"].is_string())
    return t->fin(issueErreur("corps_invalide"), nullptr);
  BaseLocale& base = baseDeLaCaisse(c);
  appliquerPage(t, b);
  const Json perimetre = valeurOuNul(b, "perimetre");
  const auto stocke = metaGet(base, kPerimetre);
  if (stocke && !perimetre.is_null() && *stocke != perimetre && !t->perimetreChange) {
    // Another scope: start again from the beginning; files that left are removed.
    t->perimetreChange = true;
    metaSet(base, kPerimetre, perimetre);
    metaSet(base, SYNC_CURSOR_CLIENTS, 0);
  } else {
    if (!stocke && !perimetre.is_null()) metaSet(base, kPerimetre, perimetre);
    metaSet(base, SYNC_CURSOR_CLIENTS, b["next_seq"]);
    if (b["clients"].empty()) return finClients(t, false);
  }
  if (++t->pages >= kPagesMax) return finClients(t, true);
  pageClients(t);
}

void pageClients(const std::shared_ptr<TirageClients>& t) {
  Caisse& c = *t->caisse;
  RequeteServeur r;
  r.methode = "GET";
  r.chemin = "/api/pos/sync/clients?since_seq=" +
             std::to_string(metaEntierPositif(baseDeLaCaisse(c), SYNC_CURSOR_CLIENTS));
  moduleSync(c)->client().appeler(std::move(r), [t](ReponseServeur rep) { surPageClients(t, rep); });
}

void tirerClients(Caisse& c, const ContexteEtape& ctx, FinEtape fin) {
  BaseLocale& base = baseDeLaCaisse(c);
  for (const char* drapeau : kRattrapages)
    if (metaGet(base, drapeau) != std::optional<Json>(Json(true))) {
      metaSet(base, SYNC_CURSOR_CLIENTS, 0);
      metaSet(base, drapeau, true);
    }
  if (!connectee(c)) return fin(issueNonTentee("non_appairee"), nullptr);
  auto t = std::make_shared<TirageClients>(TirageClients{&c, ctx.profil, std::move(fin)});
  pageClients(t);
}

// ---- visits ----------------------------------------------------------------

struct TiragePassages {
  Caisse* caisse;
  std::string profil;
  FinEtape fin;
  int pages = 0;
  int64_t ecrits = 0;
};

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
    base.ecrire({magasins::PASSAGES, META}, [&](Transaction& tr) {
      for (const Json& p : b["passages"])
        if (p.is_object() && p.contains("s") && p["s"].is_number_integer()) {
          tr.put(magasins::PASSAGES, p);
          ++t->ecrits;
        }
      metaSet(base, SYNC_CURSOR_PASSAGES, b["next_seq"]);
    });
    const bool fini = b["passages"].empty();
    if (fini || ++t->pages >= kPagesMax)
      return t->fin(issueTerminee(t->ecrits > 0 ? "observee" : "aucune", !fini, fini ? "" : "pages_max"),
                    nullptr);
    pagePassages(t);
  });
}

void tirerPassages(Caisse& c, const ContexteEtape& ctx, FinEtape fin) {
  if (!connectee(c)) return fin(issueNonTentee("non_appairee"), nullptr);
  pagePassages(std::make_shared<TiragePassages>(TiragePassages{&c, ctx.profil, std::move(fin)}));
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
