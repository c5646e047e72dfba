/*
 * Turns a priced cart into the ticket draft and the stock movements of the sale. lignesDuTicket
 * makes one ticket line per cart line, with the discount fields found under the line's key and an
 * optional unit cost. construireBrouillon wraps those lines with the header fields and the
 * payments. mouvementsDeVente pairs cart lines and ticket lines by index, so both lists must keep
 * the same order. coutsDuCatalogue builds the cost lookup that lignesDuTicket can take as its cost
 * function.
 */
#include "core/vente/brouillon_ticket.h"

#include <ctime>
#include <map>
#include <memory>

#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"

namespace kivano {

int decalageFuseauMin(int64_t epochMs) {
  // Division truncates toward zero, and localtime_r converts using the process time zone.
  std::time_t t = static_cast<std::time_t>(epochMs / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  // tm_gmtoff is in seconds east of UTC, so 3600 gives 60 and -18000 gives -300.
  return static_cast<int>(local.tm_gmtoff / 60);
}

Json lignesDuTicket(const std::vector<CartLine>& lignes, bool surPlace, const CartPricing& pricing,
                    const CoutUnitaire& cout) {
  Json r = Json::array();
  for (const CartLine& l : lignes) {
    std::optional<int64_t> c;
    // A cost is looked up only for lines that are not deposit deductions, that have a variant, and
    // when a lookup function is set; otherwise the ticket line gets no cost.
    if (!l.estDeductionAcompte() && !l.variantId.empty() && cout) c = cout(l.variantId);
    r.push_back(ligneTicket(l, surPlace, remisesDeCle(pricing, l.key), c, std::nullopt));
  }
  return r;
}

Json construireBrouillon(const EnTeteTicket& e, const Json& lignesTicket,
                         const std::vector<PaiementSaisi>& paiements) {
  const Json& op = e.operateur;
  return Json{{"ticketType", e.ticketType},
              {"businessDate", e.businessDate},
              {"timestampUtc", isoUtc(e.horodatageMs)},
              {"tzOffsetMin", decalageFuseauMin(e.horodatageMs)},
              {"operatorId", valeurOuNul(op, "id")},
              {"operatorLabel", texteDe(op, "name")},
              {"operatorRole", texteDe(op, "role") == "manager" ? "manager" : "cashier"},
              {"customerId", e.customerId},
              {"originTicketId", nullptr},
              {"lines", lignesTicket},
              {"payments", paiementsDuTicket(paiements)}};
}

CoutUnitaire coutsDuCatalogue(const Json& products, const std::set<std::string>& variantes) {
  // The map is held through a shared pointer captured by value, so it outlives this call and every
  // copy of the returned function reads the same index.
  auto index = std::make_shared<std::map<std::string, int64_t>>();
  // A non-array catalogue or an empty request leaves the index empty, so every lookup returns
  // nothing.
  if (products.is_array() && !variantes.empty())
    for (const Json& p : products) {
      const Json* vs = champDefini(p, "variants");
      if (!vs || !vs->is_array()) continue;
      for (const Json& v : *vs) {
        const Json* id = champDefini(v, "id");
        if (!id || !id->is_string() || !variantes.count(id->get_ref<const std::string&>())) continue;
        // Variants without costPriceCents are left out; when a variant id repeats, the later one
        // wins.
        if (auto c = entierOpt(v, "costPriceCents")) (*index)[id->get<std::string>()] = *c;
      }
    }
  return [index](const std::string& id) -> std::optional<int64_t> {
    auto it = index->find(id);
    if (it == index->end()) return std::nullopt;
    return it->second;
  };
}

std::vector<Json> mouvementsDeVente(const std::vector<CartLine>& lignes, const Json& lignesTicket,
                                    const std::string& commerceId, const Json& operateurId,
                                    const std::string& refTicket, int64_t quandMs) {
  std::vector<Json> r;
  // Stops at the shorter of the two lists.
  for (size_t i = 0; i < lignes.size() && i < lignesTicket.size(); ++i) {
    const CartLine& l = lignes[i];
    if (l.estDeductionAcompte() || l.productId == "free" || l.variantId.empty() || l.giftCardIssue ||
        l.trackStock == false)
      continue;
    const Json& t = lignesTicket[i];
    // The base quantity comes from the ticket line (an integer or integer text); without it the
    // cart quantity is used.
    const int64_t base = entierOuTexteEntierOpt(t, "qtyBaseMilli").value_or(l.qtyMilli);
    if (base == 0) continue;
    // The id is the ticket ref plus the 1-based line index, e.g. ref "T" and third line give
    // "T:3", so skipped lines leave gaps in the numbering.
    r.push_back(Json{{"id", refTicket + ":" + std::to_string(i + 1)},
                     {"variantId", l.variantId},
                     {"commerceId", commerceId},
                     {"type", "vente"},
                     {"deltaMilli", -base},
                     {"operateur", operateurId},
                     {"ticketRef", refTicket},
                     {"createdAt", isoUtc(quandMs)}});
  }
  return r;
}

}  // namespace kivano
