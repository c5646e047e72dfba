#pragma once
// The fiscal subsystem's own object on one till (Caisse::sousSystemeFiscal):
// the fiscal identity and its queue, the journal's start-up gate and steps,
// the credit-voucher creation corrections rely on, and the background
// integrity check's thread (last member: stopped and joined first).
#include <memory>
#include <mutex>

#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/jet_demarrage.h"
#include "core/fiscal/jet_installation.h"
#include "core/fiscal/verification_de_fond.h"

namespace kivano {

class SousSystemeFiscal {
 public:
  IdentiteFiscale identite;
  PorteDemarrageJet porteJet;
  EtapesDemarrageJet etapesJet;

  void definirCreationAvoir(CreationAvoirCorrection creation);
  CreationAvoirCorrection creationAvoir() const;

 private:
  mutable std::mutex verrouAvoir_;
  CreationAvoirCorrection creationAvoir_;

 public:
  VerificationDeFond verificationDeFond;
};

inline constexpr const char* PIECE_SOUS_SYSTEME_FISCAL = "sous-système fiscal (identité et journal)";

// Created by installerFiscal, one per till; used before it, throws
// ErreurCablage naming PIECE_SOUS_SYSTEME_FISCAL.
SousSystemeFiscal& sousSystemeFiscal(Caisse& caisse);

}  // namespace kivano
