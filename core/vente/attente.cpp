// Parked carts (tickets en attente): park, recall, remove.
#include <algorithm>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/vente/champs_vente.h"
#include "core/vente/panier_interne.h"

namespace kivano {

using namespace vente_interne;

namespace {

// Patch of the ATTENTE group's fields as champsVente defines them; parking and recall both build
// their patch on top of it, so any field of that group they do not set takes the value the group
// defines.
Json etatVide() { return patchDuGroupe(champsVente(), groupes::ATTENTE); }

// Turns the working sale into a parked ticket. The label joins the first two line labels with ",
// ". With `points`, an ellipsis marks more lines: lines "A", "B", "C" give "A, B…". Without it,
// the label is just "A, B".
Json ticketEnAttente(ContexteVente& ctx, bool points) {
  const Json& etat = ctx.etat();
  const Json cart = etat.value("cart", Json::array());
  std::string label;
  for (size_t i = 0; i < cart.size() && i < 2; ++i) label += (i ? ", " : "") + texteDe(cart[i], "label");
  if (points && cart.size() > 2) label += "…";
  // A boolean draftTrainingMode, when defined, takes precedence over the trainingMode field.
  const Json* ecole = champDefini(etat, "draftTrainingMode");
  Json p = {
      {"id", ctx.nouvelIdParking()},
      {"label", label},
      {"lines", cart},
      {"customer", etat.value("customer", Json())},
      {"customerMethod", etat.value("customerMethod", Json())},
      {"onSite", surPlaceEffectif(etat)},
      {"trainingMode", ecole && ecole->is_boolean() ? ecole->get<bool>() : booleenOu(etat, "trainingMode")},
      {"cartDiscounts", etat.value("cartDiscounts", Json::array())},
      {"lineDiscounts", etat.value("lineDiscounts", Json::object())},
      {"recompensesEnAttente", etat.value("recompensesEnAttente", Json())},
      {"remisePalierRetiree", booleenOu(etat, "remisePalierRetiree")},
      {"remisePalierPosee", etat.value("remisePalierPosee", Json())},
      {"remisesAppliquees", etat.value("remisesAppliquees", Json::array())},
      {"stampsManuels", etat.value("stampsManuels", Json())},
      {"at", maintenantIso()}};
  // rdvEnCours is stored only when defined, so recall reads null from tickets that never had one.
  if (const Json* rdv = champDefini(etat, "rdvEnCours")) p["rdvEnCours"] = *rdv;
  return p;
}

void enregistrerParking(ContexteVente& ctx, const Json& liste) {
  // Stored first: if the write fails, nothing changes on screen and nothing is lost.
  ctx.stockage().ecrireMeta("parkedCarts", liste);
}

// Refused while a quote or order is being cashed. An empty cart returns null and changes nothing.
// Otherwise the ticket is appended, written to storage, and the sale is reset with the new list.
// The caller gets the new ticket id.
Json parkCart(ContexteVente& ctx, const Json&) {
  const Json& etat = ctx.etat();
  if (champDefini(etat, "devisEnCours") || champDefini(etat, "commandeEnCours"))
    throw ErreurMetier(
        "Un devis ou une commande est en cours d’encaissement : ce ticket ne peut pas être mis en attente.");
  if (etat.value("cart", Json::array()).empty()) return nullptr;
  Json liste = etat.value("parkedCarts", Json::array());
  Json ticket = ticketEnAttente(ctx, true);
  liste.push_back(ticket);
  enregistrerParking(ctx, liste);
  Json patch = etatVide();
  patch["parkedCarts"] = liste;
  ctx.changer(patch);
  return {{"id", ticket["id"]}};
}

// Throws when the id is no longer in the list. A non-empty current cart is parked in the recalled
// ticket's place, without the ellipsis, so swapping tickets loses neither sale.
Json recallCart(ContexteVente& ctx, const Json& a) {
  const Json& etat = ctx.etat();
  const std::string id = argTexte(a, "id");
  Json liste = etat.value("parkedCarts", Json::array());
  auto it = std::find_if(liste.begin(), liste.end(), [&](const Json& p) { return texteDe(p, "id") == id; });
  if (it == liste.end()) throw ErreurMetier("Ce ticket en attente n’existe plus.");
  // Copied before erase, which invalidates `it`.
  const Json ticket = *it;
  liste.erase(it);
  if (!etat.value("cart", Json::array()).empty()) liste.push_back(ticketEnAttente(ctx, false));
  enregistrerParking(ctx, liste);
  Json patch = etatVide();
  patch["parkedCarts"] = liste;
  patch["cart"] = ticket.value("lines", Json::array());
  patch["cartDiscounts"] = ticket.value("cartDiscounts", Json::array());
  patch["lineDiscounts"] = ticket.value("lineDiscounts", Json::object());
  patch["customer"] = ticket.value("customer", Json());
  // ticket.value falls back to "manuel" only when the key is absent. The check below also sets
  // "manuel" whenever champDefini does not find the method, so a recalled customer always has one.
  patch["customerMethod"] =
      champDefini(ticket, "customer") ? ticket.value("customerMethod", Json("manuel")) : Json();
  if (champDefini(ticket, "customer") && !champDefini(ticket, "customerMethod"))
    patch["customerMethod"] = "manuel";
  patch["recompensesEnAttente"] = ticket.value("recompensesEnAttente", Json());
  patch["remisePalierRetiree"] = booleenOu(ticket, "remisePalierRetiree");
  patch["remisePalierPosee"] = ticket.value("remisePalierPosee", Json());
  patch["remisesAppliquees"] = ticket.value("remisesAppliquees", Json::array());
  patch["stampsManuels"] = ticket.value("stampsManuels", Json());
  patch["rdvEnCours"] = ticket.value("rdvEnCours", Json());
  // Tickets without onSite come back as on site.
  patch["draftOnSite"] = booleenOu(ticket, "onSite", true);
  patch["draftTrainingMode"] = booleenOu(ticket, "trainingMode");
  // Rebuilds the chosen format per variant from the recalled lines: variantId → formatId, only for
  // lines that carry a format.
  Json formats = Json::object();
  for (const CartLine& l : lirePanier(patch["cart"]))
    if (l.formatId) formats[l.variantId] = *l.formatId;
  patch["formatsChoisis"] = formats;
  patch["lastSale"] = nullptr;
  ctx.changer(patch);
  return nullptr;
}

// Drops every ticket with this id, duplicates included. An unknown id returns before any write or
// state change.
Json removeParked(ContexteVente& ctx, const Json& a) {
  const std::string id = argTexte(a, "id");
  Json liste = ctx.etat().value("parkedCarts", Json::array());
  Json reste = Json::array();
  for (const Json& p : liste)
    if (texteDe(p, "id") != id) reste.push_back(p);
  if (reste.size() == liste.size()) return nullptr;
  enregistrerParking(ctx, reste);
  ctx.changer({{"parkedCarts", reste}});
  return nullptr;
}

}  // namespace

namespace vente_interne {

// Registers the three parking actions under the names the screen calls.
void installerActionsAttente(ActionsVente& actions) {
  ajouterActions(actions, {
                              {"parkCart", parkCart},
                              {"recallCart", recallCart},
                              {"removeParked", removeParked},
                          });
}

}  // namespace vente_interne

}  // namespace kivano
