#pragma once
// The start-up wiring of a till: every piece a subsystem relies on must be in
// place before the till starts. A missing piece stops the start with a message
// naming it; nothing is skipped.
#include <stdexcept>
#include <string>
#include <vector>

namespace kivano {

struct Caisse;

class ErreurCablage : public std::logic_error {
 public:
  explicit ErreurCablage(const std::vector<std::string>& manquants);
  const std::vector<std::string>& manquants() const { return manquants_; }

 private:
  std::vector<std::string> manquants_;
};

// Throws ErreurCablage naming `piece` (e.g. "cycle de l'état de la caisse")
// when it is not there.
void exigerPiece(bool presente, const std::string& piece);

// Every piece the boot and the shop switch rely on (boot hooks, the loading
// steps of the sale and the cashiers, journal, rights check, shop-switch lock
// and cycle, databases and settings);
// throws one ErreurCablage listing all those missing.
void verifierCablage(const Caisse& caisse);

}  // namespace kivano
