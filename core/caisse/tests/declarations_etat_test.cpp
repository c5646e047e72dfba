// The whole till state, as the application assembles it from every subsystem.
#include "core/caisse/declarations_etat.h"

#include <gtest/gtest.h>

#include <set>

using namespace kivano;

namespace {

std::set<std::string> champsDuGroupe(const EtatCaisse& etat, const std::string& groupe) {
  std::set<std::string> noms;
  const Json patch = etat.patchGroupe(groupe);
  for (const auto& [nom, valeur] : patch.items()) noms.insert(nom);
  return noms;
}

}  // namespace

TEST(DeclarationsEtat, LaCaisseEntiereSeDeclareSansConflit) {
  Boucle boucle;
  EtatCaisse etat(boucle);
  EXPECT_THROW(verifierDeclarationsEtat(etat), std::logic_error);  // subsystems not installed yet
  for (const auto* d : declarationsEtat()) etat.declarer(*d);
  verifierDeclarationsEtat(etat);

  // The inputs of a derived field are fields of the state.
  for (const auto* d : declarationsEtat())
    for (const auto& c : d->champs)
      for (const auto& entree : c.entrees) EXPECT_TRUE(etat.declare(entree)) << c.nom << " ← " << entree;

  // A parked ticket only takes fields of the sale in progress.
  const auto vente = champsDuGroupe(etat, groupes::VENTE_EN_COURS);
  for (const auto& champ : champsDuGroupe(etat, groupes::ATTENTE)) EXPECT_TRUE(vente.count(champ)) << champ;

  // What a shop switch keeps: the boot's outcome, the server link, the
  // person counter, the outcomes of server requests and the derived fields.
  const auto base = champsDuGroupe(etat, groupes::BASE);
  std::set<std::string> gardes;
  const Json tout = etat.instantane();
  for (const auto& [nom, valeur] : tout.items())
    if (!base.count(nom)) gardes.insert(nom);
  EXPECT_EQ(gardes, (std::set<std::string>{"ready", "bootError", "fiscal", "online", "kivanoConnected",
                                           "kivanoCommerceName", "kivanoMotifDeconnexion", "versionOperateur",
                                           "porte", "recapPanier", "connexionKivano", "posteDroitsPerimes",
                                           "horlogeEcart", "reseau", "changementCode", "tirageCaissiers",
                                           "profilsDroits", "reglageProfilDroits"}));
}
