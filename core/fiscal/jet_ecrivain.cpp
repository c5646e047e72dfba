/*
 * Writes one entry to the real or the training journal. logJet waits at the start-up gate, opens
 * the database and builds a context whose callbacks read the operator and push failures to the
 * till state. ecrireEntreeJet then numbers, seals and commits the entry inside the fiscal
 * identity's queue and adopts the new state. Each failure is counted in a jetWriteError record
 * kept in meta, or in memory per database file when meta cannot be written. The caller gets
 * nullopt unless the options ask for a rethrow.
 */
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/fiscal/commits_fiscaux.h"
#include "core/fiscal/enregistrements.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/jet.h"
#include "core/fiscal/jet_demarrage.h"
#include "core/fiscal/scellement.h"

namespace kivano {
namespace {

// Business errors are reported under their kind; any other exception is reported as "Error".
std::string nomErreur(const std::exception& e) {
  if (auto* m = dynamic_cast<const ErreurMetier*>(&e)) return m->kind();
  return "Error";
}

// Last failure kept in memory per database, for when `meta` itself cannot be written.
std::mutex verrouEchecs;
// Keyed by the database file path, or by an empty string when there is no base; accessed only
// under verrouEchecs.
std::map<std::string, Json>& echecsEnMemoire() {
  static std::map<std::string, Json> m;
  return m;
}

}  // namespace

std::string journalIndisponible(const std::string& suite) {
  return "Journal sécurisé indisponible : " + suite;
}

// The count continues from the larger of the stored and in-memory counts, so failures counted only
// in memory are not lost. For example, stored 2 and memory 3 give count 4.
Json enregistrerEchecJet(BaseLocale* base, const std::string& eventType, const std::string& chain,
                         const std::string& erreur) {
  std::lock_guard<std::mutex> v(verrouEchecs);
  const std::string cleMemoire = base ? base->fichier().string() : std::string();
  Json& memoire = echecsEnMemoire()[cleMemoire];
  auto enregistrement = [&](int64_t precedent) {
    return Json{{"at", maintenantIso()},
                {"eventType", eventType},
                {"chain", chain},
                {"error", erreur},
                {"count", precedent + 1}};
  };
  const int64_t enMemoire = memoire.is_object() ? memoire.value("count", int64_t{0}) : 0;
  Json resultat;
  try {
    if (!base) throw std::runtime_error("aucune base ouverte");
    resultat = metaEnTransaction(*base, {JET_WRITE_ERROR_KEY}, [&](const ValeursMeta& valeurs) {
      int64_t stocke = 0;
      auto it = valeurs.find(JET_WRITE_ERROR_KEY);
      if (it != valeurs.end() && it->second && it->second->is_object())
        stocke = it->second->value("count", int64_t{0});
      EcritureMeta ecriture;
      ecriture.resultat = enregistrement(std::max(stocke, enMemoire));
      ecriture.ecrire[JET_WRITE_ERROR_KEY] = ecriture.resultat;
      return ecriture;
    });
  } catch (const std::exception& e) {
    consoleErreur("jet", std::string("échec d’écriture non enregistré dans la base : ") + e.what());
    resultat = enregistrement(enMemoire);
  }
  // Memory follows the last returned record on both paths, whether or not it reached meta.
  memoire = resultat;
  return resultat;
}

std::optional<Json> ecrireEntreeJet(ContexteJet& c, const std::string& eventType, const Json& payload,
                                    const OptionsJet& o) {
  const bool formation = o.chain == kJetTraining;
  return c.identite.dansLaFile([&]() -> std::optional<Json> {
    if (c.identite.etat().is_null()) return std::nullopt;

    // The state is read afresh at each attempt, so a retry after relire numbers from the stored
    // head.
    auto tentative = [&]() -> std::optional<Json> {
      const Json etat = c.identite.etat();
      if (o.guard && !o.guard(etat)) return std::nullopt;
      if (o.chain != kJet && !formation) throw ErreurMetier("journal inconnu : " + o.chain);
      Json charge = o.build ? o.build(etat) : payload;
      if (charge.is_null()) charge = Json::object();
      // The next sequence is the chain's last plus one, so 1 on an empty chain; the previous hash
      // defaults to the genesis hash.
      const int64_t seq = etat.value(formation ? "lastJetTrainingSeq" : "lastJetSeq", int64_t{0}) + 1;
      const std::string prev = etat.value(formation ? "prevJetTrainingHash" : "prevJetHash", hashGenese());
      // An operatorId given in the options wins even when it is null; otherwise the context
      // callback decides. A non-string id becomes null.
      Json operateur = o.operatorId ? *o.operatorId : (c.operateur ? c.operateur() : Json(nullptr));
      if (!operateur.is_string()) operateur = nullptr;
      const Json entree = construireEntreeJet(texteDe(etat, "registerId"), seq, eventType, maintenantIso(),
                                              operateur, charge, prev);
      const Json scelle = scellerEnregistrement(DOMAINE_JET, entree, etat, c.natives);
      // A custom commit replaces the default one. The returned state is adopted only after the
      // commit has succeeded.
      const Json nouvelEtat =
          o.commit ? o.commit(c.base, scelle, etat) : commitJetEntry(c.base, scelle, etat, formation);
      c.identite.adopter(nouvelEtat);
      return scelle;
    };

    // Only one retry is made on a duplicate key; a second conflict goes to the general failure
    // path below.
    try {
      try {
        return tentative();
      } catch (const ErreurCleExistante&) {
        // Another window took this number: once more from the stored head.
        c.identite.relire(c.base);
        return tentative();
      }
    } catch (const std::exception& e) {
      std::string detail = e.what();
      if (auto* ident = dynamic_cast<const IdentiteCaisseIndisponible*>(&e))
        detail += " (" + ident->codeTechnique() + ")";
      consoleErreur("jet", "écriture impossible de " + eventType + " (" + o.chain + ") : " + detail);
      const Json echec = enregistrerEchecJet(&c.base, eventType, o.chain, nomErreur(e) + " : " + e.what());
      if (c.surEchec) c.surEchec(echec);
      if (o.relancer && o.relancer(e)) throw;
      return std::nullopt;
    }
  });
}

std::optional<Json> logJet(Caisse& caisse, const std::string& eventType, const Json& payload,
                           const OptionsJet& options) {
  GestionnaireBases& bases = basesDeLaCaisse(caisse);
  porteDemarrageJet(caisse).attendre();
  BaseLocale* base = nullptr;
  try {
    base = &bases.db();
  } catch (const std::exception& e) {
    // Without a loaded identity no failure is recorded, since ecrireEntreeJet would not have
    // written anything either.
    if (identiteFiscale(caisse).etat().is_null()) return std::nullopt;
    consoleErreur("jet", "écriture impossible de " + eventType + " : " + e.what());
    const Json echec =
        enregistrerEchecJet(nullptr, eventType, options.chain, nomErreur(e) + " : " + e.what());
    caisse.boucle.poster([&caisse, echec] { caisse.etat.modifier({{"jetWriteError", echec}}); });
    if (options.relancer && options.relancer(e)) throw;
    return std::nullopt;
  }
  ContexteJet contexte{
      identiteFiscale(caisse), *base, caisse.natives,
      [&caisse]() -> Json {
        // On the loop the live state is read; from another thread a snapshot is read instead.
        const Json etat = caisse.boucle.surLaBoucle() ? caisse.etat.lire() : caisse.etat.instantane();
        const Json op = etat.value("operator", Json());
        return op.is_object() ? op.value("id", Json()) : Json(nullptr);
      },
      [&caisse](const Json& echec) {
        if (caisse.boucle.surLaBoucle()) {
          caisse.etat.modifier({{"jetWriteError", echec}});
        } else {
          caisse.boucle.poster([&caisse, echec] { caisse.etat.modifier({{"jetWriteError", echec}}); });
        }
      }};
  auto entree = ecrireEntreeJet(contexte, eventType, payload, options);
  // The heads are published only after a successful write.
  if (entree) {
    // The heads shown by the till state follow the journal.
    const Json fiscal = etatFiscalPublic(contexte.identite.etat());
    if (caisse.boucle.surLaBoucle()) {
      caisse.etat.modifier({{"fiscal", fiscal}});
    } else {
      caisse.boucle.poster([&caisse, fiscal] { caisse.etat.modifier({{"fiscal", fiscal}}); });
    }
  }
  return entree;
}

}  // namespace kivano
