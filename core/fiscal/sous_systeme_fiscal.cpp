#include "core/fiscal/sous_systeme_fiscal.h"

#include "core/etat/caisse.h"

namespace kivano {

void SousSystemeFiscal::definirCreationAvoir(CreationAvoirCorrection creation) {
  std::lock_guard<std::mutex> v(verrouAvoir_);
  creationAvoir_ = std::move(creation);
}

CreationAvoirCorrection SousSystemeFiscal::creationAvoir() const {
  std::lock_guard<std::mutex> v(verrouAvoir_);
  return creationAvoir_;
}

SousSystemeFiscal& sousSystemeFiscal(Caisse& caisse) {
  // Journal writers on other threads may be the first to ask.
  static std::mutex verrou;
  std::lock_guard<std::mutex> v(verrou);
  if (!caisse.sousSystemeFiscal) caisse.sousSystemeFiscal = std::make_shared<SousSystemeFiscal>();
  return *caisse.sousSystemeFiscal;
}

IdentiteFiscale& identiteFiscale(Caisse& caisse) { return sousSystemeFiscal(caisse).identite; }
PorteDemarrageJet& porteDemarrageJet(Caisse& caisse) { return sousSystemeFiscal(caisse).porteJet; }
EtapesDemarrageJet& etapesDemarrageJet(Caisse& caisse) { return sousSystemeFiscal(caisse).etapesJet; }

}  // namespace kivano
