// Administration of promotions and ready-made discounts.
#include <algorithm>
#include <map>
#include <set>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/vente/panier_interne.h"
#include "core/vente/promotions.h"

namespace kivano {

using namespace vente_interne;

namespace {

// ---- Promotions -----------------------------------------------------------------------

void enregistrerPromotions(ContexteVente& ctx, std::vector<Promotion> liste) {
  // The list is written to storage under "promotions" before the same array is pushed into the
  // till state.
  Json j = Json::array();
  for (const Promotion& p : liste) j.push_back(p);
  ctx.stockage().ecrireMeta("promotions", j);
  ctx.changer({{"promotions", j}});
}

Json savePromotion(ContexteVente& ctx, const Json& a) {
  ctx.exigerPermission("remises_ecrire");
  // Accepts either {"formulaire": {...}} or the form fields at the top level.
  const Json formulaire = a.contains("formulaire") ? a["formulaire"] : a;
  const Promotion p = promotionDepuisFormulaire(formulaire, maintenantMs());
  auto liste = lirePromotions(ctx.etat().value("promotions", Json::array()));
  // A known id is replaced in place and keeps its position; a new id is appended.
  auto it = std::find_if(liste.begin(), liste.end(), [&](const Promotion& x) { return x.id == p.id; });
  if (it != liste.end())
    *it = p;
  else
    liste.push_back(p);
  enregistrerPromotions(ctx, liste);
  return p;
}

Json deletePromotion(ContexteVente& ctx, const Json& a) {
  ctx.exigerPermission("remises_ecrire");
  auto liste = lirePromotions(ctx.etat().value("promotions", Json::array()));
  const std::string id = argTexte(a, "id");
  // An unknown id removes nothing, but the list is still rewritten.
  liste.erase(std::remove_if(liste.begin(), liste.end(), [&](const Promotion& p) { return p.id == id; }),
              liste.end());
  enregistrerPromotions(ctx, liste);
  return nullptr;
}

Json togglePromotion(ContexteVente& ctx, const Json& a) {
  ctx.exigerPermission("remises_ecrire");
  auto liste = lirePromotions(ctx.etat().value("promotions", Json::array()));
  const std::string id = argTexte(a, "id");
  for (Promotion& p : liste)
    if (p.id == id) p.actif = booleenOu(a, "actif", !p.actif);
  enregistrerPromotions(ctx, liste);
  return nullptr;
}

Json listePromotions(ContexteVente& ctx, const Json&) {
  auto liste = lirePromotions(ctx.etat().value("promotions", Json::array()));
  // Only this copy is sorted for display; the stored order is unchanged.
  trierPourListe(liste);
  Json lignes = Json::array();
  for (const Promotion& p : liste)
    lignes.push_back({{"promotion", p},
                      {"typeLibelle", libelleTypePromotion(p.type)},
                      {"cibleLibelle", libelleCiblePromotion(p.cibleType)},
                      {"effet", effetPromotion(p)}});
  std::set<std::string> marques;
  std::map<std::string, std::string> categories;  // name → id
  // The std::set deduplicates and sorts brands by name. Categories are keyed by name, and emplace
  // keeps the first id met when two products share a category name.
  for (const Produit& p : ctx.catalogue().produits()) {
    if (p.marque && !p.marque->empty()) marques.insert(*p.marque);
    if (p.categoryId && !p.categoryId->empty()) categories.emplace(p.category, *p.categoryId);
  }
  Json cats = Json::array();
  for (const auto& [nom, id] : categories) cats.push_back({{"id", id}, {"nom", nom}});
  // The list itself needs no right; this only tells the screen whether editing is allowed.
  const bool peutModifier = ctx.permission("remises_ecrire");
  return {{"promotions", lignes},
          {"marques", Json(std::vector<std::string>(marques.begin(), marques.end()))},
          {"categories", cats},
          {"peutModifier", peutModifier}};
}

// Ready-made discounts ("Remises à cliquer"): same right as promotions.
void enregistrerRemisesPredefinies(ContexteVente& ctx, Json liste) {
  // stable_sort keeps the current order of entries with equal positions.
  std::stable_sort(liste.begin(), liste.end(), [](const Json& a, const Json& b) {
    return entierOu(a, "position") < entierOu(b, "position");
  });
  ctx.stockage().ecrireMeta("remises_predefinies", liste);
  ctx.changer({{"remisesPredefinies", liste}});
}

Json saveRemisePredefinie(ContexteVente& ctx, const Json& a) {
  ctx.exigerPermission("remises_ecrire");
  const Json* r = champDefini(a, "remise");
  if (!r || !r->is_object()) throw ErreurMetier("Remise illisible.");
  std::string nom = texteDe(*r, "nom");
  // Only leading spaces are trimmed, so a name of "   " becomes empty and is refused.
  nom.erase(0, nom.find_first_not_of(' '));
  if (nom.empty()) throw ErreurMetier("Donnez un nom à la remise.");
  const std::string type = texteDe(*r, "type");
  const int64_t valeur = entierOu(*r, "valeur");
  if (type == "pct") {
    // Values from 1 to 1000000 inclusive are accepted for "pct".
    if (valeur <= 0 || valeur > 1000000) throw ErreurMetier("Le pourcentage doit être entre 0 et 100.");
  } else if (type == "eur") {
    if (valeur <= 0) throw ErreurMetier("Le montant de la remise doit être supérieur à 0.");
  } else {
    throw ErreurMetier("Type de remise inconnu.");
  }
  Json liste = ctx.etat().value("remisesPredefinies", Json::array());
  std::string id = texteDe(*r, "id");
  // A new entry gets an id from the current time in milliseconds.
  if (id.empty()) id = "rem-" + std::to_string(maintenantMs());
  const std::optional<int64_t> plafond = entierOpt(*r, "plafondCents");
  Json enregistrement = {
      {"id", id},
      {"nom", nom},
      {"type", type},
      {"valeur", valeur},
      {"plafondCents", type == "pct" && plafond && *plafond > 0 ? Json(*plafond) : Json(nullptr)},
      {"actif", booleenOu(*r, "actif", true)},
      {"position", entierOu(*r, "position", static_cast<int64_t>(liste.size()))}};
  // An existing id is replaced in place; otherwise the entry is appended.
  auto it = std::find_if(liste.begin(), liste.end(), [&](const Json& x) { return texteDe(x, "id") == id; });
  if (it != liste.end())
    *it = enregistrement;
  else
    liste.push_back(enregistrement);
  enregistrerRemisesPredefinies(ctx, liste);
  return enregistrement;
}

Json deleteRemisePredefinie(ContexteVente& ctx, const Json& a) {
  ctx.exigerPermission("remises_ecrire");
  Json reste = Json::array();
  for (const Json& r : ctx.etat().value("remisesPredefinies", Json::array()))
    if (texteDe(r, "id") != argTexte(a, "id")) reste.push_back(r);
  enregistrerRemisesPredefinies(ctx, reste);
  return nullptr;
}

Json toggleRemisePredefinie(ContexteVente& ctx, const Json& a) {
  ctx.exigerPermission("remises_ecrire");
  Json liste = ctx.etat().value("remisesPredefinies", Json::array());
  for (Json& r : liste)
    if (texteDe(r, "id") == argTexte(a, "id"))
      r["actif"] = booleenOu(a, "actif", !booleenOu(r, "actif", true));
  enregistrerRemisesPredefinies(ctx, liste);
  return nullptr;
}

Json lireProduitsPromo(ContexteVente& ctx, const Json& a) {
  Json liste = Json::array();
  // The search returns at most 8 products, and only their id and name are sent.
  for (const ArticleTrouve& t : ctx.catalogue().rechercher(argTexte(a, "texte"), 8))
    liste.push_back({{"id", t.produit->id}, {"name", t.produit->name}});
  return {{"produits", liste}};
}

}  // namespace

namespace vente_interne {

void installerActionsGestionPromotions(ActionsVente& actions) {
  // Maps each action name to its handler. The product search is exposed as
  // "rechercherProduitsPromotion".
  ajouterActions(actions, {
                              {"savePromotion", savePromotion},
                              {"deletePromotion", deletePromotion},
                              {"togglePromotion", togglePromotion},
                              {"listePromotions", listePromotions},
                              {"rechercherProduitsPromotion", lireProduitsPromo},
                              {"saveRemisePredefinie", saveRemisePredefinie},
                              {"deleteRemisePredefinie", deleteRemisePredefinie},
                              {"toggleRemisePredefinie", toggleRemisePredefinie},
                          });
}

}  // namespace vente_interne

}  // namespace kivano
