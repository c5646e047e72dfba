/*
 * Computes refunds against a sale. Stored tickets are first read with integer amounts.
 * lignesRemboursables then refuses sales with a received or indemnity deposit or an online
 * payment, lists the sale lines with any deducted deposit spread per VAT rate, and subtracts
 * quantities already refunded. ligneDeRemboursement builds one refund line for a chosen quantity
 * of such a line, and appliquerRetenue spreads a retention over the built lines. Each proportional
 * share is taken as a difference of cumulative roundings over the quantity refunded so far, so the
 * partial refunds of one line add up to the sale line.
 */
#include "core/vente/remboursement_calcul.h"

#include <map>
#include <optional>
#include <tuple>

#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/vente/nombres.h"
#include "core/vente/totaux.h"

namespace kivano {
namespace {

// Fields read as integers wherever a ticket line or payment stores them.
const char* const kChampsEntiers[] = {"qtyMilli",       "unitPriceCents", "unitPriceMilliCents",
                                      "vatRatePpm",     "discountCents",  "ecoTaxeCents",
                                      "qtyBaseMilli",   "costCents",      "remiseLigneCents",
                                      "lineTotalCents", "amountCents",    "excedentNonRenduCents"};

// Non-objects pass through unchanged; a listed field is replaced only when an integer can be read
// from it, and other fields are copied as they are.
Json enEntiers(const Json& o) {
  if (!o.is_object()) return o;
  Json r = o;
  for (const char* c : kChampsEntiers)
    if (auto v = entierOuTexteEntierOpt(o, c)) r[c] = *v;
  return r;
}

// Share of montant for units depuis to jusque out of vendu, taken as the difference of two
// cumulative roundings so that consecutive shares add up to montant exactly. For example, 100
// cents over 3 000 thousandths, refunded one unit at a time, gives 33, 34 and 33.
int64_t partProportionnelle(int64_t montant, int64_t jusque, int64_t depuis, int64_t vendu) {
  if (vendu <= 0 || montant == 0) return 0;
  const auto a = roundHalfEvenDivSigne(static_cast<Large>(montant) * jusque, vendu);
  const auto b = roundHalfEvenDivSigne(static_cast<Large>(montant) * depuis, vendu);
  return versI64(a - b);
}

std::string roleAcompte(const Json& l) { return texteDe(valeurOuNul(l, "acompte"), "role"); }

using Signature = std::tuple<std::string, std::string, int64_t, int64_t, int64_t>;
// A missing fine price counts as -1, so such a line never matches one whose fine price is 0.
Signature signature(const Json& l) {
  return {texteDe(l, "variantId"), texteDe(l, "label"), entierOu(l, "unitPriceCents"),
          entierOu(l, "vatRatePpm"), entierOu(l, "unitPriceMilliCents", -1)};
}

int64_t totalBrut(const Json& l, int64_t qty) {
  return totalLigne(qty, entierOu(l, "unitPriceCents"), entierOpt(l, "unitPriceMilliCents"));
}

}  // namespace

// Only the lines and payments arrays are converted; the rest of the ticket is copied unchanged.
Json ticketEnEntiers(const Json& t) {
  Json r = t;
  for (const char* cle : {"lines", "payments"}) {
    const Json& v = valeurOuNul(t, cle);
    if (!v.is_array()) continue;
    Json a = Json::array();
    for (const Json& e : v) a.push_back(enEntiers(e));
    r[cle] = a;
  }
  return r;
}

std::vector<LigneRemboursable> lignesRemboursables(const Json& venteBrute,
                                                   const std::vector<Json>& remboursements) {
  const Json vente = ticketEnEntiers(venteBrute);
  const Json& lignes = valeurOuNul(vente, "lines");
  bool deduit = false;
  for (const Json& l : lignes.is_array() ? lignes : Json::array()) {
    const std::string role = roleAcompte(l);
    if (role == "recu" || role == "indemnite")
      throw ErreurMetier(
          "Un acompte payé en ligne n’est pas rendu à la caisse : le remboursement se fait depuis le "
          "rendez-vous, par le paiement en ligne.");
    deduit = deduit || role == "deduit";
  }
  int64_t regle = 0;
  for (const Json& p : valeurOuNul(vente, "payments").is_array() ? vente.at("payments") : Json::array()) {
    if (texteDe(p, "method") == "online")
      throw ErreurMetier(
          "Un acompte payé en ligne n’est pas rendu à la caisse : ce ticket a été payé en ligne, son "
          "remboursement se fait en ligne.");
    regle += entierOu(p, "amountCents");
  }
  std::vector<LigneRemboursable> r;
  // A ticket whose deposit was deducted and on which nothing was paid has nothing to refund at the
  // till.
  if (deduit && regle == 0) return r;
  for (size_t i = 0; lignes.is_array() && i < lignes.size(); ++i) {
    if (estDefini(lignes[i], "acompte")) continue;
    // Deposit lines are left out, and index keeps each line's position in the sale's lines.
    r.push_back(LigneRemboursable{i, lignes[i], entierOu(lignes[i], "qtyMilli"), 0, 0});
  }
  if (deduit) {
    // Each rate's deduction spread over that rate's lines by net amount.
    std::map<int64_t, int64_t> deduction;
    for (const Json& l : lignes)
      if (roleAcompte(l) == "deduit")
        deduction[entierOu(l, "vatRatePpm")] -= entierOu(l, "unitPriceCents");  // one unit, negative price
    for (auto& [taux, montant] : deduction) {
      std::vector<size_t> rangs;
      std::vector<int64_t> poids;
      for (size_t k = 0; k < r.size(); ++k)
        if (entierOu(r[k].ligne, "vatRatePpm") == taux) {
          rangs.push_back(k);
          poids.push_back(netDeLigne(r[k].ligne));
        }
      const auto parts = partagerPlusGrandReste(montant, poids);
      for (size_t k = 0; k < rangs.size(); ++k) r[rangs[k]].acompteDeduitCents = parts[k];
    }
  }
  for (const Json& brut : remboursements) {
    const Json rb = ticketEnEntiers(brut);
    for (const Json& l : valeurOuNul(rb, "lines").is_array() ? rb.at("lines") : Json::array()) {
      if (estDefini(l, "acompte")) continue;
      int64_t q = entierOu(l, "qtyMilli");
      const Signature s = signature(l);
      // Earlier refunds fill identical sale lines in order, each up to its remainder, before
      // spilling to the next one.
      for (auto& v : r) {
        if (q <= 0) break;
        if (signature(v.ligne) != s) continue;
        const int64_t prise = std::min(q, v.resteMilli());
        if (prise <= 0) continue;
        v.rembourseMilli += prise;
        q -= prise;
      }
    }
  }
  return r;
}

int64_t netDeLigne(const Json& l) {
  return totalBrut(l, entierOu(l, "qtyMilli")) - entierOu(l, "discountCents");
}

Json ligneDeRemboursement(const LigneRemboursable& v, int64_t f) {
  const Json& l = v.ligne;
  const std::string label = texteDe(l, "label");
  const int64_t r = v.rembourseMilli, s = v.venduMilli;
  if (f <= 0 || f > v.resteMilli())
    throw ErreurMetier("Sur-remboursement interdit sur « " + label + " » : demandé " + std::to_string(f) +
                       ", reste remboursable " + std::to_string(v.resteMilli()) + " (millièmes).");
  Json j = {{"variantId", valeurOuNul(l, "variantId")}, {"label", label}, {"qtyMilli", f}};
  for (const char* c :
       {"unitPriceCents", "unitPriceMilliCents", "vatRatePpm", "formatId", "costCents", "giftCardIssue"})
    if (estDefini(l, c)) j[c] = l.at(c);
  const int64_t part = partProportionnelle(entierOu(l, "discountCents"), r + f, r, s);
  int64_t arrondi = 0;
  // With a fine price, the amount of f alone can exceed the step of the cumulative total from r to
  // r + f. The excess becomes a rounding discount, so the refunds never total more than the line.
  if (estDefini(l, "unitPriceMilliCents")) {
    const int64_t seul = totalBrut(l, f);
    const int64_t ecart = totalBrut(l, r + f) - totalBrut(l, r);
    if (seul > ecart) arrondi = seul - ecart;
  }
  std::vector<std::string> libelles;
  if (part > 0) libelles.push_back(texteDe(l, "discountLabel", "Remise"));
  if (arrondi > 0) libelles.push_back("Arrondi au centime");
  int64_t remise = std::max<int64_t>(part, 0) + arrondi;
  if (v.acompteDeduitCents > 0) {
    const int64_t acompte = partProportionnelle(v.acompteDeduitCents, r + f, r, s);
    if (acompte > 0) {
      // The deposit share must fit within the price of f after discount, otherwise the partial
      // return is refused.
      if (remise + acompte > totalBrut(l, f))
        throw ErreurMetier("Retour de « " + label +
                           " » impossible pièce par pièce : la part d’acompte déduit dépasserait le prix au "
                           "centime près. Rendez la ligne entière.");
      remise += acompte;
      libelles.push_back("Acompte payé en ligne, non rendu au comptoir");
    }
  }
  if (remise > 0) {
    j["discountCents"] = remise;
    std::string t;
    for (size_t i = 0; i < libelles.size(); ++i) t += (i ? " + " : "") + libelles[i];
    j["discountLabel"] = t;
  }
  // Eco-participation and base quantity follow the same cumulative shares and are set only when
  // positive.
  if (const int64_t eco = partProportionnelle(entierOu(l, "ecoTaxeCents"), r + f, r, s); eco > 0)
    j["ecoTaxeCents"] = eco;
  if (const int64_t base = partProportionnelle(entierOu(l, "qtyBaseMilli"), r + f, r, s); base > 0)
    j["qtyBaseMilli"] = base;
  return j;
}

// Adds each line's share of the retention to its discount and appends the label after any existing
// one. Lines with no share are left untouched, and a retention of zero or less changes nothing.
void appliquerRetenue(Json& lignes, int64_t retenueCents, const std::string& libelle) {
  if (retenueCents <= 0) return;
  std::vector<int64_t> poids;
  for (const Json& l : lignes) poids.push_back(netDeLigne(l));
  const auto parts = partagerPlusGrandReste(retenueCents, poids);
  for (size_t i = 0; i < lignes.size(); ++i) {
    if (parts[i] <= 0) continue;
    Json& l = lignes[i];
    l["discountCents"] = entierOu(l, "discountCents") + parts[i];
    const std::string avant = texteDe(l, "discountLabel");
    l["discountLabel"] = avant.empty() ? libelle : avant + " + " + libelle;
  }
}

}  // namespace kivano
