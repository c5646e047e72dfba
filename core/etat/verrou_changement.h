#pragma once
// The shop-switch lock: one chain of pending operations on the till loop.
// Boot reloads, pairing, logout and shop changes each start only once the
// previous one has finished, successfully or not, so two switches never
// interleave their database changes.
#include <deque>
#include <functional>

#include "core/commun/boucle.h"
#include "core/commun/json.h"

namespace kivano {

class VerrouChangement {
 public:
  // An operation receives `fin`, to call once (from any thread) when it is
  // over; an operation that throws counts as over.
  using Fin = std::function<void()>;
  using Operation = std::function<void(Fin fin)>;

  explicit VerrouChangement(Boucle& boucle) : boucle_(boucle) {}
  VerrouChangement(const VerrouChangement&) = delete;
  VerrouChangement& operator=(const VerrouChangement&) = delete;

  // Queues an operation (from any thread); it starts on the loop in its turn.
  void enchainer(Operation operation);

  // Runs `travail` on the loop in its turn and returns its result (or
  // rethrows its error). From another thread it waits for its turn. On the
  // loop itself it runs at once when the chain is idle, or inside the
  // operation that holds the lock when called from it (a reload inside a
  // pairing); when another operation is still pending it refuses, since the
  // loop cannot wait for itself.
  Json executer(const std::function<Json()>& travail);

  // Only on the loop.
  bool occupe() const { return occupe_; }

 private:
  void suivante();

  Boucle& boucle_;
  std::deque<Operation> file_;  // touched only on the loop
  bool occupe_ = false;
  int dedans_ = 0;  // > 0 while an operation of the chain runs on this call stack
};

}  // namespace kivano
