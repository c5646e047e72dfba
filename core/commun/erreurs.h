#pragma once
#include <stdexcept>
#include <string>

#include "core/commun/json.h"

namespace kivano {

// A business refusal: the message is final French text the screen shows
// unchanged. `kind` tells the interface what to do with it
// ("Error" by default, "DroitRequisError" opens the on-the-spot authorisation…).
// `details` carries what that screen needs (for a missing right: the keys).
// `detailJournal` is set only by a failure of the machinery whose French text
// is still worth showing (a damaged store): it goes to the log, never to the
// screen, which gets a support reference instead.
class ErreurMetier : public std::runtime_error {
 public:
  explicit ErreurMetier(const std::string& message, std::string kind = "Error", Json details = nullptr)
      : std::runtime_error(message), kind_(std::move(kind)), details_(std::move(details)) {}
  const std::string& kind() const { return kind_; }
  const Json& details() const { return details_; }
  const std::string& detailJournal() const { return detailJournal_; }

 protected:
  void journaliserAussi(std::string detail) { detailJournal_ = std::move(detail); }

 private:
  std::string kind_;
  Json details_;
  std::string detailJournal_;
};

// A refusal caused by a failure underneath (the native keychain, a store):
// its French text is shown with a support reference, `detail` reaches the log only.
class RefusTechnique : public ErreurMetier {
 public:
  RefusTechnique(const std::string& message, std::string detail, std::string kind = "Error")
      : ErreurMetier(message, std::move(kind)) {
    journaliserAussi(std::move(detail));
  }
};

// A native command's failure: one text, "CODE : explication" or a bare code.
class ErreurCommande : public std::runtime_error {
 public:
  explicit ErreurCommande(const std::string& texte) : std::runtime_error(texte) {}
};

}  // namespace kivano
