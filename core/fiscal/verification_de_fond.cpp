/*
 * Runs one background check at a time: reserver claims the slot with an atomic exchange, lancer
 * joins any finished thread before starting the work, and the destructor requests a stop, then
 * joins.
 */
#include "core/fiscal/verification_de_fond.h"

namespace kivano {

VerificationDeFond::~VerificationDeFond() {
  arret_ = true;
  if (fil_.joinable()) fil_.join();
}

bool VerificationDeFond::reserver() { return !enCours_.exchange(true); }

void VerificationDeFond::lancer(std::function<void()> travail) {
  if (fil_.joinable()) fil_.join();
  fil_ = std::thread([this, travail = std::move(travail)] {
    travail();
    enCours_ = false;
  });
}

}  // namespace kivano
