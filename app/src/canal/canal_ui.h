#pragma once
// The loopback channel between the interface and the till: serves the built
// interface and its API on 127.0.0.1 only. Every /api/ request carries the
// per-launch token; Host and Origin must be the channel's own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/commun/commandes_natives.h"
#include "core/commun/json.h"

namespace kivano {

struct ServicesCanal {
  // {"etat": …, "version": n}
  std::function<Json()> etat;
  // Throws ErreurMetier (message + kind) on refusal.
  std::function<Json(const std::string& nom, const Json& arguments)> action;
  // Throws ErreurCommande with the command's text.
  std::function<ReponseNative(const std::string& nom, const Json& arguments, const std::vector<uint8_t>& corps,
                              const std::map<std::string, std::string>& entetes)>
      commande;
};

struct ConfigurationCanal {
  std::filesystem::path dossierInterface;  // built interface (index.html, app.js, app.css)
  std::string jeton;                        // 64 hex characters
  std::string adresseServeur;               // back-office base address for connect-src
  uint16_t port = 0;                        // 0: any free port
  bool portImpose = false;                  // --port given: an occupied port is an error
  uint16_t portParDefaut = 8786;            // tried first when no port is asked
};

class CanalUi {
public:
  CanalUi(ConfigurationCanal configuration, ServicesCanal services);
  ~CanalUi();

  // Binds and starts serving; returns the bound port. Throws std::runtime_error
  // with a French message when the port cannot be had.
  uint16_t demarrer();
  void arreter();
  uint16_t port() const;
  std::string adresse() const;  // "http://127.0.0.1:PORT"

  // Server-sent event to every listening window ("etat", "reglage", "diffusion").
  void publier(const std::string& type, const Json& donnees);

  // Content security policy of the pages, naming this channel and the server.
  static std::string politiqueSecurite(const std::string& adresseCanal, const std::string& adresseServeur);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 32 random bytes from the operating system, as 64 lowercase hex characters.
std::string nouveauJeton();

}  // namespace kivano
