#pragma once
// Cart pricing: promotions first, then line discounts, then ticket
// discounts shared over lines by the largest remainder; then the totals of
// the cart with deposit deductions capped, and the recap of the sale screen.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/commun/json.h"
#include "core/vente/lignes.h"
#include "core/vente/promotions.h"
#include "core/vente/totaux.h"

namespace kivano {

struct LineDiscount {
  std::string type;  // pct, eur, solde, solde_ligne
  int64_t valeur = 0;
  std::optional<int64_t> valeurMilliCents;
  std::optional<std::string> motif;
  std::optional<int64_t> plafondCents;
  std::optional<int64_t> quantite;
  std::optional<int64_t> qtyMilliRef;
};
void to_json(Json& j, const LineDiscount& d);
void from_json(const Json& j, LineDiscount& d);

struct CartDiscount {
  std::string source = "manuelle";  // manuelle, predefinie
  std::string type = "eur";         // pct, eur
  int64_t valeur = 0;
  std::optional<int64_t> plafondCents;
  std::string motif;
  std::optional<std::string> refId;
  std::optional<int64_t> quantite;
  std::optional<std::string> recompensePour;
  std::optional<std::string> palier;
  bool estPalier() const { return palier.has_value(); }
};
void to_json(Json& j, const CartDiscount& d);
void from_json(const Json& j, CartDiscount& d);

using LineDiscounts = std::map<std::string, LineDiscount>;
LineDiscounts lireLineDiscounts(const Json& j);
Json ecrireLineDiscounts(const LineDiscounts& d);
std::vector<CartDiscount> lireCartDiscounts(const Json& j);
Json ecrireCartDiscounts(const std::vector<CartDiscount>& d);

struct MontantMotif {
  int64_t montantCents = 0;
  std::string motif;
};

struct CartPricing {
  std::map<std::string, int64_t> perLineCents;
  std::vector<Applique> applied;
  int64_t promoTotalCents = 0;
  int64_t lineManualTotalCents = 0;
  std::map<std::string, MontantMotif> lineManualByKey;
  std::map<std::string, int64_t> partTicketByKey;
  std::vector<std::string> libellesTicket;
  int64_t manualTotalCents = 0;
  int64_t totalCents = 0;
  std::set<std::string> matchedKeys;
  std::map<std::string, std::vector<std::string>> perLineLabels;
  std::vector<int64_t> manualByIndex;
  // Kept for the ticket lines: promotion amount and names per key.
  std::map<std::string, int64_t> promoParCle;
  std::map<std::string, std::vector<std::string>> promoLabelsParCle;
};
Json versJson(const CartPricing& p);

CartPricing calculerTarification(const std::vector<CartLine>& panier, bool surPlace,
                                 const std::vector<Promotion>& promotions,
                                 const std::vector<CartDiscount>& cartDiscounts,
                                 const LineDiscounts& lineDiscounts);

// Discount fields of the ticket line(s) of one key.
RemisesDeLigne remisesDeCle(const CartPricing& p, const std::string& key);

// Label of a line discount (step 3 of the pricing).
std::string libelleRemiseLigne(const LineDiscount& d, const CartLine* ligne);

struct LigneRecap {
  std::string genre;  // ht, tva, eco, promo, remiseLigne, remiseTicket, totalRemises, total
  std::string libelle;
  int64_t montantCents = 0;
  bool sansEffet = false;
};

struct TotauxPanier {
  std::vector<CartLine> lignes;  // deposit deductions capped, dropped at 0
  Json lignesTicket;             // input of computeTicketTotals
  ResultatTotaux resultat;
  int64_t ecoParticipationCents = 0;
  std::vector<LigneRecap> recap;
};
TotauxPanier totauxPanier(const std::vector<CartLine>& panier, bool surPlace, const CartPricing& pricing,
                          const std::vector<CartDiscount>& cartDiscounts);
Json versJson(const TotauxPanier& t);

// Deposit deductions capped at what the other lines of their rate still cost.
std::vector<CartLine> plafonnerAcomptes(const std::vector<CartLine>& panier, bool surPlace,
                                        const std::map<std::string, int64_t>& remiseParCle);

}  // namespace kivano
