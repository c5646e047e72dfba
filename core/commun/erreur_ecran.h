#pragma once
// What the screen gets when an action or a command fails. A business refusal
// keeps its own French text and kind; any other failure (store, parser,
// native command, unexpected exception) is logged with its detail under a
// short reference, and the screen gets one French sentence naming that
// reference so the support can find the log line.
#include <exception>
#include <string>
#include <string_view>

#include "core/commun/json.h"

namespace kivano {

inline constexpr const char* kKindErreurTechnique = "ErreurTechnique";

struct ErreurEcran {
  std::string message;
  std::string kind;
  Json details;           // null when none
  std::string reference;  // empty for a plain business refusal

  // {"error": message, "kind": kind, "details"?: …, "reference"?: …}
  Json versJson() const;
};

// Eight upper-case hex characters, random.
std::string nouvelleReference();

// « Erreur technique : l'opération n'a pas abouti. Référence R à donner à l'assistance. »
std::string messageErreurTechnique(const std::string& reference);

// Logs "[tag] [réf. R] contexte : detail" on the error console and returns R.
std::string journaliserAvecReference(std::string_view tag, std::string_view contexte,
                                     std::string_view detail);

// The technical detail of any exception, for the log only.
std::string detailTechnique(const std::exception& e);

// Maps the exception being handled (call from a catch block) or `erreur`.
// `contexte` names the failed operation in the log ("action payer").
ErreurEcran erreurPourEcran(std::string_view tag, std::string_view contexte,
                            std::exception_ptr erreur = std::current_exception());

// The text alone, for a failure shown through the till state rather than an answer.
std::string messagePourEcran(std::string_view tag, std::string_view contexte,
                             std::exception_ptr erreur = std::current_exception());

}  // namespace kivano
