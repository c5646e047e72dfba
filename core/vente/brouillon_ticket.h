#pragma once
// The ticket draft the checkout hands to the fiscal builder: header fields,
// ticket lines from cart lines (discount fields from the pricing, unit cost)
// and the payments. Also the stock movements a sealed sale appends.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/commun/json.h"
#include "core/vente/lignes.h"
#include "core/vente/paiements.h"
#include "core/vente/tarification.h"

namespace kivano {

struct EnTeteTicket {
  std::string ticketType;  // "SALE" or "TRAINING"
  std::string businessDate;
  int64_t horodatageMs = 0;
  Json operateur;  // {id, name, role} of the till state
  Json customerId = nullptr;
};

// Minutes east of UTC of the process time zone at that moment (+60 in Paris winter).
int decalageFuseauMin(int64_t epochMs);

// Unit cost of a variant when known (the shop's average, else its purchase price).
using CoutUnitaire = std::function<std::optional<int64_t>(const std::string& variantId)>;

// Ticket lines of cart lines already capped for deposits, in the same order.
Json lignesDuTicket(const std::vector<CartLine>& lignes, bool surPlace, const CartPricing& pricing,
                    const CoutUnitaire& cout);

Json construireBrouillon(const EnTeteTicket& entete, const Json& lignesTicket,
                         const std::vector<PaiementSaisi>& paiements);

// The purchase price (`costPriceCents`) of the variants asked, read from `products`.
CoutUnitaire coutsDuCatalogue(const Json& products, const std::set<std::string>& variantes);

// One "vente" movement per line that moves stock (not free amounts, gift
// cards, deposits or variants without stock): deltaMilli = − base quantity.
// `lignesTicket` are the ticket lines of `lignes`, in the same order.
std::vector<Json> mouvementsDeVente(const std::vector<CartLine>& lignes, const Json& lignesTicket,
                                    const std::string& commerceId, const Json& operateurId,
                                    const std::string& refTicket, int64_t quandMs);

}  // namespace kivano
