#pragma once
// Rights of the person on shift. Old regime ("ancien"): profiles that close
// screens, settings permissions, manager codes. New regime ("nouveau"): a
// catalogue of named rights per person, the patron holding them all, and the
// on-the-spot authorisation by a colleague.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;

struct DroitCatalogue {
  const char* cle;
  const char* theme;
  const char* libelle;
};
struct ThemeDroits {
  const char* cle;
  const char* titre;
};

const std::vector<DroitCatalogue>& catalogueDroits();
const std::vector<ThemeDroits>& themesDroits();
bool droitConnu(const std::string& cle);
// Label of a right or pseudo-right ("patron_seul", "ecrire_catalogue"); the key when unknown.
std::string libelleDroit(const std::string& cle);
// Keys of the catalogue only, distinct, in the order received.
Json filtrerDroits(const Json& droits);
// A key or a list of keys → sorted distinct keys (empty on anything else).
std::vector<std::string> clesDroits(const Json& droit);
// "a|b|c" of the sorted distinct keys.
std::string signatureDroits(const Json& droit);

// Whether a rights context ({droits, patron}) holds the right (pseudo-rights included).
bool contexteTient(const Json& contexte, const std::string& droit);

// Screen paths: no "#", no query, no trailing "/", lower case ("/" for empty).
std::string normaliserChemin(const std::string& chemin);
// New regime: whether the screen opens for a rights context.
bool ecranOuvertNouveau(const std::string& chemin, const Json& contexte, bool commerceCentral);
// Old regime: whether the staff's closed paths close the screen.
bool ecranFermeAncien(const std::string& chemin, const Json& cheminsFermes);

// Settings permissions ("catalogue_ecrire", "remises_ecrire", "stock").
// Old regime: `matrice` (role → list), `permissions` (list), `role` of the person.
bool permissionAncien(const std::string& nom, const Json& matrice, const Json& permissions,
                      const std::string& role);
bool permissionNouveau(const std::string& nom, const Json& contexte);

// ---- on the till ----

// `exigerDroit`: {autorisePar: staff id of the authorising colleague or null},
// or ErreurMetier kind "DroitRequisError" with details {droits, libelles}.
Json exigerDroit(Caisse& caisse, const Json& droit);
// The rights wrapper of gated actions: checks the right(s), then runs `action`
// while the authorising colleague (if any) covers the rights granted.
Json avecDroit(Caisse& caisse, const Json& droit, const std::function<Json()>& action);
// Staff id of the colleague authorising the running action (header
// "X-Kivano-Autorise-Par"), new regime only.
std::optional<std::string> autorisantEnCours(Caisse& caisse);

// `accorderSurPlace` {droits, code, geste}.
Json accorderSurPlace(Caisse& caisse, const Json& arguments);
// Old-regime manager checks.
bool requireManager(Caisse& caisse, const Json& arguments);
bool requireManagerReauth(Caisse& caisse, const Json& arguments);
Json requireManagerAccord(Caisse& caisse, const Json& arguments);
// A code of an active cashier with a code and the right "postes_caisse".
bool codeDePosteValide(Caisse& caisse, const Json& arguments);

// Screens: {chemins: [..]} → {chemin: bool}.
Json accesEcrans(Caisse& caisse, const Json& arguments);
// {nom} → bool.
bool permissionReglage(Caisse& caisse, const Json& arguments);
// Refuses a settings write with the message of its permission.
void exigerPermissionReglage(Caisse& caisse, const std::string& nom);
// Local roster changes and the screens closed per profile. New regime: the
// patron ("patron_seul"). Old regime: a manager, i.e. the person on shift is
// an active manager with a code, or `codeResponsable` is the code of one
// (throttled on "poste"); a till without any active manager with a code has
// nobody to ask and lets the change through. Refusal kind "ResponsableRequis".
void exigerResponsable(Caisse& caisse, const Json& arguments);
inline constexpr const char* RESPONSABLE_REQUIS =
    "Réservé à un responsable : prenez le poste avec un compte responsable, ou faites taper le code "
    "d’un responsable.";

// Start of the till: every gated feature reaches the rights check
// (Caisse::droits and the sale's hooks); throws std::runtime_error naming what is missing.
void verifierCablageDroits(Caisse& caisse);

// "Qui voit quoi": {nom, patron, regime, themes: [{cle, titre, droits: [{cle, libelle, accorde}]}]}, or null.
Json droitsDuPoste(Caisse& caisse);

}  // namespace kivano
