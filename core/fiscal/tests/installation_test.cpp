#include "core/fiscal/installation.h"

#include <gtest/gtest.h>

#include "core/db/gestionnaire_bases.h"
#include "core/db/meta.h"
#include "core/db/reglages.h"
#include "core/etat/cablage.h"
#include "core/etat/caisse.h"
#include "core/fiscal/identite.h"
#include "core/fiscal/sous_systeme_fiscal.h"
#include "outils_fiscaux.h"

namespace kivano {
namespace {

class Demarrage : public test::AvecBaseFiscale {};

TEST_F(Demarrage, PremierDemarrageDUnDossierNeuf) {
  const auto dossier = dossier_ / "donnees";
  std::filesystem::create_directories(dossier);
  Reglages reglages(dossier);
  GestionnaireBases bases(dossier, reglages);
  Boucle boucle;
  EtatCaisse etat(boucle);
  Actions actions(boucle);
  Caisse caisse{boucle, etat, actions, natives};
  caisse.bases = &bases;
  caisse.reglages = &reglages;
  // Before its installer, the fiscal subsystem is a wiring fault, never created on the fly.
  try {
    identiteFiscale(caisse);
    ADD_FAILURE() << "sous-système fiscal créé sans installation";
  } catch (const ErreurCablage& e) {
    EXPECT_EQ(e.manquants(), std::vector<std::string>{PIECE_SOUS_SYSTEME_FISCAL});
  }
  installerFiscal(caisse);
  ASSERT_TRUE(caisse.crochets.chargerIdentiteFiscale);

  const Json fiscal = caisse.crochets.chargerIdentiteFiscale(caisse);
  const std::string registre = deriverRegisterId(reglages.identifiantPosteOuNouveau(), "local", 1);
  EXPECT_EQ(fiscal["registerId"], registre);
  EXPECT_EQ(fiscal["keyMode"], "NATIVE_ACTIVE");
  EXPECT_FALSE(fiscal.contains("privateKeyHex"));
  const Json statut = reels.appelerJson("fiscal_key_status", {{"registerId", registre}});
  EXPECT_EQ(fiscal["publicKeyHex"], statut["public_key_hex"]);
  // the private key is nowhere in the database: the stored state holds an empty text
  EXPECT_EQ(metaGet(bases.db(), CLE_ETAT_FISCAL).value()["privateKeyHex"], "");
  // the next start finds the same identity
  EXPECT_EQ(caisse.crochets.chargerIdentiteFiscale(caisse), fiscal);
  boucle.arreter();
}

}  // namespace
}  // namespace kivano
