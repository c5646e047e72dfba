#pragma once
// Old-regime "Qui voit quoi": the screens and blocks each role profile closes,
// read and set on the back-office server (GET / PUT /api/pos/profils).
//
// Both exchanges run on the HTTP workers: the actions answer {enCours, numero}
// at once and the outcome lands in the till state:
//   `profilsDroits`       {etat "en_cours"|"pret"|"echec", numero, profils?, message?}
//                         profils: [{profil_id, nom, chemins_fermes, blocs_fermes}]
//   `reglageProfilDroits` {etat "en_cours"|"reussi"|"echec", numero, profil_id, message?}
//                         message: the sentence to show, success or refusal.
#include "core/commun/json.h"

namespace kivano {

struct Caisse;

Json lireProfilsDroits(Caisse& caisse, const Json& arguments);
// {profil_id, chemins_fermes: [..], blocs_fermes: [..]}
Json enregistrerProfilDroits(Caisse& caisse, const Json& arguments);

// "{profil} : {n} écran(s) et {m} bloc(s) fermés. Les équipiers concernés le verront à leur prochaine
// connexion."
std::string phraseProfilPose(const std::string& profil, size_t ecrans, size_t blocs);

}  // namespace kivano
