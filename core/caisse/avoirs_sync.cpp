/*
 * Keeps the till's credit notes in step with the server and runs the refund lock. Push sends notes
 * whose balance and status differ from the fingerprints stored under avoirsEnvoyes, then records
 * what the server accepted. Pull fetches changes since a stored cursor and merges each note
 * through fusionnerAvoirs. It writes the notes, the cursor and the fingerprints in one
 * transaction, so what came from the server is not pushed back. The lock action reports its
 * outcome through the till state, tagged with a per-call number.
 */
#include "core/caisse/avoirs_sync.h"

#include <atomic>

#include "core/commun/console.h"
#include "core/commun/erreurs.h"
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

constexpr const char* kEnvoyes = "avoirsEnvoyes";  // id → "balance|status" last accepted by the server
constexpr const char* kCurseur = "avoirsCurseur";
constexpr size_t kParEnvoi = 500;

// Incremented once per lock request, release included, so each reported lock state carries a
// distinct number.
std::atomic<uint64_t> numeroVerrou{0};

// Joins the balance text and the status with a bar, so a change to either one makes the note
// differ from the recorded entry.
std::string empreinte(const Json& a) { return valeurEnTexteDe(a, "soldeCents") + "|" + texteDe(a, "statut"); }

// Maps a failed reply to a reason: no answer gives reseau, 404 gives non_disponible, 401 or 403
// gives auth, and any other status gives http.
std::string motifEchec(const ReponseServeur& r) {
  if (!r.repondu()) return "reseau";
  if (r.status() == 404) return "non_disponible";
  if (r.status() == 401 || r.status() == 403) return "auth";
  return "http";
}

bool connecte(Caisse& c) {
  ModuleSync* m = moduleSync(c);
  return m && m->client().connecte();
}

}  // namespace

void pousserAvoirs(Caisse& c, FinEtape fin) {
  if (!connecte(c)) return fin(issueNonTentee("non_appairee"), nullptr);
  BaseLocale& b = baseDeLaCaisse(c);
  Json envoyes = metaGet(b, kEnvoyes).value_or(Json::object());
  if (!envoyes.is_object()) envoyes = Json::object();
  Json lot = Json::array();
  // Every note whose balance or status differs from what the server last
  // had, another till's note spent here included (the server only lets a
  // balance go down).
  for (const Json& a : b.all(magasins::AVOIRS)) {
    // A note missing from the map yields empty text. That never matches a fingerprint, because a
    // fingerprint always contains the bar.
    if (texteDe(envoyes, texteDe(a, "id").c_str()) == empreinte(a)) continue;
    lot.push_back(a);
    // At most 500 notes go per run; the rest stay unmatched and go on a later run.
    if (lot.size() >= kParEnvoi) break;
  }
  if (lot.empty()) return fin(issueTerminee("aucune"), nullptr);
  RequeteServeur r;
  r.chemin = "/api/pos/avoirs";
  r.corps = Json{{"avoirs", lot}};
  Caisse* cp = &c;
  // The batch is captured by copy, so the fingerprints recorded are those of the notes as sent. A
  // note changed while the call was in flight still differs and is sent again.
  moduleSync(c)->client().appeler(std::move(r), [cp, lot, fin](ReponseServeur rep) {
    if (!rep.ok()) return fin(issueErreur(motifEchec(rep)), nullptr);
    try {
      const Json refuses = valeurOuNul(rep.corps, "refuses");
      // The map is read again inside the transaction instead of reusing the earlier copy. This
      // keeps entries written meanwhile, such as by a pull.
      metaEnTransaction(baseDeLaCaisse(*cp), {kEnvoyes}, [&](const ValeursMeta& v) {
        Json e = Json::object();
        if (auto it = v.find(kEnvoyes); it != v.end() && it->second && it->second->is_object())
          e = *it->second;
        for (const Json& a : lot) {
          bool refuse = false;
          if (refuses.is_array())
            for (const Json& x : refuses) refuse = refuse || x == a.value("code", Json());
          if (!refuse) e[texteDe(a, "id")] = empreinte(a);
        }
        EcritureMeta w;
        w.ecrire[kEnvoyes] = e;
        return w;
      });
      fin(issueTerminee("observee"), nullptr);
    } catch (const std::exception& e) {
      consoleErreur("avoirs", std::string("envoi non noté : ") + e.what());
      fin(issueErreur("persistance_locale"), nullptr);
    }
  });
}

void tirerAvoirs(Caisse& c, FinEtape fin) {
  if (!connecte(c)) return fin(issueNonTentee("non_appairee"), nullptr);
  BaseLocale& b = baseDeLaCaisse(c);
  // Falls back to "0" when no cursor is stored or it is not a string.
  const std::string depuis = metaGet(b, kCurseur).value_or(Json("0")).is_string()
                                 ? metaGet(b, kCurseur).value_or(Json("0")).get<std::string>()
                                 : std::string("0");
  RequeteServeur r;
  r.methode = "GET";
  r.chemin = "/api/pos/avoirs?depuis=" + depuis;
  Caisse* cp = &c;
  moduleSync(c)->client().appeler(std::move(r), [cp, fin](ReponseServeur rep) {
    if (!rep.ok()) return fin(issueErreur(motifEchec(rep)), nullptr);
    const Json& recus = valeurOuNul(rep.corps, "avoirs");
    const std::string curseur = texteDe(rep.corps, "curseur");
    // The cursor must be all digits because it is pasted into the query string as it stands.
    if (!recus.is_array() || curseur.empty() || curseur.find_first_not_of("0123456789") != std::string::npos)
      return fin(issueErreur("corps_invalide"), nullptr);
    try {
      BaseLocale& base = baseDeLaCaisse(*cp);
      int modifies = 0;
      base.ecrire({magasins::AVOIRS, magasins::META}, [&](Transaction& t) {
        // What the server holds counts as sent: only a change made here goes back.
        Json envoyes = t.get(magasins::META, Json(kEnvoyes)).value_or(Json::object());
        if (!envoyes.is_object()) envoyes = Json::object();
        for (const Json& a : recus) {
          if (!a.is_object() || texteDe(a, "id").empty() || texteDe(a, "code").empty()) continue;
          // The server's fingerprint is recorded before merging. If the merge keeps a lower local
          // balance, the note differs from this entry and the next push sends it.
          envoyes[texteDe(a, "id")] = empreinte(a);
          auto local = t.get(magasins::AVOIRS, a.at("id"));
          const Json fusion = local ? fusionnerAvoirs(*local, a) : a;
          // Only notes the merge actually changes are written and counted, which decides between
          // observee and aucune.
          if (local && *local == fusion) continue;
          t.put(magasins::AVOIRS, fusion);
          ++modifies;
        }
        t.put(magasins::META, Json(curseur), Json(kCurseur));
        t.put(magasins::META, envoyes, Json(kEnvoyes));
      });
      fin(issueTerminee(modifies ? "observee" : "aucune"), nullptr);
    } catch (const std::exception& e) {
      consoleErreur("avoirs", std::string("avoirs reçus non écrits : ") + e.what());
      fin(issueErreur("persistance_locale"), nullptr);
    }
  });
}

namespace {

// Offline or without session, the refund goes on without lock; a refusal by another till stops it.
Json verrou(Caisse& c, const Json& a) {
  const std::string origine = texteDe(a, "originRef");
  if (origine.empty()) throw ErreurMetier("Ticket à rembourser non précisé.");
  const bool liberer = booleenOu(a, "liberer");
  const uint64_t numero = ++numeroVerrou;
  ModuleSync* m = moduleSync(c);
  // Without a link, a session or the platform, the refund goes ahead with sans_verrou at once. A
  // release in that case only returns the number.
  if (!m || !m->client().connecte() || !m->plateformeEnLigne()) {
    const Json fin = {{"etat", "sans_verrou"}, {"numero", numero}};
    if (!liberer) c.etat.modifier({{"verrouRemboursement", fin}});
    return fin;
  }
  // The state shows en_cours until the server answers.
  if (!liberer) c.etat.modifier({{"verrouRemboursement", {{"etat", "en_cours"}, {"numero", numero}}}});
  RequeteServeur r;
  r.methode = liberer ? "DELETE" : "POST";
  r.chemin = "/api/pos/archive/refund-lock";
  r.corps = Json{{"origin_ref", origine}};
  r.interactive = true;
  Caisse* cp = &c;
  m->client().appeler(std::move(r), [cp, numero, liberer](ReponseServeur rep) {
    // Replies to a release are ignored; only a request updates the state.
    if (liberer) return;
    Json fin = {{"numero", numero}};
    if (rep.ok() && rep.corps.value("granted", Json(false)) == true) {
      fin["etat"] = "accorde";
      fin["expireAt"] = rep.corps.value("expireAt", Json());
    } else if (rep.status() == 409 && rep.code() == "poste_pas_a_jour_droits") {
      fin["etat"] = "pas_a_jour";
      fin["message"] = "Mettez la caisse à jour avant de rembourser le ticket d’une autre caisse.";
    } else if (rep.status() == 409) {
      const std::string caisse = texteDe(rep.corps, "caisse");
      fin["etat"] = "refuse";
      fin["message"] = "Une autre caisse est en train de rembourser ce ticket" +
                       (caisse.empty() ? std::string() : " (" + caisse + ")") +
                       ". Réessayez dans un instant.";
    } else if (rep.status() == 403 && !rep.code().empty()) {
      fin["etat"] = "refuse";
      fin["message"] = texteDe(rep.corps, "error", "Geste refusé par le serveur.");
    } else {
      fin["etat"] = "sans_verrou";
    }
    cp->etat.modifier({{"verrouRemboursement", fin}});
  });
  // Returns before the reply; the outcome arrives later in verrouRemboursement.
  return Json{{"enCours", !liberer}, {"numero", numero}};
}

}  // namespace

Json fusionnerAvoirs(const Json& local, const Json& recu) {
  Json r = local;
  // The lower balance wins: a local 800 with a received 500 gives 500. The status goes annule if
  // either side is annule, then utilise if either side is utilise or the balance is 0, then actif.
  // Otherwise the local status stays.
  r["soldeCents"] = std::min(entierOu(local, "soldeCents"), entierOu(recu, "soldeCents"));
  const std::string sl = texteDe(local, "statut"), sr = texteDe(recu, "statut");
  if (sl == "annule" || sr == "annule")
    r["statut"] = "annule";
  else if (sl == "utilise" || sr == "utilise" || entierOu(r, "soldeCents") == 0)
    r["statut"] = "utilise";
  else if (sl == "actif" || sr == "actif")
    r["statut"] = "actif";
  return r;
}

void installerAvoirsSync(Caisse& caisse) {
  Caisse* c = &caisse;
  caisse.actions.enregistrer("verrouRemboursement", [c](const Json& a) { return verrou(*c, a); });
  ModuleSync* m = moduleSync(caisse);
  if (!m) return;
  // Pull is added before push.
  m->moteur().ajouterEtape(
      {"avoirs.pull", "avoirs", "avoirs", [c](const ContexteEtape&, FinEtape fin) { tirerAvoirs(*c, fin); }});
  m->moteur().ajouterEtape(
      {"avoirs.push", "avoirs", "", [c](const ContexteEtape&, FinEtape fin) { pousserAvoirs(*c, fin); }});
}

}  // namespace kivano
