#pragma once
// A till context on the real shop database with the fiscal identity and the
// journal writer installed (real native key service, in-memory credential
// store). Fixtures of the other features start from it and add their own.
#include <memory>
#include <vector>

#include "core/commun/boucle.h"
#include "core/commun/erreurs.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/reglages.h"
#include "core/etat/actions.h"
#include "core/etat/caisse.h"
#include "core/etat/etat_caisse.h"
#include "core/etat/verrou_changement.h"
#include "core/fiscal/installation.h"
#include "core/fiscal/jet_installation.h"
#include "core/fiscal/tests/outils_fiscaux.h"

namespace kivano::test {

// Where a test pairs a till without its state subsystem: the shop switch
// takes the lock and reloads nothing.
class CycleSansEffet : public CycleCaisse {
 public:
  void reinitialiserMemoire() override {}
  Json rechargerBaseActive() override { return nullptr; }
};
// Stand-in for the cashiers subsystem's rights check: asks the "exigerDroit"
// action, which the test registers or replaces.
class DroitsParAction : public VerificationDroits {
 public:
  explicit DroitsParAction(Actions& actions) : actions_(actions) {}
  Json exiger(const Json& droit) override { return actions_.appeler("exigerDroit", Json{{"droit", droit}}); }
  bool permission(const std::string& nom) override {
    return actions_.appeler("permissionReglage", Json{{"nom", nom}}) == true;
  }
  void exigerPermission(const std::string& nom) override {
    if (!permission(nom)) throw ErreurMetier("Permission « " + nom + " » refusée.");
  }

 private:
  Actions& actions_;
};

inline void brancherCycleSansEffet(Caisse& caisse) {
  caisse.verrouChangement = std::make_shared<VerrouChangement>(caisse.boucle);
  caisse.cycle = std::make_shared<CycleSansEffet>();
}

class AvecCaisseFiscale : public AvecBaseFiscale {
 protected:
  void SetUp() override {
    AvecBaseFiscale::SetUp();
    reglages = std::make_unique<Reglages>(dossier_);
    bases = std::make_unique<GestionnaireBases>(dossier_, *reglages);
    // Kept until the end of the run: per-till registries are keyed by the
    // context's address, which must not be reused by the next test.
    static std::vector<std::unique_ptr<Caisse>> gardees;
    caisse = gardees.emplace_back(new Caisse{boucle, etat, actions, natives}).get();
    caisse->bases = bases.get();
    caisse->reglages = reglages.get();
    caisse->dossierDonnees = dossier_;
    installerFiscal(*caisse);
    installerJet(*caisse);
    // Stand-in for the cashiers subsystem's rights check: everything granted.
    if (droitsFactices()) {
      actions.enregistrer("exigerDroit", [](const Json&) { return Json{{"autorisePar", nullptr}}; });
      caisse->droits = std::make_shared<DroitsParAction>(actions);
    }
  }
  // A fixture installing the real cashiers subsystem does without the stand-in.
  virtual bool droitsFactices() const { return true; }
  void TearDown() override {
    boucle.arreter();
    bases.reset();
    reglages.reset();
    AvecBaseFiscale::TearDown();
  }

  Boucle boucle;
  EtatCaisse etat{boucle};
  Actions actions{boucle};
  std::unique_ptr<Reglages> reglages;
  std::unique_ptr<GestionnaireBases> bases;
  Caisse* caisse = nullptr;
};

}  // namespace kivano::test
