/*
 * Records the cash movements of the open session and keeps the journal in step with them.
 * ajouterMouvementCaisse checks a hand entry and builds the movement. enregistrerMouvementCaisse
 * then writes it to the CASH_MOVEMENTS store, appends it to the state's `cashMovements` and only
 * then logs a CASH_IN or CASH_OUT entry, whose direction comes from signeMouvement. Because the
 * store write and the journal entry are separate steps, journaliserMouvementsSansEcriture runs at
 * start-up to journal any stored movement of the open session that has no entry yet.
 * sommeSigneeMouvements applies the same signs to total a list.
 */
#include "core/caisse/mouvements.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "core/caisse/session.h"
#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/commun/texte.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/etat/droit_requis.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/jet.h"
#include "core/impression/libelles_mouvements.h"

namespace kivano {

const char* const TYPE_MOUVEMENT_INCONNU =
    "Type de mouvement inconnu : choisissez Apport, Prélèvement ou Achat cash.";
const char* const MOTIF_PRELEVEMENT_OBLIGATOIRE =
    "Motif obligatoire pour un prélèvement : Remise en banque, Achat divers ou Transfert vers une autre "
    "caisse";

namespace {

// Types a cashier may enter by hand; the others come from their own features.
bool typeSaisieMain(const std::string& type) {
  // "achat_cash" is accepted here, but signeMouvement gives it -1, like "prelevement", so both
  // lower the expected cash.
  return type == "apport" || type == "prelevement" || type == "achat_cash";
}

Json payloadMouvement(const Json& mouvement) {
  // The six base keys are always present, as null when the movement lacks them, so every journal
  // payload has the same shape; the optional links below are added only when set to a non-null
  // value.
  Json payload{
      {"movementId", mouvement.value("id", Json())}, {"sessionId", mouvement.value("sessionId", Json())},
      {"type", mouvement.value("type", Json())},     {"amountCents", mouvement.value("amountCents", Json())},
      {"reason", mouvement.value("reason", Json())}, {"motif", mouvement.value("motif", Json())}};
  for (const char* cle :
       {"depotCaisseWebId", "ardoiseEntryId", "clientId", "recuNumero", "mouvementAcompteId"}) {
    if (mouvement.contains(cle) && !mouvement[cle].is_null()) payload[cle] = mouvement[cle];
  }
  return payload;
}

}  // namespace

int signeMouvement(const std::string& type) {
  // Any type not named here counts as money out, unknown types included.
  return type == "apport" || type == "reglement_ardoise" || type == "depot_avance" ? 1 : -1;
}

std::string libelleMouvement(const std::string& type) { return libelleTypeMouvement(type); }

std::string libelleRaisonPrelevement(const std::string& raison) { return libelleRaisonMouvement(raison); }

int64_t sommeSigneeMouvements(const Json& mouvements) {
  int64_t somme = 0;
  if (!mouvements.is_array()) return 0;
  for (const auto& m : mouvements) {
    if (!m.is_object()) continue;
    int64_t montant = 0;
    // An entry that is not an object, or whose amount lireMontant rejects, is skipped; for example
    // an apport of 500, a prelevement of 200 and an entry without amount sum to 300.
    if (!lireMontant(m.value("amountCents", Json()), montant)) continue;
    somme += signeMouvement(texteDe(m, "type")) * montant;
  }
  return somme;
}

std::string idMouvement(int64_t epochMs) {
  static const char* chiffres = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char alea[6];
  if (RAND_bytes(alea, sizeof alea) != 1) throw std::runtime_error("source aléatoire indisponible");
  std::string suffixe;
  // 252 = 7 × 36: values above are drawn again so every character is equally likely.
  for (unsigned char octet : alea) {
    while (octet >= 252) {
      if (RAND_bytes(&octet, 1) != 1) throw std::runtime_error("source aléatoire indisponible");
    }
    suffixe += chiffres[octet % 36];
  }
  // The millisecond prefix plus a six-character random suffix makes a clash unlikely; a clash
  // would still be refused by the insert in enregistrerMouvementCaisse.
  return "CM-" + std::to_string(epochMs) + "-" + suffixe;
}

const char* evenementMouvement(const std::string& type) {
  return signeMouvement(type) > 0 ? "CASH_IN" : "CASH_OUT";
}

Json enregistrerMouvementCaisse(Caisse& caisse, const Json& mouvement) {
  BaseLocale& base = baseDeLaCaisse(caisse);
  // The store insert runs first: if it throws (an existing id), neither the state list nor the
  // journal is touched.
  base.ecrire({magasins::CASH_MOVEMENTS},
              [&](Transaction& t) { t.add(magasins::CASH_MOVEMENTS, mouvement); });
  Json liste = caisse.etat.champ("cashMovements");
  if (!liste.is_array()) liste = Json::array();
  liste.push_back(mouvement);
  caisse.etat.modifier({{"cashMovements", liste}});

  // A stop after the store write but before this call leaves a movement without its entry;
  // journaliserMouvementsSansEcriture journals it at the next start-up.
  logJet(caisse, evenementMouvement(texteDe(mouvement, "type")), payloadMouvement(mouvement));
  return mouvement;
}

Json ajouterMouvementCaisse(Caisse& caisse, const Json& a) {
  const Json session = caisse.etat.champ("session");
  if (!sessionOuverte(session)) throw ErreurMetier(AUCUNE_SESSION);
  const Json montant = a.value("amountCents", Json());
  // Only a JSON integer above zero passes: 0, a negative amount, 12.5 or a string are refused with
  // MONTANT_INVALIDE.
  if (!montant.is_number_integer() || montant.get<int64_t>() <= 0) throw ErreurMetier(MONTANT_INVALIDE);
  const Json typeArg = a.value("type", Json());
  // The type is trimmed; a missing or non-string type becomes empty, which typeSaisieMain refuses.
  const std::string type = typeArg.is_string() ? rogner(typeArg.get<std::string>()) : std::string();
  if (!typeSaisieMain(type)) throw ErreurMetier(TYPE_MOUVEMENT_INCONNU);
  Json raison = nullptr;
  if (type == "prelevement") {
    const std::string r = texteDe(a, "reason");
    // A withdrawal needs a reason that libelleRaisonPrelevement knows; every other type stores a
    // null reason.
    if (libelleRaisonPrelevement(r).empty()) throw ErreurMetier(MOTIF_PRELEVEMENT_OBLIGATOIRE);
    raison = r;
  }
  // The drawer right is checked only after the arguments pass, so a malformed entry gets its own
  // message first.
  exigerDroitInstalle(caisse, "ouvrir_tiroir");

  const int64_t maintenant = maintenantMs();
  const Json op = caisse.etat.champ("operator");
  Json operateur = op.is_object() ? op.value("id", Json()) : Json(nullptr);
  // The current operator's id is used; when it is not a string, the session's operatorId is used
  // instead.
  if (!operateur.is_string()) operateur = session.value("operatorId", Json());
  Json mouvement{{"id", idMouvement(maintenant)},
                 {"sessionId", session.value("id", Json())},
                 {"type", type},
                 {"amountCents", montant},
                 {"reason", raison},
                 {"operateur", operateur},
                 {"createdAt", isoUtc(maintenant)}};
  // The motif is optional; a blank one after trimming is not stored at all.
  const std::string motif = rogner(texteDe(a, "motif"));
  if (!motif.empty()) mouvement["motif"] = motif;
  return enregistrerMouvementCaisse(caisse, mouvement);
}

int journaliserMouvementsSansEcriture(Caisse& caisse) {
  BaseLocale& base = baseDeLaCaisse(caisse);
  const Json courante = chargerSessionCourante(base);
  const Json session = courante["session"];
  if (!session.is_object()) return 0;
  const std::string sessionId = texteDe(session, "id");
  // Keyed by id, so a movement listed twice is journalled at most once.
  std::map<std::string, Json> attendus;
  for (const auto& m : courante["cashMovements"])
    if (m.is_object() && m.value("id", Json()).is_string()) attendus.emplace(m["id"].get<std::string>(), m);
  if (attendus.empty()) return 0;

  // Newest first, down to the opening of the session (its movements come after it).
  base.lire({magasins::JET}, [&](Transaction& t) {
    t.parcourir(
        magasins::JET, Plage::tout(),
        [&](const Json&, const Json& e) {
          const std::string type = texteDe(e, "eventType");
          if (type != "CASH_IN" && type != "CASH_OUT" && type != "OPEN_SESSION") return true;
          // Parsed without exceptions: a payload that is not valid JSON becomes a discarded value
          // and is passed over by the next check.
          const Json p = Json::parse(texteDe(e, "payloadCanonical"), nullptr, false);
          if (!p.is_object()) return true;
          // Returning false stops the scan: once this session's opening is reached, older entries
          // cannot belong to it.
          if (type == "OPEN_SESSION") return texteDe(p, "sessionId") != sessionId;
          attendus.erase(texteDe(p, "movementId"));
          // The scan also stops as soon as every expected movement has been matched.
          return !attendus.empty();
        },
        true);
  });

  std::vector<Json> manquants;
  for (auto& [id, m] : attendus) manquants.push_back(m);
  // The movements still unmatched are ordered by their createdAt text, so they are journalled in
  // the order they were made.
  std::sort(manquants.begin(), manquants.end(),
            [](const Json& a, const Json& b) { return texteDe(a, "createdAt") < texteDe(b, "createdAt"); });
  int ecrits = 0;
  for (const auto& m : manquants) {
    const std::string type = texteDe(m, "type");
    consoleErreur("caisse", "mouvement " + texteDe(m, "id") +
                                " enregistré sans son écriture au journal : journalisé au démarrage");
    // Only entries that logJet reports as written are counted, and a failed one does not stop the
    // rest.
    if (logJet(caisse, evenementMouvement(type), payloadMouvement(m))) ++ecrits;
  }
  return ecrits;
}

}  // namespace kivano
