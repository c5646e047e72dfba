#pragma once
// Actions of the technical event journal on the till state:
//   lireJournal {formation?, eventType?, du?, au?, texte?, avant?} → one page (jet_lecture.h)
//     with `carteEchec`, the warning card of the last write failure (or null);
//   typesJournal {} → [{type, libelle}] for the type filter;
//   verifierIntegrite {} → {ok, checked, errors} over every fiscal chain
//     (verification_integrite.h), journalled when not ok;
//   basculerModeEcole {enabled} → asks for confirmation (`ecoleAConfirmer`);
//   confirmerModeEcole {} → writes TRAINING_TOGGLE, then switches `trainingMode`;
//   annulerModeEcole {} → drops the pending confirmation;
//   corrigerMoyenPaiement {sequenceNumber, ancien, nouveau, montantCents, motif, avoirId?}.
// And the start-up checks on `caisse.crochets.verificationsJournal`. Entries are
// written only by the till's own operations (logJet, `caisse.journal`, the
// sale's `journaliser` hook): no action takes an event type and a payload.
#include <functional>
#include <string>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;

void installerJet(Caisse& caisse);
// Throws when the journal is not wired: the till must not start without it.
void verifierCablageJournal(Caisse& caisse);

// Issues the credit voucher of a correction to "voucher" and returns its id;
// set by the voucher feature. Without it, such a correction is refused.
using CreationAvoirCorrection =
    std::function<std::string(Caisse& caisse, const Json& ticket, int64_t montantCents)>;
void definirCreationAvoirCorrection(Caisse& caisse, CreationAvoirCorrection creation);

}  // namespace kivano
