#pragma once
// The channel's HTTP server, hardened against pages or programs that hold
// connections: a request reaches the worker pool only once its whole head has
// arrived (within a few seconds, bounded in size and header count), so slow
// clients never occupy a worker; a body must arrive within a bounded time.
// Connections are kept alive: between two requests an idle connection waits
// for its next head with the new ones, never on a worker.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace kivano {

struct LimitesServeur {
  std::size_t travailleurs = 24;
  std::size_t tailleMaxEntete = 32u * 1024u;  // request line and headers
  std::size_t entetesMax = 100;
  std::chrono::milliseconds delaiEntete{5000};      // to send the whole head
  std::chrono::milliseconds delaiLecture{30000};    // to send the whole request, body included
  std::chrono::milliseconds delaiInactivite{5000};  // between two reads or writes
  std::size_t attentesMax = 256;                    // connections waiting for their head
};

class ServeurBorne : public httplib::Server {
 public:
  explicit ServeurBorne(LimitesServeur limites = {});
  ~ServeurBorne() override;

  const LimitesServeur& limites() const { return limites_; }
  // After binding: a longer accept backlog than the library's, so that a burst
  // of connections does not wait for the system to retry them.
  void elargirFileAttente();

 private:
  class FileAdmission;
  bool process_and_close_socket(socket_t sock) override;
  // Answers the request(s); true when the connection stays open for another.
  bool traiter(socket_t sock, std::chrono::steady_clock::time_point limiteLecture);

  LimitesServeur limites_;
  FileAdmission* file_ = nullptr;  // owned by the listening loop
};

}  // namespace kivano
