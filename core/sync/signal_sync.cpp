// Signal loop: periodic report to the server, diagnostic, commands received.
#include <algorithm>

#include "core/commun/console.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/sync/module_sync.h"
#include "core/sync/module_sync_interne.h"
#include "core/sync/outbox.h"
#include "core/sync/session_serveur.h"

namespace kivano {

using namespace sync_interne;

namespace {

// Cuts every string of a diagnostic to 2000 characters.
Json couperTextes(const Json& j) {
  // Only string values are cut; object keys, numbers, booleans and null pass unchanged at any
  // depth.
  if (j.is_string()) return tronquer(j.get<std::string>(), 2000);
  if (j.is_array() || j.is_object()) {
    Json copie = j;
    for (auto it = copie.begin(); it != copie.end(); ++it) *it = couperTextes(*it);
    return copie;
  }
  return j;
}

}  // namespace

void ModuleSync::demarrerSignal() {
  // Repeated starts are ignored, so there is one periodic chain and one state observer.
  if (signalDemarre_) return;
  signalDemarre_ = true;
  planifierSignal(options_.premierSignalMs);
  planifierIndicateur();
  // The observer holds a weak reference, so it never keeps the module alive. It ignores patches
  // without "fiscal" and does nothing once the module is stopped.
  jetonObservation_ = caisse_.etat.observer([faible = weak_from_this()](const Json& patch, uint64_t) {
    auto m = faible.lock();
    if (m && !m->arrete_ && patch.contains("fiscal")) m->surEtatChange(patch);
  });
}

void ModuleSync::planifierSignal(int64_t delaiMs) {
  // Each run schedules the next one with periodeSignalMs; only the first delay is premierSignalMs.
  caisse_.boucle.posterApres(delaiMs, garde([this] {
                               demanderSignal();
                               planifierSignal(options_.periodeSignalMs);
                             }));
}

void ModuleSync::surEtatChange(const Json& patch) {
  const Json& f = patch["fiscal"];
  std::optional<bool> ouverte;
  // The day is open when lastSequence exceeds lastClosedSequence, e.g. 42 and 40. A non-object
  // fiscal value leaves the state unknown.
  if (f.is_object())
    ouverte = entierOuTexteEntierOpt(f, "lastSequence").value_or(0) >
              entierOuTexteEntierOpt(f, "lastClosedSequence").value_or(0);
  // An extra signal goes out only when both the old and the new state are known and differ; the
  // first observation only records the state.
  const bool change = journeeOuverte_ && ouverte && *journeeOuverte_ != *ouverte;
  journeeOuverte_ = ouverte;
  if (change) caisse_.boucle.poster(garde([this] { demanderSignal(); }));
}

void ModuleSync::demanderSignal() {
  // One request runs at a time: a call made during a request is remembered and replayed when the
  // response arrives.
  if (signalEnCours_) {
    signalDemande_ = true;
    return;
  }
  // Nothing is sent while offline, disconnected or without a register id; the next periodic tick
  // or state change tries again.
  if (!plateformeEnLigne_ || !client_->connecte() || !registreId()) return;
  Json corps = corpsSignal();
  // The newest note number and the command ids are captured before sending. A success then drops
  // only what this request carried, and later entries wait for the next signal.
  const uint64_t numeroNotes = rapporteur_.dernierNumero();
  std::vector<std::string> envoyes;
  for (const auto& c : corps["commandes_faites"]) envoyes.push_back(c["id"]);
  const bool avecDiagnostic = !diagnostic_.is_null();
  signalEnCours_ = true;
  RequeteServeur r;
  r.chemin = "/api/pos/signal";
  r.corps = std::move(corps);
  r.interactive = true;
  r.porteRegistre = true;
  std::weak_ptr<ModuleSync> faible = weak_from_this();
  // The callback holds a weak reference and does nothing once the module is gone or stopped.
  client_->appeler(std::move(r), [faible, numeroNotes, envoyes, avecDiagnostic](ReponseServeur reponse) {
    auto m = faible.lock();
    if (!m || m->arrete_) return;
    m->surReponseSignal(std::move(reponse), numeroNotes, envoyes, avecDiagnostic);
  });
}

void ModuleSync::surReponseSignal(ReponseServeur reponse, uint64_t numeroNotes,
                                  std::vector<std::string> envoyes, bool avecDiagnostic) {
  // Cleared first so the replay at the end can start a new request.
  signalEnCours_ = false;
  if (reponse.ok()) {
    rapporteur_.oublierJusqua(numeroNotes);
    commandesFaites_.erase(std::remove_if(commandesFaites_.begin(), commandesFaites_.end(),
                                          [&](const ResultatCommande& c) {
                                            return std::find(envoyes.begin(), envoyes.end(), c.id) !=
                                                   envoyes.end();
                                          }),
                           commandesFaites_.end());
    // The diagnostic is cleared only when one was part of this request.
    if (avecDiagnostic) diagnostic_ = nullptr;
    const Json& c = reponse.corps;
    if (c.is_object() && c.contains("commandes") && c["commandes"].is_array()) {
      for (const auto& commande : c["commandes"]) {
        const std::string id = texteOuEntierDe(commande, "id");
        // Commands already seen are skipped, so a command the server repeats runs once while its
        // id stays among the last kCommandesGardees.
        if (id.empty() || std::find(commandesVues_.begin(), commandesVues_.end(), id) != commandesVues_.end())
          continue;
        commandesVues_.push_back(id);
        while (commandesVues_.size() > kCommandesGardees) commandesVues_.pop_front();
        executerCommande(id, texteOuEntierDe(commande, "nature"));
      }
    }
  } else if (reponse.repondu()) {
    // On failure nothing is dropped: notes, command results and the diagnostic go again with the
    // next signal. A failure with no HTTP reply is not logged.
    consoleInfo("sync", "signal refusé (HTTP " + std::to_string(reponse.status()) + ")");
  }
  if (signalDemande_) {
    signalDemande_ = false;
    demanderSignal();
  }
}

Json ModuleSync::corpsSignal() const {
  const Json& etat = caisse_.etat.lire();
  const Json fiscal = etat.value("fiscal", Json());
  Json corps;
  corps["register_id"] = registreId().value_or("");
  corps["app_version"] = VERSION_APPLICATION;
  corps["version_enveloppe"] = nullptr;
  const std::string plateforme = plateformeCourante();
  if (!plateforme.empty()) corps["plateforme"] = plateforme;
  corps["application"] = "caisse";
  corps["demarre_le"] = isoUtc(demarreLe_);
  corps["journee_ouverte"] = fiscal.is_object()
                                 ? Json(entierOuTexteEntierOpt(fiscal, "lastSequence").value_or(0) >
                                        entierOuTexteEntierOpt(fiscal, "lastClosedSequence").value_or(0))
                                 : Json(nullptr);
  corps["synchro_en_erreur"] = derniereEnErreur_ ? Json(*derniereEnErreur_) : Json(nullptr);
  corps["derniere_synchro_reussie"] =
      derniereSynchroReussie_ ? Json(isoUtc(*derniereSynchroReussie_)) : Json(nullptr);
  Json enAttente = nullptr;
  if (fiscal.is_object()) {
    try {
      // Pending sales are the last ticket sequence minus the cursor's "ticket", floored at zero:
      // 120 and 115 give 5. A store error leaves the value null.
      const int64_t dernier = entierOuTexteEntierOpt(fiscal, "lastSequence").value_or(0);
      const auto curseur = metaGet(caisse_.bases->db(), SYNC_CURSOR_FISCAL_SEQ);
      const int64_t envoye = curseur ? entierOu(*curseur, "ticket") : 0;
      enAttente = std::max<int64_t>(0, dernier - envoye);
    } catch (const std::exception&) {
    }
  }
  corps["ventes_en_attente"] = enAttente;
  Json erreurs = Json::array();
  for (const auto& n : rapporteur_.notes()) erreurs.push_back(n);
  corps["erreurs"] = erreurs;
  Json faites = Json::array();
  for (const auto& c : commandesFaites_) {
    // At most 10 results go per signal, counting only unacknowledged ones; the rest wait for later
    // signals.
    if (faites.size() >= 10) break;
    if (!c.acquitte) faites.push_back({{"id", c.id}, {"resultat", c.resultat}});
  }
  corps["commandes_faites"] = faites;
  corps["diagnostic"] = diagnostic_;
  return corps;
}

Json ModuleSync::composerDiagnostic() const {
  const Json& etat = caisse_.etat.lire();
  const Json fiscal = etat.value("fiscal", Json());
  Json d;
  d["compose_le"] = maintenantIso();
  d["version"] = VERSION_APPLICATION;
  d["version_enveloppe"] = nullptr;
  d["application"] = "caisse";
  d["agent"] = std::string("Kivano POS/") + VERSION_APPLICATION + " (" + plateformeCourante() + ")";
  d["synchro"] = etat.value("dernierePasse", Json());
  d["derniere_passe_le"] =
      passeTentee_ && derniereSynchroReussie_ ? Json(isoUtc(*derniereSynchroReussie_)) : Json(nullptr);
  d["rejets_replica_total"] = etat.value("rejetsReplicaTotal", Json(0));
  d["outbox"] = nullptr;
  d["files_locales"] = nullptr;
  try {
    BaseLocale& base = caisse_.bases->db();
    const std::string commerce = caisse_.bases->profilActif();
    // Health and queue contents are read in one read transaction, so they describe the same
    // moment.
    base.lire({magasins::SYNC_OUTBOX, magasins::STOCK_MOVEMENTS, magasins::LOYALTY_OUTBOX,
               magasins::REDEMPTION_OUTBOX},
              [&](Transaction& t) {
                d["outbox"] = santeOutbox(t, maintenantMs());
                d["files_locales"] = filesLocales(t, commerce);
              });
  } catch (const std::exception& e) {
    // On a read failure, outbox holds the error text and files_locales stays null.
    d["outbox"] = {{"erreur", tronquer(e.what(), 500)}};
  }
  if (fiscal.is_object()) {
    d["fiscal"] = {{"tetes",
                    {{"ticket", fiscal.value("lastSequence", Json())},
                     {"z", fiscal.value("lastClosureSeq", Json())},
                     {"periodique", fiscal.value("lastPeriodicSeq", Json(0))},
                     {"jet", fiscal.value("lastJetSeq", Json())}}},
                   {"derniere_cloture", fiscal.value("lastClosedSequence", Json())}};
  } else {
    d["fiscal"] = nullptr;
  }
  d["curseur_fiscal"] = nullptr;
  d["horloge"] = nullptr;
  try {
    // Both reads share one try block, so if the cursor read fails, the clock field carries the
    // error and the cursor stays null.
    d["curseur_fiscal"] = metaGet(caisse_.bases->db(), SYNC_CURSOR_FISCAL_SEQ).value_or(Json());
    d["horloge"] = metaGet(caisse_.bases->db(), CLE_ECART_HORLOGE).value_or(Json());
  } catch (const std::exception& e) {
    d["horloge"] = {{"erreur", tronquer(e.what(), 500)}};
  }
  d["mise_a_jour"] = nullptr;
  // Every string of the finished diagnostic is bounded, including those copied from state.
  return couperTextes(d);
}

namespace sync_interne {

void installerSignal(Caisse& caisse, const std::weak_ptr<ModuleSync>& faible) {
  // Chains onto any existing hook and runs it first, so other background tasks still start.
  auto precedent = caisse.crochets.demarrerTachesFond;
  caisse.crochets.demarrerTachesFond = [faible, precedent](Caisse& c) {
    if (precedent) precedent(c);
    // The hook starts the signal only while the module still exists.
    if (auto m = faible.lock()) m->demarrerSignal();
  };
}

}  // namespace sync_interne

}  // namespace kivano
