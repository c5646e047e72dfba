/*
 * Runs posted tasks one at a time on a single worker thread, in posting order. Delayed tasks wait
 * in a list sorted by due time and then by posting sequence. When one falls due it is moved to the
 * back of the task queue. Stopping drops pending timers but lets queued tasks finish before the
 * thread exits.
 */
#include "core/commun/boucle.h"

#include <algorithm>
#include <chrono>

#include "core/commun/console.h"

namespace kivano {
namespace {
// A steady clock is used so that changing the wall clock does not shift pending timers.
int64_t monotoneMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// fil_ is declared last, so the mutex, the queues and the flags are already built when the thread
// starts running tourner.
Boucle::Boucle() : fil_([this] { tourner(); }) {}

Boucle::~Boucle() { arreter(); }

void Boucle::poster(std::function<void()> tache) {
  {
    std::lock_guard<std::mutex> garde(verrou_);
    // Once stopped, new tasks are silently dropped.
    if (arret_) return;
    taches_.push_back(std::move(tache));
  }
  reveil_.notify_one();
}

void Boucle::posterApres(int64_t delaiMs, std::function<void()> tache) {
  {
    std::lock_guard<std::mutex> garde(verrou_);
    if (arret_) return;
    // A negative delay counts as zero. The counter breaks ties, so timers due at the same
    // millisecond run in posting order.
    Minuterie m{monotoneMs() + std::max<int64_t>(0, delaiMs), compteur_++, std::move(tache)};
    auto pos = std::upper_bound(minuteries_.begin(), minuteries_.end(), m, [](const Minuterie& a, const Minuterie& b) {
      return a.echeanceMs < b.echeanceMs || (a.echeanceMs == b.echeanceMs && a.ordre < b.ordre);
    });
    minuteries_.insert(pos, std::move(m));
  }
  reveil_.notify_one();
}

bool Boucle::surLaBoucle() const { return std::this_thread::get_id() == fil_.get_id(); }

void Boucle::arreter() {
  {
    std::lock_guard<std::mutex> garde(verrou_);
    // Returns at once only when the loop is already stopped and joined, so repeated calls and the
    // destructor are harmless.
    if (arret_ && !fil_.joinable()) return;
    arret_ = true;
    minuteries_.clear();
  }
  reveil_.notify_one();
  // The join is skipped when stopping from a task on the loop itself, since a thread cannot join
  // itself.
  if (fil_.joinable() && !surLaBoucle()) fil_.join();
}

void Boucle::tourner() {
  std::unique_lock<std::mutex> verrou(verrou_);
  for (;;) {
    if (!taches_.empty()) {
      auto tache = std::move(taches_.front());
      taches_.pop_front();
      // The lock is released while the task runs, so the task and other threads can post without
      // blocking.
      verrou.unlock();
      try {
        tache();
      } catch (const std::exception& e) {
        consoleErreur("boucle", std::string("tâche en échec : ") + e.what());
      } catch (...) {
        consoleErreur("boucle", "tâche en échec");
      }
      verrou.lock();
      // Going round again checks the queue first, so every queued task runs before the stop flag
      // is honoured.
      continue;
    }
    if (arret_) return;
    if (!minuteries_.empty()) {
      const int64_t maintenant = monotoneMs();
      if (minuteries_.front().echeanceMs <= maintenant) {
        // A due timer goes to the back of the queue and runs after tasks already posted.
        taches_.push_back(std::move(minuteries_.front().tache));
        minuteries_.pop_front();
        continue;
      }
      // Sleeps until the earliest deadline. A post or an earlier timer wakes it through
      // notify_one, and the loop re-checks everything after any wake-up.
      reveil_.wait_for(verrou, std::chrono::milliseconds(minuteries_.front().echeanceMs - maintenant));
    } else {
      reveil_.wait(verrou);
    }
  }
}

}  // namespace kivano
