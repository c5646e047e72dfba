/*
 * Puts a cashier on shift and takes them off it. takeShift (by code) and takeShiftParBadge (by
 * badge) find an active roster entry, apply the new regime's demands, then call prendrePoste.
 * prendrePoste bumps versionOperateur and records the cashier, the version and the rights context
 * in the subsystem's MemoirePoste. contexteDroits returns that context only while the state's
 * operator and versionOperateur still match what was recorded. lockShift, logout and
 * verrouillerPourCode clear that memory and reset state groups; only lockShift bumps the version.
 */
#include "core/caisse/poste.h"

#include <cctype>
#include <map>
#include <memory>
#include <mutex>

#include "core/caisse/caissiers.h"
#include "core/caisse/caissiers_code.h"
#include "core/caisse/droits.h"
#include "core/caisse/essais_code.h"
#include "core/caisse/sous_systeme_caissiers.h"
#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/commun/texte.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/etat/etat_caisse.h"
#include "core/sync/module_sync.h"

namespace kivano {
namespace {

constexpr const char* BADGE_INCONNU =
    "Badge non reconnu sur cette caisse. Réessayez, ou prenez votre poste avec votre code.";

// First UTF-8 character of `mot`, upper-cased for ASCII and Latin-1 letters.
std::string premiereLettre(const std::string& mot) {
  if (mot.empty()) return {};
  const unsigned char c = static_cast<unsigned char>(mot[0]);
  if (c < 0x80) return std::string(1, static_cast<char>(std::toupper(c)));
  // The length comes from the lead byte. A stray continuation or invalid lead byte gives 1, and a
  // sequence cut short keeps what remains.
  size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  if (n > mot.size()) n = mot.size();
  std::string lettre = mot.substr(0, n);
  // Only two-byte letters led by 0xC3 are raised: a second byte from 0xA0 to 0xBE, minus 0x20,
  // gives the capital, e.g. "é" (C3 A9) becomes "É" (C3 89); 0xB7 is skipped.
  if (n == 2 && c == 0xC3) {
    const unsigned char suite = static_cast<unsigned char>(lettre[1]);
    if (suite >= 0xA0 && suite <= 0xBE && suite != 0xB7) lettre[1] = static_cast<char>(suite - 0x20);
  }
  return lettre;
}

void oublierPersonne(MemoirePoste& m) {
  m.contexte = nullptr;
  m.cashierId.clear();
  // -1 never matches the state's version, which is at least 0 once set and -2 when read as absent,
  // so contexteDroits returns null until the next prendrePoste.
  m.version = -1;
  m.codeTape.clear();
  m.autorisants.clear();
}

const Json* caissierActif(const Json& roster, const std::string& id) {
  const int idx = indexCaissier(roster, id);
  // A missing "active" counts as active; only an explicit false excludes the cashier.
  if (idx < 0 || roster[idx].value("active", true) == false) return nullptr;
  return &roster[idx];
}

void exigerCodeEtDroits(Caisse& caisse, const Json& caissier) {
  if (!aUnCode(caissier) || !caissier.value("droits", Json()).is_array())
    throw ErreurMetier("Posez votre code sur " + adresseSite(caisse) + " pour prendre le poste.");
}

// Step 4 of taking the shift: operator, rights context, counters.
Json prendrePoste(Caisse& caisse, const Json& caissier, const std::string& codeTape) {
  const Json& etat = caisse.etat.lire();
  // Each take bumps the version, so a context recorded by an earlier take no longer matches.
  const int64_t version = etat.value("versionOperateur", int64_t{0}) + 1;
  const std::string id = texteDe(caissier, "id");
  const bool nouveau = regimeNouveau(caisse);
  Json codeAChanger = nullptr;
  // A code change is asked only when the entry demands it and the till is online; in the old
  // regime, only when a code was actually typed for a cashier who has one.
  if (caissier.value("doitChanger", false) == true && posteEnLigne(caisse) &&
      (nouveau || (!codeTape.empty() && aUnCode(caissier))))
    codeAChanger = Json{{"cashierId", id}, {"codeConnu", !codeTape.empty()}};
  MemoirePoste& m = memoirePoste(caisse);
  oublierPersonne(m);
  m.contexte = construireContexte(caisse, caissier);
  m.cashierId = id;
  m.version = version;
  // The typed code is kept only while a change is pending.
  if (!codeAChanger.is_null()) m.codeTape = codeTape;
  Json operateur = construireOperateur(caissier);
  // The server client names the person on shift by this id (header X-Kivano-Operateur).
  if (nouveau && m.contexte["staffId"].is_string()) operateur["staffId"] = m.contexte["staffId"];
  // A single modifier call sets the operator, id and version and clears any pending approval
  // together.
  caisse.etat.modifier({{"operator", operateur},
                        {"activeCashierId", id},
                        {"versionOperateur", version},
                        {"codeAChanger", codeAChanger},
                        {"accordEnAttente", nullptr}});
  return operateur;
}

Json quitterPoste(Caisse& caisse, bool compter) {
  // The hook is optional, and its failure is logged rather than thrown, so leaving the shift still
  // completes.
  if (caisse.crochets.libererRemisesOffertes) {
    try {
      caisse.crochets.libererRemisesOffertes(caisse);
    } catch (const std::exception& e) {
      consoleErreur("remise offerte", std::string("libération au changement de poste : ") + e.what());
    }
  }
  oublierPersonne(memoirePoste(caisse));
  Json patch = caisse.etat.patchGroupe(groupes::VENTE_EN_COURS);
  patch.update(caisse.etat.patchGroupe(groupes::PERSONNE));
  // lockShift bumps the version, so any context kept elsewhere goes stale; logout leaves it as it
  // is.
  if (compter) patch["versionOperateur"] = caisse.etat.lire().value("versionOperateur", int64_t{0}) + 1;
  caisse.etat.modifier(patch);
  return nullptr;
}

}  // namespace

MemoirePoste& memoirePoste(Caisse& caisse) { return sousSystemeCaissiers(caisse).memoire; }

Json contexteDroits(Caisse& caisse) {
  MemoirePoste& m = memoirePoste(caisse);
  const Json& etat = caisse.etat.lire();
  const Json& op = etat.at("operator");
  if (!op.is_object() || !m.contexte.is_object()) return nullptr;
  if (texteDe(op, "id") != m.cashierId || etat.value("versionOperateur", int64_t{-2}) != m.version)
    return nullptr;
  return m.contexte;
}

Json construireContexte(Caisse& caisse, const Json& caissier) {
  Json contexte{{"id", texteDe(caissier, "id")},
                {"nom", caissier.value("name", Json(""))},
                {"role", texteDe(caissier, "role") == "manager" ? "manager" : "cashier"}};
  if (regimeNouveau(caisse)) {
    const auto sid = idServeur(caissier, liensStaff(caisse));
    // staffId is null when idServeur finds no server link for the cashier.
    contexte["staffId"] = sid ? Json(*sid) : Json(nullptr);
    contexte["droits"] = filtrerDroits(caissier.value("droits", Json()));
    contexte["patron"] = caissier.value("patron", false) == true;
  }
  return contexte;
}

std::string initiales(const std::string& nom) {
  std::string resultat;
  int mots = 0;
  size_t i = 0;
  // Only the first two words count: "jean pierre dupont" gives "JP", and a blank name gives "CA".
  while (i < nom.size() && mots < 2) {
    while (i < nom.size() && std::isspace(static_cast<unsigned char>(nom[i]))) ++i;
    if (i >= nom.size()) break;
    size_t fin = i;
    while (fin < nom.size() && !std::isspace(static_cast<unsigned char>(nom[fin]))) ++fin;
    resultat += premiereLettre(nom.substr(i, fin - i));
    ++mots;
    i = fin;
  }
  return resultat.empty() ? "CA" : resultat;
}

Json construireOperateur(const Json& caissier) {
  // A blank name is shown as "Caissier", while its initials still come out as "CA".
  std::string nom = rogner(texteDe(caissier, "name"));
  if (nom.empty()) nom = "Caissier";
  return Json{{"id", texteDe(caissier, "id")},
              {"name", nom},
              {"initials", initiales(rogner(texteDe(caissier, "name")))},
              {"role", texteDe(caissier, "role") == "manager" ? "manager" : "cashier"},
              {"pin", ""}};
}

bool posteEnLigne(Caisse& caisse) {
  // Only an explicit boolean false means offline; a missing or null value falls through to the
  // sync module, and without one the till counts as online.
  if (caisse.etat.champ("online") == false) return false;
  if (auto* m = moduleSync(caisse)) return m->plateformeEnLigne();
  return true;
}

Json takeShift(Caisse& caisse, const Json& a) {
  std::string id = texteDe(a, "cashierId");
  // "cashierId" is preferred, with "id" as fallback.
  if (id.empty()) id = texteDe(a, "id");
  const Json pin = a.is_object() ? a.value("pin", Json()) : Json();
  // A missing or non-string pin is read as an empty code.
  const std::string code = pin.is_string() ? pin.get<std::string>() : std::string();
  const Json roster = rosterCaissiers(caisse);
  const Json* trouve = caissierActif(roster, id);
  if (!trouve) throw ErreurMetier("Caissier introuvable ou inactif.");
  const Json caissier = *trouve;
  // In the new regime, a code and a rights list are demanded before any code is checked, so a
  // cashier without a code reaches the final prendrePoste only in the old regime.
  if (regimeNouveau(caisse)) exigerCodeEtDroits(caisse, caissier);
  if (aUnCode(caissier)) {
    BaseLocale& base = baseDeLaCaisse(caisse);
    const std::string sujet = sujetEquipier(id);
    // The pause is checked before the code is compared; a manager's success also records a success
    // on SUJET_POSTE.
    verifierPauseCode(base, sujet);
    if (!codeDuCaissier(caissier, code)) refuserCode(base, sujet, "Code PIN incorrect.");
    noterSuccesCode(base, sujet);
    if (texteDe(caissier, "role") == "manager") noterSuccesCode(base, SUJET_POSTE);
    return prendrePoste(caisse, caissier, code);
  }
  return prendrePoste(caisse, caissier, "");
}

Json takeShiftParBadge(Caisse& caisse, const Json& a) {
  const auto badge = normaliserBadge(texteDe(a, "badge"));
  if (!badge) throw ErreurMetier(BADGE_INCONNU);
  const std::string empreinte = empreinteBadge(*badge);
  const Json roster = rosterCaissiers(caisse);
  const Json* actif = nullptr;
  bool retire = false;
  // Every roster entry with this badge is examined: the first active one wins, and inactive ones
  // only change the refusal message when none is active.
  for (const auto& c : roster) {
    if (!c.is_object() || c.value("badgeEmpreinte", Json()) != empreinte) continue;
    if (c.value("active", true) == false)
      retire = true;
    else if (!actif)
      actif = &c;
  }
  if (!actif)
    throw ErreurMetier(retire ? "Cet accès a été retiré. Voyez avec votre responsable." : BADGE_INCONNU);
  if (regimeNouveau(caisse)) exigerCodeEtDroits(caisse, *actif);
  // The badge opens the shift on its own, in both regimes: no code typed.
  return prendrePoste(caisse, *actif, "");
}

Json lockShift(Caisse& caisse) { return quitterPoste(caisse, true); }

Json logout(Caisse& caisse) { return quitterPoste(caisse, false); }

Json verrouillerPourCode(Caisse& caisse) {
  oublierPersonne(memoirePoste(caisse));
  // Only the person is cleared: unlike quitterPoste, the sale in progress and the offered
  // discounts are left, and the version is unchanged.
  caisse.etat.modifier(caisse.etat.patchGroupe(groupes::PERSONNE));
  return nullptr;
}

Json effacerCodeAChanger(Caisse& caisse) {
  // In the new regime, a change requested by the site cannot be dismissed while it is pending.
  if (regimeNouveau(caisse) && caisse.etat.champ("codeAChanger").is_object())
    throw ErreurMetier("Le changement de code demandé par le site ne peut pas être remis à plus tard.");
  memoirePoste(caisse).codeTape.clear();
  caisse.etat.modifier({{"codeAChanger", nullptr}});
  return nullptr;
}

}  // namespace kivano
