/*
 * Runs each work on its own thread, catches and logs any exception, and posts a non-empty
 * continuation to the loop. The destructor joins the threads started so far.
 */
#include "core/commun/travaux_fond.h"

#include <exception>
#include <string>

#include "core/commun/console.h"

namespace kivano {

TravauxDeFond::~TravauxDeFond() {
  std::vector<std::thread> fils;
  {
    std::lock_guard<std::mutex> garde(verrou_);
    // The threads are taken out under the lock and joined outside it.
    fils.swap(fils_);
  }
  for (auto& f : fils)
    if (f.joinable()) f.join();
}

void TravauxDeFond::lancer(std::function<std::function<void()>()> travail) {
  std::lock_guard<std::mutex> garde(verrou_);
  fils_.emplace_back([this, travail = std::move(travail)] {
    std::function<void()> suite;
    try {
      suite = travail();
    } catch (const std::exception& e) {
      consoleErreur("fond", std::string("travail de fond en échec : ") + e.what());
    } catch (...) {
      consoleErreur("fond", "travail de fond en échec");
    }
    // After a failure suite stays empty, so nothing is posted.
    if (suite) boucle_.poster(std::move(suite));
  });
}

}  // namespace kivano
