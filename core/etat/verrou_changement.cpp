/*
 * Runs operations one after another on the loop. enchainer posts each operation onto the queue,
 * suivante starts the head and marks the chain busy, and the operation's fin posts the next turn.
 * executer either runs its work inline on the loop or queues it and blocks the calling thread on a
 * promise until its turn.
 */
#include "core/etat/verrou_changement.h"

#include <atomic>
#include <future>
#include <memory>

#include "core/commun/console.h"
#include "core/commun/erreurs.h"

namespace kivano {

void VerrouChangement::enchainer(Operation operation) {
  boucle_.poster([this, operation = std::move(operation)]() mutable {
    file_.push_back(std::move(operation));
    if (!occupe_) suivante();
  });
}

void VerrouChangement::suivante() {
  if (file_.empty()) {
    occupe_ = false;
    return;
  }
  occupe_ = true;
  Operation operation = std::move(file_.front());
  file_.pop_front();
  auto termine = std::make_shared<std::atomic<bool>>(false);
  Fin fin = [this, termine] {
    // exchange lets only the first call of fin, from whichever thread, post the next operation;
    // later calls return at once.
    if (termine->exchange(true)) return;
    boucle_.poster([this] { suivante(); });
  };
  // dedans_ stays raised while the operation runs on this stack, so an executer called from inside
  // it runs inline instead of refusing.
  ++dedans_;
  try {
    operation(fin);
    --dedans_;
  } catch (const std::exception& e) {
    --dedans_;
    consoleErreur("etat", std::string("changement de boutique interrompu : ") + e.what());
    fin();
  } catch (...) {
    --dedans_;
    fin();
  }
}

Json VerrouChangement::executer(const std::function<Json()>& travail) {
  if (boucle_.surLaBoucle()) {
    if (dedans_ > 0) return travail();
    if (occupe_ || !file_.empty())
      throw ErreurMetier("Un changement de boutique est déjà en cours. Réessayez dans un instant.");
    occupe_ = true;
    ++dedans_;
    // The destructor runs even when travail throws, so the error propagates without leaving
    // occupe_ set or the queued operations stalled.
    struct Liberation {
      VerrouChangement& v;
      ~Liberation() {
        --v.dedans_;
        // Operations queued meanwhile start on the next turn of the loop.
        if (v.file_.empty())
          v.occupe_ = false;
        else
          v.boucle_.poster([&v = v] { v.suivante(); });
      }
    } liberation{*this};
    return travail();
  }
  auto promesse = std::make_shared<std::promise<Json>>();
  auto futur = promesse->get_future();
  enchainer([promesse, travail](Fin fin) {
    try {
      promesse->set_value(travail());
    } catch (...) {
      promesse->set_exception(std::current_exception());
    }
    fin();
  });
  return futur.get();
}

}  // namespace kivano
