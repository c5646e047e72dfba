/*
 * Sends the till's sealed fiscal records to the server in batches and records what the server
 * reported about them. pousserFiscal reads the stored cursor and the records above it into a
 * shared PousseFiscale. envoyerLot and apresLot then call each other once per batch until nothing
 * is left or a reply stops the pass. terminer writes the final status to `meta` and to the till
 * state, journals any new alert or block, and hands the step's outcome to `fin`. Two actions, run
 * with the sync stopped, clear an alert or skip the records the server refused.
 */
#include "core/caisse/pousse_fiscale.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "core/caisse/droits.h"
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
#include "core/fiscal/canonique.h"
#include "core/fiscal/enregistrements.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/sync/issues_sync.h"
#include "core/sync/module_sync.h"

namespace kivano {
namespace {

// One sealed-record chain: the kind name sent to the server, the local store it lives in, and the
// fiscal domain whose field names give each record's sequence and hash.
struct Chaine {
  const char* kind;
  const char* magasin;
  std::string_view domaine;
};

// The order of this table is the order in which items are gathered, and so the order they are sent
// in.
const Chaine kChaines[] = {{"ticket", magasins::TICKETS, DOMAINE_TICKET},
                           {"closure", magasins::CLOSURES, DOMAINE_CLOTURE},
                           {"jet", magasins::JET, DOMAINE_JET},
                           {"periodic", magasins::PERIODIC_CLOSURES, DOMAINE_CLOTURE_PERIODIQUE}};

const char* const kTexteEmpreinteUne =
    "L’empreinte d’un enregistrement que cette caisse vient d’envoyer ne correspond pas à son contenu : le "
    "serveur l’a archivé NON CONFORME. Contactez le support avant de continuer à encaisser.";

// Picks the singular sentence for one record and the plural one otherwise, with the count written
// into the plural text.
std::string texteEmpreintes(int64_t n) {
  if (n == 1) return kTexteEmpreinteUne;
  return "Les empreintes de " + std::to_string(n) +
         " enregistrements que cette caisse vient d’envoyer ne correspondent pas à leur contenu : le serveur "
         "les "
         "a archivés NON CONFORMES. Contactez le support avant de continuer à encaisser.";
}

// Counts the entries of a list the server may leave out; anything that is not an array counts as
// 0.
int64_t tailleListe(const Json& v) { return v.is_array() ? static_cast<int64_t>(v.size()) : 0; }

// The state of one push pass. The closures of every pending request share it, so it outlives
// pousserFiscal. `prochain` is the first element index not yet considered. `acceptes` counts only
// items below their kind's lowest rejected sequence. `erreur` stops the pass and `blocage` marks a
// refusal that must outlast it.
struct PousseFiscale {
  Caisse* caisse = nullptr;
  std::function<bool()> valide;
  std::function<void(Json)> fin;
  std::vector<Json> elements;
  std::vector<bool> envoye;  // accepted by the server (or skipped as rejected)
  size_t prochain = 0;
  Json curseur;
  Json statutAvant;
  std::string publicKeyHex;
  int64_t acceptes = 0, lots = 0;
  int64_t ecarts = 0, forks = 0, chainIssues = 0;
  Json rejets = Json::array();
  std::set<std::string> kindsRejetes;
  Json alerte = nullptr;
  std::string erreur, blocage;
};

// The next batch: up to 200 items not yet sent, leaving out the kinds rejected in this pass.
std::vector<size_t> prochainLot(PousseFiscale& p) {
  // The scan starts at `prochain` and stops after 200 picks. Items of a kind rejected earlier in
  // this pass are skipped but still counted past, so they stay for a later pass.
  std::vector<size_t> lot;
  for (size_t i = p.prochain; i < p.elements.size() && lot.size() < TAILLE_LOT_FISCAL; ++i)
    if (!p.kindsRejetes.count(texteDe(p.elements[i], "kind"))) lot.push_back(i);
  return lot;
}

// Builds the status that is stored and shown. `pending` is elements minus accepted: 450 found and
// 400 accepted gives 50. It includes items skipped after a rejection.
Json statutFinal(PousseFiscale& p) {
  Json s = Json::object();
  s["at"] = maintenantIso();
  s["pending"] = static_cast<int64_t>(p.elements.size()) - p.acceptes;
  s["ecarts"] = p.ecarts;
  s["forks"] = p.forks;
  s["chainIssues"] = p.chainIssues;
  // True when the pass sent no batch and accepted nothing. An error in that case means nothing was
  // learned from the server this time.
  const bool refusSansLot = p.acceptes == 0 && p.lots == 0 && p.blocage.empty();
  if (!p.erreur.empty()) s["error"] = p.erreur;
  if (!p.blocage.empty()) s["blocage"] = p.blocage;
  if (!p.rejets.empty()) {
    s["rejets"] = p.rejets;
    s["rejected"] = tailleListe(p.rejets);
  }
  // Without this, a network failure before the first batch would erase a fork block or rejection
  // list that still applies.
  if (refusSansLot && !p.erreur.empty()) {
    // Failed before any batch and without a refusal: what blocked before still does.
    for (const char* cle : {"blocage", "rejets", "rejected"})
      if (p.statutAvant.is_object() && p.statutAvant.contains(cle)) s[cle] = p.statutAvant[cle];
  }
  // A new alert from this pass wins. Otherwise the previous unacknowledged alert is carried over,
  // so only acquitterAlerte removes it.
  if (p.alerte.is_object())
    s["signatureAlerte"] = p.alerte;
  else if (p.statutAvant.is_object() && p.statutAvant.value("signatureAlerte", Json()).is_object())
    s["signatureAlerte"] = p.statutAvant["signatureAlerte"];
  // `ok` is computed after the carry-over above, so a block kept from the earlier status still
  // makes the status not ok.
  s["ok"] = p.erreur.empty() && !s.contains("blocage");
  return s;
}

// What the journal must know of a status that changed: a new alert, a new block.
void journaliserReactions(Caisse& caisse, const Json& avant, const Json& apres) {
  if (!caisse.journal) return;
  const Json alerte = apres.value("signatureAlerte", Json());
  const Json alerteAvant = avant.is_object() ? avant.value("signatureAlerte", Json()) : Json();
  // An alert is journaled only when its reception time differs from the previous one. A
  // carried-over alert, which keeps its `recueLe`, is therefore not logged again on every pass.
  if (alerte.is_object() &&
      (!alerteAvant.is_object() || alerteAvant.value("recueLe", Json()) != alerte.value("recueLe", Json()))) {
    caisse.journal("ANOMALY", {{"scope", "archive_fiscale"},
                               {"code", alerte.value("code", Json())},
                               {"nb", alerte.value("nb", Json())},
                               {"message", alerte.value("message", Json())},
                               {"recueLe", alerte.value("recueLe", Json())}});
  }
  const std::string blocage = texteDe(apres, "blocage");
  const std::string blocageAvant = avant.is_object() ? texteDe(avant, "blocage") : "";
  // A block is journaled only when it changes, with the rejections and error attached when the
  // status has them.
  if (!blocage.empty() && blocage != blocageAvant) {
    Json payload{{"scope", "archive_fiscale"}, {"code", blocage}};
    if (apres.contains("rejets")) payload["rejets"] = apres["rejets"];
    if (apres.contains("error")) payload["error"] = apres["error"];
    caisse.journal("ANOMALY", payload);
  }
}

// Maps the pass's error text to the reason given in the step outcome. Any text not matched here,
// including other HTTP statuses, falls to "http".
std::string motifIssue(const std::string& erreur) {
  if (erreur == "network") return "reseau";
  if (erreur == "réponse invalide") return "corps_invalide";
  if (erreur == "SEQ_DISCORDANT" || erreur == "CLE_DIVERGENTE") return "refus";
  if (erreur.rfind("HTTP 401", 0) == 0 || erreur.rfind("HTTP 403", 0) == 0) return "auth";
  return "http";
}

void terminer(const std::shared_ptr<PousseFiscale>& p) {
  // When the guard fails (the shop changed), nothing is written for the old shop's pass.
  if (!p->valide()) return p->fin(issueErreur("abandon_bascule"));
  Json statut = statutFinal(*p);
  // The status is stored before the till state is touched, so a failed write leaves the two
  // consistent.
  try {
    metaSet(baseDeLaCaisse(*p->caisse), FISCAL_SYNC_STATUS_KEY, statut);
  } catch (const std::exception& e) {
    consoleErreur("fiscal", std::string("état de l'envoi fiscal non enregistré : ") + e.what());
    return p->fin(issueErreur("persistance_locale"));
  }
  p->caisse->etat.modifier({{"fiscalSyncStatus", statut}});
  // A journal failure here is only reported on the console; the status is already saved.
  try {
    journaliserReactions(*p->caisse, p->statutAvant, statut);
  } catch (const std::exception& e) {
    consoleErreur("fiscal", std::string("anomalie d'archive non journalisée : ") + e.what());
  }
  const bool arret = !p->erreur.empty() || !p->blocage.empty();
  // Outcome order: nothing pending gives "aucune". Any accepted item gives "observee", flagged
  // stopped, with the reason when an error or block ended the pass. Otherwise the error reason
  // wins, then a bare block gives "refus".
  if (p->elements.empty()) return p->fin(issueTerminee("aucune"));
  if (p->acceptes > 0)
    return p->fin(issueTerminee(
        "observee", arret, arret ? (p->erreur.empty() ? "refus" : motifIssue(p->erreur)) : std::string()));
  if (!p->erreur.empty()) return p->fin(issueErreur(motifIssue(p->erreur)));
  if (!p->blocage.empty()) return p->fin(issueErreur("refus"));
  p->fin(issueTerminee("aucune"));
}

void envoyerLot(const std::shared_ptr<PousseFiscale>& p);

void apresLot(const std::shared_ptr<PousseFiscale>& p, const std::vector<size_t>& indices,
              const ReponseServeur& r) {
  // Each stopping reply sets `erreur` and goes straight to terminer. The cursor is not moved for
  // that batch.
  if (!r.repondu()) {
    p->erreur = "network";
    return terminer(p);
  }
  // The two coded refusals also set a block: cle_divergente pauses later passes for an hour (see
  // poussePauseeCleDivergente), and seq_discordant stays in the status.
  if (r.status() == 409 && r.code() == "CLE_DIVERGENTE") {
    p->erreur = "CLE_DIVERGENTE";
    p->blocage = "cle_divergente";
    return terminer(p);
  }
  if (r.status() == 422 && r.code() == "SEQ_DISCORDANT") {
    p->erreur = "SEQ_DISCORDANT";
    p->blocage = "seq_discordant";
    return terminer(p);
  }
  if (!r.ok()) {
    p->erreur = "HTTP " + std::to_string(r.status());
    return terminer(p);
  }
  // The body must be an object with an integer `archived`. `rejected` may be missing (an empty
  // list is assumed) but must be an array if present.
  const Json& c = r.corps;
  if (!c.is_object() || !c.value("archived", Json()).is_number_integer() ||
      !c.value("rejected", Json::array()).is_array()) {
    p->erreur = "réponse invalide";
    return terminer(p);
  }
  // Checked again after the network wait, before any local write.
  if (!p->valide()) return p->fin(issueErreur("abandon_bascule"));

  std::vector<Json> lot;
  for (size_t i : indices) lot.push_back(p->elements[i]);
  const Json rejetes = c.value("rejected", Json::array());
  // Keeps the lowest rejected sequence per kind. Every item of that kind at or above it is treated
  // as not accepted, because the chain is broken from there on.
  std::map<std::string, int64_t> plusBasRejete;
  for (const Json& x : rejetes) {
    const std::string kind = texteDe(x, "kind");
    const int64_t seq = entierOu(x, "seq");
    auto it = plusBasRejete.find(kind);
    if (it == plusBasRejete.end() || seq < it->second) plusBasRejete[kind] = seq;
    p->rejets.push_back({{"kind", kind}, {"seq", seq}, {"reason", texteDe(x, "reason")}});
    p->kindsRejetes.insert(kind);
  }
  // The new cursor is saved before counting or moving on, so a crash after this point does not
  // resend accepted records.
  const Json nouveau = avancerCurseurFiscal(p->curseur, lot, rejetes);
  try {
    metaSet(baseDeLaCaisse(*p->caisse), SYNC_CURSOR_FISCAL_SEQ, nouveau);
  } catch (const std::exception& e) {
    consoleErreur("fiscal", std::string("curseur fiscal non enregistré : ") + e.what());
    p->erreur = "persistance locale";
    return terminer(p);
  }
  p->curseur = nouveau;
  ++p->lots;
  for (const Json& e : lot) {
    auto it = plusBasRejete.find(texteDe(e, "kind"));
    // Example: ticket items 11 to 15 with 13 rejected gives 2 accepted (11, 12), and the cursor
    // goes to 12.
    if (it == plusBasRejete.end() || entierOu(e, "seq") < it->second) ++p->acceptes;
  }
  p->ecarts += tailleListe(c.value("ecarts", Json()));
  p->forks += tailleListe(c.value("forks", Json()));
  p->chainIssues += tailleListe(c.value("chainIssues", Json()));
  const Json alerte = c.value("signatureAlerte", Json());
  const int64_t ecartsLot = tailleListe(c.value("ecarts", Json()));
  // A signature alert sent by the server takes precedence. Failing that, any fingerprint
  // mismatches in this batch raise a local alert with their count. Either way the receive time is
  // the till's clock.
  if (alerte.is_object()) {
    p->alerte = {{"code", texteDe(alerte, "code", "SIGNATURE_INVALIDE")},
                 {"nb", entierOu(alerte, "nb")},
                 {"message", texteDe(alerte, "message")},
                 {"recueLe", maintenantIso()}};
  } else if (ecartsLot > 0) {
    p->alerte = {{"code", "EMPREINTE_NON_CONFORME"},
                 {"nb", ecartsLot},
                 {"message", texteEmpreintes(ecartsLot)},
                 {"recueLe", maintenantIso()}};
  }
  // Any rejection marks the fork block. The pass still goes on with the other kinds, since
  // prochainLot now skips the rejected ones.
  if (!rejetes.empty()) p->blocage = "fork_de_chaine";
  // The next scan starts after the last index of this batch. The batch is never empty here, so
  // back() is valid.
  p->prochain = indices.back() + 1;
  envoyerLot(p);
}

void envoyerLot(const std::shared_ptr<PousseFiscale>& p) {
  const std::vector<size_t> indices = prochainLot(*p);
  if (indices.empty()) return terminer(p);
  ModuleSync* module = moduleSync(*p->caisse);
  // The sync module can disappear between batches. The step then ends as not attempted, without a
  // status write.
  if (!module) return p->fin(issueNonTentee("non_appairee"));
  Json items = Json::array();
  for (size_t i : indices) items.push_back(p->elements[i]);
  Json corps{{"items", std::move(items)}};
  // The key is sent only when pousserFiscal found a 64-character hex key.
  if (!p->publicKeyHex.empty()) corps["publicKeyHex"] = p->publicKeyHex;
  RequeteServeur r;
  r.chemin = "/api/pos/sync/fiscal";
  r.corps = std::move(corps);
  // Flags the request for the client; its effect is decided by the client, not here.
  r.porteRegistre = true;
  // The lambda copies the shared pointer and the indices, which keeps the pass alive until the
  // reply arrives.
  module->client().appeler(std::move(r),
                           [p, indices](ReponseServeur reponse) { apresLot(p, indices, reponse); });
}

}  // namespace

const std::vector<std::string>& kindsFiscaux() {
  static const std::vector<std::string> k = {"ticket", "closure", "jet", "periodic"};
  return k;
}

// A missing, non-integer or non-positive value for a kind reads as 0, so every record of that kind
// is above the cursor.
Json lireCurseurFiscal(BaseLocale& base) {
  const auto stocke = metaGet(base, SYNC_CURSOR_FISCAL_SEQ);
  Json c = Json::object();
  for (const auto& kind : kindsFiscaux()) {
    const Json v = stocke && stocke->is_object() ? stocke->value(kind, Json()) : Json();
    c[kind] = v.is_number_integer() && v.get<int64_t>() > 0 ? v.get<int64_t>() : 0;
  }
  return c;
}

std::vector<Json> elementsFiscauxEnAttente(BaseLocale& base, const Json& curseur) {
  std::vector<Json> elements;
  for (const Chaine& ch : kChaines) {
    const int64_t depuis = entierOu(curseur, ch.kind);
    // Records are read per store with keys above that kind's cursor, in store order.
    for (const Json& e : base.all(ch.magasin, Plage::auDessus(Json(depuis)))) {
      // The record as sealed: amounts as texts, keys sorted, absent fields left out.
      Json payload = Json::parse(texteCanonique(normaliserMontants(e)));
      elements.push_back({{"kind", ch.kind},
                          {"seq", payload.value(champSequence(ch.domaine), Json())},
                          {"hash", payload.value(champHash(ch.domaine), Json())},
                          {"signature", payload.value("signature", Json())},
                          {"payload", std::move(payload)}});
    }
  }
  return elements;
}

// Pure function, shared by apresLot. For each kind, the cursor only rises, and only up to items
// below the lowest rejected sequence of that kind in `rejets`.
Json avancerCurseurFiscal(const Json& curseur, const std::vector<Json>& lot, const Json& rejets) {
  Json c = curseur;
  std::map<std::string, int64_t> plusBasRejete;
  if (rejets.is_array())
    for (const Json& x : rejets) {
      const std::string kind = texteDe(x, "kind");
      const int64_t seq = entierOu(x, "seq");
      auto it = plusBasRejete.find(kind);
      if (it == plusBasRejete.end() || seq < it->second) plusBasRejete[kind] = seq;
    }
  for (const Json& e : lot) {
    const std::string kind = texteDe(e, "kind");
    const int64_t seq = entierOu(e, "seq");
    auto it = plusBasRejete.find(kind);
    if (it != plusBasRejete.end() && seq >= it->second) continue;
    if (seq > entierOu(c, kind.c_str())) c[kind] = seq;
  }
  return c;
}

// Only a cle_divergente block pauses, and only for PAUSE_CLE_DIVERGENTE_MS after its `at` time. An
// unreadable `at` ends the pause at once.
bool poussePauseeCleDivergente(const Json& statut, int64_t maintenant) {
  if (texteDe(statut, "blocage") != "cle_divergente") return false;
  const auto le = lireIso(texteDe(statut, "at"));
  return le && maintenant - *le < PAUSE_CLE_DIVERGENTE_MS;
}

namespace {

// A missing or non-object stored status reads as an empty object.
Json statutStocke(Caisse& c) {
  auto s = metaGet(baseDeLaCaisse(c), FISCAL_SYNC_STATUS_KEY);
  return s && s->is_object() ? *s : Json::object();
}

// Changes the status with the sync stopped, then starts it again.
Json sousSyncArretee(Caisse& c, const std::function<Json()>& f) {
  if (c.crochets.arreterSync) c.crochets.arreterSync(c);
  Json r;
  try {
    r = f();
  } catch (...) {
    if (c.crochets.demarrerSync) c.crochets.demarrerSync(c);
    throw;
  }
  if (c.crochets.demarrerSync) c.crochets.demarrerSync(c);
  return r;
}

// Used before any write, so when the journal is absent or refuses the entry, the caller's change
// never happens.
void journalObligatoire(Caisse& c, const Json& payload) {
  if (!c.journal || !c.journal("PARAM_CHANGE", payload))
    throw ErreurMetier("Le journal n'a pas pu enregistrer ce geste : rien n'est changé, réessayez.");
}

// Needs the "postes_caisse" right. It throws when there is no alert. Otherwise it journals the
// acknowledgement, named after the alert code, and then removes only the alert from the stored
// status and the state.
Json acquitterAlerte(Caisse& c) {
  exigerDroit(c, Json("postes_caisse"));
  return sousSyncArretee(c, [&c] {
    Json statut = statutStocke(c);
    const Json alerte = statut.value("signatureAlerte", Json());
    if (!alerte.is_object()) throw ErreurMetier("Aucune alerte d'archive à acquitter.");
    const std::string code = texteDe(alerte, "code");
    journalObligatoire(c, {{"scope", "archive_fiscale"},
                           {"action", code == "EMPREINTE_NON_CONFORME" ? "acquittement_empreinte"
                                                                       : "acquittement_signature"},
                           {"code", code},
                           {"nb", alerte.value("nb", Json())},
                           {"message", alerte.value("message", Json())},
                           {"recueLe", alerte.value("recueLe", Json())}});
    statut.erase("signatureAlerte");
    metaSet(baseDeLaCaisse(c), FISCAL_SYNC_STATUS_KEY, statut);
    c.etat.modifier({{"fiscalSyncStatus", statut}});
    return statut;
  });
}

// Needs the "postes_caisse" right and a stored fork block with a non-empty rejection list. Each
// known kind's cursor moves up to its highest rejected sequence, so the refused records are never
// sent again. Rejections of unknown kinds are ignored.
Json reprendreApresFork(Caisse& c) {
  exigerDroit(c, Json("postes_caisse"));
  return sousSyncArretee(c, [&c] {
    Json statut = statutStocke(c);
    const Json rejets = statut.value("rejets", Json());
    if (texteDe(statut, "blocage") != "fork_de_chaine" || !rejets.is_array() || rejets.empty())
      throw ErreurMetier("L'archivage n'est pas arrêté par des enregistrements refusés : rien à reprendre.");
    BaseLocale& base = baseDeLaCaisse(c);
    Json curseur = lireCurseurFiscal(base);
    for (const Json& r : rejets) {
      const std::string kind = texteDe(r, "kind");
      if (std::find(kindsFiscaux().begin(), kindsFiscaux().end(), kind) == kindsFiscaux().end()) continue;
      if (entierOu(r, "seq") > entierOu(curseur, kind.c_str())) curseur[kind] = entierOu(r, "seq");
    }
    journalObligatoire(c,
                       {{"scope", "archive_fiscale"}, {"action", "reprise_apres_fork"}, {"sautes", rejets}});
    for (const char* cle : {"blocage", "rejets", "rejected", "error"}) statut.erase(cle);
    // The block is cleared but `ok` stays false until the next push pass writes a full status.
    statut["ok"] = false;
    // Cursor and status are written in one transaction on the meta store, so a failure cannot
    // leave the cursor moved with the block still set.
    base.ecrire({magasins::META}, [&](Transaction&) {
      metaSet(base, SYNC_CURSOR_FISCAL_SEQ, curseur);
      metaSet(base, FISCAL_SYNC_STATUS_KEY, statut);
    });
    c.etat.modifier({{"fiscalSyncStatus", statut}});
    return Json{{"curseur", curseur}, {"statut", statut}};
  });
}

}  // namespace

// The actions are always registered. The "fiscal" step is added only when a sync module exists,
// and it adapts the step's two-argument finish to the push's one-argument `fin`.
void installerPousseFiscale(Caisse& caisse) {
  Caisse* c = &caisse;
  caisse.actions.enregistrer("acquitterAlerteFiscale", [c](const Json&) { return acquitterAlerte(*c); });
  caisse.actions.enregistrer("reprendreArchivage", [c](const Json&) { return reprendreApresFork(*c); });
  ModuleSync* m = moduleSync(caisse);
  if (!m) return;
  m->moteur().ajouterEtape({"fiscal", "fiscal", "", [c](const ContexteEtape& ctx, FinEtape fin) {
                              pousserFiscal(*c, ctx.valide,
                                            [fin](Json issue) { fin(std::move(issue), nullptr); });
                            }});
}

void pousserFiscal(Caisse& caisse, std::function<bool()> valide, std::function<void(Json)> fin) {
  // A missing guard is a wiring fault raised at once, not a step outcome.
  if (!valide) throw ErreurCablage({"garde de boutique de l'envoi fiscal"});
  ModuleSync* module = moduleSync(caisse);
  if (!module || !module->client().connecte()) return fin(issueNonTentee("non_appairee"));
  auto p = std::make_shared<PousseFiscale>();
  p->caisse = &caisse;
  p->valide = std::move(valide);
  p->fin = std::move(fin);
  try {
    BaseLocale& base = baseDeLaCaisse(caisse);
    p->statutAvant = metaGet(base, FISCAL_SYNC_STATUS_KEY).value_or(Json());
    // While a key-divergence block is less than an hour old, the pass ends as a refusal without
    // reading or sending anything.
    if (poussePauseeCleDivergente(p->statutAvant, maintenantMs())) return p->fin(issueNonTentee("refus"));
    p->curseur = lireCurseurFiscal(base);
    p->elements = elementsFiscauxEnAttente(base, p->curseur);
  } catch (const std::exception& e) {
    consoleErreur("fiscal", std::string("enregistrements à envoyer illisibles : ") + e.what());
    return p->fin(issueErreur("persistance_locale"));
  }
  const Json etat = identiteFiscale(caisse).etat();
  const std::string cle = texteDe(etat, "publicKeyHex");
  // Only a key of exactly 64 characters is attached; otherwise the requests go without one.
  if (cle.size() == 64) p->publicKeyHex = cle;
  envoyerLot(p);
}

}  // namespace kivano
