#pragma once
// HTTP exchanges of the till with the back-office server. Requests run on a
// small pool of worker threads (libcurl, blocking); the answer comes back on
// the till loop. Nothing here ever blocks the loop.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/commun/boucle.h"

namespace kivano {

// Shared cancellation: any holder may cancel; the exchange stops within a
// fraction of a second and answers EchecHttp::annule.
struct Annulation {
  std::atomic<bool> annulee{false};
  void annuler() { annulee = true; }
};
using AnnulationPtr = std::shared_ptr<Annulation>;

struct RequeteHttp {
  std::string methode = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> entetes;
  std::optional<std::string> corps;
  int64_t delaiMs = 30000;  // 0: no time-out (the caller cancels)
  AnnulationPtr annulation;
  AnnulationPtr groupe;  // a second cancellation shared by a group of requests (a sync pass)
};

enum class EchecHttp {
  aucun,    // an HTTP answer arrived (any status)
  reseau,   // could not connect / connection dropped / TLS failure
  delai,    // time-out
  annule,   // cancelled by the caller
  adresse,  // address refused (plain http to a non-loopback host, bad scheme)
};

struct ReponseHttp {
  long status = 0;
  std::string corps;
  std::map<std::string, std::string> entetes;  // names lower-cased
  EchecHttp echec = EchecHttp::aucun;
  std::string detail;  // technical text for the console, never shown as is
  bool repondu() const { return echec == EchecHttp::aucun; }
  bool ok() const { return repondu() && status >= 200 && status < 300; }
};

// https to any host; http only to a loopback host (127.0.0.0/8, ::1, localhost).
bool adresseAutorisee(const std::string& url);

// One blocking exchange on the calling thread (never call it on the till loop).
ReponseHttp executerRequeteHttp(const RequeteHttp& requete);

class ClientHttp {
 public:
  explicit ClientHttp(Boucle& boucle, int fils = 4);
  ~ClientHttp();
  ClientHttp(const ClientHttp&) = delete;
  ClientHttp& operator=(const ClientHttp&) = delete;

  // Runs the request on a worker; `suite` is then posted to the till loop.
  void envoyer(RequeteHttp requete, std::function<void(ReponseHttp)> suite);
  // Cancels every request queued or running (used when the till stops).
  void arreter();

 private:
  struct Travail {
    RequeteHttp requete;
    std::function<void(ReponseHttp)> suite;
  };
  void tourner();

  Boucle& boucle_;
  std::mutex verrou_;
  std::condition_variable reveil_;
  std::deque<Travail> file_;
  std::vector<AnnulationPtr> enCours_;
  bool arret_ = false;
  std::vector<std::thread> fils_;
};

}  // namespace kivano
