#pragma once
// Outgoing e-mail of the back office (receipts asked at the till). The real
// mail transport plugs in behind EnvoiCourriel; EnvoiCourrielFichier writes
// each message as a file, for tests and for a server without a mail relay.
#include <filesystem>
#include <mutex>
#include <string>

namespace kivano::backoffice {

struct Courriel {
  std::string destinataire;
  std::string sujet;
  std::string texte;
};

class EnvoiCourriel {
 public:
  virtual ~EnvoiCourriel() = default;
  // Throws std::runtime_error when the message could not be handed over.
  virtual void envoyer(const Courriel& c) = 0;
};

// One "NNNNNN.eml" file per message in `dossier` (created when missing).
class EnvoiCourrielFichier : public EnvoiCourriel {
 public:
  explicit EnvoiCourrielFichier(std::filesystem::path dossier);
  void envoyer(const Courriel& c) override;
  const std::filesystem::path& dossier() const { return dossier_; }

 private:
  std::filesystem::path dossier_;
  std::mutex m_;
};

}  // namespace kivano::backoffice
