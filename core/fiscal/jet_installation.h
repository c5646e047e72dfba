#pragma once
// Actions of the technical event journal on the till state:
//   logJet {eventType, payload, chain?} → the entry written, or null (always under the
//     cashier on shift: naming another operator is for C++ callers only);
//   lireJournal {formation?, eventType?, du?, au?, texte?, avant?} → one page (jet_lecture.h)
//     with `carteEchec`, the warning card of the last write failure (or null);
//   typesJournal {} → [{type, libelle}] for the type filter;
//   basculerModeEcole {enabled} → asks for confirmation (`ecoleAConfirmer`);
//   confirmerModeEcole {} → writes TRAINING_TOGGLE, then switches `trainingMode`;
//   annulerModeEcole {} → drops the pending confirmation;
//   corrigerMoyenPaiement {sequenceNumber, ancien, nouveau, montantCents, motif, avoirId?}.
// And the start-up checks on `caisse.crochets.verificationsJournal`.
#include <functional>
#include <string>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;

void installerJet(Caisse& caisse);

// Issues the credit voucher of a correction to "voucher" and returns its id;
// set by the voucher feature. Without it, such a correction is refused.
using CreationAvoirCorrection =
    std::function<std::string(Caisse& caisse, const Json& ticket, int64_t montantCents)>;
void definirCreationAvoirCorrection(Caisse& caisse, CreationAvoirCorrection creation);

}  // namespace kivano
