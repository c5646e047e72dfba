#pragma once
// Work of the till that must not hold its loop (a long read at start): each
// runs on a thread of its own and posts the continuation it returns, if any,
// back to the loop, where it is dropped once the loop has stopped. A failure
// is logged. The destructor waits for the running ones.
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/commun/boucle.h"

namespace kivano {

class TravauxDeFond {
 public:
  explicit TravauxDeFond(Boucle& boucle) : boucle_(boucle) {}
  ~TravauxDeFond();
  TravauxDeFond(const TravauxDeFond&) = delete;
  TravauxDeFond& operator=(const TravauxDeFond&) = delete;

  void lancer(std::function<std::function<void()>()> travail);

 private:
  Boucle& boucle_;
  std::mutex verrou_;
  std::vector<std::thread> fils_;
};

}  // namespace kivano
