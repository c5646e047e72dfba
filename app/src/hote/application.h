#pragma once
// The till process: native command registry, till loop and state, the
// subsystems' actions, and the loopback channel that serves the interface.
#include <filesystem>
#include <memory>
#include <string>

#include "app/src/canal/canal_ui.h"

namespace kivano {

struct ParametresApplication {
  std::filesystem::path dossierDonnees;
  std::filesystem::path dossierInterface;
  std::string adresseServeur;
  std::string jeton;
  uint16_t port = 0;
  bool portImpose = false;
};

class Application {
public:
  // Start-up steps 3–4 and the till: installs the command registry, fixes the
  // fiscal namespace (throws with its message on failure), builds the till
  // and its channel. Nothing listens yet.
  explicit Application(ParametresApplication parametres);
  ~Application();

  // Binds the channel (throws with a French message), then boots the till in
  // the background: the interface shows "Initialisation…" until it is ready.
  void demarrer();
  void arreter();
  std::string adresse() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivano
