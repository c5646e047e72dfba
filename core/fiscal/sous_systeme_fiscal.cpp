/*
 * Gives access to a till's fiscal subsystem, whose absence is reported through exigerPiece;
 * identity, journal gate and journal steps are all reached through that check. The credit-voucher
 * creation is set and read under its own mutex, so either side may run on another thread.
 */
#include "core/fiscal/sous_systeme_fiscal.h"

#include "core/etat/cablage.h"
#include "core/etat/caisse.h"

namespace kivano {

void SousSystemeFiscal::definirCreationAvoir(CreationAvoirCorrection creation) {
  std::lock_guard<std::mutex> v(verrouAvoir_);
  creationAvoir_ = std::move(creation);
}

CreationAvoirCorrection SousSystemeFiscal::creationAvoir() const {
  std::lock_guard<std::mutex> v(verrouAvoir_);
  // Returns a copy taken under the lock, so the caller works outside it.
  return creationAvoir_;
}

SousSystemeFiscal& sousSystemeFiscal(Caisse& caisse) {
  exigerPiece(caisse.sousSystemeFiscal != nullptr, PIECE_SOUS_SYSTEME_FISCAL);
  return *caisse.sousSystemeFiscal;
}

IdentiteFiscale& identiteFiscale(Caisse& caisse) { return sousSystemeFiscal(caisse).identite; }
PorteDemarrageJet& porteDemarrageJet(Caisse& caisse) { return sousSystemeFiscal(caisse).porteJet; }
EtapesDemarrageJet& etapesDemarrageJet(Caisse& caisse) { return sousSystemeFiscal(caisse).etapesJet; }

}  // namespace kivano
