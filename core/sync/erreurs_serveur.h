#pragma once
// The server's refusals and the categories every failure of a server
// exchange falls into, each with the one French message the user sees.
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/commun/json.h"
#include "core/sync/client_http.h"

namespace kivano {

class ErreurServeur : public std::runtime_error {
 public:
  ErreurServeur(const std::string& message, int status, std::string code = {}, std::string droitRequis = {})
      : std::runtime_error(message),
        status_(status),
        code_(std::move(code)),
        droitRequis_(std::move(droitRequis)) {}
  int status() const { return status_; }
  const std::string& code() const { return code_; }
  const std::string& droitRequis() const { return droitRequis_; }

 private:
  int status_;
  std::string code_;
  std::string droitRequis_;
};

// A refusal body → ErreurServeur. `repli` is the caller's fallback text.
ErreurServeur construireErreurServeur(int status, const Json& corps, const std::string& repli);

bool estCodeDroits(const std::string& code);  // the rights and identity codes

// Readable French sentence, fit to be shown as it stands.
bool estPhraseLisible(const std::string& texte);

// Text stored as the disconnection reason after a refresh answered 401.
std::string motifDeconnexion401(const Json& corps);

// HTTP status read from an error message ("HTTP 503", "statut 401", "(404)").
std::optional<int> statutDepuisMessage(const std::string& message);

struct ErreurClassee {
  std::string categorie;    // non_connecte, droits, memoire, delai, hors_ligne, serveur, technique, lisible
  std::string message;      // French text for the user
  bool aRapporter = false;  // goes to the error reporter
};

struct ContexteClassement {
  bool plateformeEnLigne = true;
  std::string motifDeconnexion;  // stored reason, used for "device_revoked"
};

// A failed exchange that never got an answer.
ErreurClassee classerEchecHttp(EchecHttp echec, const ContexteClassement& contexte = {});
// Any error raised by a server call or by the till.
ErreurClassee classerErreur(std::exception_ptr erreur, const ContexteClassement& contexte = {});

// The message of each category (the "lisible" category has none of its own).
std::string messageCategorie(const std::string& categorie);

// Error raised for a failed exchange (no answer): carries its category.
class ErreurReseau : public std::runtime_error {
 public:
  ErreurReseau(EchecHttp echec, const std::string& detail) : std::runtime_error(detail), echec_(echec) {}
  EchecHttp echec() const { return echec_; }

 private:
  EchecHttp echec_;
};

}  // namespace kivano
