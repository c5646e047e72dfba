/*
 * Builds a backup of the till's own settings and queues from the local base and sends to the
 * server only what changed since the last accepted send. contenuSauvegarde reads the copied stores
 * and the `meta` keys into categories. candidatsSauvegarde compares them with the fingerprints
 * stored in `meta` and keeps new or changed items plus deletions. lotsSauvegarde groups those into
 * batches, and envoyerLot sends one batch at a time, writing the fingerprints after each accepted
 * reply before it sends the next. A shared Envoi carries this state across the asynchronous
 * replies, and installerSauvegardePoste runs the whole thing as a throttled sync step.
 */
#include "core/caisse/sauvegarde_poste.h"

#include <chrono>
#include <memory>
#include <set>

#include "core/commun/cle_privee.h"
#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/cablage.h"
#include "core/etat/caisse.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/sync/client_kivano.h"
#include "core/sync/forme_transport.h"
#include "core/sync/issues_sync.h"
#include "core/sync/module_sync.h"
#include "core/sync/moteur_sync.h"
#include "core/sync/session_serveur.h"

namespace kivano {
namespace {

// Keys that are empty or longer than 256 characters are dropped silently by `ajouter` and are not
// counted in `ecartes`.
constexpr size_t kCleMax = 256;
// Added to each item's serialized size when batching, so the byte count covers more than the raw
// JSON: an item that dumps to 1,000 bytes counts as 1,064.
constexpr size_t kSurcoutElement = 64;
constexpr int64_t kApresSuccesMs = 2 * 60'000;
constexpr int64_t kApresEchecMs = 10 * 60'000;

// Stores copied whole, with the member that names each record.
const std::vector<std::pair<const char*, std::vector<const char*>>>& magasinsSauvegardes() {
  // The members listed for a store form its record key through cleDe. A RECEPTION_BL record with
  // commande_id "C1" and variant_id 7 gets the key "C1|7", and two records sharing a key overwrite
  // each other in the content.
  static const std::vector<std::pair<const char*, std::vector<const char*>>> m = {
      {magasins::JET_TRAINING, {"sequenceNumber"}},
      {magasins::RECEPTION_BL, {"commande_id", "variant_id"}},
      {magasins::SYNC_OUTBOX, {"id"}},
      {magasins::LOYALTY_OUTBOX, {"id"}},
      {magasins::RECEIPT_OUTBOX, {"id"}},
      {magasins::REDEMPTION_OUTBOX, {"id"}}};
  return m;
}

const std::set<std::string>& clesIdentitePoste() {
  static const std::set<std::string> c = {"deviceId", "deviceLabel", "deviceLabelLe", "deviceLabelOperateur",
                                          "deviceLabelOrigine"};
  return c;
}

constexpr const char* CLE_PANIERS_EN_ATTENTE = "parkedCarts";

// `meta` keys that never go: the fiscal state (it may hold an older till's
// key), the cashiers (codes), sync cursors and states, and what the replica
// carries.
const std::set<std::string>& clesJamaisSauvegardees() {
  static const std::set<std::string> c = {
      CLE_ETAT_FISCAL, CASHIERS_KEY, CLE_EMPREINTES_SAUVEGARDE, "syncReplicaCursor", "syncReplicaHashes",
      "syncReplicaAmorce", "syncReplicaLectureSeule", "pot_remises_commerces_connu", "auteursReplica",
      AUTEURS_CATALOGUE_KEY, ECRITS_LOCALEMENT_KEY, CHAMPS_TOUCHES_KEY, "catalogueARenvoyer",
      "catalogueAnnules", SYNC_CURSOR_CATALOGUE, SYNC_CURSOR_CATALOGUE_PUSH, SYNC_CURSOR_CLIENTS,
      SYNC_CURSOR_FISCAL_SEQ, SYNC_CURSOR_PASSAGES, SYNC_CURSOR_PIECES_CENTRALE, SYNC_CURSOR_STOCK,
      "seuilsEnAttente", SYNC_CURSOR_TICKETS_BOUTIQUE, SYNC_CURSOR_ANCIENNE_CAISSE,
      SYNC_CURSOR_ANCIENNE_MODIFS, "prix-boutique-curseur", "syncVersionsVues", CATALOGUE_PULL_STATUS_KEY,
      CATALOGUE_PUSH_STATUS_KEY, FISCAL_SYNC_STATUS_KEY, MIROIR_TICKETS_STATUS_KEY, CLE_MESURE_HORLOGE,
      CLE_ECART_HORLOGE, "regimeDroits", CLE_CURSEURS_BROUILLON_RECEPTION, "SYNC_LIBELLE_POUSSE",
      "SYNC_LIBELLE_REPRISE", "SYNC_LIBELLE_REFUS", "SYNC_LIBELLE_REGISTRE", "SYNC_LIBELLE_ECRIT",
      "libellesPostes.v1", "avoirsCurseur",
      // carried by the replica
      PROMOTIONS_KEY, REMISES_KEY, MOTIFS_KEY, "invoiceEmitter", "compteClientReglages", "printSettings",
      "pos.gridPageOrder", "commandeCentralePreparation", AVOIR_ECARTS_KEY};
  return c;
}

// Strings are used as they are and any other value by its JSON dump, so the number 42 gives "42"
// and a missing member gives "null".
std::string texteCle(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

std::string cleDe(const Json& record, const std::vector<const char*>& membres) {
  std::string cle;
  for (size_t i = 0; i < membres.size(); ++i) {
    if (i) cle += '|';
    cle += texteCle(valeurOuNul(record, membres[i]));
  }
  return cle;
}

}  // namespace

// Reads every copied store and META in a single read transaction. `ecartes` counts only records
// refused for a private key, and it is written only once the read has finished.
ContenuSauvegarde contenuSauvegarde(BaseLocale& base, size_t* ecartes) {
  ContenuSauvegarde c;
  size_t ecartesIci = 0;
  auto ajouter = [&](const std::string& categorie, const std::string& cle, const Json& valeur) {
    if (cle.empty() || cle.size() > kCleMax) return;
    if (porteUneClePrivee(valeur)) {
      ++ecartesIci;
      return;
    }
    // A later record with the same category and key replaces an earlier one.
    c[categorie][cle] = versFormeTransport(valeur);
  };
  std::vector<std::string> noms{META};
  for (const auto& [nom, membres] : magasinsSauvegardes()) noms.push_back(nom);
  base.lire(noms, [&](Transaction& t) {
    for (const auto& [nom, membres] : magasinsSauvegardes())
      t.parcourir(nom, Plage::tout(), [&](const Json&, const Json& r) {
        ajouter(nom, cleDe(r, membres), r);
        return true;
      });
    // A META key that is neither parked carts, nor identity, nor on the never-sent list goes to
    // "reglages_poste", so any new `meta` key is backed up unless it is added to that list.
    t.parcourir(META, Plage::tout(), [&](const Json& cleMeta, const Json& valeur) {
      const std::string cle = texteCle(cleMeta);
      if (cle == CLE_PANIERS_EN_ATTENTE) {
        // Each parked cart becomes its own item keyed by its "id". A value that is not an array
        // contributes nothing.
        if (valeur.is_array())
          for (const auto& panier : valeur) ajouter("paniers_en_attente", texteDe(panier, "id"), panier);
      } else if (clesIdentitePoste().count(cle)) {
        ajouter("identite_poste", cle, valeur);
      } else if (!clesJamaisSauvegardees().count(cle)) {
        ajouter("reglages_poste", cle, valeur);
      }
      return true;
    });
  });
  if (ecartes) *ecartes = ecartesIci;
  return c;
}

// A null value is sent as {"supprime": true} with no value, which is how deletions reach the
// server.
Json ElementSauvegarde::versServeur() const {
  if (valeur.is_null()) return Json{{"categorie", categorie}, {"cle", cle}, {"supprime", true}};
  return Json{{"categorie", categorie}, {"cle", cle}, {"valeur", valeur}};
}

// The first pass keeps every item whose current fingerprint differs from the stored one; a
// category or key missing from `empreintes` compares against "". The second pass turns each stored
// fingerprint whose key is no longer in `contenu` into a deletion with a null value and an empty
// fingerprint.
std::vector<ElementSauvegarde> candidatsSauvegarde(const ContenuSauvegarde& contenu, const Json& empreintes) {
  std::vector<ElementSauvegarde> r;
  const auto connue = [&](const std::string& categorie, const std::string& cle) -> std::string {
    if (!empreintes.is_object() || !empreintes.contains(categorie) || !empreintes[categorie].is_object())
      return "";
    return texteDe(empreintes[categorie], cle.c_str());
  };
  for (const auto& [categorie, elements] : contenu)
    for (const auto& [cle, valeur] : elements) {
      std::string empreinte = empreinteEnregistrement(valeur);
      if (empreinte != connue(categorie, cle)) r.push_back({categorie, cle, valeur, std::move(empreinte)});
    }
  if (empreintes.is_object())
    for (auto cat = empreintes.begin(); cat != empreintes.end(); ++cat) {
      if (!cat.value().is_object()) continue;
      const auto present = contenu.find(cat.key());
      for (auto it = cat.value().begin(); it != cat.value().end(); ++it)
        if (present == contenu.end() || !present->second.count(it.key()))
          r.push_back({cat.key(), it.key(), Json(nullptr), ""});
    }
  return r;
}

// Greedy and in order. With items counted at 1.2 MB, 1.2 MB and 1.0 MB, the first two make 2.4 MB,
// and the third would reach 3.4 MB, above 3,000,000, so it starts a new batch. An oversized item
// goes into no batch, so its fingerprint is never recorded and it stays a candidate on every run.
std::vector<std::vector<size_t>> lotsSauvegarde(const std::vector<ElementSauvegarde>& elements,
                                                std::vector<size_t>& tropGros) {
  std::vector<std::vector<size_t>> lots;
  std::vector<size_t> courant;
  size_t octets = 0;
  for (size_t i = 0; i < elements.size(); ++i) {
    const size_t taille = elements[i].versServeur().dump().size() + kSurcoutElement;
    if (taille > kSauvegardeOctetsParLot) {
      tropGros.push_back(i);
      continue;
    }
    // The `!courant.empty()` test means an item that fits alone always joins a batch, even when it
    // starts one.
    if (!courant.empty() &&
        (courant.size() >= kSauvegardeElementsParLot || octets + taille > kSauvegardeOctetsParLot)) {
      lots.push_back(std::move(courant));
      courant.clear();
      octets = 0;
    }
    courant.push_back(i);
    octets += taille;
  }
  if (!courant.empty()) lots.push_back(std::move(courant));
  return lots;
}

// Only the motif "catégorie inconnue" keeps the old fingerprint. A rejection with any other motif
// still records the new fingerprint, so that item is not sent again until it changes.
void noterLotSauvegarde(Json& empreintes, const std::vector<ElementSauvegarde>& elements,
                        const std::vector<size_t>& lot, const Json& rejetes) {
  if (!empreintes.is_object()) empreintes = Json::object();
  std::set<std::pair<std::string, std::string>> aRenvoyer;
  if (rejetes.is_array())
    for (const auto& x : rejetes)
      if (texteDe(x, "motif") == "catégorie inconnue")
        aRenvoyer.insert({texteDe(x, "categorie"), texteDe(x, "cle")});
  for (size_t i : lot) {
    const ElementSauvegarde& e = elements[i];
    if (aRenvoyer.count({e.categorie, e.cle})) continue;
    if (e.valeur.is_null()) {
      if (empreintes.contains(e.categorie) && empreintes[e.categorie].is_object()) {
        empreintes[e.categorie].erase(e.cle);
        // Drops the category once it is emptied, so the stored fingerprints never keep empty
        // category objects.
        if (empreintes[e.categorie].empty()) empreintes.erase(e.categorie);
      }
    } else {
      empreintes[e.categorie][e.cle] = e.empreinte;
    }
  }
}

namespace {

// Held by shared_ptr and captured by each reply callback, which keeps it alive across the
// asynchronous calls. `prochain` is the next batch to send, `envoyes` counts the items in accepted
// batches, and `rejetes` counts the rejected entries the server listed.
struct Envoi {
  Caisse* caisse = nullptr;
  std::function<bool()> valide;
  std::function<void(Json)> fin;
  std::string registre;
  Json empreintes;
  std::vector<ElementSauvegarde> elements;
  std::vector<std::vector<size_t>> lots;
  size_t prochain = 0;
  int64_t envoyes = 0;
  int64_t rejetes = 0;
};

void finir(const std::shared_ptr<Envoi>& e, Json issue) { e->fin(std::move(issue)); }

// With zero batches this finishes at once as "aucune". Otherwise the run ends "observee", flagged
// with "refus" when any entry was rejected.
void envoyerLot(const std::shared_ptr<Envoi>& e) {
  if (e->prochain >= e->lots.size()) {
    if (e->envoyes == 0) return finir(e, issueTerminee("aucune"));
    return finir(e, issueTerminee("observee", e->rejetes > 0, e->rejetes > 0 ? "refus" : ""));
  }
  ModuleSync* module = moduleSync(*e->caisse);
  // The module is looked up again for each batch, so the run ends as "non_appairee" if it is gone
  // between batches.
  if (!module) return finir(e, issueNonTentee("non_appairee"));
  Json items = Json::array();
  for (size_t i : e->lots[e->prochain]) items.push_back(e->elements[i].versServeur());
  RequeteServeur r;
  r.chemin = "/api/pos/sync/sauvegarde";
  r.corps = Json{{"register_id", e->registre}, {"items", std::move(items)}};
  r.porteRegistre = true;
  const bool enLigne = module->plateformeEnLigne();
  module->client().appeler(std::move(r), [e, enLigne](ReponseServeur reponse) {
    // Once at least one batch has been accepted, its fingerprints are already stored, so a later
    // failure ends as a flagged "terminee" instead of an error. The failed batch goes again on the
    // next run.
    if (!reponse.ok()) {
      const std::string motif = motifEchange(reponse, enLigne);
      return finir(e, e->envoyes ? issueTerminee("observee", true, motif) : issueErreur(motif));
    }
    const Json& c = reponse.corps;
    if (!c.is_object() || !c.value("saved", Json()).is_number_integer() ||
        !c.value("rejected", Json()).is_array())
      return finir(
          e, e->envoyes ? issueTerminee("observee", true, "corps_invalide") : issueErreur("corps_invalide"));
    // Checked after the reply and before any local write, so a run started for another shop writes
    // no fingerprints.
    if (!e->valide()) return finir(e, issueErreur("abandon_bascule"));
    noterLotSauvegarde(e->empreintes, e->elements, e->lots[e->prochain], c["rejected"]);
    try {
      // Fingerprints are persisted after each batch, so an interruption loses at most the batch in
      // flight.
      metaSet(baseDeLaCaisse(*e->caisse), CLE_EMPREINTES_SAUVEGARDE, e->empreintes);
    } catch (const std::exception& ex) {
      consoleErreur("sauvegarde", std::string("empreintes non enregistrées : ") + ex.what());
      return finir(e, issueErreur("persistance_locale"));
    }
    e->envoyes += static_cast<int64_t>(e->lots[e->prochain].size());
    e->rejetes += static_cast<int64_t>(c["rejected"].size());
    ++e->prochain;
    // The next batch is sent from inside the reply callback, so batches never overlap.
    envoyerLot(e);
  });
}

}  // namespace

// The order of the checks sets the outcome: no guard throws, no connected client gives
// "non_appairee", an invalid registerId gives "autre", and only then is the local base read.
void sauvegarderPoste(Caisse& caisse, std::function<bool()> valide, std::function<void(Json)> fin) {
  if (!valide) throw ErreurCablage({"garde de boutique de la sauvegarde du poste"});
  ModuleSync* module = moduleSync(caisse);
  if (!module || !module->client().connecte()) return fin(issueNonTentee("non_appairee"));
  const std::string registre = texteDe(identiteFiscale(caisse).etat(), "registerId");
  if (!estRegisterId(registre)) return fin(issueNonTentee("autre"));
  auto e = std::make_shared<Envoi>();
  e->caisse = &caisse;
  e->valide = std::move(valide);
  e->fin = std::move(fin);
  e->registre = registre;
  try {
    BaseLocale& base = baseDeLaCaisse(caisse);
    size_t ecartes = 0;
    const ContenuSauvegarde contenu = contenuSauvegarde(base, &ecartes);
    if (ecartes) consoleErreur("sauvegarde", "enregistrements écartés : ils portaient la clé privée");
    // With no stored fingerprints, every item in the content becomes a candidate.
    e->empreintes = metaGet(base, CLE_EMPREINTES_SAUVEGARDE).value_or(Json::object());
    e->elements = candidatsSauvegarde(contenu, e->empreintes);
  } catch (const std::exception& ex) {
    consoleErreur("sauvegarde", std::string("contenu illisible : ") + ex.what());
    // `finir` can be used here because `e->fin` is already set.
    return finir(e, issueErreur("persistance_locale"));
  }
  std::vector<size_t> tropGros;
  e->lots = lotsSauvegarde(e->elements, tropGros);
  if (!tropGros.empty())
    consoleErreur("sauvegarde", "enregistrements trop gros pour un envoi, restés en local");
  // Items in `tropGros` are only reported; the remaining batches still go.
  envoyerLot(e);
}

void installerSauvegardePoste(Caisse& caisse) {
  ModuleSync* m = moduleSync(caisse);
  if (!m) return;
  Caisse* c = &caisse;
  // The first run at once; then not before 2 minutes after a success, 10 after a failure.
  auto prochainMs = std::make_shared<int64_t>(0);
  m->moteur().ajouterEtape(
      {"sauvegarde", "sauvegarde", "", [c, prochainMs](const ContexteEtape& ctx, FinEtape fin) {
         // A run refused because it is too early reports "non_tentee" and leaves `prochainMs`
         // unchanged.
         if (maintenantMs() < *prochainMs) return fin(issueNonTentee(), nullptr);
         sauvegarderPoste(*c, ctx.valide, [prochainMs, fin](Json issue) {
           const std::string etat = texteDe(issue, "etat");
           // A "non_tentee" outcome does not delay the next attempt. "terminee" waits 2 minutes
           // and any other state waits 10 minutes.
           if (etat != "non_tentee")
             *prochainMs = maintenantMs() + (etat == "terminee" ? kApresSuccesMs : kApresEchecMs);
           fin(std::move(issue), nullptr);
         });
       }});
}

}  // namespace kivano
