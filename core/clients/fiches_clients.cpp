/*
 * Maps server customer bodies to local records and writes them, keeping the search index updated
 * in the same transaction. A customer pull page is applied in one transaction over the merge
 * stores: deleted files are removed after their merge is recorded, and the others are upserted. A
 * merge stores a redirection from the absorbed id, drops its visits and moves its invoicing
 * identity and account limit to the survivor when that one lacks them. Lookups follow these
 * redirections, by id or by card code, and visits are listed newest first or totalled by year and
 * month.
 */
#include "core/clients/fiches_clients.h"

#include <algorithm>

#include "core/clients/carte_fidelite.h"
#include "core/clients/index_clients.h"
#include "core/commun/console.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/commun/texte.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"

namespace kivano {
namespace {

// Bounds a redirection chain to 10 hops, so a cycle cannot loop forever.
constexpr int kRenvoisMax = 10;

std::string texteOuVide(const Json& s, const char* cle) {
  // A missing or non-string value, a number for instance, gives an empty string; text is trimmed.
  const Json& v = valeurOuNul(s, cle);
  return v.is_string() ? rogner(v.get<std::string>()) : std::string();
}

}  // namespace

// Every store a merge can touch, so a page write opens one transaction over all of them.
const std::vector<std::string>& magasinsFusion() {
  static const std::vector<std::string> m = {magasins::CUSTOMERS, magasins::RENVOIS_CLIENTS,
                                             magasins::PASSAGES, magasins::COMPTE_CLIENT_PLAFONDS};
  return m;
}

Json clientDepuisServeur(const Json& s, const std::string& programType) {
  const std::string prenom = texteOuVide(s, "prenom");
  const std::string nom = texteOuVide(s, "nom");
  // An empty first name leaves a leading space that trimming removes; both empty gives "Client".
  std::string complet = rogner(prenom + " " + nom);
  Json c = {
      {"id", texteOuEntierDe(s, "id")},
      {"barcode", normaliserCarte(texteOuVide(s, "barcode"))},
      {"name", complet.empty() ? "Client" : complet},
      {"prenom", prenom.empty() ? Json() : Json(prenom)},
      {"nomFamille", nom.empty() ? Json() : Json(nom)},
      {"phone", texteOuVide(s, "telephone")},
      {"points", entierOu(s, "points_actuels")},
      {"stamps", entierOu(s, "nb_tampons")},
      {"rewardsUsed", entierOu(s, "recompenses_utilisees")},
      {"programType", programType == "stamps" ? "stamps" : "points"},
      {"palier", s.contains("palier_actuel") && s["palier_actuel"].is_string() ? s["palier_actuel"] : Json()},
      {"visitsCount", entierOu(s, "nb_visites")},
      {"totalSpentCents", entierOu(s, "montant_total_depense")},
      {"lastVisitAt", valeurOuNul(s, "dernier_passage")},
      {"createdAt", valeurOuNul(s, "created_at")},
      {"commerceId", texteOuVide(s, "commerce_id")},
      {"boutique", texteOuVide(s, "boutique")}};
  // The normalized code is kept only when `estCodeCarte` accepts it; otherwise the record stores
  // an empty barcode.
  if (c["barcode"].get<std::string>().empty() || !estCodeCarte(c["barcode"])) c["barcode"] = "";
  static const std::pair<const char*, const char*> optionnels[] = {{"email", "email"},
                                                                   {"civilite", "civilite"},
                                                                   {"ville", "ville"},
                                                                   {"code_postal", "codePostal"},
                                                                   {"date_naissance", "dateNaissance"}};
  // These fields are always present, empty when the server omits them; `notes` and `rgpdConsent`
  // are added only when given.
  for (const auto& [de, vers] : optionnels) c[vers] = texteOuVide(s, de);
  const std::string notes = texteOuVide(s, "notes");
  if (!notes.empty()) c["notes"] = notes;
  if (auto rgpd = booleenOpt(s, "consentement_rgpd")) c["rgpdConsent"] = *rgpd;
  return c;
}

void enregistrerClient(Transaction& t, Json client) {
  const std::string id = texteDe(client, "id");
  // Throws `ErreurMetier` on an empty id, which `appliquerPageClients` catches per file.
  if (id.empty()) throw ErreurMetier("Fiche client sans identifiant : non enregistrée.");
  // Display-only markers, such as the `carteRedirigee` set by `clientParCarte`, are never stored.
  client.erase("rewardAvailable");
  client.erase("carteRedirigee");
  if (auto ancien = t.get(magasins::CUSTOMERS, id)) {
    if (champDefini(*ancien, "company") && !champDefini(client, "company"))
      client["company"] = (*ancien)["company"];
    if (champDefini(*ancien, "creditLimitCents") && !champDefini(client, "creditLimitCents"))
      client["creditLimitCents"] = (*ancien)["creditLimitCents"];
    // `rewardsUsed` never decreases: stored 3 and incoming 2 keeps 3.
    client["rewardsUsed"] = std::max(entierOu(*ancien, "rewardsUsed"), entierOu(client, "rewardsUsed"));
  }
  t.put(magasins::CUSTOMERS, client);
  indexerClient(t, client);
}

void enregistrerClient(BaseLocale& base, const Json& client) {
  base.ecrire({magasins::CUSTOMERS}, [&](Transaction& t) { enregistrerClient(t, client); });
}

void supprimerClient(Transaction& t, const std::string& id) {
  t.remove(magasins::CUSTOMERS, id);
  oublierClientIndexe(t, id);
}

void enregistrerFusion(Transaction& t, const std::string& absorbee, const std::string& garder,
                       const std::string& barcode) {
  // Read before any removal; `appliquerPageClients` records the merge before deleting the file, so
  // the absorbed record is still there.
  const auto ancien = t.get(magasins::CUSTOMERS, absorbee);
  const auto renvoi = t.get(magasins::RENVOIS_CLIENTS, absorbee);
  // Card chosen in order: the given barcode, then the absorbed file's, then an existing
  // redirection's.
  std::string carte = barcode;
  if (carte.empty() && ancien) carte = texteDe(*ancien, "barcode");
  if (carte.empty() && renvoi) carte = texteDe(*renvoi, "barcode");
  Json r = {{"absorbee", absorbee}, {"garder", garder}, {"le", maintenantIso()}};
  if (!carte.empty()) r["barcode"] = carte;
  t.put(magasins::RENVOIS_CLIENTS, r);
  for (const Json& p : t.parIndex(magasins::PASSAGES, "by-customer", Plage::seule(absorbee)))
    t.remove(magasins::PASSAGES, p["s"]);
  if (auto survivant = t.get(magasins::CUSTOMERS, garder); survivant && ancien) {
    bool change = false;
    if (!champDefini(*survivant, "company") && champDefini(*ancien, "company")) {
      (*survivant)["company"] = (*ancien)["company"];
      change = true;
    }
    if (!champDefini(*survivant, "creditLimitCents") && champDefini(*ancien, "creditLimitCents")) {
      (*survivant)["creditLimitCents"] = (*ancien)["creditLimitCents"];
      change = true;
    }
    if (change) t.put(magasins::CUSTOMERS, *survivant);
  }
  // The absorbed limit is always deleted, but moves to the survivor only when the survivor has
  // none.
  if (auto plafond = t.get(magasins::COMPTE_CLIENT_PLAFONDS, absorbee)) {
    if (!t.contient(magasins::COMPTE_CLIENT_PLAFONDS, garder)) {
      (*plafond)["clientId"] = garder;
      t.put(magasins::COMPTE_CLIENT_PLAFONDS, *plafond);
    }
    t.remove(magasins::COMPTE_CLIENT_PLAFONDS, absorbee);
  }
}

BilanPageClients appliquerPageClients(BaseLocale& base, const Json& clientsServeur,
                                      const std::string& programType) {
  BilanPageClients b;
  // A non-array page writes nothing and counts zero.
  if (!clientsServeur.is_array()) return b;
  base.ecrire(magasinsFusion(), [&](Transaction& t) {
    for (const Json& s : clientsServeur) {
      if (!s.is_object()) continue;
      const std::string id = texteOuEntierDe(s, "id");
      if (id.empty()) continue;
      try {
        // A file counts as deleted when `deleted_at` holds non-empty text; `fusionnee_dans` names
        // the survivor.
        if (!texteDe(s, "deleted_at").empty()) {
          if (!texteDe(s, "fusionnee_dans").empty())
            enregistrerFusion(t, id, texteDe(s, "fusionnee_dans"), texteDe(s, "barcode"));
          supprimerClient(t, id);
          ++b.retires;
        } else {
          enregistrerClient(t, clientDepuisServeur(s, programType));
          ++b.ecrits;
        }
      } catch (const ErreurMetier& e) {
        consoleErreur("clients", "fiche " + id + " non écrite : " + e.what());
      }
    }
  });
  return b;
}

std::string idSurvivant(BaseLocale& base, const std::string& id) {
  std::string courant = id;
  // Follows `garder` links; stops at a missing redirection, an empty or self link, or 10 hops,
  // e.g. A→B→C with none for C returns C.
  for (int i = 0; i < kRenvoisMax; ++i) {
    auto r = base.get(magasins::RENVOIS_CLIENTS, courant);
    if (!r) break;
    const std::string suivant = texteDe(*r, "garder");
    if (suivant.empty() || suivant == courant) break;
    courant = suivant;
  }
  return courant;
}

std::optional<Json> clientParCarte(BaseLocale& base, const std::string& code) {
  const std::string carte = normaliserCarte(code);
  if (!estCodeCarte(carte)) return std::nullopt;
  // A direct card match wins; the redirection's barcode index is consulted only when no customer
  // holds the code.
  auto trouves = chercherClientsLocaux(base, carte, 1);
  if (!trouves.clients.empty()) return trouves.clients.front();
  const auto renvoi = base.lire({magasins::RENVOIS_CLIENTS}, [&](Transaction& t) {
    return t.getParIndex(magasins::RENVOIS_CLIENTS, "by-barcode", carte);
  });
  if (!renvoi) return std::nullopt;
  auto survivant = base.get(magasins::CUSTOMERS, idSurvivant(base, texteDe(*renvoi, "absorbee")));
  // Marks the survivor with the code that led to it; `enregistrerClient` strips this marker on
  // write.
  if (survivant) (*survivant)["carteRedirigee"] = carte;
  return survivant;
}

std::vector<Json> passagesDuClient(BaseLocale& base, const std::string& id, size_t limite,
                                   std::optional<int64_t> avant) {
  auto tous = base.lire({magasins::PASSAGES}, [&](Transaction& t) {
    return t.parIndex(magasins::PASSAGES, "by-customer", Plage::seule(id));
  });
  // Sorted by `s` descending; e.g. sequences 5, 9, 7 with `avant` 8 and `limite` 1 give just 7.
  std::sort(tous.begin(), tous.end(),
            [](const Json& a, const Json& b) { return entierOu(a, "s") > entierOu(b, "s"); });
  std::vector<Json> r;
  for (auto& p : tous) {
    if (avant && entierOu(p, "s") >= *avant) continue;
    if (r.size() >= limite) break;
    r.push_back(std::move(p));
  }
  return r;
}

Json totauxPassages(const std::vector<Json>& passages) {
  Json r = {{"total", Json::object()}, {"parAnnee", Json::object()}, {"parMois", Json::object()}};
  auto ajouter = [](Json& t, int64_t montant) {
    t["montantCents"] = entierOu(t, "montantCents") + montant;
    t["visites"] = entierOu(t, "visites") + 1;
    // Integer average: 1,000 and 501 over 2 visits gives 750.
    t["moyenneCents"] = t["montantCents"].get<int64_t>() / t["visites"].get<int64_t>();
  };
  for (const Json& p : passages) {
    if (texteDe(p, "t") == "redemption") continue;
    const int64_t montant = entierOu(p, "m");
    ajouter(r["total"], montant);
    // `a` is taken as seconds, scaled to milliseconds; the ISO prefix of length 4 gives the year
    // key and of length 7 the month key.
    const std::string iso = isoUtc(entierOu(p, "a") * 1000);
    ajouter(r["parAnnee"][iso.substr(0, 4)], montant);
    ajouter(r["parMois"][iso.substr(0, 7)], montant);
  }
  return r;
}

}  // namespace kivano
