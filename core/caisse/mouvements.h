#pragma once
// Cash movements of a session: money put in or taken out of the drawer by
// hand, by customer accounts and by accepted web-till deposits.
#include <cstdint>
#include <string>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;

extern const char* const TYPE_MOUVEMENT_INCONNU;
extern const char* const MOTIF_PRELEVEMENT_OBLIGATOIRE;

// +1 for "apport", "reglement_ardoise", "depot_avance"; -1 for any other type.
int signeMouvement(const std::string& type);
// Label shown in lists ("Apport", "Prélèvement"…); the type itself when unknown.
std::string libelleMouvement(const std::string& type);
// "remise_banque", "achat_divers", "transfert_caisse" → their labels; empty when unknown.
std::string libelleRaisonPrelevement(const std::string& raison);
// Signed sum of `amountCents` over a list of movements.
int64_t sommeSigneeMouvements(const Json& mouvements);

// "CM-{epoch ms}-{6 random base-36 characters}".
std::string idMouvement(int64_t epochMs);

// "CASH_IN" for a type of + sign, "CASH_OUT" otherwise: the journal always
// agrees with the expected cash.
const char* evenementMouvement(const std::string& type);

// Stores a complete movement of the open session with an insert (an existing
// id raises ErreurCleExistante and stores nothing), appends it to
// `cashMovements`, then journals it (evenementMouvement). Returns the movement.
Json enregistrerMouvementCaisse(Caisse& caisse, const Json& mouvement);

// addCashMovement {type, amountCents, motif, reason}: the hand entry with its
// refusals; only "apport", "prelevement" and "achat_cash" are typed by hand.
Json ajouterMouvementCaisse(Caisse& caisse, const Json& arguments);

// Start-up (main window, inside the journal's start-up work): movements of
// the open session stored without their CASH_IN / CASH_OUT entry (a stop
// between the two writes) are journalled now. Returns the entries written.
int journaliserMouvementsSansEcriture(Caisse& caisse);

}  // namespace kivano
