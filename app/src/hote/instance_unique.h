#pragma once
// One instance per user and data folder. The guard is an abstract local
// socket whose name derives from the user and the data folder: binding it is
// atomic, and it vanishes with the process. A second launch connects to it,
// asks the running instance to show its window, prints the running address
// and ends.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace kivano {

class InstanceUnique {
public:
  explicit InstanceUnique(const std::filesystem::path& dossierDonnees);
  ~InstanceUnique();

  // True when this process is the only one; false when another one runs
  // (then `adresseAutreInstance()` holds its channel address, if it answered).
  bool acquerir();
  std::optional<std::string> adresseAutreInstance() const { return adresseAutre_; }

  // The running instance answers hand-overs from now on: `montrer` is called
  // (on the guard's thread) and the channel address is sent back.
  void servir(std::string adresseCanal, std::function<void()> montrer);

  static std::string nomPour(const std::filesystem::path& dossierDonnees);

private:
  std::string nom_;
  int socket_ = -1;
  std::atomic<bool> arret_{false};
  std::thread fil_;
  std::optional<std::string> adresseAutre_;
};

}  // namespace kivano
