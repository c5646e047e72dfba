// The cashier's gestures on customer files beyond attachment: stamps typed by
// hand, the merge of two files (online) and what it moves in the cart and the
// parked carts.
#include "core/clients/gestes_clients.h"

#include "core/clients/fiches_clients.h"
#include "core/clients/programme_fidelite.h"
#include "core/clients/rattachement.h"
#include "core/commun/console.h"
#include "core/commun/json_acces.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/sync/client_kivano.h"
#include "core/sync/erreurs_serveur.h"
#include "core/sync/module_sync.h"

namespace kivano {
namespace {

// Upper bound for hand-typed stamps: 0 to 99 pass, so 99 is accepted and 100 throws.
constexpr int64_t kTamponsManuelsMax = 99;
// Same key in the live state and in the meta store, so remplacerClientPartout writes the same
// value to both.
constexpr const char* kParques = "parkedCarts";

void issueFusion(Caisse& caisse, int64_t numero, const std::string& etat, const std::string& message,
                 const Json& garder) {
  // Every merge outcome lands in `fusionClients`, with the kept customer under "garder" only when
  // one is given.
  poserIssueServeur(caisse, "fusionClients", numero, etat, message, "garder", garder);
}

// The refusal message of a merge answer that is not a success.
std::string messageRefusFusion(const ReponseServeur& rep) {
  const Json& b = rep.corps;
  const std::string code = rep.code();
  // 401 is checked first, so an expired session never shows a rights message.
  if (rep.status() == 401) return "Session expirée — reconnectez la caisse.";
  if (estCodeDroits(code)) {
    const std::string m = construireErreurServeur(rep.status(), b, "Fusion refusée").what();
    // The shared builder's text is used for rights codes, with a fallback when it comes out empty.
    return m.empty() ? "Fusion refusée" : m;
  }
  // A 404 with no code means the route itself is absent; a 404 carrying a code falls through to
  // the server's own "error" text.
  if (rep.status() == 404 && code.empty()) return "Fusion indisponible sur ce serveur.";
  if (rep.status() == 400) return texteDe(b, "error", "Requête refusée.");
  return texteDe(b, "error", "Fusion refusée.");
}

}  // namespace

void poserIssueServeur(Caisse& caisse, const char* champ, int64_t numero, const std::string& etat,
                       const std::string& message, const char* cle, const Json& valeur) {
  // An empty message or a null value leaves its key out: ("fusionClients", 3, "echec", "Réseau…",
  // "garder", null) gives {etat:"echec", numero:3, message:"Réseau…"}.
  Json e = {{"etat", etat}, {"numero", numero}};
  if (!message.empty()) e["message"] = message;
  if (!valeur.is_null()) e[cle] = valeur;
  caisse.etat.modifier({{champ, e}});
}

void fixerTamponsManuels(Caisse& caisse, const Json& tampons) {
  const Json etat = caisse.etat.lire();
  const Json& client = valeurOuNul(etat, "customer");
  // Checked first, so even clearing the stamps needs an attached customer.
  if (!client.is_object()) throw ErreurMetier("Rattachez d’abord le client à la vente");
  // Null clears the override and skips the range and programme checks.
  if (tampons.is_null()) {
    caisse.etat.modifier({{"stampsManuels", nullptr}});
    return;
  }
  // Only JSON integers pass: 3.0, "3", -1 and 100 are all refused.
  if (!tampons.is_number_integer() || tampons.get<int64_t>() < 0 ||
      tampons.get<int64_t>() > kTamponsManuelsMax)
    throw ErreurMetier("Nombre de tampons illisible (de 0 à 99).");
  // calculerGains with a zero amount only tells the programme; anything other than "stamps" is
  // refused.
  if (calculerGains(configFideliteDeLaCaisse(caisse), client, 0).programme != "stamps")
    throw ErreurMetier("Cette boutique compte des points, pas des tampons.");
  caisse.etat.modifier({{"stampsManuels", tampons}});
}

void remplacerClientPartout(Caisse& caisse, const std::string& ancien, const Json& nouveau) {
  // Silently does nothing on an empty old id or a new file that is not an object or has no id, so
  // callers may pass an unchecked answer.
  if (ancien.empty() || !nouveau.is_object() || texteDe(nouveau, "id").empty()) return;
  // A copy without "carteRedirigee" and "rewardAvailable", so those two fields never reach the
  // cart or the parked carts.
  Json client = nouveau;
  client.erase("carteRedirigee");
  client.erase("rewardAvailable");
  const Json etat = caisse.etat.lire();
  Json patch = Json::object();
  if (texteDe(valeurOuNul(etat, "customer"), "id") == ancien) patch["customer"] = client;
  // A copy of the parked carts, edited in place and written back only when at least one changed.
  Json parques = valeurOuNul(etat, kParques);
  bool parquesChanges = false;
  if (parques.is_array())
    for (Json& p : parques)
      if (p.is_object() && texteDe(valeurOuNul(p, "customer"), "id") == ancien) {
        p["customer"] = client;
        parquesChanges = true;
      }
  if (parquesChanges) {
    // The meta store is written before the state, so the parked carts read back later show the
    // replacement too.
    metaSet(baseDeLaCaisse(caisse), kParques, parques);
    patch[kParques] = parques;
  }
  // One update for the cart and the parked carts together; nothing is written when neither held
  // `ancien`.
  if (!patch.empty()) caisse.etat.modifier(patch);
}

Json fusionnerClientsCaisse(Caisse& caisse, const Json& a) {
  ModuleSync* m = moduleSync(caisse);
  if (!m || !m->client().connecte())
    throw ErreurMetier("Caisse hors ligne : la fusion de deux fiches se fait en ligne.");
  const std::string garder = texteDe(a, "garder"), absorbee = texteDe(a, "absorbee");
  if (garder.empty() || absorbee.empty()) throw ErreurMetier("Choisissez les deux fiches à fusionner.");
  if (garder == absorbee) throw ErreurMetier("Une fiche ne se fusionne pas avec elle-même.");
  Json corps = {{"a", garder}, {"b", absorbee}};
  if (const Json* options = champDefini(a, "options"); options && options->is_object())
    corps["options"] = *options;
  const Json op = caisse.etat.champ("operator");
  if (op.is_object()) corps["operateur"] = valeurOuNul(op, "name");
  // Each attempt takes the previous number plus one, so a late answer to an older merge can be
  // told apart.
  const int64_t numero = entierOu(caisse.etat.champ("fusionClients"), "numero") + 1;
  // Posted before sending, so the screen shows "en_cours" until the callback writes the outcome.
  issueFusion(caisse, numero, "en_cours", "", nullptr);
  RequeteServeur r;
  r.chemin = "/api/pos/clients/fusion";
  r.corps = corps;
  r.interactive = true;
  // The callback reaches the till through this pointer, so the Caisse must still exist when the
  // answer arrives.
  Caisse* c = &caisse;
  m->client().appeler(std::move(r), [c, numero, absorbee](ReponseServeur rep) {
    if (!rep.repondu())
      return issueFusion(*c, numero, "echec", "Réseau indisponible — les fiches n’ont pas été fusionnées.",
                         nullptr);
    if (!rep.ok()) return issueFusion(*c, numero, "echec", messageRefusFusion(rep), nullptr);
    const Json& b = rep.corps;
    // Success needs an object whose "ok" is exactly true and a non-empty "garder"; "ok":1 counts
    // as unexpected.
    if (!b.is_object() || valeurOuNul(b, "ok") != Json(true) || texteDe(b, "garder").empty())
      return issueFusion(*c, numero, "echec", "Réponse inattendue du serveur.", nullptr);
    const std::string idGarder = texteDe(b, "garder");
    // The server's ids win; the absorbed id falls back to the one that was asked for.
    const std::string idAbsorbee = texteDe(b, "absorbee", absorbee);
    try {
      BaseLocale& base = baseDeLaCaisse(*c);
      const std::string programme = texteDe(configFideliteDeLaCaisse(*c), "programType", "points");
      const Json& fiches = valeurOuNul(b, "fiches");
      const Json& serveurGarder = valeurOuNul(fiches, "garder");
      const Json& serveurAbsorbee = valeurOuNul(fiches, "absorbee");
      // In one write on the merge stores: the kept file from the server is stored when sent, the
      // absorbed id and its barcode are redirected to the kept id, and the absorbed file is
      // deleted.
      base.ecrire(magasinsFusion(), [&](Transaction& t) {
        if (serveurGarder.is_object()) enregistrerClient(t, clientDepuisServeur(serveurGarder, programme));
        enregistrerFusion(t, idAbsorbee, idGarder, texteDe(serveurAbsorbee, "barcode"));
        supprimerClient(t, idAbsorbee);
      });
      auto survivant = base.get(magasins::CUSTOMERS, idGarder);
      // When no kept file is stored here, the cart is left as it is and the outcome carries only
      // the id string.
      if (survivant) remplacerClientPartout(*c, idAbsorbee, *survivant);
      issueFusion(*c, numero, "reussi", "", survivant ? *survivant : Json(idGarder));
    } catch (const std::exception& e) {
      consoleErreur("clients",
                    std::string("fusion faite sur le serveur, non gardée sur ce poste : ") + e.what());
      issueFusion(*c, numero, "echec",
                  "Fusion faite sur le serveur mais pas encore sur ce poste : elle arrivera à la prochaine "
                  "synchronisation.",
                  nullptr);
    }
  });
  // Returns at once; the outcome arrives later in `fusionClients` under this number.
  return {{"enCours", true}, {"numero", numero}};
}

}  // namespace kivano
