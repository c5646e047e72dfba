// Network indicator: platform network state, pass results, exchange outcomes.
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/sync/issues_sync.h"
#include "core/sync/module_sync.h"
#include "core/sync/module_sync_interne.h"
#include "core/sync/session_serveur.h"

namespace kivano {

using namespace sync_interne;

namespace {

// Only these two motifs mean the link itself failed. Any other error motif ("auth", "http",
// "refus"…) shows that the server answered.
bool motifReseau(const std::string& motif) { return motif == "hors_ligne" || motif == "reseau"; }

}  // namespace

void ModuleSync::signalerReseauPlateforme(bool enLigne) {
  // This is computed before the flag is overwritten, so it is true only on an offline-to-online
  // transition. Repeated "online" reports do not trigger the engine's network-return handling
  // again.
  const bool retour = enLigne && !plateformeEnLigne_;
  plateformeEnLigne_ = enLigne;
  // The indicator is recomputed before the engine hears of the return, so the state it reads
  // already has the new platform flag.
  evaluerReseau();
  if (retour) moteur_->surRetourReseau();
}

void ModuleSync::surResultatPasse(const Json& passe) {
  // The cumulative counters live in the till state, and a stored value that is not an object
  // restarts them from empty.
  Json cumul = caisse_.etat.lire().value("cumulActivite", Json::object());
  if (!cumul.is_object()) cumul = Json::object();
  // A pass skipped for lack of network counts neither as an attempt nor as domain activity.
  if (!passe.value("skippedOffline", false)) {
    cumul["tentees"] = cumul.value("tentees", Json(0)).get<int64_t>() + 1;
    Json& parDomaine = cumul["parDomaine"];
    if (!parDomaine.is_object()) parDomaine = Json::object();
    const Json activite = passe.value("activite", Json::object());
    for (auto it = activite.begin(); it != activite.end(); ++it) {
      Json& d = parDomaine[it.key()];
      if (!d.is_object()) d = Json::object();
      // Counts passes per domain and activity label. For example, activite {"stock": "observee",
      // "clients": 5} adds 1 to parDomaine.stock.observee and 1 to parDomaine.clients.inconnue.
      const std::string a = it.value().is_string() ? it.value().get<std::string>() : "inconnue";
      d[a] = d.value(a, Json(0)).get<int64_t>() + 1;
    }
  }
  // The pass, its display groups and the counters are written in one patch, so observers see them
  // change together.
  caisse_.etat.modifier(
      {{"dernierePasse", passe}, {"synchroGroupes", groupesAffiches(passe)}, {"cumulActivite", cumul}});
  noterPasseSync(passe);
}

void ModuleSync::evaluerReseau() {
  // The stored "reseau" value comes from the client's last success and failure times, the platform
  // flag and the current time.
  caisse_.etat.modifier({{"reseau", evaluerIndicateurReseau(client_->succesLe(), client_->echecLe(),
                                                            plateformeEnLigne_, maintenantMs())}});
}

void ModuleSync::planifierIndicateur() {
  // The callback reposts itself each period, so the indicator keeps being re-evaluated as time
  // passes even when no exchange happens.
  caisse_.boucle.posterApres(options_.periodeIndicateurMs, garde([this] {
                               evaluerReseau();
                               planifierIndicateur();
                             }));
}

void ModuleSync::noterPasseSync(const Json& passe) {
  const int64_t t = maintenantMs();
  // A pass skipped offline is recorded as a failed exchange at time t, and nothing else is noted.
  if (passe.value("skippedOffline", false)) {
    client_->noterEchange(false, t);
    return;
  }
  // A step that had nothing to do ("aucune") may not have spoken to the server
  // at all: it proves the link only when no step met a network error.
  bool succes = false, erreurReseau = false, termineeSansEchange = false;
  Json enErreur = Json::object();
  const Json issues = passe.value("issue", Json::object());
  if (issues.is_object()) {
    for (auto it = issues.begin(); it != issues.end(); ++it) {
      const std::string etat = texteOuEntierDe(it.value(), "etat");
      const std::string motif = texteOuEntierDe(it.value(), "motif");
      if (etat == "terminee") {
        if (texteOuEntierDe(it.value(), "activite") == "aucune")
          termineeSansEchange = true;
        else
          succes = true;
      }
      if (etat != "erreur") continue;
      if (motifReseau(motif))
        erreurReseau = true;
      else
        succes = true;
      // Serious motifs are collected per step key, network or not. "hors_ligne" is without
      // gravity, so offline steps never enter enErreur.
      if (!motifSansGravite(motif)) enErreur[it.key()] = motif;
    }
  }
  // A real completion or a non-network error proves the link. Completions with "aucune" prove it
  // only without a network error. Otherwise a network error records a failure. Outcomes that are
  // only "non_tentee" note no exchange at all.
  if (succes || (termineeSansEchange && !erreurReseau))
    client_->noterEchange(true, t);
  else if (erreurReseau)
    client_->noterEchange(false, t);

  passeTentee_ = true;
  for (auto it = enErreur.begin(); it != enErreur.end(); ++it) {
    // Only a new failing step, or a changed motif, is reported. A step failing with "http" on
    // consecutive passes is reported once.
    if (enErreur_.value(it.key(), Json()) != it.value())
      noterErreur(it.key(), it.value().get<std::string>(), "motif " + it.value().get<std::string>());
  }
  // The map is replaced, so a step that recovers and later fails again is reported anew.
  enErreur_ = enErreur;
  derniereEnErreur_ = !enErreur.empty();
  // The last successful sync time moves only when no step ended with a serious error.
  if (enErreur.empty()) derniereSynchroReussie_ = t;
  evaluerReseau();
}

namespace sync_interne {

void installerIndicateurReseau(Caisse& caisse, const AccesModule& vivant) {
  // The action requires {enLigne: boolean}. Any other shape raises a business error, and vivant()
  // throws once the module is gone.
  caisse.actions.enregistrer("reseauPlateforme", [vivant](const Json& a) {
    if (!a.is_object() || !a.contains("enLigne") || !a["enLigne"].is_boolean())
      throw ErreurMetier("Indiquez si le poste a du réseau (oui ou non).");
    vivant()->signalerReseauPlateforme(a["enLigne"].get<bool>());
    return Json(nullptr);
  });
}

}  // namespace sync_interne

}  // namespace kivano
