/*
 * Pulls the staff list from the server and merges it, with all callers sharing one pull in flight.
 * A single TirageEnCours in the cashier subsystem holds the running flag, request number, shop
 * profile and waiting callbacks. tirerCaissiers queues a callback and sends the GET only when no
 * pull is running. surReponse checks the profile and the response before merging, and terminer
 * publishes the outcome and calls every waiter. installerTirageCaissiers must run first, since it
 * creates that shared record and registers the actions.
 */
#include "core/caisse/caissiers_tirage.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/caisse/caissiers_fusion.h"
#include "core/caisse/champs_caisse.h"
#include "core/caisse/profils_droits.h"
#include "core/caisse/sous_systeme_caissiers.h"
#include "core/commun/console.h"
#include "core/commun/erreur_ecran.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/etat/caisse.h"
#include "core/sync/issues_sync.h"
#include "core/sync/module_sync.h"

namespace kivano {
namespace {

constexpr const char* kNonConnectee = "Cette caisse n’est pas connectée à Kivano.";

using Tirage = TirageEnCours;

// The mutex guards only the copy of the shared pointer; the record's fields are used outside it.
std::shared_ptr<Tirage> tirageDe(Caisse& caisse) {
  SousSystemeCaissiers& s = sousSystemeCaissiers(caisse);
  std::lock_guard<std::mutex> g(s.verrouTirage);
  return s.tirage;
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
  // The flag is cleared and the waiters are taken before publishing, so a callback that starts a
  // new pull queues on a fresh list rather than this one.
  t->enCours = false;
  auto attente = std::move(t->attente);
  t->attente.clear();
  publier(caisse, e);
  for (auto& f : attente) {
    // Empty callbacks, queued when a caller passed none, are skipped. A callback throwing a
    // std::exception is logged, and the rest still run.
    if (!f) continue;
    try {
      f(resume, erreur);
    } catch (const std::exception& x) {
      consoleErreur("caissiers", std::string("suite du tirage de l’équipe : ") + x.what());
    }
  }
}

// The error of a failed pull, with the sync outcome motif in its details.
std::exception_ptr echec(const std::string& message, const std::string& motif) {
  return std::make_exception_ptr(ErreurMetier(message, "Error", Json{{"motif", motif}}));
}

void surReponse(Caisse& caisse, const std::shared_ptr<Tirage>& t, const ReponseServeur& r) {
  // The shop profile changed since the request left, so the answer is dropped rather than merged
  // into another shop's roster.
  if (profilDeLaCaisse(caisse) != t->profil)
    return terminer(caisse, t, nullptr,
                    echec("La boutique a changé pendant la synchronisation.", "abandon_bascule"));
  ModuleSync* m = moduleSync(caisse);
  if (!r.ok()) {
    std::exception_ptr brute = r.erreur("Liste de l’équipe refusée par le site");
    std::string message;
    // The sync module's report supplies the screen message, and the motif depends on whether the
    // platform is online.
    if (m) message = m->rapporter("caissiers", brute).message;
    return terminer(caisse, t, nullptr,
                    echec(message.empty() ? "Liste de l’équipe refusée par le site" : message,
                          motifEchange(r, !m || m->plateformeEnLigne())));
  }
  if (!r.corps.is_object())
    return terminer(
        caisse, t, nullptr,
        echec("Réponse du site illisible : la liste de l’équipe est inchangée.", "corps_invalide"));
  Json resume;
  try {
    resume = fusionnerCaissiersServeur(caisse, r.corps);
  } catch (const ErreurMetier&) {
    return terminer(caisse, t, nullptr,
                    echec(messagePourEcran("caissiers", "liste de l’équipe refusée"), "corps_invalide"));
  } catch (...) {
    return terminer(
        caisse, t, nullptr,
        echec(messagePourEcran("caissiers", "liste de l’équipe non enregistrée"), "persistance_locale"));
  }
  terminer(caisse, t, resume, nullptr);
}

}  // namespace

void tirerCaissiers(Caisse& caisse, FinTirage fin) {
  auto t = tirageDe(caisse);
  ModuleSync* m = moduleSync(caisse);
  // Not connected: the callback gets the error at once and no pull starts.
  if (!m || !m->client().connecte()) {
    if (fin) fin(nullptr, std::make_exception_ptr(ErreurMetier(kNonConnectee)));
    return;
  }
  t->attente.push_back(std::move(fin));
  // A pull is already running, so the callback just joins its waiters and gets the same outcome.
  if (t->enCours) return;
  t->enCours = true;
  // The profile is recorded here so surReponse can detect a shop switch before merging.
  t->profil = profilDeLaCaisse(caisse);
  ++t->numero;
  publier(caisse, Json{{"etat", "en_cours"}, {"numero", t->numero}, {"le", maintenantIso()}});
  RequeteServeur r;
  r.methode = "GET";
  r.chemin = "/api/pos/caissiers?format=empreinte";
  Caisse* c = &caisse;
  m->client().appeler(std::move(r), [c, t](ReponseServeur reponse) {
    try {
      surReponse(*c, t, reponse);
    } catch (...) {
      terminer(*c, t, nullptr, echec(messagePourEcran("caissiers", "tirage de l’équipe"), "autre"));
    }
  });
}

void installerTirageCaissiers(Caisse& caisse) {
  caisse.etat.declarer(champsCaisse());
  {
    SousSystemeCaissiers& s = sousSystemeCaissiers(caisse);
    std::lock_guard<std::mutex> g(s.verrouTirage);
    s.tirage = std::make_shared<Tirage>();
  }
  Caisse* c = &caisse;
  caisse.actions.enregistrer("actualiserCaissiers", [c](const Json&) {
    ModuleSync* m = moduleSync(*c);
    if (!m || !m->client().connecte()) throw ErreurMetier(kNonConnectee);
    tirerCaissiers(*c);
    // Read after tirerCaissiers, this is the number of the pull just started or joined.
    return Json{{"enCours", true}, {"numero", tirageDe(*c)->numero}};
  });
  caisse.actions.enregistrer("lireProfilsDroits", [c](const Json& a) { return lireProfilsDroits(*c, a); });
  caisse.actions.enregistrer("enregistrerProfilDroits",
                             [c](const Json& a) { return enregistrerProfilDroits(*c, a); });
  // Clears any stale pull and rights-profile fields on the till loop at install.
  caisse.boucle.executer([c] {
    c->etat.modifier(
        {{"tirageCaissiers", nullptr}, {"profilsDroits", nullptr}, {"reglageProfilDroits", nullptr}});
  });
}

}  // namespace kivano
