#pragma once
// Shared by the files that hold the sale's actions (panier.cpp, ajout.cpp,
// remises.cpp, attente.cpp, prix_boutique.cpp, gestion_promotions.cpp,
// partage_actions.cpp); not
// for other subsystems.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/commun/json.h"
#include "core/commun/json_acces.h"
#include "core/vente/lignes.h"
#include "core/vente/panier.h"
#include "core/vente/tarification.h"

namespace kivano::vente_interne {

using ActionsVente = std::map<std::string, ActionVente>;

// Adds actions by name; a name given twice is an error.
void ajouterActions(ActionsVente& actions,
                    std::initializer_list<std::pair<const std::string, ActionVente>> liste);

// Each file of the sale adds its own actions; actionsVente() calls them all.
void installerActionsAjout(ActionsVente& actions);
void installerActionsPanier(ActionsVente& actions);
void installerActionsRemises(ActionsVente& actions);
void installerActionsAttente(ActionsVente& actions);
void installerActionsPrixBoutique(ActionsVente& actions);
void installerActionsGestionPromotions(ActionsVente& actions);
void installerActionsPartage(ActionsVente& actions);

inline constexpr const char* kMessageAcompte =
    "L’acompte déduit ne se modifie pas et ne se retire pas seul : retirez le rendez-vous du panier (vider "
    "le panier) "
    "pour le retirer.";

inline std::string argTexte(const Json& a, const char* nom) { return texteDe(a, nom); }

CartLine* ligneParCle(std::vector<CartLine>& lignes, const std::string& key);
void verifierQuantite(int64_t q);
int64_t quantiteDeCle(const std::vector<CartLine>& lignes, const std::string& key);
// Normalisation after a quantity change or a removal; returns the patch.
Json normaliser(std::vector<CartLine> lignes, LineDiscounts remises, const Json& etat, bool suppression);
Json normaliserEtat(ContexteVente& ctx, std::vector<CartLine> lignes, bool suppression);
// Raises the unit price to `p` (milli-cents), keeping the original price; false when not a raise.
bool majorer(CartLine& l, int64_t p, std::optional<int64_t> qtyRef);

}  // namespace kivano::vente_interne
