// Pairing the till with a shop (kivanoConnect, kivanoReconnecter) and logout.
#include <regex>

#include "core/commun/console.h"
#include "core/commun/erreur_ecran.h"
#include "core/commun/erreurs.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/reglages.h"
#include "core/etat/verrou_changement.h"
#include "core/sync/module_sync.h"
#include "core/sync/module_sync_interne.h"
#include "core/sync/session_serveur.h"

namespace kivano {

using namespace sync_interne;

// ---- errors raised to the screens ----

class CommerceSelectionRequiredError : public ErreurMetier {
 public:
  // Carries the shops offered by the server so that the screen can ask which one this till belongs
  // to. The message shown is fixed and does not depend on the list.
  explicit CommerceSelectionRequiredError(Json commerces)
      : ErreurMetier("Choisissez la boutique de cette caisse.", "CommerceSelectionRequiredError"),
        commerces_(std::move(commerces)) {}
  const Json& commerces() const { return commerces_; }

 private:
  // Array of {id, nom, est_centrale} objects built by terminerConnexion from the server's 409
  // answer. Entries of the answer that are not objects are left out.
  Json commerces_;
};

// Starts a pairing and returns before the server answers; terminerConnexion then handles the
// answer on the till loop. `fin` is called once, except when the module is gone or stopped before
// the answer arrives. In that case it is never called.
void ModuleSync::connecter(const Json& identifiants, std::function<void(std::exception_ptr)> fin) {
  // Each call takes a new number. It is published in connexionKivano so the screen can tell which
  // request a state belongs to. The actions return it as `numero`.
  const uint64_t numero = ++numeroConnexion_;
  // When `remplacer` is true, or the stored affiliation is only the local profile, no affiliation
  // is passed to corpsConnexion.
  const bool remplacer = identifiants.is_object() && identifiants.value("remplacer", Json(false)) == true;
  std::optional<std::string> affiliation = caisse_.reglages->affiliation();
  if (remplacer || affiliation == PROFIL_LOCAL) affiliation.reset();
  Json corps;
  // Identifiers that cannot be turned into a body fail here. This happens before sync is stopped
  // and before any exchange, so there is nothing to restart.
  try {
    corps = corpsConnexion(identifiants, registreId(), affiliation);
  } catch (...) {
    caisse_.etat.modifier({{"connexionKivano",
                            {{"etat", "echec"},
                             {"numero", numero},
                             {"message", messagePourEcran("sync", "connexion", std::current_exception())},
                             {"kind", "Error"}}}});
    fin(std::current_exception());
    return;
  }
  caisse_.etat.modifier({{"connexionKivano", {{"etat", "en_cours"}, {"numero", numero}}}});
  try {
    // Sync is stopped for the whole pairing. A failing stop hook is only logged and pairing goes
    // on. The failure paths and the success path of terminerConnexion restart sync.
    if (caisse_.crochets.arreterSync) caisse_.crochets.arreterSync(caisse_);
  } catch (const std::exception& e) {
    consoleErreur("sync", std::string("arrêt de la synchronisation : ") + e.what());
  }
  // A weak pointer, so a pending answer does not keep the module alive. Once the module is
  // destroyed or stopped, the answer is dropped.
  std::weak_ptr<ModuleSync> faible = weak_from_this();
  client_->connecter(corps, [faible, numero, identifiants, fin = std::move(fin)](ReponseServeur r) mutable {
    auto m = faible.lock();
    if (!m || m->arrete_) return;
    m->terminerConnexion(numero, identifiants, std::move(r), std::move(fin));
  });
}

// Sorts the answer in a fixed order: no answer, shop selection required, affiliation conflict, any
// other failure or a missing token, a missing shop id. Only then is the session applied under the
// shop-switch lock.
void ModuleSync::terminerConnexion(uint64_t numero, const Json& identifiants, ReponseServeur r,
                                   std::function<void(std::exception_ptr)> fin) {
  auto redemarrerSync = [this] {
    try {
      if (caisse_.crochets.demarrerSync) caisse_.crochets.demarrerSync(caisse_);
    } catch (const std::exception& e) {
      consoleErreur("sync", std::string("reprise de la synchronisation : ") + e.what());
    }
  };
  // Captures by reference. This is sound only because it is called synchronously inside this
  // function. It restarts sync, publishes the failure, then calls `fin`.
  auto echouer = [&](std::exception_ptr e, Json extra = Json::object()) {
    redemarrerSync();
    Json etat{{"etat", "echec"},
              {"numero", numero},
              {"message", messagePourEcran("sync", "connexion", e)},
              {"kind", nomErreur(e)}};
    // The extra keys are added to the failure state, or replace keys already there. For example,
    // the shop list lets the screen offer the choice.
    etat.update(extra);
    caisse_.etat.modifier({{"connexionKivano", etat}});
    fin(e);
  };

  // Transport failure, with no HTTP answer: only the message classified by rapporter reaches the
  // screen.
  if (!r.repondu()) {
    const ErreurClassee c = rapporter("connexion", r.erreur("Connexion Kivano échouée"));
    return echouer(std::make_exception_ptr(ErreurMetier(c.message)));
  }
  const Json& c = r.corps;
  // The selection case needs a non-empty array. Entries that are not objects are skipped, so the
  // list passed on can still end up empty.
  if (r.status() == 409 && r.code() == "commerce_selection_required" && c.contains("commerces") &&
      c["commerces"].is_array() && !c["commerces"].empty()) {
    Json commerces = Json::array();
    for (const auto& x : c["commerces"])
      if (x.is_object())
        commerces.push_back({{"id", texteOuEntierDe(x, "id")},
                             {"nom", x.value("nom", Json(""))},
                             {"est_centrale", x.value("est_centrale", false)}});
    return echouer(std::make_exception_ptr(CommerceSelectionRequiredError(commerces)),
                   {{"commerces", commerces}});
  }
  // `precedent` is the stored affiliation, or "" when there is none. `nouveau` is the shop id the
  // server named.
  if (r.status() == 409 && r.code() == "conflit_affiliation") {
    // Refused by the server before pairing: nothing to undo there.
    const std::string precedent = caisse_.reglages->affiliation().value_or("");
    const std::string nouveau = texteOuEntierDe(c.value("commerce", Json()), "id");
    return echouer(std::make_exception_ptr(AffiliationConflictError(precedent, nouveau)),
                   {{"precedent", precedent}, {"nouveau", nouveau}});
  }
  // Any non-2xx status, a non-object body or a missing or empty token fails. The server's `error`
  // text replaces the generic message only when it is a non-empty string.
  if (!r.ok() || !c.is_object() || !c.contains("token") || !c["token"].is_string() ||
      c["token"].get<std::string>().empty()) {
    std::string message = "Connexion Kivano échouée";
    if (c.is_object() && c.contains("error") && c["error"].is_string() &&
        !c["error"].get<std::string>().empty())
      message = c["error"];
    return echouer(std::make_exception_ptr(ErreurMetier(message)));
  }
  const std::string commerceId = texteOuEntierDe(c.value("commerce", Json()), "id");
  // A token without a shop id is still a failure, because the database switch below needs that id.
  if (commerceId.empty()) return echouer(std::make_exception_ptr(ErreurMetier("Connexion Kivano échouée")));

  // The session keeps the server's token and commerce as sent. The staff passes through
  // staffDepuisServeur, and `matrice_droits` is stored as `matriceDroits`.
  Json session{{"token", c["token"]}, {"commerce", c["commerce"]}};
  if (c.contains("staff") && c["staff"].is_object()) session["staff"] = staffDepuisServeur(c["staff"]);
  if (c.contains("matrice_droits") && c["matrice_droits"].is_object())
    session["matriceDroits"] = c["matrice_droits"];
  const std::string jetonAppareil = texteOuEntierDe(c, "device_token");
  // Same rule as in connecter, computed again from the identifiers carried along.
  const bool remplacer = identifiants.is_object() && identifiants.value("remplacer", Json(false)) == true;

  Reglages& reglages = *caisse_.reglages;
  // Read before the operation rewrites them. For example, a session of shop "12" and a new shop
  // "34" make autreCommerceAvant true and reset memory. With no previous session it stays false.
  const auto ancienneAffiliation = reglages.affiliation();
  const auto ancienCommerce = reglages.commerceDeLaSession();
  const bool autreCommerceAvant = ancienCommerce && *ancienCommerce != commerceId;

  // The order matters. The affiliation comes first, then the session, the device token, the
  // database switch, and the reload of the now-active database. A throw at any step skips the rest
  // and reaches `apres` as `erreur`.
  auto operation = [this, session, commerceId, jetonAppareil, remplacer, autreCommerceAvant]() {
    caisse_.bases->affilier(commerceId, remplacer);
    client_->enregistrerSession(session);
    // The device token is written only when it is exactly 64 lowercase hex digits. Otherwise the
    // stored value is left as it was.
    static const std::regex hex64("^[0-9a-f]{64}$");
    if (std::regex_match(jetonAppareil, hex64)) caisse_.reglages->ecrire(REGLAGE_DEVICE, jetonAppareil);
    caisse_.bases->switchDatabase(commerceId);
    // Stock recorded under "local" is not moved: the local stock store is not kept yet.
    if (autreCommerceAvant) caisse_.cycle->reinitialiserMemoire();
    caisse_.cycle->rechargerBaseActive();
  };
  // registreDuLogin is evaluated when the lambda is created, before the switch, so it can be
  // compared with the register in use afterwards.
  auto apres = [this, numero, commerceId, ancienneAffiliation, redemarrerSync, fin,
                registreDuLogin = registreId()](std::exception_ptr erreur) mutable {
    // Mirrors echouer, and also copies precedent/nouveau when the operation itself raised
    // AffiliationConflictError.
    if (erreur) {
      redemarrerSync();
      Json etat{{"etat", "echec"},
                {"numero", numero},
                {"message", messagePourEcran("sync", "connexion", erreur)},
                {"kind", nomErreur(erreur)}};
      try {
        std::rethrow_exception(erreur);
      } catch (const AffiliationConflictError& a) {
        etat["precedent"] = a.precedent();
        etat["nouveau"] = a.nouveau();
      } catch (...) {
      }
      caisse_.etat.modifier({{"connexionKivano", etat}});
      return fin(erreur);
    }
    // Only a change away from a real previous shop is journaled. A first pairing, or a pairing
    // from the local profile, is not.
    if (ancienneAffiliation && *ancienneAffiliation != commerceId && *ancienneAffiliation != PROFIL_LOCAL)
      journaliser("PARAM_CHANGE", {{"parametre", "affiliation_commerce"},
                                   {"ancienCommerceId", *ancienneAffiliation},
                                   {"nouveauCommerceId", commerceId}});
    // Sync restarts and the session is published before the screen sees success. The state also
    // clears any stored logout reason.
    redemarrerSync();
    publierSession();
    caisse_.etat.modifier({{"kivanoMotifDeconnexion", nullptr},
                           {"connexionKivano", {{"etat", "reussie"}, {"numero", numero}}}});
    // Each background hook runs alone. A throw is logged and does not stop the following hooks or
    // the call to `fin`.
    auto etapeFond = [this](const std::function<void(Caisse&)>& crochet, const char* nom) {
      if (!crochet) return;
      try {
        crochet(caisse_);
      } catch (const std::exception& e) {
        consoleErreur("sync", std::string(nom) + " après connexion : " + e.what());
      }
    };
    etapeFond(caisse_.crochets.verificationsJournal, "contrôles du journal");
    etapeFond(caisse_.crochets.enrolerPremierCaissier, "premier caissier");
    etapeFond(caisse_.crochets.pousserFidelite, "fidélité");
    etapeFond(caisse_.crochets.envoyerRecusEnAttente, "reçus en attente");
    // The login carried the register of the database in use before the switch;
    // when the shop's own database has another one, tell the server at once.
    if (registreId() != registreDuLogin) client_->renouveler([](bool) {});
    fin(nullptr);
  };
  sousVerrouChangement(std::move(operation), std::move(apres));
}

// Pairing and logout change the shop's database: they queue behind any other
// shop switch, and `apres` runs once the lock is released, with the failure if any.
void ModuleSync::sousVerrouChangement(std::function<void()> operation,
                                      std::function<void(std::exception_ptr)> apres) {
  // Turns a throw into an exception_ptr, so the lock below is always released even when the
  // operation fails.
  auto executer = [](const std::function<void()>& op) {
    try {
      op();
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  };
  std::weak_ptr<ModuleSync> faible = weak_from_this();
  // Runs once the sync engine has stopped. If the module is gone by then, neither the operation
  // nor `apres` runs.
  auto changer = [this, faible, executer, operation = std::move(operation),
                  apres = std::move(apres)]() mutable {
    if (!faible.lock()) return;
    caisse_.verrouChangement->enchainer([faible, executer, operation = std::move(operation),
                                         apres = std::move(apres)](VerrouChangement::Fin finVerrou) {
      auto m = faible.lock();
      // With the module stopped, the lock is released at once and neither the operation nor
      // `apres` runs, so `fin` is never called.
      if (!m || m->arrete_) return finVerrou();
      const std::exception_ptr erreur = executer(operation);
      // `apres` runs with the lock already free. The hooks it calls, and any switch they queue,
      // are then not held behind this one.
      finVerrou();
      apres(erreur);
    });
  };
  // The database changes only once the cancelled pass has ended (5 s at most).
  moteur_->arreter(std::move(changer));
}

// Journals the logout before anything changes, even if the operation fails later. The shop id
// comes from the session, else the affiliation, else "".
void ModuleSync::deconnecter(std::function<void(std::exception_ptr)> fin) {
  const std::string commerceId =
      caisse_.reglages->commerceDeLaSession().value_or(caisse_.reglages->affiliation().value_or(""));
  journaliser("PARAM_CHANGE", {{"scope", "account"}, {"action", "deactivate"}, {"commerceId", commerceId}});
  try {
    if (caisse_.crochets.arreterSync) caisse_.crochets.arreterSync(caisse_);
  } catch (const std::exception& e) {
    consoleErreur("sync", std::string("arrêt de la synchronisation : ") + e.what());
  }
  // Removes the affiliation, the device token and the logout reason. It then forgets the session
  // without a reason, switches to no shop database, resets memory and reloads.
  auto operation = [this] {
    caisse_.bases->retirerAffiliation();
    caisse_.reglages->supprimer(REGLAGE_DEVICE);
    caisse_.reglages->supprimer(REGLAGE_MOTIF_DECONNEXION);
    client_->oublierSession(std::nullopt, true);
    caisse_.bases->switchDatabase(std::nullopt);
    caisse_.cycle->reinitialiserMemoire();
    caisse_.cycle->rechargerBaseActive();
  };
  // Sync restarts and the connection fields go back to their defaults whatever the outcome. The
  // journal checks run only after a successful logout.
  auto apres = [this, fin](std::exception_ptr erreur) {
    try {
      if (caisse_.crochets.demarrerSync) caisse_.crochets.demarrerSync(caisse_);
    } catch (const std::exception& e) {
      consoleErreur("sync", std::string("reprise de la synchronisation : ") + e.what());
    }
    caisse_.etat.modifier({{"kivanoConnected", false},
                           {"kivanoCommerceName", nullptr},
                           {"kivanoMotifDeconnexion", nullptr},
                           {"connexionKivano", nullptr}});
    if (!erreur && caisse_.crochets.verificationsJournal) {
      try {
        caisse_.crochets.verificationsJournal(caisse_);
      } catch (const std::exception& e) {
        consoleErreur("sync", std::string("contrôles du journal après déconnexion : ") + e.what());
      }
    }
    fin(erreur);
  };
  sousVerrouChangement(std::move(operation), std::move(apres));
}

namespace sync_interne {

// Registers the three pairing actions. Each returns `enCours` at once; the outcome appears later
// in the connexionKivano state.
void installerAppairage(Caisse& caisse, const AccesModule& vivant) {
  caisse.actions.enregistrer("kivanoConnect", [vivant](const Json& a) {
    auto m = vivant();
    m->connecter(a, [](std::exception_ptr) {});
    // connecter increments the number synchronously, so this is the number of the request just
    // started.
    return Json{{"enCours", true}, {"numero", m->numeroConnexion()}};
  });
  // Captures `caisse` by reference, so the till must outlive the registered action.
  caisse.actions.enregistrer("kivanoReconnecter", [vivant, &caisse](const Json& a) {
    auto m = vivant();
    if (!a.is_object()) throw ErreurMetier("Saisissez l’identifiant et le mot de passe.");
    Json identifiants = a;
    const std::string id =
        a.contains("identifiant") && a["identifiant"].is_string() ? a["identifiant"].get<std::string>() : "";
    // A missing or non-string identifier is guessed from "".
    identifiants["type"] = devinerTypeIdentifiant(id);
    // A team member's login names the shop. It is the affiliation unless that is the local
    // profile, else the session's shop. With neither, no commerce_id is sent.
    if (identifiants["type"] == "equipier") {
      const auto commerce = caisse.reglages->affiliation();
      if (commerce && *commerce != PROFIL_LOCAL)
        identifiants["commerce_id"] = *commerce;
      else if (auto s = caisse.reglages->commerceDeLaSession())
        identifiants["commerce_id"] = *s;
    }
    // Reconnecting never replaces the affiliation, whatever the caller sent.
    identifiants["remplacer"] = false;
    m->connecter(identifiants, [](std::exception_ptr) {});
    return Json{{"enCours", true}, {"numero", m->numeroConnexion()}};
  });
  caisse.actions.enregistrer("kivanoLogout", [vivant](const Json&) {
    // Logout failures are only logged; the action has already answered.
    vivant()->deconnecter([](std::exception_ptr e) {
      if (e) consoleErreur("sync", "déconnexion : " + messageErreur(e));
    });
    return Json{{"enCours", true}};
  });
}

}  // namespace sync_interne

}  // namespace kivano
