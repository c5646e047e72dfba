/*
 * Builds what the till sends and shows about its server link: the login body from typed
 * credentials, the session's staff record, a token's payload, the network indicator and the clock
 * offset text. The functions keep no state between calls. corpsConnexion relies on estRegisterId
 * and plateformeCourante, and the indicator uses heureLocale for its times.
 */
#include "core/sync/session_serveur.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <regex>

#include "core/commun/chiffrement.h"
#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/commun/json_borne.h"
#include "core/commun/texte.h"

namespace kivano {
namespace {

// " ab-12 " becomes "AB-12"; every whitespace byte is removed, inner ones included.
std::string majusculesSansEspaces(const std::string& s) {
  std::string r;
  for (unsigned char c : s) {
    if (std::isspace(c)) continue;
    r += static_cast<char>(std::toupper(c));
  }
  return r;
}

// Anything but an array yields an empty array, and non-string elements are dropped.
Json listeTextes(const Json& j) {
  Json liste = Json::array();
  if (j.is_array())
    for (const auto& e : j)
      if (e.is_string()) liste.push_back(e);
  return liste;
}

}  // namespace

std::string plateformeCourante() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "";
#endif
}

Json lirePayloadJeton(const std::string& jeton) {
  const auto p1 = jeton.find('.');
  if (p1 == std::string::npos) return nullptr;
  const auto p2 = jeton.find('.', p1 + 1);
  // Exactly two dots are required: "a.b" or "a.b.c.d" gives null.
  if (p2 == std::string::npos || jeton.find('.', p2 + 1) != std::string::npos) return nullptr;
  const auto octets = deBase64Url(std::string_view(jeton).substr(p1 + 1, p2 - p1 - 1));
  if (!octets) return nullptr;
  auto payload =
      essayerLireJsonBorne(std::string_view(reinterpret_cast<const char*>(octets->data()), octets->size()));
  // A payload that decodes but is not a JSON object, e.g. an array, also gives null.
  if (!payload || !payload->is_object()) return nullptr;
  return *payload;
}

Json staffDepuisServeur(const Json& s, const Json& precedent) {
  if (!s.is_object()) return nullptr;
  Json staff;
  staff["id"] = texteOuEntierDe(s, "id");
  staff["staffCode"] = texteOuEntierDe(s, "staff_code");
  staff["prenom"] = texteOuEntierDe(s, "prenom");
  const std::string nom = texteOuEntierDe(s, "nom");
  // An empty name is stored as null; an empty role falls back to "caissier".
  staff["nom"] = nom.empty() ? Json(nullptr) : Json(nom);
  const std::string role = texteOuEntierDe(s, "role");
  staff["role"] = role.empty() ? "caissier" : role;
  // Rights come from the server when it sends an object, with a non-integer niveau set to 1 and
  // non-string list entries dropped. Otherwise the previous session's rights are kept, and failing
  // those, level 1 with nothing closed.
  if (s.contains("droits") && s["droits"].is_object()) {
    const Json& d = s["droits"];
    staff["droits"] =
        Json{{"niveau", d.contains("niveau") && d["niveau"].is_number_integer() ? d["niveau"] : Json(1)},
             {"chemins_fermes", listeTextes(d.value("chemins_fermes", Json()))},
             {"blocs_fermes", listeTextes(d.value("blocs_fermes", Json()))}};
  } else if (precedent.is_object() && precedent.contains("droits")) {
    staff["droits"] = precedent["droits"];
  } else {
    staff["droits"] = Json{{"niveau", 1}, {"chemins_fermes", Json::array()}, {"blocs_fermes", Json::array()}};
  }
  staff["permissions"] = listeTextes(s.value("permissions", Json()));
  return staff;
}

bool estRegisterId(const std::string& id) {
  // regex_match needs the whole string to match, so surrounding spaces or extra characters fail.
  static const std::regex forme("^REG-[0-9a-fA-F]{24}$");
  return std::regex_match(id, forme);
}

Json corpsConnexion(const Json& identifiants, const std::optional<std::string>& registerId,
                    const std::optional<std::string>& commerceAffilie) {
  if (!identifiants.is_object()) throw ErreurMetier("Saisissez l’identifiant et le mot de passe.");
  const std::string type = texteOuEntierDe(identifiants, "type");
  const std::string identifiant = texteOuEntierDe(identifiants, "identifiant");
  // A non-string password reads as empty and is refused below.
  const std::string motDePasse = identifiants.value("password", Json("")).is_string()
                                     ? identifiants.value("password", std::string())
                                     : std::string();
  const std::string commerceId = rogner(texteOuEntierDe(identifiants, "commerce_id"));
  Json corps = Json::object();
  // The type is checked before the password, so an unknown type reports the choice message even
  // when the password is also missing.
  if (type == "boutique") {
    const std::string login = majusculesSansEspaces(identifiant);
    if (login.empty()) throw ErreurMetier("Saisissez l’identifiant de la boutique.");
    // E.g. {type "boutique", identifiant " ab-12 ", password "x"} gives {shop_login "AB-12",
    // password "x", app_version, plateforme}.
    corps["shop_login"] = login;
  } else if (type == "commerce") {
    const std::string email = rogner(identifiant);
    if (email.empty()) throw ErreurMetier("Saisissez l’e-mail du compte Kivano.");
    corps["email"] = email;
    if (!commerceId.empty()) corps["commerce_id"] = commerceId;
  } else if (type == "equipier") {
    const std::string code = rogner(identifiant);
    if (code.empty()) throw ErreurMetier("Saisissez votre identifiant équipier.");
    corps["staff_code"] = code;
    if (!commerceId.empty()) corps["commerce_id"] = commerceId;
  } else {
    throw ErreurMetier("Choisissez comment activer la caisse.");
  }
  if (motDePasse.empty()) throw ErreurMetier("Saisissez le mot de passe.");
  corps["password"] = motDePasse;
  // A malformed register id is left out rather than refused.
  if (registerId && estRegisterId(*registerId)) corps["register_id"] = *registerId;
  if (commerceAffilie && !commerceAffilie->empty()) corps["commerce_affilie"] = *commerceAffilie;
  corps["app_version"] = VERSION_APPLICATION;
  const std::string plateforme = plateformeCourante();
  if (!plateforme.empty()) corps["plateforme"] = plateforme;
  return corps;
}

std::string devinerTypeIdentifiant(const std::string& identifiant) {
  // Any "@" means an e-mail. Otherwise "ab-12" normalises to "AB-12" and counts as a shop login
  // because it has a hyphen, while "1234" has none and is taken as a team member code.
  if (identifiant.find('@') != std::string::npos) return "commerce";
  static const std::regex boutique("^[A-Z0-9-]{4,32}$");
  const std::string u = majusculesSansEspaces(identifiant);
  if (std::regex_match(u, boutique) && u.find('-') != std::string::npos) return "boutique";
  return "equipier";
}

std::string heureLocale(int64_t epochMs) {
  // Division truncates to whole seconds before conversion to local time.
  const std::time_t t = static_cast<std::time_t>(epochMs / 1000);
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char tampon[16];
  std::strftime(tampon, sizeof tampon, "%H:%M:%S", &tm);
  return tampon;
}

Json evaluerIndicateurReseau(std::optional<int64_t> succesLe, std::optional<int64_t> echecLe,
                             bool plateformeEnLigne, int64_t maintenant) {
  std::string etat;
  // Offline when the platform is offline or the latest failure is strictly newer than the latest
  // success, which includes a failure with no success yet. Otherwise the state is unverified when
  // there is no success or the last one is at least 3 minutes old: a success at 0 gives
  // non_verifie at 180000 and en_ligne at 179999.
  if (!plateformeEnLigne || (echecLe && (!succesLe || *echecLe > *succesLe)))
    etat = "hors_ligne";
  else if (!succesLe || maintenant - *succesLe >= 3 * 60 * 1000)
    etat = "non_verifie";
  else
    etat = "en_ligne";
  const std::string libelle = etat == "hors_ligne"    ? "Hors ligne"
                              : etat == "non_verifie" ? "Connexion non vérifiée"
                                                      : "En ligne";
  std::string infobulle, court;
  if (!succesLe) {
    infobulle = "Aucun contact avec le serveur Kivano depuis le démarrage.";
    court = "aucun contact";
  } else {
    const std::string h = heureLocale(*succesLe);
    infobulle = "Dernier contact avec le serveur Kivano : " + h + ".";
    court = "contact " + h;
  }
  // The reassurance is added for both the offline and the unverified states.
  if (etat != "en_ligne") infobulle += " Les ventes continuent et partiront au retour du réseau.";
  return Json{{"etat", etat}, {"libelle", libelle}, {"infobulle", infobulle}, {"court", court}};
}

std::string dureeEcart(int64_t ecartMs) {
  const int64_t absolu = ecartMs < 0 ? -ecartMs : ecartMs;
  // Rounds half up to the minute: 89999 ms gives 1 min and 90000 ms gives 2. 3900000 ms is 65
  // minutes, "1 h 5 min". The sign is ignored here.
  const int64_t minutes = (absolu + 30000) / 60000;
  const int64_t h = minutes / 60, m = minutes % 60;
  if (h == 0) return std::to_string(m) + " min";
  if (m == 0) return std::to_string(h) + " h";
  return std::to_string(h) + " h " + std::to_string(m) + " min";
}

std::string decrireEcartHorloge(int64_t ecartMs) {
  // A negative offset means the till is behind the server.
  return "L’horloge de ce poste a " + dureeEcart(ecartMs) +
         (ecartMs < 0 ? " de retard sur le serveur." : " d’avance sur le serveur.");
}

}  // namespace kivano
