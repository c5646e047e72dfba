/*
 * Talks to the back-office server over ClientHttp. envoyer builds the HTTP request: base address,
 * bearer token, body, operator header and time-out. On the loop, it parses the JSON answer and
 * records when the exchange happened. appeler adds session rules on top: a 401, a
 * rights-out-of-date 409 or an unknown-register 403 triggers a renewal, and the last two resend
 * the request once. The session is held both in memory and in settings. epoqueSession_ counts its
 * replacements, so answers tied to a replaced session are not acted on. Renewals are merged:
 * waiting callers queue in attenteRenouvellement_ and all get the same result.
 */
#include "core/sync/client_kivano.h"

#include <memory>

#include "core/commun/console.h"
#include "core/commun/horloge.h"
#include "core/commun/json_borne.h"
#include "core/db/reglages.h"
#include "core/sync/erreurs_serveur.h"
#include "core/sync/session_serveur.h"

namespace kivano {
namespace {

constexpr const char* kCheminLogin = "/api/pos/login";
constexpr const char* kCheminRenouvellement = "/api/pos/session/refresh";

// Only these path prefixes get the operator header and the rights retry.
bool cheminPosteOuCentrale(const std::string& chemin) {
  return chemin.rfind("/api/pos/", 0) == 0 || chemin.rfind("/api/centrale/", 0) == 0;
}

bool estLoginOuRenouvellement(const std::string& chemin) {
  return chemin == kCheminLogin || chemin == kCheminRenouvellement;
}

std::string sansBarreFinale(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Compares names ignoring case, so a caller's "x-kivano-operateur" header counts and is not sent
// twice.
bool aEntete(const RequeteServeur& r, const std::string& nom) {
  for (const auto& [n, v] : r.entetes) {
    if (n.size() != nom.size()) continue;
    bool egal = true;
    for (size_t i = 0; i < n.size() && egal; ++i) egal = std::tolower(n[i]) == std::tolower(nom[i]);
    if (egal) return true;
  }
  return false;
}

}  // namespace

// A string `code` wins. A string `error` is used only when estCodeDroits accepts it. Otherwise the
// result is "".
std::string ReponseServeur::code() const {
  if (corps.is_object() && corps.contains("code") && corps["code"].is_string()) return corps["code"];
  if (corps.is_object() && corps.contains("error") && corps["error"].is_string() &&
      estCodeDroits(corps["error"]))
    return corps["error"];
  return {};
}

std::exception_ptr ReponseServeur::erreur(const std::string& repli) const {
  // With no answer, the failure is an ErreurReseau carrying the transport failure. With an answer,
  // construireErreurServeur gets the status and body, with `repli` as the fallback text.
  if (!repondu()) return std::make_exception_ptr(ErreurReseau(http.echec, http.detail));
  return std::make_exception_ptr(construireErreurServeur(status(), corps, repli));
}

ClientKivano::ClientKivano(Boucle& boucle, ClientHttp& http, Reglages& reglages, LienCaisseClient& lien,
                           std::string adresseBase)
    : ClientKivano(boucle, http, reglages, lien, std::move(adresseBase), Options{}) {}

ClientKivano::ClientKivano(Boucle& boucle, ClientHttp& http, Reglages& reglages, LienCaisseClient& lien,
                           std::string adresseBase, Options options)
    : boucle_(boucle),
      http_(http),
      reglages_(reglages),
      lien_(lien),
      adresseBase_(sansBarreFinale(std::move(adresseBase))),
      options_(options) {
  recharger();
}

// A stored session that is not a JSON object is treated as no session.
void ClientKivano::recharger() {
  session_ = reglages_.session();
  if (session_ && !session_->is_object()) session_.reset();
}

// A missing, non-string or empty token gives nullopt, and then envoyer sends no Authorization
// header.
std::optional<std::string> ClientKivano::jeton() const {
  if (!session_ || !session_->contains("token") || !(*session_)["token"].is_string()) return std::nullopt;
  const std::string t = (*session_)["token"];
  if (t.empty()) return std::nullopt;
  return t;
}

// The epoch moves first, so answers still in flight under the old session are recognised as stale.
// A new session also clears any stored logout reason.
void ClientKivano::enregistrerSession(const Json& session) {
  ++epoqueSession_;
  session_ = session;
  reglages_.ecrireJson(REGLAGE_SESSION, session);
  reglages_.supprimer(REGLAGE_MOTIF_DECONNEXION);
  lien_.surChangementSession(true);
}

// The reason is stored before the session is removed, and the link is told last, when the settings
// already reflect the logout.
void ClientKivano::oublierSession(const std::optional<std::string>& motif, bool avecJetonAppareil) {
  if (motif) reglages_.ecrire(REGLAGE_MOTIF_DECONNEXION, *motif);
  if (avecJetonAppareil) reglages_.supprimer(REGLAGE_DEVICE);
  reglages_.supprimer(REGLAGE_SESSION);
  ++epoqueSession_;
  session_.reset();
  lien_.surChangementSession(false);
}

void ClientKivano::noterEchange(bool succes, int64_t quand) {
  // Two exchanges within one millisecond (a refused connection is that fast):
  // the one noted last is the latest, so it gets the later time.
  const std::optional<int64_t>& autre = succes ? echecLe_ : succesLe_;
  // For example, a failure noted at 1000 followed by a success at 1000 records the success at
  // 1001.
  if (autre && quand <= *autre) quand = *autre + 1;
  (succes ? succesLe_ : echecLe_) = quand;
  lien_.apresEchange();
}

void ClientKivano::fixerDroitsPerimes(bool perimes) {
  if (droitsPerimes_ == perimes) return;
  droitsPerimes_ = perimes;
  lien_.surDroitsPerimes(perimes);
}

void ClientKivano::envoyer(const RequeteServeur& requete, std::function<void(ReponseServeur)> suite) {
  RequeteHttp http;
  http.methode = requete.methode;
  http.url = adresseBase_ + requete.chemin;
  http.entetes = requete.entetes;
  if (requete.avecSession) {
    if (auto j = jeton()) http.entetes.emplace_back("Authorization", "Bearer " + *j);
  }
  if (requete.corps) {
    http.entetes.emplace_back("Content-Type", "application/json");
    // The `replace` handler turns invalid UTF-8 in strings into U+FFFD instead of throwing.
    http.corps = requete.corps->dump(-1, ' ', false, Json::error_handler_t::replace);
  } else if (requete.corpsBrut) {
    http.entetes.emplace_back("Content-Type", requete.typeCorps);
    http.corps = *requete.corpsBrut;
  }
  // An operator header the caller already set is kept. Otherwise the link's operator is added when
  // there is one.
  if (cheminPosteOuCentrale(requete.chemin) && !aEntete(requete, "X-Kivano-Operateur")) {
    if (auto op = lien_.operateurNouveauRegime()) http.entetes.emplace_back("X-Kivano-Operateur", *op);
  }
  http.entetes.emplace_back("Accept", "application/json");
  http.annulation = requete.annulation;
  // The current portee_ becomes the group cancellation. It is captured so the answer is handled
  // under that same portee.
  http.groupe = portee_;
  // A cancellable request has no time-out, even with an explicit delaiMs. Without a cancellation,
  // an explicit delaiMs, such as 5000, overrides the interactive or normal default.
  http.delaiMs =
      requete.annulation ? 0 : (requete.interactive ? options_.delaiInteractifMs : options_.delaiNormalMs);
  if (!requete.annulation && requete.delaiMs > 0) http.delaiMs = requete.delaiMs;
  http_.envoyer(std::move(http), [this, portee = portee_, chemin = requete.chemin,
                                  suite = std::move(suite)](ReponseHttp reponse) {
    Portee dans(*this, portee);
    ReponseServeur r;
    r.http = std::move(reponse);
    // The body is parsed only when there is an answer with a non-empty body. An unreadable body
    // becomes null and is logged with its path, and the status is kept.
    if (r.repondu() && !r.http.corps.empty()) {
      try {
        r.corps = lireJsonBorne(r.http.corps);
      } catch (const ErreurJson& e) {
        consoleErreur("serveur", "réponse illisible de " + chemin + " : " + e.detail());
        r.corps = nullptr;
      }
    }
    // The exchange is recorded, and the link told, before `suite` runs.
    noterEchange(r.repondu(), maintenantMs());
    suite(std::move(r));
  });
}

void ClientKivano::appeler(RequeteServeur requete, std::function<void(ReponseServeur)> suite) {
  // Held in a shared_ptr because the same request may be resent after a renewal.
  auto req = std::make_shared<RequeteServeur>(std::move(requete));
  const uint64_t epoque = epoqueSession_;
  envoyer(*req, [this, req, epoque, suite = std::move(suite)](ReponseServeur r) mutable {
    // The login, the renewal and sessionless requests skip the session rules, and so do exchanges
    // that got no answer.
    const bool reglesSession = req->avecSession && !estLoginOuRenouvellement(req->chemin);
    if (r.ok()) fixerDroitsPerimes(false);
    if (!reglesSession || !r.repondu()) return suite(std::move(r));
    // An answer to a request sent under a session that has since been replaced
    // (a pairing in between) says nothing about the session we hold now.
    if (epoque != epoqueSession_) return suite(std::move(r));

    // Without a device token, a 401 forgets the session while keeping no reason. With one, a
    // renewal is started at most once per intervalleRenouvellementMs. The 401 itself goes back to
    // the caller without a retry.
    if (r.status() == 401) {
      if (!reglages_.jetonAppareil()) {
        if (session_) oublierSession(std::nullopt, false);
      } else {
        const int64_t t = maintenantMs();
        if (!dernierRenouvellementApres401Le_ ||
            t - *dernierRenouvellementApres401Le_ >= options_.intervalleRenouvellementMs) {
          dernierRenouvellementApres401Le_ = t;
          renouveler([](bool) {});
        }
      }
      return suite(std::move(r));
    }

    // Renews, then resends once. Rights are marked out of date when the renewal fails or the
    // second answer is the same 409.
    if (r.status() == 409 && r.code() == "poste_pas_a_jour_droits" && cheminPosteOuCentrale(req->chemin)) {
      renouveler([this, req, premiere = std::move(r), suite = std::move(suite)](bool renouvele) mutable {
        if (!renouvele) {
          fixerDroitsPerimes(true);
          return suite(std::move(premiere));
        }
        envoyer(*req, [this, suite = std::move(suite)](ReponseServeur seconde) {
          if (seconde.repondu() && seconde.status() == 409 && seconde.code() == "poste_pas_a_jour_droits")
            fixerDroitsPerimes(true);
          else if (seconde.ok())
            fixerDroitsPerimes(false);
          suite(std::move(seconde));
        });
      });
      return;
    }

    // Throttled like the 401 case. After a successful renewal the request is resent once, and a
    // failed renewal returns the first answer.
    if (r.status() == 403 && r.code() == "poste_inconnu" && req->porteRegistre) {
      const int64_t t = maintenantMs();
      if (dernierRenouvellementPosteInconnuLe_ &&
          t - *dernierRenouvellementPosteInconnuLe_ < options_.intervalleRenouvellementMs)
        return suite(std::move(r));
      dernierRenouvellementPosteInconnuLe_ = t;
      renouveler([this, req, premiere = std::move(r), suite = std::move(suite)](bool renouvele) mutable {
        if (!renouvele) return suite(std::move(premiere));
        envoyer(*req, [this, suite = std::move(suite)](ReponseServeur seconde) {
          if (seconde.ok()) fixerDroitsPerimes(false);
          suite(std::move(seconde));
        });
      });
      return;
    }
    suite(std::move(r));
  });
}

void ClientKivano::connecter(const Json& corps, std::function<void(ReponseServeur)> suite) {
  RequeteServeur r;
  r.chemin = kCheminLogin;
  r.corps = corps;
  r.avecSession = false;
  r.interactive = true;
  envoyer(r, std::move(suite));
}

// A renewal already running is simply joined. Without a device token, the renewal fails on the
// next turn of the loop.
void ClientKivano::renouveler(std::function<void(bool)> suite) {
  attenteRenouvellement_.push_back(std::move(suite));
  if (renouvellementEnCours_) return;
  const auto jetonAppareil = reglages_.jetonAppareil();
  if (!jetonAppareil) {
    // Answered on the next turn of the loop, like any other renewal.
    renouvellementEnCours_ = true;
    boucle_.poster([this] { terminerRenouvellement(false); });
    return;
  }
  renouvellementEnCours_ = true;
  Json corps{{"device_token", *jetonAppareil}, {"app_version", VERSION_APPLICATION}};
  // The register id is sent only when estRegisterId accepts it.
  if (auto id = lien_.registreId(); id && estRegisterId(*id)) corps["register_id"] = *id;
  const std::string plateforme = plateformeCourante();
  if (!plateforme.empty()) corps["plateforme"] = plateforme;
  // The clock measurement is sent only when it has both `ms` and `le`.
  if (auto m = lien_.derniereMesureHorloge(); m && m->is_object() && m->contains("ms") && m->contains("le")) {
    corps["horloge_ecart_ms"] = (*m)["ms"];
    corps["horloge_mesuree_le"] = (*m)["le"];
  }
  RequeteServeur r;
  r.chemin = kCheminRenouvellement;
  r.corps = corps;
  r.avecSession = false;
  const uint64_t epoque = epoqueSession_;
  envoyer(r, [this, epoque](ReponseServeur reponse) {
    // Paired again or logged out meanwhile: this answer belongs to a session
    // that is no longer ours and must neither come back nor end the new one.
    if (epoque != epoqueSession_) return terminerRenouvellement(false);
    if (!reponse.repondu()) return terminerRenouvellement(false);
    // The server refused the device itself: the session and the device token are both removed,
    // with the reason stored.
    if (reponse.status() == 401) {
      const std::string motif = motifDeconnexion401(reponse.corps);
      consoleInfo("sync", "session refusée par le serveur : " + motif);
      oublierSession(motif, true);
      return terminerRenouvellement(false);
    }
    const Json& c = reponse.corps;
    if (!reponse.ok() || !c.is_object() || !c.contains("token") || !c["token"].is_string() ||
        c["token"].get<std::string>().empty() || !c.contains("commerce") || !c["commerce"].is_object())
      return terminerRenouvellement(false);

    // Staff and rights are carried over only when the shop id is unchanged. For example, the same
    // id with no staff in the answer keeps the old staff, while another shop drops it.
    const Json ancienne = session_.value_or(Json::object());
    const bool memeCommerce = ancienne.contains("commerce") && ancienne["commerce"].is_object() &&
                              ancienne["commerce"].value("id", Json()) == c["commerce"].value("id", Json());
    Json nouvelle{{"token", c["token"]}, {"commerce", c["commerce"]}};
    const Json staffAncien = memeCommerce ? ancienne.value("staff", Json()) : Json();
    if (c.contains("staff") && c["staff"].is_object())
      nouvelle["staff"] = staffDepuisServeur(c["staff"], staffAncien);
    else if (memeCommerce && staffAncien.is_object())
      nouvelle["staff"] = staffAncien;
    if (c.contains("matrice_droits") && c["matrice_droits"].is_object())
      nouvelle["matriceDroits"] = c["matrice_droits"];
    else if (memeCommerce && ancienne.contains("matriceDroits"))
      nouvelle["matriceDroits"] = ancienne["matriceDroits"];
    // The epoch moves here. Answers to requests sent before this renewal then skip the session
    // rules in appeler.
    enregistrerSession(nouvelle);
    dernierRenouvellementReussiLe_ = maintenantMs();
    terminerRenouvellement(true);
  });
}

// The flag is reset and the queue moved out before the callbacks run. A callback that calls
// renouveler therefore starts a fresh renewal with its own queue.
void ClientKivano::terminerRenouvellement(bool resultat) {
  renouvellementEnCours_ = false;
  auto attente = std::move(attenteRenouvellement_);
  attenteRenouvellement_.clear();
  for (auto& f : attente) f(resultat);
}

// A renewal is due when none has succeeded since start, or the last one is 24 h old, or there is
// no token, or the token's `exp` cannot be read, or it is under 7 days away. For example, an `exp`
// in 3 days makes it due.
bool ClientKivano::renouvellementProactifDu(int64_t maintenant) const {
  if (!dernierRenouvellementReussiLe_) return true;
  if (maintenant - *dernierRenouvellementReussiLe_ >= 24LL * 3600 * 1000) return true;
  const auto j = jeton();
  if (!j) return true;
  const Json payload = lirePayloadJeton(*j);
  if (!payload.is_object() || !payload.contains("exp") || !payload["exp"].is_number_integer()) return true;
  // `exp` is in seconds and is converted to milliseconds to compare with `maintenant`.
  const int64_t expMs = payload["exp"].get<int64_t>() * 1000;
  return expMs - maintenant < 7LL * 24 * 3600 * 1000;
}

void ClientKivano::renouvelerSiNecessaire(std::function<void(bool)> suite) {
  // When no renewal is due, `suite(true)` is called synchronously, before this returns.
  if (!renouvellementProactifDu(maintenantMs())) return suite(true);
  renouveler(std::move(suite));
}

}  // namespace kivano
