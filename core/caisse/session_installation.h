#pragma once
// Cash session actions on the till state: openSession, addCashMovement,
// previewTheoreticalCash, enregistrerComptageControle, closeSession,
// proposerFondOuverture, avertissementHorlogeOuverture, grilleComptage,
// evaluerComptage, accepterDepotCaisseWeb, refuserDepotCaisseWeb; and the
// boot loader of `session` / `cashMovements`.
namespace kivano {

struct Caisse;

void installerSessionCaisse(Caisse& caisse);

}  // namespace kivano
