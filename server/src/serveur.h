#pragma once
// kivano-backoffice: the shop's back-office server (pairing, sessions, signal).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/commun/json.h"
#include "server/src/stockage.h"

namespace kivano::backoffice {

// Simulated faults for the tills' tests.
enum class Panne { Aucune, Lente, Erreur500 };

struct OptionsServeur {
  std::string hote = "127.0.0.1";
  int port = 0;               // 0: any free port
  std::string certificatTls;  // both set: HTTPS
  std::string cleTls;
  int64_t dureeSessionS = 30 * 24 * 3600;
  // Wrong passwords: after `essaisAvantPause` failures in a row the identifier
  // is paused, pauseEssaisMs doubling at each new series, at most pauseMaxMs.
  int essaisAvantPause = 5;
  int64_t pauseEssaisMs = 30'000;
  int64_t pauseMaxMs = 15 * 60'000;
  Panne panne = Panne::Aucune;
  int64_t delaiPanneMs = 20'000;
  int64_t decalageHorlogeMs = 0;
  bool journaliser = true;       // one console line per request (never a secret)
  std::string dossierArchives;   // deposited fiscal archives; empty: a new temporary folder
  std::string dossierCourriels;  // e-mails written as files; empty: "courriels" beside the archives
};

class ServeurBackoffice {
 public:
  ServeurBackoffice(std::shared_ptr<Stockage> stockage, OptionsServeur options);
  ~ServeurBackoffice();
  ServeurBackoffice(const ServeurBackoffice&) = delete;
  ServeurBackoffice& operator=(const ServeurBackoffice&) = delete;

  // Binds and serves on a background thread; throws std::runtime_error (French) when the bind fails.
  void demarrer();
  // Stops accepting, ends running answers (a simulated slow answer is cut short) and joins.
  void arreter();
  bool enMarche() const;
  int port() const;
  std::string adresse() const;  // "http://127.0.0.1:PORT" (https with TLS)

  // Test hooks, effective at once.
  void fixerPanne(Panne panne, int64_t delaiMs);
  // The same fault only on `chemin`, from its request number `apres` + 1 on.
  void fixerPanneApres(const std::string& chemin, int apres, Panne panne);
  void fixerDecalageHorlogeMs(int64_t decalage);
  // Number of requests received on an exact path (e.g. "/api/pos/session/refresh").
  int compteurRequetes(const std::string& chemin) const;

  // The server's clock (system clock plus the test offset), epoch ms.
  int64_t maintenant() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivano::backoffice
