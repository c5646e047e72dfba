#pragma once
// The thread of the background integrity check. Owned by the fiscal subsystem,
// so that a till going away asks the check to stop and joins it before
// anything the check reads is destroyed.
#include <atomic>
#include <functional>
#include <thread>

namespace kivano {

class VerificationDeFond {
 public:
  VerificationDeFond() = default;
  VerificationDeFond(const VerificationDeFond&) = delete;
  VerificationDeFond& operator=(const VerificationDeFond&) = delete;
  ~VerificationDeFond();

  // Claims the slot; false when a check is already running.
  bool reserver();
  // Runs `travail` on the thread (after reserver); the slot is freed when it returns.
  void lancer(std::function<void()> travail);
  // Set once the owner is going away: the work stops at its next progress step.
  bool arretDemande() const { return arret_; }

 private:
  std::atomic<bool> enCours_{false};
  std::atomic<bool> arret_{false};
  std::thread fil_;
};

}  // namespace kivano
