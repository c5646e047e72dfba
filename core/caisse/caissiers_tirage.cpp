#include "core/caisse/caissiers_tirage.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/caisse/caissiers_fusion.h"
#include "core/caisse/profils_droits.h"
#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/etat/caisse.h"
#include "core/sync/module_sync.h"

namespace kivano {
namespace {

constexpr const char* kNonConnectee = "Cette caisse n’est pas connectée à Kivano.";

// One pull at a time per till; callers arriving meanwhile share its outcome.
struct Tirage {
  bool enCours = false;
  uint64_t numero = 0;
  std::vector<FinTirage> attente;
  ModuleSync* branche = nullptr;  // module whose hooks trigger the pull
};

std::mutex verrouTirages;
std::map<Caisse*, std::shared_ptr<Tirage>>& tirages() {
  static std::map<Caisse*, std::shared_ptr<Tirage>> t;
  return t;
}

std::shared_ptr<Tirage> tirageDe(Caisse& caisse) {
  std::lock_guard<std::mutex> g(verrouTirages);
  auto& t = tirages()[&caisse];
  if (!t) t = std::make_shared<Tirage>();
  return t;
}

void publier(Caisse& caisse, const Json& e) { caisse.etat.modifier({{"tirageCaissiers", e}}); }

void terminer(Caisse& caisse, const std::shared_ptr<Tirage>& t, const Json& resume,
              std::exception_ptr erreur) {
  Json e{{"etat", erreur ? "echec" : "reussi"}, {"numero", t->numero}, {"le", maintenantIso()}};
  if (erreur) {
    try {
      std::rethrow_exception(erreur);
    } catch (const std::exception& x) {
      e["message"] = x.what();
      consoleErreur("caissiers", std::string("liste de l’équipe non actualisée : ") + x.what());
    } catch (...) {
      e["message"] =
          "Une erreur inattendue s’est produite. Réessayez ; si cela se reproduit, prévenez votre "
          "responsable.";
    }
  } else {
    e["resume"] = resume;
  }
  t->enCours = false;
  auto attente = std::move(t->attente);
  t->attente.clear();
  publier(caisse, e);
  for (auto& f : attente) {
    if (!f) continue;
    try {
      f(resume, erreur);
    } catch (const std::exception& x) {
      consoleErreur("caissiers", std::string("suite du tirage de l’équipe : ") + x.what());
    }
  }
}

void surReponse(Caisse& caisse, const std::shared_ptr<Tirage>& t, const ReponseServeur& r) {
  if (!r.ok() || !r.corps.is_object()) {
    std::exception_ptr brute =
        r.ok() ? std::make_exception_ptr(
                     ErreurMetier("Réponse du site illisible : la liste de l’équipe est inchangée."))
               : r.erreur("Liste de l’équipe refusée par le site");
    std::string message;
    if (ModuleSync* m = moduleSync(caisse); m && !r.ok()) message = m->rapporter("caissiers", brute).message;
    return terminer(caisse, t, nullptr,
                    message.empty() ? brute : std::make_exception_ptr(ErreurMetier(message)));
  }
  Json resume;
  try {
    resume = fusionnerCaissiersServeur(caisse, r.corps);
  } catch (...) {
    return terminer(caisse, t, nullptr, std::current_exception());
  }
  terminer(caisse, t, resume, nullptr);
}

// Automatic triggers: nothing to do while the till is not paired or the
// platform reports no network.
void tirerSiConnectee(Caisse& caisse) {
  ModuleSync* m = moduleSync(caisse);
  if (m && m->client().connecte() && m->plateformeEnLigne()) tirerCaissiers(caisse);
}

// Plugs the triggers into the server link once it exists (it may be
// installed after this subsystem).
void brancher(Caisse& caisse) {
  ModuleSync* m = moduleSync(caisse);
  auto t = tirageDe(caisse);
  if (!m || t->branche == m) return;
  t->branche = m;
  Caisse* c = &caisse;
  m->apresConnexion.push_back([c] { tirerSiConnectee(*c); });
  m->aChaqueTopSignal.push_back([c] { tirerSiConnectee(*c); });
}

}  // namespace

void tirerCaissiers(Caisse& caisse, FinTirage fin) {
  auto t = tirageDe(caisse);
  ModuleSync* m = moduleSync(caisse);
  if (!m || !m->client().connecte()) {
    if (fin) fin(nullptr, std::make_exception_ptr(ErreurMetier(kNonConnectee)));
    return;
  }
  t->attente.push_back(std::move(fin));
  if (t->enCours) return;
  t->enCours = true;
  ++t->numero;
  publier(caisse, Json{{"etat", "en_cours"}, {"numero", t->numero}, {"le", maintenantIso()}});
  RequeteServeur r;
  r.methode = "GET";
  r.chemin = "/api/pos/caissiers?format=empreinte";
  Caisse* c = &caisse;
  m->client().appeler(std::move(r), [c, t](ReponseServeur reponse) {
    try {
      surReponse(*c, t, reponse);
    } catch (const std::exception& e) {
      terminer(*c, t, nullptr, std::make_exception_ptr(ErreurMetier(e.what())));
    }
  });
}

void installerTirageCaissiers(Caisse& caisse) {
  {
    // A till rebuilt at the same address starts afresh.
    std::lock_guard<std::mutex> g(verrouTirages);
    tirages()[&caisse] = std::make_shared<Tirage>();
  }
  Caisse* c = &caisse;
  caisse.actions.enregistrer("actualiserCaissiers", [c](const Json&) {
    brancher(*c);
    ModuleSync* m = moduleSync(*c);
    if (!m || !m->client().connecte()) throw ErreurMetier(kNonConnectee);
    tirerCaissiers(*c);
    return Json{{"enCours", true}, {"numero", tirageDe(*c)->numero}};
  });
  caisse.actions.enregistrer("lireProfilsDroits", [c](const Json& a) { return lireProfilsDroits(*c, a); });
  caisse.actions.enregistrer("enregistrerProfilDroits",
                             [c](const Json& a) { return enregistrerProfilDroits(*c, a); });

  auto precedent = caisse.crochets.demarrerTachesFond;
  caisse.crochets.demarrerTachesFond = [precedent](Caisse& cc) {
    if (precedent) precedent(cc);
    brancher(cc);
    tirerSiConnectee(cc);
  };
  caisse.boucle.executer([c] {
    brancher(*c);
    c->etat.modifier(
        {{"tirageCaissiers", nullptr}, {"profilsDroits", nullptr}, {"reglageProfilDroits", nullptr}});
  });
}

}  // namespace kivano
