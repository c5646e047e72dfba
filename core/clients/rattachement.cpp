/*
 * Attaches a customer to the current ticket or takes the customer off. Either way the cart state
 * is changed by a single patch that strips the previous customer's advantages: discounts marked
 * "recompensePour", pending rewards, manual stamps and tier-discount flags. Attaching then writes
 * the new customer and asks the "poserRemisePalier" action for the loyalty tier discount.
 * `methodeRattachement` records how a search query matched the customer.
 */
#include "core/clients/rattachement.h"

#include <cctype>

#include "core/clients/carte_fidelite.h"
#include "core/clients/programme_fidelite.h"
#include "core/commun/json_acces.h"
#include "core/commun/texte.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/vente/catalogue.h"

namespace kivano {
namespace {

// Keeps only ASCII digits: "06 12-34" gives "061234".
std::string chiffres(const std::string& s) {
  std::string r;
  for (char c : s)
    if (std::isdigit(static_cast<unsigned char>(c))) r += c;
  return r;
}

// The cart without what was granted to the attached customer.
Json patchSansAvantagesClient(const Json& etat) {
  Json remises = Json::array();
  const Json& liste = valeurOuNul(etat, "cartDiscounts");
  if (liste.is_array())
    for (const Json& d : liste)
      if (!champDefini(d, "recompensePour")) remises.push_back(d);
  return {{"cartDiscounts", remises},
          {"recompensesEnAttente", nullptr},
          {"stampsManuels", nullptr},
          {"remisePalierPosee", nullptr},
          {"remisePalierRetiree", false}};
}

// The action is always called, with "cumulable" taken from the shop config. "palier" is added only
// when the customer's tier grants a discount.
void poserPalier(Caisse& caisse, const Json& client) {
  const Json config = configFideliteDeLaCaisse(caisse);
  Json arguments = {{"cumulable", booleenOu(config, "remiseCumulable")}};
  if (auto palier = remisePalierDe(config, client)) arguments["palier"] = *palier;
  caisse.actions.appeler("poserRemisePalier", arguments);
}

}  // namespace

// A stored value that is not an object falls back to the default programme.
Json configFideliteDeLaCaisse(Caisse& caisse) {
  auto stockee = metaGet(baseDeLaCaisse(caisse), CLE_CONFIG_FIDELITE);
  return stockee && stockee->is_object() ? *stockee : configFideliteParDefaut();
}

// The checks run in priority order: a normalised card code equal to the customer's barcode, then
// at least three query digits found inside the phone's digits ("34 56" matches "06 12 34 56 78"),
// then the normalised query inside the normalised name. An empty query, or a query that matches
// none of these, gives "manuel".
std::string methodeRattachement(const std::string& requete, const Json& client) {
  const std::string q = rogner(requete);
  if (q.empty()) return "manuel";
  const std::string carte = normaliserCarte(q);
  if (estCodeCarte(carte) && carte == texteDe(client, "barcode")) return "barcode";
  const std::string d = chiffres(q);
  if (d.size() >= 3 && chiffres(texteDe(client, "phone")).find(d) != std::string::npos) return "telephone";
  if (normaliserTexte(texteDe(client, "name")).find(normaliserTexte(q)) != std::string::npos) return "nom";
  return "manuel";
}

// Re-attaching the same customer updates only the method, so the cart's customer advantages stay
// in place.
void rattacherClient(Caisse& caisse, const Json& client, const std::string& methode) {
  if (!client.is_object() || texteDe(client, "id").empty()) throw ErreurMetier("Client introuvable.");
  const Json etat = caisse.etat.lire();
  const Json& actuel = valeurOuNul(etat, "customer");
  if (actuel.is_object() && texteDe(actuel, "id") == texteDe(client, "id")) {
    caisse.etat.modifier({{"customerMethod", methode}});
    return;
  }
  if (caisse.crochets.libererRemisesOffertes) caisse.crochets.libererRemisesOffertes(caisse);
  Json patch = patchSansAvantagesClient(etat);
  // An account authorisation is dropped only when it belongs to a different customer.
  const Json& autorisation = valeurOuNul(etat, "autorisationCompte");
  if (autorisation.is_object() && texteDe(autorisation, "clientId") != texteDe(client, "id"))
    patch["autorisationCompte"] = nullptr;
  Json c = client;
  c.erase("carteRedirigee");
  patch["customer"] = c;
  patch["customerMethod"] = methode;
  patch["remisesAppliquees"] = Json::array();
  caisse.etat.modifier(patch);
  // The tier discount is requested after the new customer has been written to the state.
  poserPalier(caisse, c);
}

// Unlike attaching, detaching always clears the account authorisation and requests no tier
// discount.
void detacherClient(Caisse& caisse) {
  if (caisse.crochets.libererRemisesOffertes) caisse.crochets.libererRemisesOffertes(caisse);
  Json patch = patchSansAvantagesClient(caisse.etat.lire());
  patch["customer"] = nullptr;
  patch["customerMethod"] = nullptr;
  patch["autorisationCompte"] = nullptr;
  patch["remisesAppliquees"] = Json::array();
  caisse.etat.modifier(patch);
}

}  // namespace kivano
