/*
 * Runs sync passes on the till loop. Every trigger (start, timer tick, "sync now", "sync soon",
 * network return) ends in lancerPasse, which creates one Passe, renews the client session and asks
 * for the versions answer. apresVersions then chooses between a sweep and the fast path, and
 * etapeSuivante runs the steps one at a time, each resuming through finEtape. terminer builds the
 * result on resultatVide's skeleton and hands it to surResultat and the waiters. generation_,
 * bumped by demarrer and arreter, and the shop profile captured at start make stale timers and
 * passes stop.
 */
#include "core/sync/moteur_sync.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/commun/console.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/meta.h"
#include "core/db/reglages.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/sync/client_kivano.h"
#include "core/sync/issues_sync.h"
#include "core/sync/session_serveur.h"

namespace kivano {
namespace {

// Domains whose version strings lireVersions copies under their own names, to match
// EtapeSync::version.
const char* const kDomainesVersionnes[] = {"catalogue",  "clients",        "reglages", "caissiers",
                                           "messages",   "avoirs",         "passages", "planning",
                                           "caisse_web", "pieces_centrale"};

// Only a string of 1 to 64 characters counts; a number or an empty string is rejected.
bool versionValide(const Json& v) {
  if (!v.is_string()) return false;
  const size_t n = v.get<std::string>().size();
  return n >= 1 && n <= 64;
}

// True only for a non-empty string of ASCII digits: "123" passes; "12a", "" and the number 123 do
// not.
bool chiffres(const Json& v) {
  if (!v.is_string() || v.get<std::string>().empty()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A key absent from ordreEtapesPasse gets the list's size, so such steps sort after every known
// one.
size_t indexDeCle(const std::string& cle) {
  const auto& cles = ordreEtapesPasse();
  return static_cast<size_t>(std::find(cles.begin(), cles.end(), cle) - cles.begin());
}

}  // namespace

// With toutesLes 10 and valid versions: a sweep leaves the counter at 1, passes at 1..9 run the
// fast path and count up, and the pass at 10 sweeps again. That is one sweep in every 10 passes.
// Missing versions or a forced sweep also reset the counter to 1.
DecisionBalayage deciderBalayage(bool reponseVersions, bool force, int compteur, int toutesLes) {
  const bool balayage = !reponseVersions || force || compteur >= toutesLes;
  if (balayage) return {true, 1};
  return {false, compteur + 1};
}

// A non-integer or out-of-range value falls back to 10: 1 and 2000 give 10, while 1440 is kept.
int lireToutesLes(const Json& reponse) {
  if (reponse.is_object() && reponse.contains("sweep_toutes_les") &&
      reponse["sweep_toutes_les"].is_number_integer()) {
    const int64_t n = reponse["sweep_toutes_les"].get<int64_t>();
    if (n >= 2 && n <= 1440) return static_cast<int>(n);
  }
  return 10;
}

// Null unless fast_path.autorise is exactly true and versions is an object. An allowed answer
// whose entries are all invalid still gives an empty object, so the fast path stays active. The
// three sequence keys are renamed on the way in.
Json lireVersions(const Json& reponse) {
  if (!reponse.is_object()) return nullptr;
  const Json fast = reponse.value("fast_path", Json());
  if (!fast.is_object() || fast.value("autorise", Json()) != true) return nullptr;
  if (!reponse.contains("versions") || !reponse["versions"].is_object()) return nullptr;
  Json v = Json::object();
  const Json& recues = reponse["versions"];
  for (const char* d : kDomainesVersionnes)
    if (recues.contains(d) && versionValide(recues[d])) v[d] = recues[d];
  if (versionValide(reponse.value("prix_boutique_sommet", Json())))
    v["prix_boutique"] = reponse["prix_boutique_sommet"];
  if (chiffres(reponse.value("miroir_seq", Json()))) v["miroir"] = reponse["miroir_seq"];
  if (chiffres(reponse.value("stock_seq", Json()))) v["stock"] = reponse["stock_seq"];
  return v;
}

std::string profilDeLaCaisse(Caisse& caisse) { return basesDeLaCaisse(caisse).nomBaseActive(); }

// One pass's state, shared by the step and request callbacks through shared_ptr; index is the next
// step to run.
struct MoteurSync::Passe {
  uint64_t generation = 0;
  std::string profil;
  ContexteEtape contexte;
  Json versionsVues = Json::object();
  size_t index = 0;
  bool etapeEnCours = false;
  Json issues = Json::object();
  Json compteurs = Json::object();
  Json sautes = Json::array();
  std::vector<std::string> domainesTentes;
  std::string startedAt;
  std::vector<std::function<void(const Json&)>> attente;
  // Cancelling this token is how arreter and the "sync now" watchdog cut the pass's requests.
  AnnulationPtr annulation = std::make_shared<Annulation>();
  bool finie = false;
  std::vector<std::function<void()>> apresArret;
};

MoteurSync::MoteurSync(Caisse& caisse, ClientKivano& client, OptionsMoteur options)
    : caisse_(caisse), client_(client), options_(options) {}

// Runs f only while the engine is alive; generation checks are left to each callback.
template <class F>
std::function<void()> MoteurSync::garde(F f) {
  std::weak_ptr<MoteurSync> faible = weak_from_this();
  return [faible, f = std::move(f)]() mutable {
    if (auto m = faible.lock()) f(*m);
  };
}

// Inserted before the first step of a later rank, so steps with the same key keep their call
// order.
void MoteurSync::ajouterEtape(EtapeSync etape) {
  const size_t rang = indexDeCle(etape.cle);
  auto position = std::find_if(etapes_.begin(), etapes_.end(),
                               [&](const EtapeSync& e) { return indexDeCle(e.cle) > rang; });
  etapes_.insert(position, std::move(etape));
}

// ------------------------------------------------------------- triggers

void MoteurSync::demarrer() {
  if (demarre_) return;
  demarre_ = true;
  const uint64_t generation = ++generation_;
  // The first pass after a start is always a full sweep.
  balayageForce_ = true;
  compteurBalayage_ = 0;
  // If arreter or another demarrer bumps the generation before this runs, the first tic and the
  // timer chain are skipped.
  caisse_.boucle.poster(garde([generation](MoteurSync& m) {
    if (m.generation_ != generation) return;
    m.tic();
    m.planifierTic(generation);
  }));
}

void MoteurSync::arreter(std::function<void()> apres) {
  // Bumping the generation makes ContexteEtape::valide false and makes etapeSuivante mark the
  // remaining steps as abandon_bascule.
  if (demarre_ || passe_) {
    demarre_ = false;
    ++generation_;
    // The running pass ends on its own once its requests are cancelled: its
    // next step sees the generation changed and stops; a new start does not join it.
    if (passe_) {
      passe_->annulation->annuler();
      passeArretee_ = passe_;
      passe_.reset();
    }
  }
  if (!apres) return;
  auto p = passeArretee_;
  // With no cancelled pass pending, or one already finished, apres runs at once, synchronously.
  if (!p || p->finie) {
    passeArretee_.reset();
    return apres();
  }
  // terminer or the timeout may call lancer, whichever comes first; the shared slot is emptied on
  // the first call, so apres runs once.
  auto unique = std::make_shared<std::function<void()>>(std::move(apres));
  auto lancer = [unique] {
    if (!*unique) return;
    auto f = std::move(*unique);
    *unique = nullptr;
    f();
  };
  p->apresArret.push_back(lancer);
  // If the pass has not ended after attenteArretMs, apres runs anyway without waiting for it.
  caisse_.boucle.posterApres(options_.attenteArretMs, [lancer] {
    consoleErreur("sync", "la passe arrêtée n'a pas fini à temps : on continue sans elle");
    lancer();
  });
}

void MoteurSync::planifierTic(uint64_t generation) {
  // Each tic reschedules itself with the same generation; a bumped generation breaks the chain.
  caisse_.boucle.posterApres(options_.periodeMs, garde([generation](MoteurSync& m) {
                               if (m.generation_ != generation) return;
                               m.tic();
                               m.planifierTic(generation);
                             }));
}

void MoteurSync::tic() {
  // An unset plateformeEnLigne counts as online. Offline, no pass starts, but surResultat still
  // gets a result in which every step is "hors_ligne".
  if (plateformeEnLigne && !plateformeEnLigne()) {
    Json r = resultatVide("hors_ligne");
    r["skippedOffline"] = true;
    remettre(r, {});
    return;
  }
  lancerPasse(nullptr);
}

void MoteurSync::synchroniserMaintenant(std::function<void(const Json&)> fin) {
  // fin waits in apresPasse_ for a fresh pass that terminer starts after the current one, rather
  // than taking the current pass's result.
  if (passe_) {
    apresPasse_.push_back(std::move(fin));
    std::weak_ptr<Passe> attendue = passe_;
    // The watchdog holds only a weak_ptr and cancels only if that same pass is still the running
    // one and unfinished.
    caisse_.boucle.posterApres(options_.attenteMaintenantMs, garde([attendue](MoteurSync& m) {
                                 auto p = attendue.lock();
                                 if (!p || p != m.passe_ || p->finie) return;
                                 consoleErreur("sync", "passe trop longue : ses requêtes sont abandonnées");
                                 p->annulation->annuler();
                               }));
    return;
  }
  lancerPasse(std::move(fin));
}

void MoteurSync::synchroniserBientot() {
  if (!demarre_) return;
  // Debounce: only the latest request's timer launches. With a 2 s delay, calls at 0 s and 1.5 s
  // give a single pass at 3.5 s; a stop or restart in between cancels it.
  const uint64_t demande = ++bientot_;
  const uint64_t generation = generation_;
  caisse_.boucle.posterApres(options_.delaiBientotMs, garde([demande, generation](MoteurSync& m) {
                               if (m.bientot_ == demande && m.generation_ == generation && m.demarre_)
                                 m.lancerPasse(nullptr);
                             }));
}

void MoteurSync::surRetourReseau() {
  // Both flags wait for the next pass of the current generation, which consumes them in
  // apresVersions.
  balayageForce_ = true;
  retourReseau_ = true;
  if (demarre_) lancerPasse(nullptr);
}

// ------------------------------------------------------------------ pass

void MoteurSync::lancerPasse(std::function<void(const Json&)> fin) {
  if (passe_) {
    // A trigger during a pass joins it: fin gets that pass's result, and a null fin is simply
    // dropped.
    if (fin) passe_->attente.push_back(std::move(fin));
    return;
  }
  auto p = std::make_shared<Passe>();
  p->generation = generation_;
  p->profil = profilDeLaCaisse(caisse_);
  p->contexte.profil = p->profil;
  p->startedAt = maintenantIso();
  if (fin) p->attente.push_back(std::move(fin));
  passe_ = p;
  if (surActivite) surActivite(true);

  // Unpaired: every step is marked non_appairee and terminer runs synchronously, so fin may be
  // called before lancerPasse returns.
  if (!client_.connecte()) {
    for (const auto& e : etapes_) p->issues[e.cle] = issueNonTentee("non_appairee");
    p->index = etapes_.size();
    return terminer(p);
  }
  std::weak_ptr<MoteurSync> faible = weak_from_this();
  const uint64_t generation = p->generation;
  const std::string profil = p->profil;
  Caisse* caisse = &caisse_;
  // Captures the engine weakly and the till by raw pointer; becomes false once the generation
  // changes or another shop database is active.
  p->contexte.valide = [faible, generation, profil, caisse] {
    auto m = faible.lock();
    return m && m->generation_ == generation && profilDeLaCaisse(*caisse) == profil;
  };
  ClientKivano::Portee dans(client_, p->annulation);
  // Renewal failures are not the pass's concern: the steps report what they meet.
  client_.renouvelerSiNecessaire([faible, p](bool) {
    auto m = faible.lock();
    if (!m) return;
    RequeteServeur r;
    r.methode = "GET";
    r.chemin = "/api/pos/sync/versions";
    const std::string registre = texteDe(m->caisse_.etat.lire().value("fiscal", Json()), "registerId");
    // The register id is added to the query only when estRegisterId accepts it.
    if (estRegisterId(registre)) r.chemin += "?register_id=" + registre;
    r.interactive = true;
    m->client_.appeler(std::move(r), [faible, p](ReponseServeur reponse) {
      // A failed request gives a null body, so lireVersions returns null and the pass sweeps.
      if (auto m2 = faible.lock()) m2->apresVersions(p, reponse.ok() ? reponse.corps : Json());
    });
  });
}

void MoteurSync::apresVersions(const std::shared_ptr<Passe>& p, const Json& corps) {
  // The clock is measured only when "now" is a string that lireIso parses; a non-empty transition
  // becomes a counter, later copied into the result's horlogeTransition.
  if (corps.is_object() && corps.contains("now") && corps["now"].is_string() && mesurerHorloge) {
    if (auto t = lireIso(corps["now"].get<std::string>())) {
      const std::string transition = mesurerHorloge(*t);
      if (!transition.empty()) p->compteurs["horlogeTransition"] = transition;
    }
  }
  p->contexte.versions = lireVersions(corps);
  const auto decision = deciderBalayage(!p->contexte.versions.is_null(), balayageForce_, compteurBalayage_,
                                        lireToutesLes(corps));
  p->contexte.balayage = decision.balayage;
  p->contexte.retourReseau = retourReseau_;
  // Only a pass of the current generation consumes the forced-sweep and network flags and updates
  // the counter; a cancelled pass leaves them for the next one.
  if (p->generation == generation_) {
    balayageForce_ = false;
    retourReseau_ = false;
    compteurBalayage_ = decision.compteurApres;
  }
  {
    GestionnaireBases& bases = basesDeLaCaisse(caisse_);
    try {
      // A read failure or a non-object leaves versionsVues empty, so no versioned step is skipped
      // as unchanged.
      auto vues = metaGet(bases.db(), CLE_VERSIONS_VUES);
      if (vues && vues->is_object()) p->versionsVues = *vues;
    } catch (const std::exception& e) {
      consoleErreur("sync", std::string("versions déjà vues illisibles : ") + e.what());
    }
  }
  etapeSuivante(p);
}

void MoteurSync::etapeSuivante(const std::shared_ptr<Passe>& p) {
  // Skipped steps advance within this loop; a step that runs returns here, and finEtape resumes
  // the loop.
  while (p->index < etapes_.size()) {
    const EtapeSync& e = etapes_[p->index];
    if (p->generation != generation_ || profilDeLaCaisse(caisse_) != p->profil) {
      for (size_t i = p->index; i < etapes_.size(); ++i)
        p->issues[etapes_[i].cle] = issueNonTentee("abandon_bascule");
      p->index = etapes_.size();
      break;
    }
    const Json& versions = p->contexte.versions;
    // With versions {"catalogue":"v7"} and stored {"catalogue":"v7"}, the step is skipped as
    // sommet_inchange; a stored "v6" makes it run. Sweeps never skip.
    if (!p->contexte.balayage && !e.version.empty() && versions.contains(e.version) &&
        p->versionsVues.value(e.version, Json()) == versions[e.version]) {
      p->issues[e.cle] = issueNonTentee("sommet_inchange");
      // A domain is listed in sautes once, even if several of its steps are skipped.
      if (std::find(p->sautes.begin(), p->sautes.end(), Json(e.domaine)) == p->sautes.end())
        p->sautes.push_back(e.domaine);
      ++p->index;
      continue;
    }
    const size_t index = p->index;
    auto fait = std::make_shared<bool>(false);
    std::weak_ptr<MoteurSync> faible = weak_from_this();
    // The fait flag makes every call after the first do nothing, so a step cannot advance the pass
    // twice. A fin called synchronously recurses through finEtape into the next step.
    FinEtape fin = [faible, p, index, fait](Json issue, Json compteurs) {
      if (*fait) return;
      *fait = true;
      if (auto m = faible.lock()) m->finEtape(p, index, std::move(issue), std::move(compteurs));
    };
    // Recorded before the step runs, so terminer marks the domain true even when the step fails.
    p->domainesTentes.push_back(e.domaine);
    ClientKivano::Portee dans(client_, p->annulation);
    try {
      e.executer(p->contexte, fin);
    } catch (const std::exception& x) {
      consoleErreur("sync", "étape " + e.cle + " : " + x.what());
      // If the step had already called fin before throwing, this call is ignored.
      fin(issueErreur("autre"), nullptr);
    }
    return;
  }
  terminer(p);
}

void MoteurSync::finEtape(const std::shared_ptr<Passe>& p, size_t index, Json issue, Json compteurs) {
  const EtapeSync& e = etapes_[index];
  const bool bascule = p->generation != generation_ || profilDeLaCaisse(caisse_) != p->profil;
  // After a stop or a shop switch, a complete outcome is turned into an abandon_bascule error, so
  // its version is not recorded.
  if (bascule && issueComplete(issue)) issue = issueErreur("abandon_bascule");
  p->issues[e.cle] = issue;
  if (compteurs.is_object()) {
    // Integer counters are summed across steps: pinsAppliques 2 then 3 gives 5. Any other value is
    // replaced by the latest one.
    for (auto it = compteurs.begin(); it != compteurs.end(); ++it) {
      Json& c = p->compteurs[it.key()];
      if (c.is_number_integer() && it.value().is_number_integer())
        c = c.get<int64_t>() + it.value().get<int64_t>();
      else
        c = it.value();
    }
  }
  const Json& versions = p->contexte.versions;
  // The version is stored after each complete step, and only when it changed, so a later failure
  // keeps earlier progress; a write failure is logged and the pass goes on.
  if (!bascule && issueComplete(issue) && !e.version.empty() && versions.contains(e.version) &&
      p->versionsVues.value(e.version, Json()) != versions[e.version]) {
    p->versionsVues[e.version] = versions[e.version];
    GestionnaireBases& bases = basesDeLaCaisse(caisse_);
    try {
      metaSet(bases.db(), CLE_VERSIONS_VUES, p->versionsVues);
    } catch (const std::exception& x) {
      consoleErreur("sync", std::string("version vue non enregistrée : ") + x.what());
    }
  }
  p->index = index + 1;
  etapeSuivante(p);
}

// Result skeleton: domains false, counters 0, flags false, every domain's activity "inconnue". A
// non-empty motif marks every step not attempted for that reason; terminer passes "" and sets the
// outcomes itself.
Json MoteurSync::resultatVide(const std::string& motif) const {
  Json r = Json::object();
  for (const auto& d : domainesPasse()) r[d] = false;
  for (const char* c : {"clientsModifies", "miroirRecus", "stockRecus", "storesModifies",
                        "prixBoutiqueModifies", "rejetsReplica", "refusInventaire", "pinsAppliques"})
    r[c] = 0;
  for (const char* c : {"planningModifie", "piecesCentraleModifiees", "catalogueModifie",
                        "replicaLectureSeule", "ficheBoutiqueRecue", "ficheTicketRecue", "prenomSeulModifie"})
    r[c] = false;
  r["recompensesRefusees"] = Json::array();
  r["horlogeTransition"] = nullptr;
  r["activite"] = Json::object();
  r["issue"] = Json::object();
  for (const auto& e : etapes_) {
    r["activite"][e.domaine] = "inconnue";
    if (!motif.empty()) r["issue"][e.cle] = issueNonTentee(motif);
  }
  r["fastPath"] = {{"actif", false}, {"sweep", false}, {"sautes", Json::array()}};
  const std::string t = maintenantIso();
  r["startedAt"] = t;
  r["finishedAt"] = t;
  r["skippedOffline"] = false;
  return r;
}

void MoteurSync::terminer(const std::shared_ptr<Passe>& p) {
  Json r = resultatVide("");
  r["startedAt"] = p->startedAt;
  r["issue"] = p->issues;
  // Step counters overwrite skeleton fields of the same name, such as horlogeTransition.
  for (auto it = p->compteurs.begin(); it != p->compteurs.end(); ++it) r[it.key()] = it.value();
  for (const auto& d : p->domainesTentes) r[d] = true;
  // A domain's activity: observed if any of its steps moved data, none when
  // all completed with nothing to do, unknown otherwise.
  std::map<std::string, std::vector<std::string>> activites;
  for (const auto& e : etapes_) {
    const Json i = p->issues.value(e.cle, Json());
    // Any outcome whose etat is not "terminee" counts as "". Steps ending observee and erreur give
    // observee; aucune and erreur give inconnue.
    activites[e.domaine].push_back(i.value("etat", Json()) == "terminee"
                                       ? i.value("activite", Json("")).get<std::string>()
                                       : std::string());
  }
  for (const auto& [domaine, liste] : activites) {
    const bool observee = std::find(liste.begin(), liste.end(), "observee") != liste.end();
    const bool aucune =
        std::all_of(liste.begin(), liste.end(), [](const std::string& a) { return a == "aucune"; });
    r["activite"][domaine] = observee ? "observee" : aucune ? "aucune" : "inconnue";
  }
  r["fastPath"] = {
      {"actif", !p->contexte.versions.is_null()}, {"sweep", p->contexte.balayage}, {"sautes", p->sautes}};
  r["finishedAt"] = maintenantIso();
  // The pass is detached and marked finished before the stop callbacks run, so they see no pass
  // running.
  if (passe_ == p) passe_.reset();
  p->finie = true;
  if (passeArretee_ == p) passeArretee_.reset();
  for (auto& f : std::exchange(p->apresArret, {})) f();
  auto attente = std::move(p->attente);
  p->attente.clear();
  // A current-generation result goes to surResultat and the waiters, with errors caught. A
  // cancelled pass's result goes only to its own waiters, uncaught.
  if (p->generation == generation_)
    remettre(r, std::move(attente));
  else
    for (auto& f : attente)
      if (f) f(r);
  // Queued "sync now" callers share one new pass, which runs even when the engine is not started.
  // If a callback already started a pass, they stay queued until it ends.
  if (!passe_ && !apresPasse_.empty()) {
    auto suivants = std::move(apresPasse_);
    apresPasse_.clear();
    lancerPasse([suivants](const Json& resultat) {
      for (const auto& f : suivants)
        if (f) f(resultat);
    });
  }
  // Reports idle only if no pass was started just above.
  if (!passe_ && surActivite) surActivite(false);
}

void MoteurSync::remettre(const Json& resultat, std::vector<std::function<void(const Json&)>> attente) {
  // surResultat runs first, then each waiter; an exception is logged and does not stop the calls
  // that follow.
  if (surResultat) {
    try {
      surResultat(resultat);
    } catch (const std::exception& e) {
      consoleErreur("sync", std::string("résultat de synchronisation : ") + e.what());
    }
  }
  for (auto& f : attente) {
    if (!f) continue;
    try {
      f(resultat);
    } catch (const std::exception& e) {
      consoleErreur("sync", std::string("suite de la synchronisation : ") + e.what());
    }
  }
}

}  // namespace kivano
