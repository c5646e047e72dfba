/*
 * Keeps the till's cashier roster, stored in meta under CASHIERS_KEY. Fields in clear are always
 * stripped before a store write, and a fingerprint-free view is published into the till state
 * while the full list stays in memory under a lock. Every change (save, delete, code) first checks
 * that someone holds the shift and has manager rights. It then runs one metaEnTransaction that
 * re-reads the stored list, enforces the rules and writes. Afterwards it applies
 * `publierCaissiers` through `etat.modifier` and journals a PARAM_CHANGE. At boot,
 * `chargerCaissiersPoste` cleans the stored list and, under the old regime, makes sure there is at
 * least one cashier.
 */
#include "core/caisse/caissiers.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "core/caisse/caissiers_code.h"
#include "core/caisse/droits.h"
#include "core/caisse/poste.h"
#include "core/caisse/sous_systeme_caissiers.h"
#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/commun/texte.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/meta.h"
#include "core/db/reglages.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/etat/demarrage.h"
#include "core/fiscal/jet.h"
#include "core/sync/module_sync.h"

namespace kivano {
namespace {

constexpr const char* MESSAGE_EN_POSTE =
    "Impossible de supprimer le caissier actuellement en poste. Verrouillez le poste, prenez-le avec un "
    "autre "
    "compte, puis recommencez.";
constexpr const char* MESSAGE_SANS_RESPONSABLE =
    "Impossible : ce poste n'aurait plus aucun responsable actif, et plus aucun accès aux fonctions "
    "responsable. "
    "Créez ou réactivez un autre responsable d'abord.";

// A key that is missing, null or not an array reads as an empty roster rather than failing.
Json listeDe(const ValeursMeta& v, const char* cle) {
  auto it = v.find(cle);
  return it != v.end() && it->second && it->second->is_array() ? *it->second : Json::array();
}

bool principale(Caisse& c) {
  return c.suiviDemarrage ? c.suiviDemarrage->principaleEnCours : c.fenetrePrincipale;
}

// A record without "active" counts as active. Only the exact role "manager" counts.
int responsablesActifs(const Json& liste) {
  int n = 0;
  for (const auto& c : liste)
    if (c.is_object() && c.value("active", true) != false && texteDe(c, "role") == "manager") ++n;
  return n;
}

// The staff member of the stored session as a cashier without code.
Json caissierDeSession(Caisse& c) {
  // Returns null when the session has no staff id. The staff member is a manager when the role is
  // "manager" or "patron", or when `droits.niveau` is an integer of at least 2. For example, a
  // level of 3 maps to "manager" and a level of 1 to "cashier".
  const Json staff = staffDeSession(c);
  const std::string id = texteDe(staff, "id");
  if (id.empty()) return nullptr;
  const std::string prenom = texteDe(staff, "prenom"), nom = texteDe(staff, "nom");
  const std::string role = texteDe(staff, "role");
  const Json droits = staff.value("droits", Json());
  const bool responsable = role == "manager" || role == "patron" ||
                           (droits.is_object() && droits.value("niveau", Json(1)).is_number_integer() &&
                            droits["niveau"].get<int64_t>() >= 2);
  // Falls back to "Caissier" when both name parts are blank.
  const std::string nomAffiche = nomComplet(prenom, nom);
  return Json{{"id", id},
              {"name", nomAffiche.empty() ? "Caissier" : nomAffiche},
              {"prenom", prenom},
              {"nom", nom},
              {"role", responsable ? "manager" : "cashier"},
              {"active", true},
              {"pinHash", nullptr},
              {"pinSalt", nullptr},
              {"badgeEmpreinte", nullptr},
              {"doitChanger", false},
              {"createdAt", maintenantIso()}};
}

// The fallback cashier has the fixed id ID_CAISSIER_DEFAUT, no code and no badge.
Json caissierParDefaut() {
  return Json{{"id", ID_CAISSIER_DEFAUT},    {"name", "Caissier"},
              {"role", "cashier"},           {"active", true},
              {"pinHash", nullptr},          {"pinSalt", nullptr},
              {"badgeEmpreinte", nullptr},   {"doitChanger", false},
              {"createdAt", maintenantIso()}};
}

// Writes `premier` when the stored roster is still empty; returns the roster.
Json poserPremier(Caisse& c, const Json& premier) {
  // The emptiness check happens inside the transaction, so when another writer has already stored
  // a roster, that roster is returned untouched and nothing is added.
  return metaEnTransaction(baseDeLaCaisse(c), {CASHIERS_KEY}, [&](const ValeursMeta& v) {
    EcritureMeta e;
    Json liste = listeSansClair(listeDe(v, CASHIERS_KEY));
    if (liste.empty()) {
      liste.push_back(premier);
      e.ecrire[CASHIERS_KEY] = liste;
    }
    e.resultat = liste;
    return e;
  });
}

void exigerPersonneEnPoste(Caisse& c) {
  if (!c.etat.champ("operator").is_object()) throw ErreurMetier("Prenez d’abord votre poste.");
}

// The journal records whether a code is set, never the fingerprint itself.
Json resumeJournal(const std::string& action, const Json& caissier) {
  return Json{{"scope", "cashier"},
              {"action", action},
              {"cashierId", texteDe(caissier, "id")},
              {"role", caissier.value("role", Json("cashier"))},
              {"active", caissier.value("active", true) != false},
              {"pinSet", aUnCode(caissier)}};
}

}  // namespace

// `codePose` is computed from the original record before the fingerprints are erased. A value that
// is not an object is returned as `sansClair` left it.
Json caissierPublic(const Json& caissier) {
  Json vue = sansClair(caissier);
  if (!vue.is_object()) return vue;
  vue["codePose"] = aUnCode(caissier);
  for (const char* champ : {"pinHash", "pinSalt", "badgeEmpreinte"}) vue.erase(champ);
  return vue;
}

Json rosterPublic(const Json& liste) {
  Json vue = Json::array();
  if (liste.is_array())
    for (const auto& c : liste) vue.push_back(caissierPublic(c));
  return vue;
}

// Both views are built outside the lock, and only the swap happens under `verrouRoster`. The state
// itself is not touched here: callers pass the returned patch to `etat.modifier`.
Json publierCaissiers(Caisse& c, const Json& liste) {
  RosterEnMemoire r;
  r.complet = liste.is_array() ? liste : Json::array();
  r.publie = rosterPublic(r.complet);
  Json patch{{"cashiers", r.publie}};
  SousSystemeCaissiers& s = sousSystemeCaissiers(c);
  std::lock_guard<std::mutex> garde(s.verrouRoster);
  s.roster = std::move(r);
  return patch;
}

Json rosterCaissiers(Caisse& c) {
  const Json& publie = c.etat.champ("cashiers");
  SousSystemeCaissiers& s = sousSystemeCaissiers(c);
  std::lock_guard<std::mutex> garde(s.verrouRoster);
  // The two lists are compared under the same lock that `publierCaissiers` uses for its swap.
  if (s.roster.publie != publie) return publie;
  return s.roster.complet;
}

Json sansClair(const Json& caissier) {
  Json propre = caissier;
  if (propre.is_object())
    for (const char* champ : {"pin", "badgeCode", "majLocale"}) propre.erase(champ);
  return propre;
}

Json listeSansClair(const Json& liste, bool* trouve) {
  Json propres = Json::array();
  if (!liste.is_array()) return propres;
  for (const auto& c : liste) {
    Json p = sansClair(c);
    if (trouve && p != c) *trouve = true;
    propres.push_back(std::move(p));
  }
  return propres;
}

// A non-empty string in the links wins. Otherwise ids starting with "cash-" exist only locally:
// "cash-default" gives nullopt, while "42" gives "42".
std::optional<std::string> idServeur(const Json& caissier, const Json& liens) {
  const std::string id = texteDe(caissier, "id");
  if (id.empty()) return std::nullopt;
  if (liens.is_object()) {
    auto it = liens.find(id);
    if (it != liens.end() && it->is_string() && !it->get<std::string>().empty())
      return it->get<std::string>();
  }
  if (id.rfind("cash-", 0) == 0) return std::nullopt;
  return id;
}

// A linear scan that returns the first record with that id.
int indexCaissier(const Json& liste, const std::string& id) {
  if (!liste.is_array() || id.empty()) return -1;
  for (size_t i = 0; i < liste.size(); ++i)
    if (texteDe(liste[i], "id") == id) return static_cast<int>(i);
  return -1;
}

// Each part is trimmed, then the join is trimmed, which drops the space when one part is empty: ""
// and "X" give "X".
std::string nomComplet(const std::string& prenom, const std::string& nom) {
  return rogner(rogner(prenom) + " " + rogner(nom));
}

bool regimeNouveau(Caisse& c) { return c.etat.champ("regimeDroits") == "nouveau"; }

// Null when there is no session, when the session is not an object, or when "staff" is not an
// object.
Json staffDeSession(Caisse& c) {
  auto session = reglagesDeLaCaisse(c).session();
  if (!session || !session->is_object()) return nullptr;
  auto it = session->find("staff");
  return it != session->end() && it->is_object() ? *it : Json(nullptr);
}

Json matriceDeSession(Caisse& c) {
  auto session = reglagesDeLaCaisse(c).session();
  if (!session || !session->is_object()) return nullptr;
  return session->value("matriceDroits", Json());
}

bool commerceCentral(Caisse& c) {
  auto session = reglagesDeLaCaisse(c).session();
  if (!session || !session->is_object()) return false;
  const Json commerce = session->value("commerce", Json());
  // Only a literal true for `est_centrale` counts.
  return commerce.is_object() && commerce.value("est_centrale", false) == true;
}

std::string adresseSite(Caisse& c) {
  std::string adresse = c.adresseServeur;
  if (auto* m = moduleSync(c)) adresse = m->client().adresseBase();
  for (const char* prefixe : {"https://", "http://"})
    if (adresse.rfind(prefixe, 0) == 0) adresse = adresse.substr(std::string(prefixe).size());
  while (!adresse.empty() && adresse.back() == '/') adresse.pop_back();
  return adresse.empty() ? "le site Kivano" : adresse;
}

Json liensStaff(Caisse& c) {
  auto v = metaGet(baseDeLaCaisse(c), CLE_LIENS_STAFF);
  return v && v->is_object() ? *v : Json::object();
}

// A journal failure is only reported on the console, so a roster change that is already committed
// is not turned into an error.
void journaliserCaissier(Caisse& c, Json payload) {
  try {
    logJet(c, "PARAM_CHANGE", payload);
  } catch (const std::exception& e) {
    consoleErreur("caissiers",
                  std::string("journal indisponible pour un changement de caissier : ") + e.what());
  }
}

Json chargerCaissiersPoste(Caisse& c, const Json&) {
  BaseLocale& base = baseDeLaCaisse(c);
  bool clair = false;
  auto lu = metaGet(base, CASHIERS_KEY);
  // `clair` records whether any stored record still held fields in clear.
  Json caissiers = listeSansClair(lu && lu->is_array() ? *lu : Json::array(), &clair);
  if (clair && principale(c)) {
    try {
      // The rewrite re-reads the list inside the transaction and writes only if fields in clear
      // are still found there. When it fails, the in-memory list is already clean.
      metaEnTransaction(base, {CASHIERS_KEY}, [](const ValeursMeta& v) {
        EcritureMeta e;
        bool trouve = false;
        Json propres = listeSansClair(listeDe(v, CASHIERS_KEY), &trouve);
        if (trouve) e.ecrire[CASHIERS_KEY] = propres;
        return e;
      });
    } catch (const std::exception& e) {
      consoleErreur(
          "caissiers",
          std::string("purge du clair hérité non écrite, retentée au prochain démarrage : ") + e.what());
    }
  }
  // Old regime: a till never stays without anyone to take the shift.
  const bool nouveau = metaGet(base, CLE_REGIME_DROITS).value_or(Json()) == "nouveau";
  if (!nouveau && caissiers.empty()) {
    Json premier = caissierDeSession(c);
    if (premier.is_null()) premier = caissierParDefaut();
    // The main window stores the first cashier, or adopts the list another writer stored first.
    // Other windows, and any failed write, keep it in memory only.
    if (principale(c)) {
      try {
        caissiers = poserPremier(c, premier);
      } catch (const std::exception& e) {
        consoleErreur("caissiers", std::string("premier caissier non enregistré : ") + e.what());
        caissiers = Json::array({premier});
      }
    } else {
      caissiers = Json::array({premier});
    }
  }
  return publierCaissiers(c, caissiers);
}

Json chargerRegimeDroits(Caisse& c, const Json&) {
  const bool nouveau = metaGet(baseDeLaCaisse(c), CLE_REGIME_DROITS).value_or(Json()) == "nouveau";
  return Json{{"regimeDroits", nouveau ? "nouveau" : "ancien"}};
}

// Runs only when the published roster is empty and the session has a staff member. Unlike the boot
// loader, it neither checks the regime nor falls back to the default cashier.
void enrolerPremierCaissier(Caisse& c) {
  if (!c.etat.champ("cashiers").empty()) return;
  const Json premier = caissierDeSession(c);
  if (premier.is_null()) return;
  c.etat.modifier(publierCaissiers(c, poserPremier(c, premier)));
}

Json saveCashier(Caisse& c, const Json& a) {
  exigerPersonneEnPoste(c);
  exigerResponsable(c, a);
  // The record may come wrapped in "cashier" or be the arguments themselves.
  const Json fiche = a.is_object() && a.contains("cashier") && a["cashier"].is_object() ? a["cashier"] : a;
  if (!fiche.is_object()) throw ErreurMetier("Fiche du caissier illisible.");
  const std::string id = texteDe(fiche, "id");
  // The field types are checked before the transaction. Null role or activity means "leave
  // unchanged" on update and "use the default" on create.
  const bool nomDonne = fiche.contains("name");
  if (nomDonne && !fiche["name"].is_string()) throw ErreurMetier("Indiquez le nom du caissier.");
  const std::string nom = rogner(texteDe(fiche, "name"));
  Json role = fiche.value("role", Json());
  if (!role.is_null() && role != "manager" && role != "cashier")
    throw ErreurMetier("Rôle inconnu : choisissez responsable ou caissier.");
  Json actif = fiche.value("active", Json());
  if (!actif.is_null() && !actif.is_boolean())
    throw ErreurMetier("Indiquez si le caissier est actif (oui ou non).");
  // The cashier on shift is read before the transaction starts.
  const std::string enPoste = texteDe(c.etat.lire(), "activeCashierId");

  std::string action;
  const Json resultat = metaEnTransaction(baseDeLaCaisse(c), {CASHIERS_KEY}, [&](const ValeursMeta& v) {
    EcritureMeta e;
    Json liste = listeSansClair(listeDe(v, CASHIERS_KEY));
    const int avant = responsablesActifs(liste);
    const int idx = indexCaissier(liste, id);
    Json caissier;
    // An id that is unknown, or empty, creates a record with a fresh id. An id the caller sends
    // that matches no record is therefore not kept.
    if (idx < 0) {
      if (nom.empty()) throw ErreurMetier("Indiquez le nom du caissier.");
      action = "create";
      caissier = Json{{"id", nouvelIdCaissier()},
                      {"name", nom},
                      {"role", role.is_null() ? Json("cashier") : role},
                      {"active", actif.is_null() ? true : actif.get<bool>()},
                      {"pinHash", nullptr},
                      {"pinSalt", nullptr},
                      {"badgeEmpreinte", nullptr},
                      {"doitChanger", false},
                      {"createdAt", maintenantIso()}};
      liste.push_back(caissier);
    } else {
      action = "update";
      caissier = liste[idx];
      if (nomDonne) {
        if (nom.empty()) throw ErreurMetier("Indiquez le nom du caissier.");
        caissier["name"] = nom;
      }
      if (!role.is_null()) caissier["role"] = role;
      if (!actif.is_null()) {
        // The cashier on shift can be renamed or given another role, but not deactivated.
        if (actif == false && texteDe(caissier, "id") == enPoste) throw ErreurMetier(MESSAGE_EN_POSTE);
        caissier["active"] = actif;
      }
      liste[idx] = caissier;
    }
    // Only the step from at least one active manager to none is refused. A roster that already has
    // none can still be edited. For example, demoting the only active manager throws.
    if (avant > 0 && responsablesActifs(liste) == 0) throw ErreurMetier(MESSAGE_SANS_RESPONSABLE);
    e.ecrire[CASHIERS_KEY] = liste;
    e.resultat = Json{{"liste", liste}, {"caissier", caissier}};
    return e;
  });
  // Published only after the transaction has committed, so the state never shows a roster the
  // store refused.
  c.etat.modifier(publierCaissiers(c, resultat["liste"]));
  journaliserCaissier(c, resumeJournal(action, resultat["caissier"]));
  return caissierPublic(resultat["caissier"]);
}

Json deleteCashier(Caisse& c, const Json& a) {
  exigerPersonneEnPoste(c);
  std::string id = texteDe(a, "id");
  // The id is taken from "id", or else from "cashierId".
  if (id.empty()) id = texteDe(a, "cashierId");
  // Said before asking for a manager: no code can make this one possible.
  if (id == texteDe(c.etat.lire(), "activeCashierId")) throw ErreurMetier(MESSAGE_EN_POSTE);
  exigerResponsable(c, a);
  const Json resultat =
      metaEnTransaction(baseDeLaCaisse(c), {CASHIERS_KEY, CASHIERS_SUPPRIMES_KEY}, [&](const ValeursMeta& v) {
        EcritureMeta e;
        Json liste = listeSansClair(listeDe(v, CASHIERS_KEY));
        const int idx = indexCaissier(liste, id);
        if (idx < 0) throw ErreurMetier("Ce caissier n’existe plus sur cette caisse.");
        const int avant = responsablesActifs(liste);
        const Json supprime = liste[idx];
        liste.erase(liste.begin() + idx);
        if (avant > 0 && responsablesActifs(liste) == 0) throw ErreurMetier(MESSAGE_SANS_RESPONSABLE);
        // Each deleted id is added to that list once.
        Json supprimes = listeDe(v, CASHIERS_SUPPRIMES_KEY);
        if (std::find(supprimes.begin(), supprimes.end(), Json(id)) == supprimes.end())
          supprimes.push_back(id);
        e.ecrire[CASHIERS_KEY] = liste;
        e.ecrire[CASHIERS_SUPPRIMES_KEY] = supprimes;
        e.resultat = Json{{"liste", liste}, {"caissier", supprime}};
        return e;
      });
  c.etat.modifier(publierCaissiers(c, resultat["liste"]));
  journaliserCaissier(c, resumeJournal("delete", resultat["caissier"]));
  return Json{{"supprime", id}};
}

Json setCashierPin(Caisse& c, const Json& a) {
  exigerPersonneEnPoste(c);
  exigerResponsable(c, a);
  const std::string id = texteDe(a, "cashierId");
  const Json pin = a.is_object() ? a.value("pin", Json()) : Json();
  std::optional<EmpreinteCode> empreinte;
  // A missing or null code clears the cashier's code; any other value must pass `codeBienForme`.
  if (!pin.is_null()) {
    if (!pin.is_string() || !codeBienForme(pin.get<std::string>()))
      throw ErreurMetier("Le code doit faire 4 ou 6 chiffres.");
    // The fingerprint is computed once, outside the transaction.
    empreinte = empreinteCode(pin.get<std::string>());
  }
  const Json liste = metaEnTransaction(baseDeLaCaisse(c), {CASHIERS_KEY}, [&](const ValeursMeta& v) {
    EcritureMeta e;
    Json liste = listeSansClair(listeDe(v, CASHIERS_KEY));
    const int idx = indexCaissier(liste, id);
    if (idx < 0) throw ErreurMetier("Ce caissier n’existe plus sur cette caisse.");
    Json& caissier = liste[idx];
    // Clearing the code sets both the hash and the salt to null.
    caissier["pinHash"] = empreinte ? Json(empreinte->hash) : Json(nullptr);
    caissier["pinSalt"] = empreinte ? Json(empreinte->sel) : Json(nullptr);
    caissier["codePose"] = empreinte.has_value();
    e.ecrire[CASHIERS_KEY] = liste;
    e.resultat = liste;
    return e;
  });
  c.etat.modifier(publierCaissiers(c, liste));
  journaliserCaissier(
      c, Json{{"scope", "cashier"}, {"action", "pin"}, {"cashierId", id}, {"pinSet", empreinte.has_value()}});
  return Json{{"cashierId", id}, {"pinSet", empreinte.has_value()}};
}

}  // namespace kivano
