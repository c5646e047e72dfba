/*
 * Wires the till-state module into a Caisse. It creates the shop-switch lock, the boot tracking
 * and its background work when they are absent, and installs a CycleEtat as the reset/reload
 * cycle. It then registers the actions by name and defines the derived field porte.
 */
#include "core/etat/installation.h"

#include <memory>

#include "core/etat/caisse.h"
#include "core/etat/demarrage.h"
#include "core/etat/profils.h"
#include "core/etat/verrou_changement.h"

namespace kivano {

namespace {

class CycleEtat : public CycleCaisse {
 public:
  explicit CycleEtat(Caisse& caisse) : caisse_(caisse) {}
  void reinitialiserMemoire() override { resetInMemory(caisse_); }
  Json rechargerBaseActive() override {
    // Unlike a direct call to reloadForActiveDb, every reload through the cycle runs inside the
    // shop-switch lock.
    return caisse_.verrouChangement->executer([this] { return reloadForActiveDb(caisse_); });
  }

 private:
  Caisse& caisse_;
};

}  // namespace

void installerEtat(Caisse& caisse) {
  if (!caisse.verrouChangement) caisse.verrouChangement = std::make_shared<VerrouChangement>(caisse.boucle);
  if (!caisse.suiviDemarrage) caisse.suiviDemarrage = std::make_shared<SuiviDemarrage>();
  if (!caisse.suiviDemarrage->travaux)
    caisse.suiviDemarrage->travaux = std::make_shared<TravauxDeFond>(caisse.boucle);
  caisse.cycle = std::make_shared<CycleEtat>(caisse);
  // The actions keep this raw pointer, so the Caisse must outlive its action table.
  Caisse* c = &caisse;

  caisse.actions.enregistrer("init", [c](const Json& a) { return init(*c, a); });
  caisse.actions.enregistrer("reloadForActiveDb",
                             [c](const Json&) { return c->cycle->rechargerBaseActive(); });
  caisse.actions.enregistrer("resetInMemory", [c](const Json&) {
    c->cycle->reinitialiserMemoire();
    return Json(nullptr);
  });
  caisse.actions.enregistrer("setProfile", [c](const Json& a) { return setProfile(*c, a); });
  caisse.actions.enregistrer("setOnline", [c](const Json& a) {
    setOnline(*c, a);
    return Json(nullptr);
  });
  caisse.actions.enregistrer("repondreNouvelleCaisse",
                             [c](const Json&) { return repondreNouvelleCaisse(*c); });
  caisse.actions.enregistrer("profilsCommerce", [](const Json&) {
    Json liste = Json::array();
    for (const auto& p : profilsCommerce()) liste.push_back(descriptionProfil(p));
    return liste;
  });

  // The derivation holds the shared tracking, so porte reads the current contexte each time it is
  // recomputed.
  auto suivi = caisse.suiviDemarrage;
  // definirDerivation is only for the loop, hence the hop through executer.
  caisse.boucle.executer([&] {
    caisse.etat.definirDerivation("porte",
                                  [suivi](const Json& etat) { return porteEcran(etat, suivi->contexte); });
  });
}

}  // namespace kivano
