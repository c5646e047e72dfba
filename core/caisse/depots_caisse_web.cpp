/*
 * Handles cash that a web till declares handed to this till. The operator either accepts it, which
 * records an "apport" cash movement with id "CM-DCW-" plus the deposit id, or refuses it with a
 * reason kept in meta. An exchange pass started by echangerDepotsCaisseWeb first builds the posts
 * from movements not yet in the transmitted map and from refusals still "a_envoyer". It sends them
 * one at a time through a PasseDepots shared by the async callbacks and records each answer with
 * noterEnvoiDepot. It then reads the server's pending declarations and replaces the stored pending
 * list.
 */
#include "core/caisse/depots_caisse_web.h"

#include <memory>
#include <set>

#include "core/caisse/mouvements.h"
#include "core/caisse/session.h"
#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/commun/texte.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/cablage.h"
#include "core/etat/caisse.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/sync/module_sync.h"

namespace kivano {
namespace {

// The movement id is this prefix plus the deposit id, so one deposit gives at most one movement.
// Acceptance, refusal and retenirDepotsRecus all find an acceptance by this key alone.
constexpr const char* PREFIXE_MOUVEMENT = "CM-DCW-";

// Counts UTF-8 code points rather than bytes by skipping continuation bytes (10xxxxxx). For
// example, "été" is 5 bytes but counts 3.
size_t caracteres(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Trimmed id of `arguments.depot`; a missing depot and an empty id both throw, so callers always
// get a non-empty id.
std::string idDepot(const Json& arguments) {
  const std::string id = rogner(texteDe(arguments.value("depot", Json()), "id"));
  if (id.empty()) throw ErreurMetier("Dépôt de la Caisse web illisible.");
  return id;
}

// A missing value and a non-object both become an empty object, so callers can use contains() and
// item access directly.
Json objetOuVide(const std::optional<Json>& v) { return v && v->is_object() ? *v : Json::object(); }

// Drops a decided deposit from the pending list.
void retirerDesAttentes(BaseLocale& base, const std::string& depotId) {
  // Writes nothing when the pending entry is missing, malformed or does not list the deposit; the
  // size comparison detects that nothing was removed.
  metaEnTransaction(base, {CLE_DEPOTS_EN_ATTENTE}, [&](const ValeursMeta& v) {
    EcritureMeta e;
    const auto& attente = v.at(CLE_DEPOTS_EN_ATTENTE);
    if (!attente || !attente->is_object() || !(*attente).value("depots", Json()).is_array()) return e;
    Json nouveau = *attente;
    Json restants = Json::array();
    for (const auto& d : (*attente)["depots"])
      if (texteDe(d, "id") != depotId) restants.push_back(d);
    if (restants.size() == nouveau["depots"].size()) return e;
    nouveau["depots"] = restants;
    e.ecrire[CLE_DEPOTS_EN_ATTENTE] = nouveau;
    return e;
  });
}

bool parmi(const std::string& code, std::initializer_list<const char*> liste) {
  for (const char* c : liste)
    if (code == c) return true;
  return false;
}

}  // namespace

// Checks run in order: not refused here, amount a positive integer, session open. The operator is
// `operator.id` when it is a string, else the session's operatorId. An ErreurCleExistante from the
// recording means an earlier acceptance, and it returns {dejaAccepte, id}. Either way the deposit
// then leaves the pending list, so a repeated acceptance still clears it.
Json accepterDepotCaisseWeb(Caisse& caisse, const Json& a) {
  const std::string id = idDepot(a);
  BaseLocale& base = baseDeLaCaisse(caisse);
  const Json refus = objetOuVide(metaGet(base, CLE_DEPOTS_REFUS));
  if (refus.contains(id))
    throw ErreurMetier("Ce dépôt a déjà été refusé sur ce poste : il ne peut plus être accepté.");
  const Json montant = a["depot"].value("montantCents", Json());
  if (!montant.is_number_integer() || montant.get<int64_t>() <= 0) throw ErreurMetier(MONTANT_INVALIDE);
  const Json session = caisse.etat.champ("session");
  if (!sessionOuverte(session)) throw ErreurMetier(AUCUNE_SESSION);

  const Json op = caisse.etat.champ("operator");
  Json operateur = op.is_object() ? op.value("id", Json()) : Json(nullptr);
  if (!operateur.is_string()) operateur = session.value("operatorId", Json());
  const Json mouvement{{"id", PREFIXE_MOUVEMENT + id},
                       {"sessionId", session.value("id", Json())},
                       {"type", "apport"},
                       {"amountCents", montant},
                       {"motif", MOTIF_DEPOT_CAISSE_WEB},
                       {"reason", nullptr},
                       {"operateur", operateur},
                       {"createdAt", maintenantIso()},
                       {"depotCaisseWebId", id}};
  Json resultat;
  try {
    resultat = enregistrerMouvementCaisse(caisse, mouvement);
  } catch (const ErreurCleExistante&) {
    resultat = Json{{"dejaAccepte", true}, {"id", mouvement["id"]}};
  }
  retirerDesAttentes(base, id);
  return resultat;
}

Json refuserDepotCaisseWeb(Caisse& caisse, const Json& a) {
  const std::string id = idDepot(a);
  // The trimmed reason must hold 1 to 200 code points, counted by caracteres rather than by bytes.
  const std::string motif = rogner(texteDe(a, "motif"));
  if (motif.empty() || caracteres(motif) > 200)
    throw ErreurMetier("Indiquez un motif de refus (200 caractères au plus).");
  BaseLocale& base = baseDeLaCaisse(caisse);
  // A deposit already accepted into this drawer, found by its prefixed movement key, can no longer
  // be refused.
  const bool accepte = base.lire({magasins::CASH_MOVEMENTS}, [&](Transaction& t) {
    return t.contient(magasins::CASH_MOVEMENTS, Json(PREFIXE_MOUVEMENT + id));
  });
  if (accepte) throw ErreurMetier("Ce dépôt est déjà accepté dans ce tiroir.");
  return metaEnTransaction(base, {CLE_DEPOTS_REFUS, CLE_DEPOTS_EN_ATTENTE}, [&](const ValeursMeta& v) {
    EcritureMeta e;
    Json refus = objetOuVide(v.at(CLE_DEPOTS_REFUS));
    // Refusing a deposit a second time writes nothing and returns the first record, so the first
    // reason stands.
    if (refus.contains(id)) {
      e.resultat = refus[id];
      return e;
    }
    refus[id] = Json{{"motif", motif}, {"le", maintenantIso()}, {"etat", "a_envoyer"}};
    e.ecrire[CLE_DEPOTS_REFUS] = refus;
    e.resultat = refus[id];
    const auto& attente = v.at(CLE_DEPOTS_EN_ATTENTE);
    // The deposit is dropped from the pending list in the same metaEnTransaction call that writes
    // the refusal.
    if (attente && attente->is_object() && (*attente).value("depots", Json()).is_array()) {
      Json nouveau = *attente;
      Json restants = Json::array();
      for (const auto& d : (*attente)["depots"])
        if (texteDe(d, "id") != id) restants.push_back(d);
      nouveau["depots"] = restants;
      e.ecrire[CLE_DEPOTS_EN_ATTENTE] = nouveau;
    }
    return e;
  });
}

// Every web-deposit "apport" whose id is absent from the transmitted map gives a post, whatever
// state an entry holds, so movements answered "ok" or finally "refuse" are not sent again. A
// movement with depotCaisseWebId answers a declaration ("accepter"). One without it is reported as
// a deposit made at this till ("poste") with its amount. Refusals still "a_envoyer" come last.
std::vector<EnvoiDepot> envoisDepotsEnAttente(BaseLocale& base, const std::string& registerId) {
  const Json transmis = objetOuVide(metaGet(base, CLE_DEPOTS_TRANSMIS));
  const Json refus = objetOuVide(metaGet(base, CLE_DEPOTS_REFUS));
  std::vector<EnvoiDepot> envois;
  base.lire({magasins::CASH_MOVEMENTS}, [&](Transaction& t) {
    t.parcourir(magasins::CASH_MOVEMENTS, Plage::tout(), [&](const Json&, const Json& m) {
      if (texteDe(m, "type") != "apport" || texteDe(m, "motif") != MOTIF_DEPOT_CAISSE_WEB) return true;
      const std::string mouvementId = texteDe(m, "id");
      if (mouvementId.empty() || transmis.contains(mouvementId)) return true;
      const std::string depotId = texteDe(m, "depotCaisseWebId");
      if (!depotId.empty()) {
        envois.push_back(
            {"accepter", mouvementId, "/api/pos/caisse-web/depots/accepter",
             Json{{"depotId", depotId}, {"registerId", registerId}, {"mouvementId", mouvementId}}});
      } else {
        envois.push_back({"poste", mouvementId, "/api/pos/caisse-web/depots/poste",
                          Json{{"registerId", registerId},
                               {"mouvementId", mouvementId},
                               {"montantCents", m.value("amountCents", Json())}}});
      }
      return true;
    });
  });
  for (const auto& [depotId, r] : refus.items()) {
    if (texteDe(r, "etat") != "a_envoyer") continue;
    envois.push_back(
        {"refuser", depotId, "/api/pos/caisse-web/depots/refuser",
         Json{{"depotId", depotId}, {"registerId", registerId}, {"motif", texteDe(r, "motif")}}});
  }
  return envois;
}

// Acquitte means a 2xx whose body carries a boolean "deja". Definitif covers codes the server
// would repeat, e.g. 409 "deja_accepte", and these are checked before 401 and 429. Arret covers no
// answer, 401, 429, codes about the whole exchange, and a bare 404. Anything else, including a 2xx
// without "deja", gives Suivant: nothing is recorded, so the item is posted again next time. For
// example, a 500 with "erreur_serveur" stops the pass, while a 500 without a code goes on.
SuiteEnvoiDepot classerReponseDepot(bool repondu, int status, const Json& corps) {
  if (!repondu) return SuiteEnvoiDepot::Arret;
  const std::string code = texteDe(corps, "code");
  if (status >= 200 && status < 300) {
    return corps.is_object() && corps.value("deja", Json()).is_boolean() ? SuiteEnvoiDepot::Acquitte
                                                                         : SuiteEnvoiDepot::Suivant;
  }
  if (parmi(code, {"depot_introuvable", "deja_accepte", "deja_refuse", "mouvement_deja_rattache",
                   "cle_reutilisee", "corps_invalide", "pas_de_caisse_web"}))
    return SuiteEnvoiDepot::Definitif;
  if (status == 401 || status == 429) return SuiteEnvoiDepot::Arret;
  if (parmi(code,
            {"poste_inconnu", "reserve_aux_postes", "non_connecte", "erreur_serveur", "trop_de_requetes"}))
    return SuiteEnvoiDepot::Arret;
  // Without a code, a 404 means the server has no such service: nothing more to try.
  if (status == 404 && code.empty()) return SuiteEnvoiDepot::Arret;
  return SuiteEnvoiDepot::Suivant;
}

// A refusal keeps its record (motif, le) and turns "envoye" or "refuse". A movement gets a fresh
// entry in the transmitted map with "ok" or "refuse" and the time. The server code is stored only
// on a final refusal.
void noterEnvoiDepot(BaseLocale& base, const EnvoiDepot& envoi, SuiteEnvoiDepot suite,
                     const std::string& code) {
  if (suite != SuiteEnvoiDepot::Acquitte && suite != SuiteEnvoiDepot::Definitif) return;
  const bool acquitte = suite == SuiteEnvoiDepot::Acquitte;
  const char* cle = envoi.nature == "refuser" ? CLE_DEPOTS_REFUS : CLE_DEPOTS_TRANSMIS;
  metaEnTransaction(base, {cle}, [&](const ValeursMeta& v) {
    EcritureMeta e;
    Json carte = objetOuVide(v.at(cle));
    Json entree = envoi.nature == "refuser" && carte.contains(envoi.cle) ? carte[envoi.cle] : Json::object();
    if (envoi.nature == "refuser") {
      entree["etat"] = acquitte ? "envoye" : "refuse";
    } else {
      entree["etat"] = acquitte ? "ok" : "refuse";
      entree["le"] = maintenantIso();
    }
    if (!acquitte) entree["code"] = code;
    carte[envoi.cle] = entree;
    e.ecrire[cle] = carte;
    return e;
  });
}

Json retenirDepotsRecus(BaseLocale& base, const Json& corps, const std::string& registerId) {
  // The answer may be the list itself or an object with `depots`. Anything else gives an empty
  // list, and the pending entry is still replaced, so an unreadable answer clears it.
  const Json liste = corps.is_array() ? corps : (corps.is_object() ? corps.value("depots", Json()) : Json());
  const Json refus = objetOuVide(metaGet(base, CLE_DEPOTS_REFUS));
  std::set<std::string> acceptes;
  base.lire({magasins::CASH_MOVEMENTS}, [&](Transaction& t) {
    // Accepted deposit ids are the movement keys within the prefix's key range, with the prefix
    // stripped.
    for (const auto& cle :
         t.cles(magasins::CASH_MOVEMENTS,
                Plage::entre(Json(PREFIXE_MOUVEMENT), Json(std::string(PREFIXE_MOUVEMENT) + "\x7f"))))
      if (cle.is_string())
        acceptes.insert(cle.get<std::string>().substr(std::char_traits<char>::length(PREFIXE_MOUVEMENT)));
  });
  Json depots = Json::array();
  if (liste.is_array()) {
    for (const auto& d : liste) {
      const std::string id = texteDe(d, "id");
      const Json montant = d.is_object() ? d.value("montantCents", Json()) : Json();
      // A declaration is kept only when it has an id, names this register, is "en_attente", has a
      // positive integer amount and a declareLe. It must also not already be refused or accepted
      // here.
      if (id.empty() || texteDe(d, "registerIdPoste") != registerId || texteDe(d, "statut") != "en_attente" ||
          !montant.is_number_integer() || montant.get<int64_t>() <= 0 || !d.contains("declareLe"))
        continue;
      if (refus.contains(id) || acceptes.count(id)) continue;
      depots.push_back(d);
    }
  }
  const Json caisseWeb = corps.is_object() ? corps.value("caisseWeb", Json()) : Json();
  metaSet(base, CLE_DEPOTS_EN_ATTENTE,
          Json{{"recuLe", maintenantIso()}, {"depots", depots}, {"caisseWeb", caisseWeb}});
  return depots;
}

namespace {

// State of one pass, shared through a shared_ptr by the chain of server callbacks so that it
// outlives each call. `prochain` indexes the next post, and `bilan` is the summary given to `fin`.
struct PasseDepots {
  Caisse* caisse;
  std::string registerId;
  std::vector<EnvoiDepot> envois;
  size_t prochain = 0;
  std::function<bool()> valide;
  Json bilan{{"envoyes", 0}, {"definitifs", 0}, {"arrete", false}, {"motif", nullptr}, {"depots", nullptr}};
  std::function<void(Json)> fin;
};

// Each path of a pass ends here. An empty motif is a normal end; any other motif marks the summary
// as stopped.
void terminer(const std::shared_ptr<PasseDepots>& p, const std::string& motif) {
  if (!motif.empty()) {
    p->bilan["arrete"] = true;
    p->bilan["motif"] = motif;
  }
  if (p->fin) p->fin(p->bilan);
}

// No answer gives "hors_ligne". Otherwise the result is the server's code, or "http_" plus the
// status when there is none, e.g. "http_503".
std::string motifArret(const ReponseServeur& r) {
  if (!r.repondu()) return "hors_ligne";
  const std::string code = r.code();
  return code.empty() ? "http_" + std::to_string(r.status()) : code;
}

void arreterSurReponse(const std::shared_ptr<PasseDepots>& p, const ReponseServeur& r) {
  if (r.repondu()) p->bilan["statut"] = r.status();
  terminer(p, motifArret(r));
}

// The shop guard is asked only after a good answer and before writing, so a switch in the meantime
// drops the answer. `depots` counts what retenirDepotsRecus kept.
void lireDepots(const std::shared_ptr<PasseDepots>& p) {
  ModuleSync* module = moduleSync(*p->caisse);
  if (!module) return terminer(p, "non_connecte");
  RequeteServeur r;
  r.methode = "GET";
  r.chemin = "/api/pos/caisse-web/depots?register_id=" + p->registerId;
  r.porteRegistre = true;
  module->client().appeler(r, [p](ReponseServeur reponse) {
    if (!reponse.ok()) return arreterSurReponse(p, reponse);
    if (!p->valide()) return terminer(p, "bascule");
    try {
      p->bilan["depots"] =
          retenirDepotsRecus(baseDeLaCaisse(*p->caisse), reponse.corps, p->registerId).size();
    } catch (const std::exception& e) {
      consoleErreur("caisse", std::string("dépôts de la Caisse web non rangés : ") + e.what());
      return terminer(p, "technique");
    }
    terminer(p, "");
  });
}

// Each post is started from the previous answer's callback, and the declarations are read once the
// list is exhausted. The item is copied and the index advanced before the call. Arret stops before
// any write. Otherwise the guard is checked, the answer recorded, and the counter raised for
// Acquitte or Definitif.
void envoyerSuivant(const std::shared_ptr<PasseDepots>& p) {
  if (p->prochain >= p->envois.size()) return lireDepots(p);
  ModuleSync* module = moduleSync(*p->caisse);
  if (!module) return terminer(p, "non_connecte");
  const EnvoiDepot envoi = p->envois[p->prochain++];
  RequeteServeur r;
  r.chemin = envoi.chemin;
  r.corps = envoi.corps;
  r.porteRegistre = true;
  module->client().appeler(r, [p, envoi](ReponseServeur reponse) {
    const auto suite = classerReponseDepot(reponse.repondu(), reponse.status(), reponse.corps);
    if (suite == SuiteEnvoiDepot::Arret) return arreterSurReponse(p, reponse);
    if (!p->valide()) return terminer(p, "bascule");
    try {
      noterEnvoiDepot(baseDeLaCaisse(*p->caisse), envoi, suite, reponse.code());
    } catch (const std::exception& e) {
      consoleErreur("caisse", std::string("réponse de dépôt non enregistrée : ") + e.what());
      return terminer(p, "technique");
    }
    if (suite == SuiteEnvoiDepot::Acquitte) p->bilan["envoyes"] = p->bilan["envoyes"].get<int>() + 1;
    if (suite == SuiteEnvoiDepot::Definitif) p->bilan["definitifs"] = p->bilan["definitifs"].get<int>() + 1;
    envoyerSuivant(p);
  });
}

}  // namespace

// `fin` is stored first so that the early stops below report through it, while a missing guard is
// thrown as a wiring error. Without a register id from the fiscal identity, or without a sync
// module, the pass stops "non_connecte" before reading the base.
void echangerDepotsCaisseWeb(Caisse& caisse, std::function<bool()> valide,
                             std::function<void(Json bilan)> fin) {
  auto p = std::make_shared<PasseDepots>();
  p->caisse = &caisse;
  p->fin = std::move(fin);
  if (!valide) throw ErreurCablage({"garde de boutique des dépôts de la Caisse web"});
  p->valide = std::move(valide);
  if (!p->valide()) return terminer(p, "bascule");
  const Json etat = identiteFiscale(caisse).etat();
  p->registerId = texteDe(etat, "registerId");
  if (p->registerId.empty() || !moduleSync(caisse)) return terminer(p, "non_connecte");
  try {
    p->envois = envoisDepotsEnAttente(baseDeLaCaisse(caisse), p->registerId);
  } catch (const std::exception& e) {
    consoleErreur("caisse", std::string("dépôts de la Caisse web illisibles : ") + e.what());
    return terminer(p, "technique");
  }
  envoyerSuivant(p);
}

}  // namespace kivano
