/*
 * Merges the server's staff list into the till's stored roster. fusionnerCaissiersServeur reads
 * the stored roster, staff links, deleted ids, rights regime and first-name flag in one meta
 * transaction. Inside it, fusionner builds the new roster, the counters and the code-change
 * payloads, with fusionnerCode handling each entry's fingerprint, and the result is written back.
 * Afterwards the roster is published to the till state, the on-shift cashier's rights context is
 * rebuilt and the collected events are journalled. The Fusion value is what carries the outcome
 * from the transaction to these later steps.
 */
#include "core/caisse/caissiers_fusion.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include "core/caisse/caissiers.h"
#include "core/caisse/caissiers_code.h"
#include "core/caisse/droits.h"
#include "core/caisse/poste.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"

namespace kivano {
namespace {

// A missing key and a null stored pointer both give a null Json, so callers test the type rather
// than presence.
Json valeurDe(const ValeursMeta& v, const char* cle) {
  auto it = v.find(cle);
  return it != v.end() && it->second ? *it->second : Json();
}

// staffId may arrive as a string or an integer; 42 becomes "42" so it compares with ids held as
// text. Any other type gives an empty id, which fusionner skips.
std::string idDeStaff(const Json& entree) {
  const Json id = entree.value("staffId", Json());
  if (id.is_string()) return id.get<std::string>();
  if (id.is_number_integer()) return std::to_string(id.get<int64_t>());
  return {};
}

// Lower-cases first, so an upper-case 64-hex fingerprint is kept in lower case; anything else is
// stored as null.
Json badgeServeur(const Json& badge) {
  if (!badge.is_string()) return nullptr;
  std::string b = badge.get<std::string>();
  std::transform(b.begin(), b.end(), b.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return estEmpreinteBadge(Json(b)) ? Json(b) : Json(nullptr);
}

// A level of 2 or more, integer or float (2.0 counts), makes a manager; a missing or non-numeric
// level makes a cashier.
bool niveauResponsable(const Json& niveau) {
  if (niveau.is_number_integer()) return niveau.get<int64_t>() >= 2;
  if (niveau.is_number_float()) return niveau.get<double>() >= 2;
  return false;
}

// One merge's outcome: the new roster in order (server entries first, then unmatched locals), the
// code-change payloads, and the three counters returned in the summary.
struct Fusion {
  Json liste = Json::array();
  std::vector<Json> evenements;  // PARAM_CHANGE payloads of code changes
  int crees = 0, misAJour = 0, desactives = 0;
};

// The code of one entry: unreadable leaves it, null removes it, identical
// leaves it, a new one replaces it unless the server gives no change date
// while the till already holds a code.
void fusionnerCode(Json& caissier, const Json& entree, const std::string& staffId, Fusion& f) {
  // No empreinte key at all leaves the held code untouched, unlike an explicit null, which clears
  // it.
  if (!entree.contains("empreinte")) return;
  const auto tenu = empreinteDe(caissier);
  const Json& empreinte = entree["empreinte"];
  auto evenement = [&](bool pose) {
    f.evenements.push_back(Json{{"scope", "cashier"},
                                {"action", "pin"},
                                {"cashierId", texteDe(caissier, "id")},
                                {"pinSet", pose},
                                {"origine", "cloud"},
                                {"staffId", staffId}});
  };
  if (empreinte.is_null()) {
    // The removal is journalled only when a code existed, either as a held fingerprint or through
    // codePose.
    const bool avait = tenu.has_value() || aUnCode(caissier);
    caissier["pinHash"] = nullptr;
    caissier["pinSalt"] = nullptr;
    caissier["codePose"] = false;
    if (avait) evenement(false);
    return;
  }
  const auto lue = lireEmpreinteJson(empreinte);
  if (!lue) return;
  // An identical fingerprint only reasserts codePose and logs no event.
  if (tenu && *tenu == *lue) {
    caissier["codePose"] = true;
    return;
  }
  if (tenu && entree.value("changeLe", Json()).is_null()) return;
  caissier["pinHash"] = lue->hash;
  caissier["pinSalt"] = lue->sel;
  caissier["codePose"] = true;
  evenement(true);
}

Fusion fusionner(const Json& serveur, const Json& locaux, const Json& liens, const Json& supprimes,
                 bool nouveau, const std::string& staffSession) {
  Fusion f;
  // pris marks locals already matched, so two server entries never claim the same local cashier.
  std::vector<bool> pris(locaux.size(), false);
  std::set<std::string> vus;
  std::set<std::string> tombes;
  if (supprimes.is_array())
    for (const auto& s : supprimes)
      if (s.is_string()) tombes.insert(s.get<std::string>());

  for (const auto& entree : serveur) {
    if (!entree.is_object()) continue;
    const std::string staffId = idDeStaff(entree);
    // Entries without a usable id, or repeating an id already merged, are skipped and count in no
    // counter.
    if (staffId.empty() || !vus.insert(staffId).second) continue;
    int idx = -1;
    for (size_t i = 0; i < locaux.size() && idx < 0; ++i)
      if (!pris[i] && idServeur(locaux[i], liens) == staffId) idx = static_cast<int>(i);
    // A cashier deleted on this till is not brought back by the pull.
    if (idx < 0 && tombes.count(staffId)) continue;
    Json c;
    if (idx >= 0) {
      pris[idx] = true;
      // The matched local record, passed through sansClair, is the base that the server fields
      // then overwrite.
      c = sansClair(locaux[idx]);
      ++f.misAJour;
    } else {
      // A new cashier takes the server id as its local id and starts without a fingerprint.
      c = Json{{"id", staffId}, {"pinHash", nullptr}, {"pinSalt", nullptr}, {"createdAt", maintenantIso()}};
      ++f.crees;
    }
    const std::string prenom = texteDe(entree, "prenom"), nom = texteDe(entree, "nom");
    const std::string complet = nomComplet(prenom, nom);
    c["prenom"] = prenom;
    c["nom"] = nom;
    // An empty full name is written only when the record has no name yet, so a local name survives
    // an entry without first or last name.
    if (!complet.empty() || !c.contains("name")) c["name"] = complet;
    c["role"] = niveauResponsable(entree.value("niveau", Json(0))) ? "manager" : "cashier";
    // Only an explicit false deactivates, and a missing actif counts as active. The session's own
    // staff member is forced active so the pull cannot shut them out.
    bool actif = entree.value("actif", Json(true)) != false;
    if (!actif && staffId == staffSession) actif = true;
    c["active"] = actif;
    c["badgeEmpreinte"] = badgeServeur(entree.value("badge", Json()));
    c["doitChanger"] = entree.value("doitChanger", Json(false)) == true;
    // Rights and the patron flag are stored only in the new regime; in the old one they are erased
    // from the record.
    if (nouveau) {
      c["droits"] = filtrerDroits(entree.value("droits", Json()));
      c["patron"] = entree.value("patron", Json(false)) == true;
    } else {
      c.erase("droits");
      c.erase("patron");
    }
    fusionnerCode(c, entree, staffId, f);
    f.liste.push_back(std::move(c));
  }

  // Second pass: local cashiers that no server entry claimed are appended after the server ones.
  for (size_t i = 0; i < locaux.size(); ++i) {
    if (pris[i]) continue;
    Json c = sansClair(locaux[i]);
    const auto sid = idServeur(c, liens);
    // Deactivation needs a non-empty server list, a server link absent from it, a cashier other
    // than the session's staff member, and a record still active. An empty list deactivates
    // nobody, and unlinked locals are left alone.
    if (!serveur.empty() && sid && !vus.count(*sid) && *sid != staffSession &&
        c.value("active", true) != false) {
      c["active"] = false;
      ++f.desactives;
    }
    f.liste.push_back(std::move(c));
  }
  return f;
}

}  // namespace

Json fusionnerCaissiersServeur(Caisse& caisse, const Json& reponse) {
  // This check runs before any write, so an unreadable answer leaves storage as it was.
  if (!reponse.is_object() || !reponse.contains("caissiers") || !reponse["caissiers"].is_array())
    throw ErreurMetier("Réponse du site illisible : la liste des caissiers n’a pas été mise à jour.");
  // Any regime other than the exact string "nouveau" is treated as "ancien".
  const std::string regime = reponse.value("regime", Json()) == "nouveau" ? "nouveau" : "ancien";
  const bool nouveau = regime == "nouveau";
  const Json prenomSeul = reponse.value("ticketPrenomSeul", Json());
  const std::string staffSession = texteDe(staffDeSession(caisse), "id");

  Fusion f;
  Json prenomSeulAvant;
  bool modifie = false;
  metaEnTransaction(
      baseDeLaCaisse(caisse),
      {CASHIERS_KEY, CLE_LIENS_STAFF, CASHIERS_SUPPRIMES_KEY, CLE_REGIME_DROITS, CLE_TICKET_PRENOM_SEUL},
      [&](const ValeursMeta& v) {
        EcritureMeta e;
        const Json locaux = valeurDe(v, CASHIERS_KEY);
        // A stored roster that is not an array is merged as an empty one.
        f = fusionner(reponse["caissiers"], locaux.is_array() ? locaux : Json::array(),
                      valeurDe(v, CLE_LIENS_STAFF), valeurDe(v, CASHIERS_SUPPRIMES_KEY), nouveau,
                      staffSession);
        prenomSeulAvant = valeurDe(v, CLE_TICKET_PRENOM_SEUL);
        // The whole merged roster is compared with the stored one, so a change to any field
        // counts. The flag counts only when the server sent a boolean.
        modifie = f.liste != locaux || valeurDe(v, CLE_REGIME_DROITS) != regime ||
                  (prenomSeul.is_boolean() && prenomSeulAvant != prenomSeul);
        // The roster and regime are written on every call, even when modifie is false.
        e.ecrire[CASHIERS_KEY] = f.liste;
        e.ecrire[CLE_REGIME_DROITS] = regime;
        if (prenomSeul.is_boolean()) e.ecrire[CLE_TICKET_PRENOM_SEUL] = prenomSeul;
        return e;
      });

  Json patch = publierCaissiers(caisse, f.liste);
  patch["regimeDroits"] = regime;
  if (prenomSeul.is_boolean()) patch["ticketPrenomSeul"] = prenomSeul;
  caisse.etat.modifier(patch);

  // The person on shift keeps the role taken with the shift; in the new
  // regime the rights follow the server at once.
  MemoirePoste& m = memoirePoste(caisse);
  // Rebuilt only when a rights context exists and the on-shift cashier is still in the merged
  // list. The previous context's role is kept, defaulting to cashier.
  if (contexteDroits(caisse).is_object()) {
    const int idx = indexCaissier(f.liste, m.cashierId);
    if (idx >= 0) {
      Json contexte = construireContexte(caisse, f.liste[idx]);
      contexte["role"] = m.contexte.value("role", Json("cashier"));
      m.contexte = contexte;
    }
  }

  // Events are journalled after the state update: one for each code set or removed during the
  // merge.
  for (const auto& evenement : f.evenements) journaliserCaissier(caisse, evenement);
  // Logged only when the flag really flips. A stored value other than true counts as false, so a
  // first false arriving over a missing stored value logs nothing.
  if (prenomSeul.is_boolean() && (prenomSeulAvant == true) != prenomSeul.get<bool>())
    journaliserCaissier(caisse, Json{{"scope", "ticket"},
                                     {"action", "prenom_seul"},
                                     {"origine", "cloud"},
                                     {"cle", CLE_TICKET_PRENOM_SEUL},
                                     {"valeur", prenomSeul}});

  // ticketPrenomSeul falls back to the till state value when the server sent none.
  return Json{{"crees", f.crees},
              {"misAJour", f.misAJour},
              {"desactives", f.desactives},
              {"codesChanges", f.evenements.size()},
              {"modifie", modifie},
              {"regime", regime},
              {"ticketPrenomSeul",
               prenomSeul.is_boolean() ? prenomSeul : Json(caisse.etat.champ("ticketPrenomSeul"))}};
}

}  // namespace kivano
