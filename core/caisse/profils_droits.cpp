/*
 * Reads and updates the rights profiles kept on the back-office site, through the sync module's
 * client, and reports progress in the till state. Both requests first write an "en_cours" entry
 * tagged with a fresh number and return at once. The reply callback later replaces that entry with
 * "pret", "reussi" or "echec" under the same number. A successful update also patches the profile
 * list already on screen, so no new read is needed.
 */
#include "core/caisse/profils_droits.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>

#include "core/caisse/droits.h"
#include "core/commun/console.h"
#include "core/commun/erreur_ecran.h"
#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/commun/texte.h"
#include "core/etat/caisse.h"
#include "core/sync/erreurs_serveur.h"
#include "core/sync/module_sync.h"

namespace kivano {
namespace {

// Both requests throw this at once when the till has no connected sync client, before any state is
// touched.
constexpr const char* kNonConnectee = "Cette caisse n’est pas connectée à Kivano.";
constexpr const char* kRefusParDefaut = "Réglage refusé";

// Separate counters for reads and for updates. Each request's number goes into its state entry and
// its return value, so the two kinds of request never share a number sequence.
std::atomic<uint64_t> numeroLecture{0};
std::atomic<uint64_t> numeroReglage{0};

ModuleSync& moduleConnecte(Caisse& caisse) {
  ModuleSync* m = moduleSync(caisse);
  if (!m || !m->client().connecte()) throw ErreurMetier(kNonConnectee);
  return *m;
}

// Trimmed, non-empty, each once; nullopt when not a list of texts.
std::optional<Json> listeDeTextes(const Json& v) {
  // A missing list counts as empty. A non-array, or any non-text entry, makes the whole value
  // unreadable. Example: [" a", "a", ""] gives ["a"].
  if (v.is_null()) return Json::array();
  if (!v.is_array()) return std::nullopt;
  Json r = Json::array();
  for (const auto& x : v) {
    if (!x.is_string()) return std::nullopt;
    const std::string s = rogner(x.get<std::string>());
    if (!s.empty() && std::find(r.begin(), r.end(), s) == r.end()) r.push_back(s);
  }
  return r;
}

// Entries without `profil_id` are dropped, the name falls back to the id, and unreadable lists
// become empty instead of failing the whole read.
Json profilsLisibles(const Json& corps) {
  Json liste = Json::array();
  const Json brute = corps.is_object() ? corps.value("profils", Json()) : Json();
  if (!brute.is_array()) return liste;
  for (const auto& p : brute) {
    const std::string id = texteDe(p, "profil_id");
    if (id.empty()) continue;
    const std::string nom = texteDe(p, "nom");
    liste.push_back(
        {{"profil_id", id},
         {"nom", nom.empty() ? id : nom},
         {"chemins_fermes", listeDeTextes(p.value("chemins_fermes", Json())).value_or(Json::array())},
         {"blocs_fermes", listeDeTextes(p.value("blocs_fermes", Json())).value_or(Json::array())}});
  }
  return liste;
}

// The user's sentence for a failed exchange (classified, reported when it is not a plain sentence).
std::string messageEchec(Caisse& caisse, const ReponseServeur& r, const char* etape) {
  // With a module, the failure goes through its report under `etape` and that result's sentence is
  // used. Without one, the error is only classified.
  ModuleSync* m = moduleSync(caisse);
  const auto erreur = r.erreur("Réglage refusé par le site");
  if (m) return m->rapporter(etape, erreur).message;
  return classerErreur(erreur).message;
}

}  // namespace

std::string phraseProfilPose(const std::string& profil, size_t ecrans, size_t blocs) {
  return profil + " : " + std::to_string(ecrans) + " écran(s) et " + std::to_string(blocs) +
         " bloc(s) fermés. Les équipiers concernés le verront à leur prochaine connexion.";
}

Json lireProfilsDroits(Caisse& caisse, const Json&) {
  ModuleSync& m = moduleConnecte(caisse);
  const uint64_t numero = ++numeroLecture;
  Json e{{"etat", "en_cours"}, {"numero", numero}};
  const Json avant = caisse.etat.lire().value("profilsDroits", Json());
  // Keeps the profiles already shown while the read is pending, so the list does not blank out.
  if (avant.is_object() && avant.contains("profils")) e["profils"] = avant["profils"];  // no flicker
  caisse.etat.modifier({{"profilsDroits", e}});

  RequeteServeur r;
  r.methode = "GET";
  r.chemin = "/api/pos/profils";
  r.interactive = true;
  Caisse* c = &caisse;
  m.client().appeler(std::move(r), [c, numero](ReponseServeur reponse) {
    Json fin{{"numero", numero}};
    try {
      // Success needs an OK reply whose body has a `profils` array. An OK reply without it gets
      // its own "unreadable" sentence, distinct from a transport or HTTP failure.
      if (reponse.ok() && reponse.corps.is_object() && reponse.corps.value("profils", Json()).is_array()) {
        fin["etat"] = "pret";
        fin["profils"] = profilsLisibles(reponse.corps);
      } else {
        fin["etat"] = "echec";
        fin["message"] = reponse.ok() ? "Réponse du site illisible : réessayez dans un instant."
                                      : messageEchec(*c, reponse, "profils");
      }
    } catch (...) {
      fin["etat"] = "echec";
      fin["message"] = messagePourEcran("caissiers", "profils non lus");
    }
    if (fin["etat"] == "echec")
      consoleErreur("caissiers", "profils non lus : " + fin["message"].get<std::string>());
    c->etat.modifier({{"profilsDroits", fin}});
  });
  return Json{{"enCours", true}, {"numero", numero}};
}

Json enregistrerProfilDroits(Caisse& caisse, const Json& a) {
  // Input is checked before the rights check and the connection check, so a bad form is reported
  // without asking for a manager.
  const std::string profilId = rogner(texteDe(a, "profil_id"));
  if (profilId.empty()) throw ErreurMetier("Choisissez un profil.");
  const auto chemins = listeDeTextes(a.is_object() ? a.value("chemins_fermes", Json()) : Json());
  const auto blocs = listeDeTextes(a.is_object() ? a.value("blocs_fermes", Json()) : Json());
  if (!chemins || !blocs)
    throw ErreurMetier("Écrans ou blocs illisibles : cochez les écrans et nommez les blocs.");
  exigerResponsable(caisse, a);
  ModuleSync& m = moduleConnecte(caisse);

  std::string nom = profilId;
  // The display name comes from the last loaded list; the id is used when the profile is not there
  // or has no name.
  const Json profils = caisse.etat.lire().value("profilsDroits", Json()).value("profils", Json());
  if (profils.is_array())
    for (const auto& p : profils)
      if (texteDe(p, "profil_id") == profilId && !texteDe(p, "nom").empty()) nom = texteDe(p, "nom");

  const uint64_t numero = ++numeroReglage;
  caisse.etat.modifier(
      {{"reglageProfilDroits", {{"etat", "en_cours"}, {"numero", numero}, {"profil_id", profilId}}}});
  RequeteServeur r;
  r.methode = "PUT";
  r.chemin = "/api/pos/profils";
  r.corps = Json{{"profil_id", profilId}, {"chemins_fermes", *chemins}, {"blocs_fermes", *blocs}};
  r.interactive = true;
  Caisse* c = &caisse;
  m.client().appeler(
      std::move(r), [c, numero, profilId, nom, chemins = *chemins, blocs = *blocs](ReponseServeur reponse) {
        Json fin{{"numero", numero}, {"profil_id", profilId}};
        Json patch = Json::object();
        try {
          const Json resultat = reponse.corps.is_object() ? reponse.corps.value("resultat", Json()) : Json();
          // Only an explicit `pose: true` counts as success; anything else in an OK reply is a
          // refusal.
          if (reponse.ok() && resultat.is_object() && resultat.value("pose", Json()) == true) {
            fin["etat"] = "reussi";
            fin["message"] = phraseProfilPose(nom, chemins.size(), blocs.size());
            // The list on screen follows at once.
            Json lecture = c->etat.lire().value("profilsDroits", Json());
            if (lecture.is_object() && lecture.value("profils", Json()).is_array()) {
              for (auto& p : lecture["profils"])
                if (texteDe(p, "profil_id") == profilId) {
                  p["chemins_fermes"] = chemins;
                  p["blocs_fermes"] = blocs;
                }
              patch["profilsDroits"] = lecture;
            }
          } else if (reponse.ok() || resultat.is_object()) {
            const std::string refus = texteDe(resultat, "refus");
            fin["etat"] = "echec";
            fin["message"] = refus.empty() ? kRefusParDefaut : refus;
          } else {
            fin["etat"] = "echec";
            fin["message"] = messageEchec(*c, reponse, "profils");
          }
        } catch (...) {
          fin["etat"] = "echec";
          fin["message"] = messagePourEcran("caissiers", "profil de droits non enregistré");
        }
        // The list update and the setting's result go in one state change, so the screen never
        // shows one without the other.
        patch["reglageProfilDroits"] = fin;
        c->etat.modifier(patch);
      });
  return Json{{"enCours", true}, {"numero", numero}};
}

}  // namespace kivano
