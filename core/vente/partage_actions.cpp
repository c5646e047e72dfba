// preparerPartage: the parts of the split screen, priced from the current cart.
#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/vente/panier_interne.h"
#include "core/vente/partage.h"
#include "core/vente/partage_json.h"

namespace kivano {

using namespace vente_interne;

namespace {

// Builds the split preview from the current cart state. Mode "egal" needs n between 2 and
// kPartsMax, mode "article" reads the affectations, and any other mode is refused. The parts are
// priced against the cart's computed total, so a split that loses or gains a cent is refused
// before it becomes JSON.
Json preparerPartage(ContexteVente& ctx, const Json& a) {
  const Json& etat = ctx.etat();
  const TotauxPanier totaux = totauxCourants(etat);
  const std::vector<LigneAPartager> lignes = lignesAPartager(totaux);
  if (lignes.empty()) throw ErreurMetier("panier vide");
  const std::string mode = texteDe(a, "mode");
  std::vector<SousPanier> parts;
  if (mode == "egal") {
    const std::optional<int64_t> n = entierOpt(a, "n");
    if (!n || *n < 2 || *n > kPartsMax)
      throw ErreurMetier("Nombre de parts : entre 2 et " + std::to_string(kPartsMax) + ".");
    parts = partsEgales(lignes, static_cast<int>(*n));
  } else if (mode == "article") {
    parts = partsParArticle(lignes, lireAffectations(valeurOuNul(a, "affectations")));
  } else {
    throw ErreurMetier("Mode de partage inconnu : « " + valeurEnTexteDe(a, "mode") + " ».");
  }
  return versJson(chiffrerParts(lignes, parts, totaux.resultat.totaux.totalCents));
}

}  // namespace

namespace vente_interne {

// Registered under the name preparerPartage; ajouterActions treats a name given twice as an error.
void installerActionsPartage(ActionsVente& actions) {
  ajouterActions(actions, {{"preparerPartage", preparerPartage}});
}

}  // namespace vente_interne

}  // namespace kivano
