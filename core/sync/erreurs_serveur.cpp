/*
 * Turns every failure of a server exchange into a category with its fixed French message, and
 * builds ErreurServeur from a refusal body. classerErreur rethrows the error to pick a path.
 * Server refusals go through status and code rules, and network failures through their EchecHttp
 * kind. Business and plain exceptions go through a storage-full test, and plain ones then through
 * a status read from their text. For refusals, classerStatut replaces each category's reporting
 * flag with its own rule.
 */
#include "core/sync/erreurs_serveur.h"

#include <regex>

#include "core/commun/erreurs.h"

namespace kivano {
namespace {

// Pairs of category name and user message, scanned in order by messageCategorie; a name not listed
// gets an empty message.
const char* const kMessages[][2] = {
    {"non_connecte",
     "Ce poste n’est plus connecté à Kivano. Prévenez votre responsable pour le reconnecter."},
    {"droits", "Votre compte n’a pas le droit de faire cette opération. Prévenez votre responsable."},
    {"memoire", "La mémoire de ce poste est pleine. Prévenez votre responsable."},
    {"delai", "Le serveur Kivano a mis trop de temps à répondre. Réessayez dans un instant."},
    {"hors_ligne",
     "Ce poste n’arrive pas à joindre le serveur Kivano. Vérifiez la connexion Internet, puis réessayez. "
     "L’encaissement, lui, continue sur ce poste."},
    {"serveur",
     "Le service Kivano ne répond pas correctement pour le moment. Réessayez dans quelques minutes ; si cela "
     "continue, prévenez votre responsable."},
    {"technique",
     "Une erreur inattendue s’est produite. Réessayez ; si cela se reproduit, prévenez votre responsable."},
};

ErreurClassee categorie(const std::string& nom, bool aRapporter) {
  return ErreurClassee{nom, messageCategorie(nom), aRapporter};
}

std::string sansEspacesFin(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.pop_back();
  return s;
}

// Case-insensitive match on storage-full wording, e.g. "SQLITE_FULL: database or disk is full"
// gives "memoire".
bool memoirePleine(const std::string& m) {
  static const std::regex motif("quota|disk is full|database or disk is full|no space left|SQLITE_FULL",
                                std::regex::icase);
  return std::regex_search(m, motif);
}

ErreurClassee classerStatutBrut(int status, const std::string& code, const std::string& message,
                                const ContexteClassement& contexte) {
  // A revoked device reads as disconnected rather than as a rights refusal, and shows the stored
  // disconnection reason when there is one.
  if (code == "device_revoked") {
    ErreurClassee c = categorie("non_connecte", false);
    if (!contexte.motifDeconnexion.empty()) c.message = contexte.motifDeconnexion;
    return c;
  }
  // "poste_inconnu" is also a rights code, so it must be tested before the rights branch to land
  // in "non_connecte".
  if (code == "poste_inconnu" || status == 401) return categorie("non_connecte", false);
  // Any other 403 is a rights refusal even without a code. "poste_pas_a_jour_droits" swaps in the
  // update prompt.
  if (estCodeDroits(code) || status == 403) {
    ErreurClassee c = categorie("droits", false);
    if (code == "poste_pas_a_jour_droits") c.message = "Mettez la caisse à jour pour faire ce geste.";
    return c;
  }
  if (status >= 500 && status <= 599) return categorie("serveur", true);
  // Below 500 with no known code, the server's own text is shown when it reads as a sentence.
  // Otherwise the category depends on whether the platform is online.
  if (estPhraseLisible(message)) return ErreurClassee{"lisible", message, false};
  return categorie(contexte.plateformeEnLigne ? "technique" : "hors_ligne", true);
}

ErreurClassee classerStatut(int status, const std::string& code, const std::string& message,
                            const ContexteClassement& contexte) {
  ErreurClassee c = classerStatutBrut(status, code, message, contexte);
  // A 503 is reported, and so is a 401 with no code. A 403 "droit_insuffisant" or a readable
  // sentence is not.
  c.aRapporter = c.categorie != "lisible" && !estCodeDroits(code);
  return c;
}

}  // namespace

std::string messageCategorie(const std::string& nom) {
  for (const auto& m : kMessages)
    if (nom == m[0]) return m[1];
  return {};
}

bool estCodeDroits(const std::string& code) {
  static const char* const codes[] = {"droit_insuffisant",
                                      "role_insuffisant",
                                      "poste_inconnu",
                                      "equipier_requis",
                                      "equipier_inconnu",
                                      "device_revoked",
                                      "commerce_selection_required",
                                      "poste_pas_a_jour_droits"};
  for (const char* c : codes)
    if (code == c) return true;
  return false;
}

ErreurServeur construireErreurServeur(int status, const Json& corps, const std::string& repli) {
  std::string code, erreur, droit;
  if (corps.is_object()) {
    if (corps.contains("code") && corps["code"].is_string()) code = corps["code"].get<std::string>();
    if (corps.contains("error") && corps["error"].is_string()) erreur = corps["error"].get<std::string>();
    if (corps.contains("droit_requis") && corps["droit_requis"].is_string())
      droit = corps["droit_requis"].get<std::string>();
  }
  // An "error" that is a rights code becomes the code. For example, {"error":"role_insuffisant"}
  // gives code "role_insuffisant", and since error then equals code, no message comes from it.
  if (code.empty() && estCodeDroits(erreur)) code = erreur;
  std::string message;
  // The message comes from "error" unless it merely repeats the code, else from the first
  // non-empty string of "erreurs". Failing both, the fallback is used with the status, e.g. repli
  // "Envoi refusé" and status 422 give "Envoi refusé (HTTP 422)".
  if (!erreur.empty() && erreur != code) {
    message = erreur;
  } else if (corps.is_object() && corps.contains("erreurs") && corps["erreurs"].is_array()) {
    for (const auto& e : corps["erreurs"])
      if (e.is_string() && !e.get<std::string>().empty()) {
        message = e.get<std::string>();
        break;
      }
  }
  if (message.empty()) message = repli + " (HTTP " + std::to_string(status) + ")";
  return ErreurServeur(message, status, code, droit);
}

bool estPhraseLisible(const std::string& texte) {
  const std::string t = sansEspacesFin(texte);
  // Bounds are in bytes and counted after trailing whitespace is cut; the text also needs a space,
  // an upper-case first letter and none of the technical markers below.
  if (t.size() < 4 || t.size() > 600) return false;
  if (t.find(' ') == std::string::npos) return false;
  const unsigned char c0 = static_cast<unsigned char>(t[0]);
  // An upper-case first letter: ASCII, or a two-byte Latin-1 capital (À…Þ) in UTF-8.
  const bool majuscule =
      (c0 >= 'A' && c0 <= 'Z') || (c0 == 0xC3 && t.size() > 1 && static_cast<unsigned char>(t[1]) >= 0x80 &&
                                   static_cast<unsigned char>(t[1]) <= 0x9E);
  if (!majuscule) return false;
  // For example, "Le ticket est déjà clos." passes, while "Error: null" or "échec at app.js:12"
  // fail.
  static const std::regex technique(
      R"(HTTP|Error|Exception|undefined|null|NaN|errno|[{}<>]|::|=>|\bat \S+:\d+|SQLITE|curl|ECONN|stack)");
  return !std::regex_search(t, technique);
}

std::string motifDeconnexion401(const Json& corps) {
  std::string erreur;
  if (corps.is_object() && corps.contains("error") && corps["error"].is_string()) erreur = corps["error"];
  // Unreadable text or a bare code gives the standard reason. A sentence that already asks to
  // reconnect is kept. Any other sentence loses its trailing dots and gets the prompt: "Session
  // expirée." becomes "Session expirée : reconnectez la caisse."
  if (!estPhraseLisible(erreur) || estCodeDroits(erreur))
    return "Mot de passe modifié ou poste révoqué : reconnectez la caisse.";
  static const std::regex reconnecter("reconnect", std::regex::icase);
  if (std::regex_search(erreur, reconnecter)) return erreur;
  std::string s = sansEspacesFin(erreur);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  return s + " : reconnectez la caisse.";
}

std::optional<int> statutDepuisMessage(const std::string& message) {
  // Patterns are tried in order and the first match wins. The lookahead refuses a fourth digit, so
  // "HTTP 503" gives 503, "statut: 401" gives 401 and "(404)" gives 404.
  static const std::regex motifs[] = {
      std::regex(R"(HTTP\s*:?\s*(\d{3})(?!\d))", std::regex::icase),
      std::regex(R"((?:serveur|statut|status|code)\s*:?\s*(\d{3})(?!\d))", std::regex::icase),
      std::regex(R"(\((\d{3})\))"),
  };
  for (const auto& m : motifs) {
    std::smatch r;
    if (std::regex_search(message, r, m)) return std::stoi(r[1].str());
  }
  return std::nullopt;
}

ErreurClassee classerEchecHttp(EchecHttp echec, const ContexteClassement& contexte) {
  // Time-outs and cancellations both read as "delai", and a network failure reads as "hors_ligne".
  // Address failures and "aucun" fall to the online-dependent default.
  switch (echec) {
    case EchecHttp::delai:
    case EchecHttp::annule:
      return categorie("delai", true);
    case EchecHttp::reseau:
      return categorie("hors_ligne", true);
    case EchecHttp::adresse:
    case EchecHttp::aucun:
      break;
  }
  return categorie(contexte.plateformeEnLigne ? "technique" : "hors_ligne", true);
}

ErreurClassee classerErreur(std::exception_ptr erreur, const ContexteClassement& contexte) {
  try {
    if (erreur) std::rethrow_exception(erreur);
  } catch (const ErreurServeur& e) {
    // ErreurServeur and ErreurReseau are caught before std::exception, from which they derive
    // through runtime_error; otherwise they would be taken by the generic branch.
    return classerStatut(e.status(), e.code(), e.what(), contexte);
  } catch (const ErreurReseau& e) {
    return classerEchecHttp(e.echec(), contexte);
  } catch (const ErreurMetier& e) {
    const std::string m = e.what();
    if (memoirePleine(m)) return categorie("memoire", true);
    return ErreurClassee{"lisible", m, false};
  } catch (const std::exception& e) {
    const std::string m = e.what();
    if (memoirePleine(m)) return categorie("memoire", true);
    // A plain exception whose text names a status is classed like a refusal with no code, e.g.
    // "HTTP 503" gives "serveur".
    if (auto s = statutDepuisMessage(m)) return classerStatut(*s, {}, {}, contexte);
    return categorie(contexte.plateformeEnLigne ? "technique" : "hors_ligne", true);
  } catch (...) {
  }
  return categorie(contexte.plateformeEnLigne ? "technique" : "hors_ligne", true);
}

}  // namespace kivano
