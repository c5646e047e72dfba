#pragma once
// The till loop: one thread on which every action of the till state runs,
// one at a time, in the order posted. Background work (HTTP, printing…) runs
// elsewhere and posts its result back here.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace kivano {

class Boucle {
public:
  Boucle();
  ~Boucle();
  Boucle(const Boucle&) = delete;
  Boucle& operator=(const Boucle&) = delete;

  void poster(std::function<void()> tache);
  // Runs `tache` after `delaiMs` on the loop (timers of the till).
  void posterApres(int64_t delaiMs, std::function<void()> tache);
  bool surLaBoucle() const;

  // Runs `f` on the loop and waits for its result (or rethrows its error).
  // Called from the loop itself, it runs `f` at once to avoid a deadlock.
  template <class F>
  auto executer(F&& f) -> decltype(f()) {
    using R = decltype(f());
    if (surLaBoucle()) return f();
    auto promesse = std::make_shared<std::promise<R>>();
    auto futur = promesse->get_future();
    poster([promesse, fn = std::forward<F>(f)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          promesse->set_value();
        } else {
          promesse->set_value(fn());
        }
      } catch (...) {
        promesse->set_exception(std::current_exception());
      }
    });
    return futur.get();
  }

  // Stops after the tasks already posted; timers not yet due are dropped.
  void arreter();

private:
  void tourner();
  struct Minuterie {
    int64_t echeanceMs;
    uint64_t ordre;
    std::function<void()> tache;
  };
  mutable std::mutex verrou_;
  std::condition_variable reveil_;
  std::deque<std::function<void()>> taches_;
  std::deque<Minuterie> minuteries_;
  uint64_t compteur_ = 0;
  bool arret_ = false;
  std::thread fil_;
};

}  // namespace kivano
