#include "core/vente/panier.h"

#include <algorithm>
#include <random>
#include <set>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/vente/json_lecture.h"
#include "core/vente/nombres.h"
#include "core/vente/promotions.h"

namespace kivano {

using namespace lecture;

// ---- Context ----------------------------------------------------------------

const IndexCatalogue& ContexteVente::catalogue() {
  if (!catalogueAJour_) {
    index_.reconstruire(etat().value("products", Json::array()));
    catalogueAJour_ = true;
  }
  return index_;
}

const Surcharges& ContexteVente::surcharges() {
  if (!surchargesAJour_) {
    surcharges_ = lireSurcharges(etat().value("surchargesPrix", Json::object()));
    surchargesAJour_ = true;
  }
  return surcharges_;
}

void ContexteVente::changer(const Json& patch) {
  if (patch.contains("products")) catalogueChange();
  if (patch.contains("surchargesPrix")) surchargesChangent();
  modifier(patch);
}

std::string ContexteVente::nouvelIdParking() {
  return "park-" + std::to_string(maintenantMs()) + "-" + std::to_string(++compteurParking_);
}

bool surPlaceEffectif(const Json& etat) {
  const Json* d = champ(etat, "draftOnSite");
  if (d && d->is_boolean()) return d->get<bool>();
  return booleen(etat, "onSite", true);
}

namespace {

const char* kMessageAcompte =
    "L’acompte déduit ne se modifie pas et ne se retire pas seul : retirez le rendez-vous du panier (vider "
    "le panier) "
    "pour le retirer.";

std::vector<Promotion> promotionsActives(const Json& etat) {
  if (champ(etat, "devisEnCours")) return {};
  return lirePromotions(etat.value("promotions", Json::array()));
}

}  // namespace

CartPricing tarificationCourante(const Json& etat) {
  return calculerTarification(lirePanier(etat.value("cart", Json::array())), surPlaceEffectif(etat),
                              promotionsActives(etat),
                              lireCartDiscounts(etat.value("cartDiscounts", Json::array())),
                              lireLineDiscounts(etat.value("lineDiscounts", Json::object())));
}

TotauxPanier totauxCourants(const Json& etat) {
  const CartPricing p = tarificationCourante(etat);
  return totauxPanier(lirePanier(etat.value("cart", Json::array())), surPlaceEffectif(etat), p,
                      lireCartDiscounts(etat.value("cartDiscounts", Json::array())));
}

namespace {

// ---- Helpers ------------------------------------------------------------------

void verifierEncaissementEnCours(const Json& etat) {
  if (champ(etat, "devisEnCours"))
    throw ErreurMetier("Encaissez ce devis seul ; les autres articles se vendent sur un autre ticket.");
  if (champ(etat, "commandeEnCours"))
    throw ErreurMetier(
        "Encaissez cette commande seule ; les autres articles se vendent sur un autre ticket.");
}

std::string argTexte(const Json& a, const char* nom) { return texte(a, nom); }

std::string suffixeCle(const std::vector<CartLine>& lignes) {
  return std::to_string(maintenantMs()) + "-" + std::to_string(lignes.size());
}

CartLine* ligneParCle(std::vector<CartLine>& lignes, const std::string& key) {
  for (CartLine& l : lignes)
    if (l.key == key) return &l;
  return nullptr;
}

void verifierQuantite(int64_t q) {
  if (q > kQuantiteMaxMilli) throw ErreurMetier("Quantité trop grande : 9 999 au plus.");
}

int64_t quantiteDeCle(const std::vector<CartLine>& lignes, const std::string& key) {
  int64_t q = 0;
  for (const CartLine& l : lignes)
    if (l.key == key) q += l.qtyMilli;
  return q;
}

// Normalisation after a quantity change or a removal; returns the patch.
Json normaliser(std::vector<CartLine> lignes, LineDiscounts remises, const Json& etat, bool suppression) {
  lignes.erase(
      std::remove_if(lignes.begin(), lignes.end(), [](const CartLine& l) { return l.qtyMilli <= 0; }),
      lignes.end());
  for (CartLine& l : lignes) {
    if (l.prixMajoreQtyMilliRef && *l.prixMajoreQtyMilliRef != l.qtyMilli) {
      l.unitPriceCents = l.prixOrigineCents.value_or(l.unitPriceCents);
      l.unitPriceMilliCents = l.prixOrigineMilliCents;
      l.prixOrigineCents.reset();
      l.prixOrigineMilliCents.reset();
      l.prixMajoreQtyMilliRef.reset();
    }
  }
  for (auto it = remises.begin(); it != remises.end();) {
    const bool existe =
        std::any_of(lignes.begin(), lignes.end(), [&](const CartLine& l) { return l.key == it->first; });
    const bool soldeLigneCaduc = existe && it->second.type == "solde_ligne" && it->second.qtyMilliRef &&
                                 *it->second.qtyMilliRef != quantiteDeCle(lignes, it->first);
    if (!existe || soldeLigneCaduc)
      it = remises.erase(it);
    else
      ++it;
  }
  Json patch = {{"cart", ecrirePanier(lignes)}, {"lineDiscounts", ecrireLineDiscounts(remises)}};
  if (suppression) {
    Json formats = Json::object();
    for (const CartLine& l : lignes)
      if (l.formatId) formats[l.variantId] = *l.formatId;
    patch["formatsChoisis"] = formats;
  }
  if (lignes.empty()) {
    patch["draftOnSite"] = nullptr;
    patch["draftTrainingMode"] = nullptr;
  }
  (void)etat;
  return patch;
}

Json normaliserEtat(ContexteVente& ctx, std::vector<CartLine> lignes, bool suppression) {
  const Json& etat = ctx.etat();
  return normaliser(std::move(lignes), lireLineDiscounts(etat.value("lineDiscounts", Json::object())), etat,
                    suppression);
}

ArticleTrouve trouverArticle(ContexteVente& ctx, const Json& a) {
  ArticleTrouve t = ctx.catalogue().variante(argTexte(a, "variantId"));
  if (!t.variante) throw ErreurMetier("Article introuvable dans le catalogue.");
  const std::string productId = argTexte(a, "productId");
  if (!productId.empty() && productId != t.produit->id)
    throw ErreurMetier("Article introuvable dans le catalogue.");
  return t;
}

const FormatVente* formatDemande(ContexteVente& ctx, const Variante& v, const Json& a) {
  const std::string formatId = argTexte(a, "formatId");
  if (formatId.empty()) return nullptr;
  for (const FormatVente* f : formatsUtilisables(v, ctx.surcharges()))
    if (f->id == formatId) return f;
  throw ErreurMetier("Format introuvable sur cette déclinaison.");
}

Json ajouterLigne(ContexteVente& ctx, CartLine ligne, bool fusionner, const Json& extra = Json::object()) {
  const Json& etat = ctx.etat();
  verifierEncaissementEnCours(etat);
  std::vector<CartLine> lignes = lirePanier(etat.value("cart", Json::array()));
  CartLine* existante = fusionner ? ligneParCle(lignes, ligne.key) : nullptr;
  if (existante) {
    verifierQuantite(existante->qtyMilli + 1000);
    existante->qtyMilli += 1000;
  } else {
    lignes.push_back(ligne);
  }
  Json patch = normaliserEtat(ctx, std::move(lignes), false);
  patch["lastSale"] = nullptr;
  for (auto it = extra.begin(); it != extra.end(); ++it) patch[it.key()] = it.value();
  ctx.changer(patch);
  return {{"key", ligne.key}};
}

Json ajouterArticle(ContexteVente& ctx, const Produit& p, const Variante& v, const FormatVente* f) {
  CartLine l = construireLigne(p, v, f, ctx.surcharges());
  Json extra = Json::object();
  if (f) {
    Json formats = ctx.etat().value("formatsChoisis", Json::object());
    formats[v.id] = f->id;
    extra["formatsChoisis"] = formats;
  }
  return ajouterLigne(ctx, std::move(l), true, extra);
}

Json resumeArticle(ContexteVente& ctx, const ArticleTrouve& a) {
  const int64_t prix = prixEffectifMilli(*a.variante, nullptr, ctx.surcharges());
  return {{"productId", a.produit->id},
          {"variantId", a.variante->id},
          {"label", libelleLigne(*a.produit, *a.variante)},
          {"emoji", a.produit->emoji},
          {"prixCents", versI64(roundHalfEvenDiv(std::max<int64_t>(prix, 0), 1000))},
          {"prixMilliCents", prix},
          {"unit", a.variante->unit},
          {"soldByMeasure", a.variante->soldByMeasure},
          {"archive", !a.variante->actif}};
}

// What adding this variant needs: added at once, or a dialog.
Json ajouterOuDemander(ContexteVente& ctx, const ArticleTrouve& a) {
  const Variante& v = *a.variante;
  const auto formats = formatsUtilisables(v, ctx.surcharges());
  if (!formats.empty() && (formats.size() > 1 || v.soldByMeasure)) {
    Json liste = Json::array();
    for (const FormatVente* f : formats) {
      const int64_t prix = prixEffectifMilli(v, f, ctx.surcharges());
      liste.push_back({{"id", f->id},
                       {"libelle", f->libelle},
                       {"quantiteBaseMilli", f->quantiteBaseMilli},
                       {"prixCents", versI64(roundHalfEvenDiv(prix, 1000))},
                       {"prixMilliCents", prix}});
    }
    std::string preselection;
    const Json choisis = ctx.etat().value("formatsChoisis", Json::object());
    if (formats.size() == 1)
      preselection = formats[0]->id;
    else if (choisis.contains(v.id) && choisis[v.id].is_string() &&
             std::any_of(formats.begin(), formats.end(),
                         [&](const FormatVente* f) { return f->id == choisis[v.id]; }))
      preselection = choisis[v.id].get<std::string>();
    else if (const FormatVente* d = formatParDefaut(v, ctx.surcharges()))
      preselection = d->id;
    else
      preselection = formats[0]->id;
    Json r = resumeArticle(ctx, a);
    r["statut"] = "format";
    r["formats"] = liste;
    r["preselection"] = preselection;
    r["uniteLibelle"] = libelleUnite(v.unit);
    return r;
  }
  if (v.soldByMeasure) {
    Json r = resumeArticle(ctx, a);
    r["statut"] = "quantite";
    r["uniteLibelle"] = libelleUnite(v.unit == "piece" ? "kg" : v.unit);
    return r;
  }
  Json r = ajouterArticle(ctx, *a.produit, v, formats.size() == 1 ? formats[0] : nullptr);
  r["statut"] = "ajoute";
  return r;
}

// ---- Adding -----------------------------------------------------------------------

Json addToCart(ContexteVente& ctx, const Json& a) {
  const ArticleTrouve t = trouverArticle(ctx, a);
  return ajouterArticle(ctx, *t.produit, *t.variante, formatDemande(ctx, *t.variante, a));
}

Json preparerAjout(ContexteVente& ctx, const Json& a) {
  verifierEncaissementEnCours(ctx.etat());
  return ajouterOuDemander(ctx, trouverArticle(ctx, a));
}

Json messageArchive(const ArticleTrouve& a) {
  if (a.variante->actif) return nullptr;
  return "« " + libelleLigne(*a.produit, *a.variante) +
         " » est archivé : retiré de la grille et de la recherche, encaissable au scan.";
}

Json scannerCode(ContexteVente& ctx, const Json& a) {
  std::string code = argTexte(a, "code");
  code.erase(std::remove_if(code.begin(), code.end(),
                            [](char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }),
             code.end());
  verifierEncaissementEnCours(ctx.etat());
  const auto candidats = ctx.catalogue().parCode(code);
  if (candidats.empty())
    throw ErreurMetier("Code-barres inconnu : " + code +
                       ". Créez sa fiche depuis le catalogue avant de le vendre.");
  if (candidats.size() > 1) {
    Json liste = Json::array();
    for (const ArticleTrouve& c : candidats) liste.push_back(resumeArticle(ctx, c));
    return {{"statut", "choix"}, {"code", code}, {"candidats", liste}};
  }
  Json r = ajouterOuDemander(ctx, candidats[0]);
  r["avertissement"] = messageArchive(candidats[0]);
  return r;
}

Json choisirArticleScanne(ContexteVente& ctx, const Json& a) {
  const std::string code = argTexte(a, "code");
  const std::string variantId = argTexte(a, "variantId");
  const auto candidats = ctx.catalogue().parCode(code);
  auto choisi = std::find_if(candidats.begin(), candidats.end(),
                             [&](const ArticleTrouve& c) { return c.variante->id == variantId; });
  if (choisi == candidats.end()) throw ErreurMetier("Article introuvable dans le catalogue.");
  if (ctx.crochets.journaliser) {
    Json ecartes = Json::array();
    int64_t prixMin = INT64_MAX, prixMax = INT64_MIN;
    for (const ArticleTrouve& c : candidats) {
      const int64_t prix = resumeArticle(ctx, c)["prixCents"].get<int64_t>();
      prixMin = std::min(prixMin, prix);
      prixMax = std::max(prixMax, prix);
      if (c.variante != choisi->variante && ecartes.size() < 8)
        ecartes.push_back(libelleLigne(*c.produit, *c.variante));
    }
    const Json resume = resumeArticle(ctx, *choisi);
    ctx.crochets.journaliser("SCAN_AMBIGU", {{"code", code},
                                             {"origine", texte(a, "origine", "scan")},
                                             {"variantId", variantId},
                                             {"label", resume["label"]},
                                             {"prixCents", resume["prixCents"]},
                                             {"candidats", candidats.size()},
                                             {"ecartes", ecartes},
                                             {"ecartMaxCents", prixMax - prixMin}});
  }
  Json r = ajouterOuDemander(ctx, *choisi);
  r["avertissement"] = messageArchive(*choisi);
  return r;
}

Json rechercherArticles(ContexteVente& ctx, const Json& a) {
  const int64_t max = std::clamp<int64_t>(entier(a, "maximum", 40), 1, 200);
  Json liste = Json::array();
  for (const ArticleTrouve& t : ctx.catalogue().rechercher(argTexte(a, "texte"), static_cast<size_t>(max)))
    liste.push_back(resumeArticle(ctx, t));
  return {{"articles", liste}};
}

Json grilleArticles(ContexteVente& ctx, const Json& a) {
  const std::string categorie = argTexte(a, "categorie");
  std::set<std::string> categories;
  Json tuiles = Json::array();
  int64_t total = 0;
  for (const Produit& p : ctx.catalogue().produits()) {
    std::vector<const Variante*> actives;
    for (const Variante& v : p.variants)
      if (v.actif) actives.push_back(&v);
    if (actives.empty()) continue;
    categories.insert(p.category);
    if (!categorie.empty() && p.category != categorie) continue;
    ++total;
    if (tuiles.size() >= 60) continue;
    Json variantes = Json::array();
    for (const Variante* v : actives) variantes.push_back(resumeArticle(ctx, {&p, v}));
    tuiles.push_back({{"productId", p.id},
                      {"name", p.name},
                      {"emoji", p.emoji},
                      {"category", p.category},
                      {"variantes", variantes}});
  }
  return {{"tuiles", tuiles},
          {"total", total},
          {"categories", Json(std::vector<std::string>(categories.begin(), categories.end()))}};
}

Json prixQuantiteLibreAction(ContexteVente& ctx, const Json& a) {
  const ArticleTrouve t = trouverArticle(ctx, a);
  const PrixQuantiteLibre r = prixQuantiteLibre(*t.variante, entier(a, "quantiteMilli"), ctx.surcharges());
  Json j = {{"prixCents", versI64(roundHalfEvenDiv(r.prixMilli, 1000))}, {"prixMilliCents", r.prixMilli}};
  if (r.prochainPalierLibelle)
    j["prochainPalier"] = {{"libelle", *r.prochainPalierLibelle},
                           {"quantiteMilli", *r.prochainPalierQuantiteMilli},
                           {"prixCents", *r.prochainPalierPrixCents}};
  j["conseil"] = r.conseil ? Json(*r.conseil) : Json(nullptr);
  return j;
}

CartLine ligneQuantiteLibre(ContexteVente& ctx, const ArticleTrouve& t, int64_t q, int64_t prixMilli) {
  CartLine l = construireLigne(*t.produit, *t.variante, nullptr, ctx.surcharges());
  const PrixNormalise prix = prixFinNormalise(prixMilli);
  l.unitPriceCents = prix.cents;
  l.unitPriceMilliCents = prix.milliCents;
  l.qtyMilli = 1000;
  l.qtyBaseParFormatMilli = q;
  l.ecoTaxeCents = 0;
  l.label += " · " + formatMilliemes(q) + " " + libelleUnite(t.variante->unit);
  return l;
}

Json addQuantiteLibreToCart(ContexteVente& ctx, const Json& a) {
  const ArticleTrouve t = trouverArticle(ctx, a);
  const int64_t q = entier(a, "quantiteMilli");
  if (q <= 0) return nullptr;
  const PrixQuantiteLibre prix = prixQuantiteLibre(*t.variante, q, ctx.surcharges());
  if (prix.prixMilli <= 0) return nullptr;
  CartLine l = ligneQuantiteLibre(ctx, t, q, prix.prixMilli);
  l.key = t.produit->id + ":" + t.variante->id + ":q" +
          suffixeCle(lirePanier(ctx.etat().value("cart", Json::array())));
  return ajouterLigne(ctx, std::move(l), false);
}

Json setQuantiteLibre(ContexteVente& ctx, const Json& a) {
  const std::string key = argTexte(a, "key");
  const int64_t q = entier(a, "quantiteMilli");
  std::vector<CartLine> lignes = lirePanier(ctx.etat().value("cart", Json::array()));
  CartLine* l = ligneParCle(lignes, key);
  if (!l || !l->qtyBaseParFormatMilli || l->formatId || q <= 0) return nullptr;
  const ArticleTrouve t = ctx.catalogue().variante(l->variantId);
  if (!t.variante) return nullptr;
  const PrixQuantiteLibre prix = prixQuantiteLibre(*t.variante, q, ctx.surcharges());
  if (prix.prixMilli <= 0) return nullptr;
  CartLine nouvelle = ligneQuantiteLibre(ctx, t, q, prix.prixMilli);
  nouvelle.key = l->key;
  *l = nouvelle;
  LineDiscounts remises = lireLineDiscounts(ctx.etat().value("lineDiscounts", Json::object()));
  remises.erase(key);
  ctx.changer(normaliser(std::move(lignes), remises, ctx.etat(), false));
  return {{"key", key}};
}

Json addMeasuredToCart(ContexteVente& ctx, const Json& a) {
  const ArticleTrouve t = trouverArticle(ctx, a);
  const int64_t q = entier(a, "qtyMilli");
  if (q <= 0) return nullptr;
  verifierQuantite(q);
  CartLine l = construireLigne(*t.produit, *t.variante, nullptr, ctx.surcharges());
  l.byMeasure = true;
  l.unit = (t.variante->unit.empty() || t.variante->unit == "piece") ? "kg" : t.variante->unit;
  l.qtyMilli = q;
  l.key = t.produit->id + ":" + t.variante->id + ":w" +
          suffixeCle(lirePanier(ctx.etat().value("cart", Json::array())));
  return ajouterLigne(ctx, std::move(l), false);
}

Json addModifiedToCart(ContexteVente& ctx, const Json& a) {
  const Json* mods = champ(a, "modifiers");
  if (!mods || !mods->is_array() || mods->empty()) return addToCart(ctx, a);
  const ArticleTrouve t = trouverArticle(ctx, a);
  const FormatVente* f = formatDemande(ctx, *t.variante, a);
  CartLine l = construireLigne(*t.produit, *t.variante, f, ctx.surcharges());
  std::string noms;
  Large prix = l.prixUnitaireMilli();
  for (const Json& m : *mods) {
    Modificateur x{texte(m, "label"), entier(m, "priceCents")};
    noms += (noms.empty() ? "" : ", ") + x.label;
    prix += static_cast<Large>(x.priceCents) * 1000;
    l.modifiers.push_back(x);
  }
  l.aModificateurs = true;
  l.label += " (+ " + noms + ")";
  const PrixNormalise p = prixFinNormalise(versI64(std::max<Large>(prix, 0)));
  l.unitPriceCents = p.cents;
  l.unitPriceMilliCents = p.milliCents;
  l.key = t.produit->id + ":" + t.variante->id + ":m" +
          suffixeCle(lirePanier(ctx.etat().value("cart", Json::array())));
  return ajouterLigne(ctx, std::move(l), false);
}

int64_t tauxValide(const Json& a) {
  const int64_t taux = entier(a, "vatRatePpm", 200000);
  if (taux < 0 || taux >= 1000000) throw ErreurMetier("Taux de TVA invalide.");
  return taux;
}

Json addFreeLine(ContexteVente& ctx, const Json& a) {
  ctx.exiger("remise_manuelle");
  const int64_t prix = entier(a, "priceCents");
  if (prix <= 0) throw ErreurMetier("Le montant doit être supérieur à zéro.");
  CartLine l;
  l.productId = "free";
  l.variantId = "free";
  l.label = argTexte(a, "label").empty() ? "Article libre" : argTexte(a, "label");
  l.emoji = "🧾";
  l.unitPriceCents = prix;
  l.vatRatePpm = tauxValide(a);
  l.trackStock = false;
  l.key = "free-" + suffixeCle(lirePanier(ctx.etat().value("cart", Json::array())));
  return ajouterLigne(ctx, std::move(l), false);
}

Json modifierLigneLibre(ContexteVente& ctx, const Json& a) {
  ctx.exiger("remise_manuelle");
  std::vector<CartLine> lignes = lirePanier(ctx.etat().value("cart", Json::array()));
  CartLine* l = ligneParCle(lignes, argTexte(a, "key"));
  if (!l || l->productId != "free") return nullptr;
  const int64_t prix = entier(a, "priceCents");
  if (prix <= 0) throw ErreurMetier("Le montant doit être supérieur à zéro.");
  l->label = argTexte(a, "label").empty() ? "Article libre" : argTexte(a, "label");
  l->unitPriceCents = prix;
  l->unitPriceMilliCents.reset();
  l->vatRatePpm = tauxValide(a);
  l->prixOrigineCents.reset();
  l->prixOrigineMilliCents.reset();
  l->prixMajoreQtyMilliRef.reset();
  ctx.changer(normaliserEtat(ctx, std::move(lignes), false));
  return {{"key", argTexte(a, "key")}};
}

Json addGiftCardLine(ContexteVente& ctx, const Json& a) {
  const int64_t montant = entier(a, "amountCents");
  if (montant <= 0) throw ErreurMetier("Le montant doit être supérieur à zéro.");
  CartLine l;
  l.productId = "gift-card";
  l.variantId = "gift-card";
  l.label = "Carte cadeau";
  l.emoji = "🎁";
  l.unitPriceCents = montant;
  l.vatRatePpm = 0;
  l.giftCardIssue = true;
  l.trackStock = false;
  l.key = "cadeau-" + suffixeCle(lirePanier(ctx.etat().value("cart", Json::array())));
  return ajouterLigne(ctx, std::move(l), false);
}

// ---- Quantities -----------------------------------------------------------------

Json changerQuantite(ContexteVente& ctx, const std::string& key,
                     const std::function<int64_t(int64_t)>& nouvelle) {
  std::vector<CartLine> lignes = lirePanier(ctx.etat().value("cart", Json::array()));
  CartLine* l = ligneParCle(lignes, key);
  if (!l) return nullptr;
  if (l->estDeductionAcompte()) throw ErreurMetier(kMessageAcompte);
  const int64_t q = nouvelle(l->qtyMilli);
  verifierQuantite(q);
  l->qtyMilli = q;
  ctx.changer(normaliserEtat(ctx, std::move(lignes), q <= 0));
  return {{"key", key}};
}

Json setQty(ContexteVente& ctx, const Json& a) {
  const int64_t delta = entier(a, "delta");
  return changerQuantite(ctx, argTexte(a, "key"), [&](int64_t q) { return q + delta * 1000; });
}

Json setLineQtyMilli(ContexteVente& ctx, const Json& a) {
  const int64_t q = entier(a, "qtyMilli");
  return changerQuantite(ctx, argTexte(a, "key"), [&](int64_t) { return q; });
}

Json removeLine(ContexteVente& ctx, const Json& a) {
  return changerQuantite(ctx, argTexte(a, "key"), [](int64_t) { return 0; });
}

// ---- Price raise ------------------------------------------------------------------

bool majorer(CartLine& l, int64_t p, std::optional<int64_t> qtyRef) {
  if (p <= l.prixUnitaireMilli()) return false;
  if (l.giftCardIssue && p % 1000 != 0) return false;
  if (!l.prixOrigineCents) {
    l.prixOrigineCents = l.unitPriceCents;
    l.prixOrigineMilliCents = l.unitPriceMilliCents;
  }
  const PrixNormalise n = prixFinNormalise(p);
  l.unitPriceCents = n.cents;
  l.unitPriceMilliCents = n.milliCents;
  l.prixMajoreQtyMilliRef = qtyRef;
  return true;
}

Json majorerPrixLigneFin(ContexteVente& ctx, const Json& a) {
  ctx.exiger("remise_manuelle");
  const std::string key = argTexte(a, "key");
  std::vector<CartLine> lignes = lirePanier(ctx.etat().value("cart", Json::array()));
  CartLine* l = ligneParCle(lignes, key);
  if (!l) return nullptr;
  if (l->estDeductionAcompte()) throw ErreurMetier(kMessageAcompte);
  const int64_t p = a.contains("prixMilliCents") ? entier(a, "prixMilliCents")
                                                 : versI64(static_cast<Large>(entier(a, "prixCents")) * 1000);
  if (!majorer(*l, p, entierOpt(a, "qtyMilliRef"))) return nullptr;
  LineDiscounts remises = lireLineDiscounts(ctx.etat().value("lineDiscounts", Json::object()));
  remises.erase(key);
  ctx.changer(normaliser(std::move(lignes), remises, ctx.etat(), false));
  return {{"key", key}};
}

Json retirerMajorationLigne(ContexteVente& ctx, const Json& a) {
  const std::string key = argTexte(a, "key");
  std::vector<CartLine> lignes = lirePanier(ctx.etat().value("cart", Json::array()));
  CartLine* l = ligneParCle(lignes, key);
  if (!l || !l->prixOrigineCents) return nullptr;
  l->unitPriceCents = *l->prixOrigineCents;
  l->unitPriceMilliCents = l->prixOrigineMilliCents;
  l->prixOrigineCents.reset();
  l->prixOrigineMilliCents.reset();
  l->prixMajoreQtyMilliRef.reset();
  LineDiscounts remises = lireLineDiscounts(ctx.etat().value("lineDiscounts", Json::object()));
  remises.erase(key);
  ctx.changer(normaliser(std::move(lignes), remises, ctx.etat(), false));
  return {{"key", key}};
}

// ---- Line discounts -------------------------------------------------------------

Json poserRemiseLigne(ContexteVente& ctx, const std::string& key, LineDiscount d) {
  std::vector<CartLine> lignes = lirePanier(ctx.etat().value("cart", Json::array()));
  CartLine* l = ligneParCle(lignes, key);
  if (!l) return nullptr;
  if (l->estDeductionAcompte()) throw ErreurMetier(kMessageAcompte);
  LineDiscounts remises = lireLineDiscounts(ctx.etat().value("lineDiscounts", Json::object()));
  if (d.type == "pct") {
    if (d.valeur <= 0 || d.valeur > 1000000) throw ErreurMetier("Le pourcentage doit être entre 0 et 100.");
  } else if (d.type == "eur") {
    if (d.valeur <= 0) throw ErreurMetier("Le montant de la remise doit être supérieur à 0.");
    if (d.quantite && *d.quantite < 2) d.quantite.reset();
  } else if (d.type == "solde") {
    const int64_t p = d.valeurMilliCents ? *d.valeurMilliCents : versI64(static_cast<Large>(d.valeur) * 1000);
    if (p < 0) throw ErreurMetier("Prix illisible — chiffres et cinq décimales au plus (ex. 0,45 ou 0,457).");
    if (p > l->prixUnitaireMilli()) {
      majorer(*l, p, std::nullopt);
      remises.erase(key);
      ctx.changer(normaliser(std::move(lignes), remises, ctx.etat(), false));
      return {{"key", key}, {"majoration", true}};
    }
    if (p == l->prixUnitaireMilli()) return nullptr;
    const PrixNormalise n = prixFinNormalise(p);
    d = LineDiscount{"solde",      n.cents,      n.milliCents, std::string("Prix soldé"),
                     std::nullopt, std::nullopt, std::nullopt};
  } else if (d.type == "solde_ligne") {
    const int64_t montant = d.valeur;
    const int64_t q = quantiteDeCle(lignes, key);
    if (q <= 0)
      throw ErreurMetier("Cette ligne n’a pas de quantité : il n’y a pas de prix unitaire à calculer.");
    if (montant < 0)
      throw ErreurMetier("Montant illisible — chiffres et deux décimales au plus (ex. 20 ou 19,90).");
    std::optional<int64_t> u;
    const Large u0 = roundHalfEvenDiv(static_cast<Large>(montant) * 1000000, q);
    for (Large c : {u0, u0 - 1, u0 + 1}) {
      if (c < 0) continue;
      if (roundHalfEvenDiv(static_cast<Large>(q) * c, 1000000) == montant) {
        u = versI64(c);
        break;
      }
    }
    if (!u)
      throw ErreurMetier("Aucun prix unitaire ne donne exactement " + formatEuros(montant) + " pour " +
                         formatMilliemes(q) +
                         " : le prix unitaire s’arrête à 5 décimales. Essayez un montant voisin.");
    int64_t brut = 0;
    for (const CartLine& x : lignes)
      if (x.key == key) brut += totalLigne(x.qtyMilli, x.unitPriceCents, x.unitPriceMilliCents);
    if (montant > brut) {
      majorer(*l, *u, q);
      remises.erase(key);
      ctx.changer(normaliser(std::move(lignes), remises, ctx.etat(), false));
      return {{"key", key}, {"majoration", true}};
    }
    if (montant == brut) return nullptr;
    d.qtyMilliRef = q;
    d.valeurMilliCents.reset();
  } else {
    throw ErreurMetier("Type de remise inconnu.");
  }
  remises[key] = d;
  ctx.changer({{"lineDiscounts", ecrireLineDiscounts(remises)}});
  return {{"key", key}};
}

Json setLineDiscount(ContexteVente& ctx, const Json& a) {
  ctx.exiger("remise_manuelle");
  const Json* d = champ(a, "discount");
  if (!d || !d->is_object()) throw ErreurMetier("Remise illisible.");
  return poserRemiseLigne(ctx, argTexte(a, "key"), d->get<LineDiscount>());
}

Json remisePredefinie(ContexteVente& ctx, const Json& a) {
  const std::string id = champ(a, "remise") ? texte(a["remise"], "id") : argTexte(a, "remiseId");
  for (const Json& r : ctx.etat().value("remisesPredefinies", Json::array()))
    if (texte(r, "id") == id) {
      if (!booleen(r, "actif", true)) break;
      return r;
    }
  throw ErreurMetier("Cette remise n’existe plus : choisissez-en une autre.");
}

Json setLineDiscountPredefinie(ContexteVente& ctx, const Json& a) {
  ctx.exiger("vendre");
  const Json r = remisePredefinie(ctx, a);
  const int64_t fois = std::max<int64_t>(entier(a, "fois", 1), 1);
  LineDiscount d;
  d.type = texte(r, "type", "pct");
  d.valeur = entier(r, "valeur");
  if (d.type == "eur") {
    d.valeur = versI64(static_cast<Large>(d.valeur) * fois);
    if (fois > 1) d.quantite = fois;
  }
  d.motif = texte(r, "nom");
  d.plafondCents = entierOpt(r, "plafondCents");
  return poserRemiseLigne(ctx, argTexte(a, "key"), d);
}

Json removeLineDiscount(ContexteVente& ctx, const Json& a) {
  LineDiscounts remises = lireLineDiscounts(ctx.etat().value("lineDiscounts", Json::object()));
  remises.erase(argTexte(a, "key"));
  ctx.changer({{"lineDiscounts", ecrireLineDiscounts(remises)}});
  return nullptr;
}

Json clearLineDiscounts(ContexteVente& ctx, const Json&) {
  ctx.changer({{"lineDiscounts", Json::object()}});
  return nullptr;
}

// ---- Ticket discounts ----------------------------------------------------------

std::vector<CartDiscount> remisesTicket(ContexteVente& ctx) {
  return lireCartDiscounts(ctx.etat().value("cartDiscounts", Json::array()));
}

Json addCashierDiscount(ContexteVente& ctx, const Json& a) {
  ctx.exiger("remise_manuelle");
  CartDiscount d;
  d.source = "manuelle";
  d.type = texte(a, "type", "eur");
  const int64_t valeur = entier(a, "valeur");
  const int64_t fois = std::max<int64_t>(entier(a, "fois", 1), 1);
  const std::string motif = argTexte(a, "motif");
  if (d.type == "pct") {
    if (valeur <= 0 || valeur > 1000000) throw ErreurMetier("Le pourcentage doit être entre 0 et 100.");
    d.valeur = valeur;
    d.motif = motif.empty() ? "Remise " + formatTaux(valeur) + " %" : motif;
  } else if (d.type == "eur") {
    if (valeur <= 0) throw ErreurMetier("Le montant de la remise doit être supérieur à 0.");
    d.valeur = versI64(static_cast<Large>(valeur) * fois);
    if (fois > 1) d.quantite = fois;
    d.motif = motif.empty() ? "Remise" : motif;
  } else {
    throw ErreurMetier("Type de remise inconnu.");
  }
  auto liste = remisesTicket(ctx);
  liste.push_back(d);
  ctx.changer({{"cartDiscounts", ecrireCartDiscounts(liste)}});
  return {{"index", liste.size() - 1}};
}

Json addPredefinedDiscount(ContexteVente& ctx, const Json& a) {
  ctx.exiger("vendre");
  const Json r = remisePredefinie(ctx, a);
  const int64_t fois = std::max<int64_t>(entier(a, "fois", 1), 1);
  CartDiscount d;
  d.source = "predefinie";
  d.type = texte(r, "type", "pct");
  d.valeur = entier(r, "valeur");
  if (d.type == "eur") {
    d.valeur = versI64(static_cast<Large>(d.valeur) * fois);
    if (fois > 1) d.quantite = fois;
  }
  d.plafondCents = entierOpt(r, "plafondCents");
  d.motif = texte(r, "nom");
  d.refId = texte(r, "id");
  auto liste = remisesTicket(ctx);
  liste.push_back(d);
  ctx.changer({{"cartDiscounts", ecrireCartDiscounts(liste)}});
  return {{"index", liste.size() - 1}};
}

bool recompenseSurTicket(const std::vector<CartDiscount>& liste) {
  return std::any_of(liste.begin(), liste.end(),
                     [](const CartDiscount& d) { return d.recompensePour && !d.palier; });
}

void retirerPalier(std::vector<CartDiscount>& liste) {
  liste.erase(std::remove_if(liste.begin(), liste.end(), [](const CartDiscount& d) { return d.estPalier(); }),
              liste.end());
}

Json appliquerRemiseRecompense(ContexteVente& ctx, const Json& a) {
  ctx.exiger("vendre");
  const Json& etat = ctx.etat();
  if (!champ(etat, "customer")) throw ErreurMetier("Remise de récompense sans client : refusée.");
  const Json* r = champ(a, "remise");
  if (!r || !r->is_object()) throw ErreurMetier("Remise illisible.");
  CartDiscount d = r->get<CartDiscount>();
  if (!d.recompensePour) d.recompensePour = texte(etat["customer"], "id");
  d.palier.reset();
  auto liste = remisesTicket(ctx);
  Json patch = Json::object();
  if (!booleen(etat, "remisePalierCumulable")) {
    const bool avaitPalier =
        std::any_of(liste.begin(), liste.end(), [](const CartDiscount& x) { return x.estPalier(); });
    retirerPalier(liste);
    if (avaitPalier || champ(etat, "remisePalierPosee")) {
      patch["remisePalierRetiree"] = true;
      patch["remisePalierPosee"] = nullptr;
    }
  }
  liste.push_back(d);
  patch["cartDiscounts"] = ecrireCartDiscounts(liste);
  ctx.changer(patch);
  return {{"index", liste.size() - 1}};
}

Json removeCashierDiscount(ContexteVente& ctx, const Json& a) {
  auto liste = remisesTicket(ctx);
  const int64_t i = entier(a, "index", -1);
  if (i < 0 || i >= static_cast<int64_t>(liste.size())) return nullptr;
  Json patch = Json::object();
  if (liste[static_cast<size_t>(i)].estPalier()) {
    patch["remisePalierRetiree"] = true;
    patch["remisePalierPosee"] = nullptr;
  }
  liste.erase(liste.begin() + i);
  patch["cartDiscounts"] = ecrireCartDiscounts(liste);
  ctx.changer(patch);
  return nullptr;
}

Json clearCashierDiscounts(ContexteVente& ctx, const Json&) {
  ctx.changer({{"cartDiscounts", Json::array()}, {"remisePalierPosee", nullptr}});
  return nullptr;
}

// ---- Tier discount ---------------------------------------------------------------

CartDiscount remiseDePalier(const Json& palier, const std::string& clientId) {
  CartDiscount d;
  d.source = "manuelle";
  const std::string nom = texte(palier, "palier");
  const std::string type = texte(palier, "type");
  const int64_t valeur = entier(palier, "valeur");
  if (type == "pourcentage" || type == "pct") {
    d.type = "pct";
    d.valeur = versI64(static_cast<Large>(valeur) * 10000);
    d.motif = "Remise " + nom + " -" + std::to_string(valeur) + " %";
  } else {
    d.type = "eur";
    d.valeur = versI64(static_cast<Large>(valeur) * 100);
    d.motif = "Remise " + nom + " -" + formatMontant(d.valeur) + " €";
  }
  d.recompensePour = clientId;
  d.palier = nom;
  return d;
}

Json poserPalier(ContexteVente& ctx, const Json& a, bool coche) {
  const Json& etat = ctx.etat();
  const bool cumulable =
      a.contains("cumulable") ? booleen(a, "cumulable") : booleen(etat, "remisePalierCumulable");
  const Json* palier = champ(a, "palier");
  if (!palier) palier = champ(etat, "remisePalierPosee");
  auto liste = remisesTicket(ctx);
  Json patch = {{"remisePalierCumulable", cumulable}};
  const Json* client = champ(etat, "customer");
  if (!client || !palier || !palier->is_object()) {
    retirerPalier(liste);
    patch["cartDiscounts"] = ecrireCartDiscounts(liste);
    patch["remisePalierPosee"] = nullptr;
    ctx.changer(patch);
    return nullptr;
  }
  if (coche) {
    patch["remisePalierRetiree"] = false;
    if (!cumulable) {
      patch["recompensesEnAttente"] = nullptr;
      patch["remisesAppliquees"] = Json::array();
      liste.erase(std::remove_if(liste.begin(), liste.end(),
                                 [](const CartDiscount& d) { return d.recompensePour && !d.palier; }),
                  liste.end());
    }
  } else {
    if (booleen(etat, "remisePalierRetiree")) return nullptr;
    const Json* attente = champ(etat, "recompensesEnAttente");
    const bool enAttente =
        attente && !(attente->is_array() && attente->empty()) && !(attente->is_object() && attente->empty());
    const Json appliquees = etat.value("remisesAppliquees", Json::array());
    if (!cumulable &&
        (enAttente || (appliquees.is_array() && !appliquees.empty()) || recompenseSurTicket(liste))) {
      ctx.changer(patch);
      return nullptr;
    }
  }
  ctx.exiger("vendre");
  retirerPalier(liste);
  liste.insert(liste.begin(), remiseDePalier(*palier, texte(*client, "id")));
  patch["cartDiscounts"] = ecrireCartDiscounts(liste);
  patch["remisePalierPosee"] = {{"palier", texte(*palier, "palier")},
                                {"type", texte(*palier, "type")},
                                {"valeur", entier(*palier, "valeur")}};
  ctx.changer(patch);
  return nullptr;
}

Json poserRemisePalier(ContexteVente& ctx, const Json& a) { return poserPalier(ctx, a, false); }
Json cocherRemisePalier(ContexteVente& ctx, const Json& a) { return poserPalier(ctx, a, true); }

Json decocherRemisePalier(ContexteVente& ctx, const Json&) {
  auto liste = remisesTicket(ctx);
  retirerPalier(liste);
  ctx.changer({{"cartDiscounts", ecrireCartDiscounts(liste)}, {"remisePalierRetiree", true}});
  return nullptr;
}

// ---- Parking ----------------------------------------------------------------------

Json etatVide() {
  return {{"cart", Json::array()},
          {"lineDiscounts", Json::object()},
          {"cartDiscounts", Json::array()},
          {"formatsChoisis", Json::object()},
          {"remisesAppliquees", Json::array()},
          {"recompensesEnAttente", nullptr},
          {"stampsManuels", nullptr},
          {"remisePalierPosee", nullptr},
          {"remisePalierRetiree", false},
          {"customer", nullptr},
          {"customerMethod", nullptr},
          {"autorisationCompte", nullptr},
          {"rdvEnCours", nullptr},
          {"draftOnSite", nullptr},
          {"draftTrainingMode", nullptr}};
}

Json ticketEnAttente(ContexteVente& ctx, bool points) {
  const Json& etat = ctx.etat();
  const Json cart = etat.value("cart", Json::array());
  std::string label;
  for (size_t i = 0; i < cart.size() && i < 2; ++i) label += (i ? ", " : "") + texte(cart[i], "label");
  if (points && cart.size() > 2) label += "…";
  const Json* ecole = champ(etat, "draftTrainingMode");
  Json p = {
      {"id", ctx.nouvelIdParking()},
      {"label", label},
      {"lines", cart},
      {"customer", etat.value("customer", Json())},
      {"customerMethod", etat.value("customerMethod", Json())},
      {"onSite", surPlaceEffectif(etat)},
      {"trainingMode", ecole && ecole->is_boolean() ? ecole->get<bool>() : booleen(etat, "trainingMode")},
      {"cartDiscounts", etat.value("cartDiscounts", Json::array())},
      {"lineDiscounts", etat.value("lineDiscounts", Json::object())},
      {"recompensesEnAttente", etat.value("recompensesEnAttente", Json())},
      {"remisePalierRetiree", booleen(etat, "remisePalierRetiree")},
      {"remisePalierPosee", etat.value("remisePalierPosee", Json())},
      {"remisesAppliquees", etat.value("remisesAppliquees", Json::array())},
      {"stampsManuels", etat.value("stampsManuels", Json())},
      {"at", maintenantIso()}};
  if (const Json* rdv = champ(etat, "rdvEnCours")) p["rdvEnCours"] = *rdv;
  return p;
}

void enregistrerParking(ContexteVente& ctx, const Json& liste) {
  // Stored first: if the write fails, nothing changes on screen and nothing is lost.
  if (ctx.stockage.ecrireMeta) ctx.stockage.ecrireMeta("parkedCarts", liste);
}

Json parkCart(ContexteVente& ctx, const Json&) {
  const Json& etat = ctx.etat();
  if (champ(etat, "devisEnCours") || champ(etat, "commandeEnCours"))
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

Json recallCart(ContexteVente& ctx, const Json& a) {
  const Json& etat = ctx.etat();
  const std::string id = argTexte(a, "id");
  Json liste = etat.value("parkedCarts", Json::array());
  auto it = std::find_if(liste.begin(), liste.end(), [&](const Json& p) { return texte(p, "id") == id; });
  if (it == liste.end()) throw ErreurMetier("Ce ticket en attente n’existe plus.");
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
  patch["customerMethod"] =
      champ(ticket, "customer") ? ticket.value("customerMethod", Json("manuel")) : Json();
  if (champ(ticket, "customer") && !champ(ticket, "customerMethod")) patch["customerMethod"] = "manuel";
  patch["recompensesEnAttente"] = ticket.value("recompensesEnAttente", Json());
  patch["remisePalierRetiree"] = booleen(ticket, "remisePalierRetiree");
  patch["remisePalierPosee"] = ticket.value("remisePalierPosee", Json());
  patch["remisesAppliquees"] = ticket.value("remisesAppliquees", Json::array());
  patch["stampsManuels"] = ticket.value("stampsManuels", Json());
  patch["rdvEnCours"] = ticket.value("rdvEnCours", Json());
  patch["draftOnSite"] = booleen(ticket, "onSite", true);
  patch["draftTrainingMode"] = booleen(ticket, "trainingMode");
  Json formats = Json::object();
  for (const CartLine& l : lirePanier(patch["cart"]))
    if (l.formatId) formats[l.variantId] = *l.formatId;
  patch["formatsChoisis"] = formats;
  patch["lastSale"] = nullptr;
  ctx.changer(patch);
  return nullptr;
}

Json removeParked(ContexteVente& ctx, const Json& a) {
  const std::string id = argTexte(a, "id");
  Json liste = ctx.etat().value("parkedCarts", Json::array());
  Json reste = Json::array();
  for (const Json& p : liste)
    if (texte(p, "id") != id) reste.push_back(p);
  if (reste.size() == liste.size()) return nullptr;
  enregistrerParking(ctx, reste);
  ctx.changer({{"parkedCarts", reste}});
  return nullptr;
}

// ---- Mode and read-outs --------------------------------------------------------------

Json setOnSite(ContexteVente& ctx, const Json& a) {
  const bool v = booleen(a, "onSite", true);
  const Json* d = champ(ctx.etat(), "draftOnSite");
  ctx.changer({{(d && d->is_boolean()) ? "draftOnSite" : "onSite", v}});
  return nullptr;
}

Json previewDiscounts(ContexteVente& ctx, const Json&) { return versJson(tarificationCourante(ctx.etat())); }

Json cartTotalCents(ContexteVente& ctx, const Json&) {
  return {{"totalCents", totauxCourants(ctx.etat()).resultat.totaux.totalCents}};
}

Json recapPanier(ContexteVente& ctx, const Json&) {
  const Json& etat = ctx.etat();
  const CartPricing p = tarificationCourante(etat);
  const TotauxPanier t = totauxPanier(lirePanier(etat.value("cart", Json::array())), surPlaceEffectif(etat),
                                      p, lireCartDiscounts(etat.value("cartDiscounts", Json::array())));
  Json r = versJson(t);
  r["pricing"] = versJson(p);
  r["surPlace"] = surPlaceEffectif(etat);
  return r;
}

// ---- Shop price ---------------------------------------------------------------------

std::string texteCentsEtFin(Json& j, const char* nom, int64_t milli) {
  const int64_t cents = versI64(roundHalfEvenDiv(std::max<int64_t>(milli, 0), 1000));
  j[nom] = std::to_string(cents);
  if (milli % 1000 != 0) j[std::string(nom) + "MilliCents"] = std::to_string(milli);
  return j[nom];
}

Json definirPrixBoutique(ContexteVente& ctx, const Json& a) {
  const Json& etat = ctx.etat();
  const Json* op = champ(etat, "operator");
  if (!op) throw ErreurMetier("Prenez votre poste avant de modifier un prix.");
  ctx.exiger("prix_changer");
  const ArticleTrouve t = ctx.catalogue().variante(argTexte(a, "variantId"));
  if (!t.variante) throw ErreurMetier("Déclinaison introuvable.");
  const Variante& v = *t.variante;
  std::optional<std::string> formatId;
  const FormatVente* format = nullptr;
  if (!argTexte(a, "formatId").empty()) {
    formatId = argTexte(a, "formatId");
    format = trouverFormat(v, *formatId);
    if (!format || format->supprime) throw ErreurMetier("Format introuvable sur cette déclinaison.");
  }
  std::optional<int64_t> nouveauMilli;
  if (const Json* m = champ(a, "prixMilliCents"); m && m->is_number_integer())
    nouveauMilli = m->get<int64_t>();
  else if (const Json* c = champ(a, "prixCents"); c && c->is_number_integer())
    nouveauMilli = versI64(static_cast<Large>(c->get<int64_t>()) * 1000);
  else if (champ(a, "prixCents") || champ(a, "prixMilliCents"))
    throw ErreurMetier("Le prix boutique doit être supérieur à zéro et au plus 10 000 €.");
  if (nouveauMilli && (*nouveauMilli <= 0 || *nouveauMilli > 1'000'000'000))
    throw ErreurMetier("Le prix boutique doit être supérieur à zéro et au plus 10 000 €.");

  const std::string cle = clePrix(v.id, formatId);
  const int64_t ancienMilli = prixEffectifMilli(v, format, ctx.surcharges());
  std::optional<Json> precedent =
      ctx.stockage.lirePrixBoutique ? ctx.stockage.lirePrixBoutique(cle) : std::nullopt;
  if (!nouveauMilli) {
    const bool enVigueur = precedent && prixBoutiqueUtilisable(lirePrixBoutique(*precedent));
    if (!enVigueur) return nullptr;
  }
  PrixBoutique p = precedent ? lirePrixBoutique(*precedent) : PrixBoutique{};
  if (p.id.empty()) {
    static std::mt19937_64 alea{std::random_device{}()};
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(alea()));
    p.id = "vp-" + std::to_string(maintenantMs()) + "-" + hex;
  }
  p.variantId = v.id;
  p.formatId = formatId;
  p.cle = cle;
  int64_t maintenant = maintenantMs();
  if (auto avant = lireIso(p.updatedAt); avant && *avant >= maintenant) maintenant = *avant + 1;
  p.updatedAt = isoUtc(maintenant);
  p.source = "boutique";
  p.auteur = texte(*op, "name", texte(*op, "nom"));
  p.aPousser = true;
  if (nouveauMilli) {
    const PrixNormalise n = prixFinNormalise(*nouveauMilli);
    p.prixCents = n.cents;
    p.prixMilliCents = n.milliCents;
    p.deletedAt.reset();
  } else {
    p.deletedAt = p.updatedAt;
  }
  if (!ctx.stockage.ecrirePrixBoutique)
    throw ErreurMetier("La base locale n’est pas ouverte : prix non enregistré.");
  ctx.stockage.ecrirePrixBoutique(versJson(p));

  Json surcharges = ctx.stockage.lireSurchargesPrix ? ctx.stockage.lireSurchargesPrix() : Json::object();
  ctx.changer({{"surchargesPrix", surcharges}});
  const int64_t nouveauEffectif = prixEffectifMilli(v, format, ctx.surcharges());
  if (ctx.crochets.journaliser) {
    Json ev = {{"parametre", "prix_boutique"}, {"variantId", v.id}};
    if (formatId) ev["formatId"] = *formatId;
    ev["libelle"] = libelleLigne(*t.produit, v) + (format ? " · " + format->libelle : "");
    texteCentsEtFin(ev, "de", ancienMilli);
    texteCentsEtFin(ev, "a", nouveauEffectif);
    texteCentsEtFin(ev, "prixEnseigne", format && prixMilli(*format) > 0 ? prixMilli(*format) : prixMilli(v));
    ev["source"] = "boutique";
    ev["auteur"] = p.auteur;
    ctx.crochets.journaliser("PARAM_CHANGE", ev);
  }
  return versJson(p);
}

// ---- Promotions -----------------------------------------------------------------------

void enregistrerPromotions(ContexteVente& ctx, std::vector<Promotion> liste) {
  Json j = Json::array();
  for (const Promotion& p : liste) j.push_back(p);
  if (ctx.stockage.ecrireMeta) ctx.stockage.ecrireMeta("promotions", j);
  ctx.changer({{"promotions", j}});
}

Json savePromotion(ContexteVente& ctx, const Json& a) {
  ctx.exigerPermission("remises_ecrire");
  const Json formulaire = a.contains("formulaire") ? a["formulaire"] : a;
  const Promotion p = promotionDepuisFormulaire(formulaire, maintenantMs());
  auto liste = lirePromotions(ctx.etat().value("promotions", Json::array()));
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
    if (p.id == id) p.actif = booleen(a, "actif", !p.actif);
  enregistrerPromotions(ctx, liste);
  return nullptr;
}

Json listePromotions(ContexteVente& ctx, const Json&) {
  auto liste = lirePromotions(ctx.etat().value("promotions", Json::array()));
  trierPourListe(liste);
  Json lignes = Json::array();
  for (const Promotion& p : liste)
    lignes.push_back({{"promotion", p},
                      {"typeLibelle", libelleTypePromotion(p.type)},
                      {"cibleLibelle", libelleCiblePromotion(p.cibleType)},
                      {"effet", effetPromotion(p)}});
  std::set<std::string> marques;
  std::map<std::string, std::string> categories;  // name → id
  for (const Produit& p : ctx.catalogue().produits()) {
    if (p.marque && !p.marque->empty()) marques.insert(*p.marque);
    if (p.categoryId && !p.categoryId->empty()) categories.emplace(p.category, *p.categoryId);
  }
  Json cats = Json::array();
  for (const auto& [nom, id] : categories) cats.push_back({{"id", id}, {"nom", nom}});
  const bool peutModifier = ctx.crochets.permission && ctx.crochets.permission("remises_ecrire");
  return {{"promotions", lignes},
          {"marques", Json(std::vector<std::string>(marques.begin(), marques.end()))},
          {"categories", cats},
          {"peutModifier", peutModifier}};
}

// Ready-made discounts ("Remises à cliquer"): same right as promotions.
void enregistrerRemisesPredefinies(ContexteVente& ctx, Json liste) {
  std::stable_sort(liste.begin(), liste.end(), [](const Json& a, const Json& b) {
    return entier(a, "position") < entier(b, "position");
  });
  if (ctx.stockage.ecrireMeta) ctx.stockage.ecrireMeta("remises_predefinies", liste);
  ctx.changer({{"remisesPredefinies", liste}});
}

Json saveRemisePredefinie(ContexteVente& ctx, const Json& a) {
  ctx.exigerPermission("remises_ecrire");
  const Json* r = champ(a, "remise");
  if (!r || !r->is_object()) throw ErreurMetier("Remise illisible.");
  std::string nom = texte(*r, "nom");
  nom.erase(0, nom.find_first_not_of(' '));
  if (nom.empty()) throw ErreurMetier("Donnez un nom à la remise.");
  const std::string type = texte(*r, "type");
  const int64_t valeur = entier(*r, "valeur");
  if (type == "pct") {
    if (valeur <= 0 || valeur > 1000000) throw ErreurMetier("Le pourcentage doit être entre 0 et 100.");
  } else if (type == "eur") {
    if (valeur <= 0) throw ErreurMetier("Le montant de la remise doit être supérieur à 0.");
  } else {
    throw ErreurMetier("Type de remise inconnu.");
  }
  Json liste = ctx.etat().value("remisesPredefinies", Json::array());
  std::string id = texte(*r, "id");
  if (id.empty()) id = "rem-" + std::to_string(maintenantMs());
  const std::optional<int64_t> plafond = entierOpt(*r, "plafondCents");
  Json enregistrement = {
      {"id", id},
      {"nom", nom},
      {"type", type},
      {"valeur", valeur},
      {"plafondCents", type == "pct" && plafond && *plafond > 0 ? Json(*plafond) : Json(nullptr)},
      {"actif", booleen(*r, "actif", true)},
      {"position", entier(*r, "position", static_cast<int64_t>(liste.size()))}};
  auto it = std::find_if(liste.begin(), liste.end(), [&](const Json& x) { return texte(x, "id") == id; });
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
    if (texte(r, "id") != argTexte(a, "id")) reste.push_back(r);
  enregistrerRemisesPredefinies(ctx, reste);
  return nullptr;
}

Json toggleRemisePredefinie(ContexteVente& ctx, const Json& a) {
  ctx.exigerPermission("remises_ecrire");
  Json liste = ctx.etat().value("remisesPredefinies", Json::array());
  for (Json& r : liste)
    if (texte(r, "id") == argTexte(a, "id")) r["actif"] = booleen(a, "actif", !booleen(r, "actif", true));
  enregistrerRemisesPredefinies(ctx, liste);
  return nullptr;
}

Json lireProduitsPromo(ContexteVente& ctx, const Json& a) {
  Json liste = Json::array();
  for (const ArticleTrouve& t : ctx.catalogue().rechercher(argTexte(a, "texte"), 8))
    liste.push_back({{"id", t.produit->id}, {"name", t.produit->name}});
  return {{"produits", liste}};
}

}  // namespace

const std::map<std::string, ActionVente>& actionsVente() {
  static const std::map<std::string, ActionVente> actions = {
      {"addToCart", addToCart},
      {"preparerAjout", preparerAjout},
      {"scannerCode", scannerCode},
      {"choisirArticleScanne", choisirArticleScanne},
      {"rechercherArticles", rechercherArticles},
      {"grilleArticles", grilleArticles},
      {"prixQuantiteLibre", prixQuantiteLibreAction},
      {"addQuantiteLibreToCart", addQuantiteLibreToCart},
      {"setQuantiteLibre", setQuantiteLibre},
      {"addMeasuredToCart", addMeasuredToCart},
      {"addModifiedToCart", addModifiedToCart},
      {"addFreeLine", addFreeLine},
      {"modifierLigneLibre", modifierLigneLibre},
      {"addGiftCardLine", addGiftCardLine},
      {"setQty", setQty},
      {"setLineQtyMilli", setLineQtyMilli},
      {"removeLine", removeLine},
      {"majorerPrixLigne", majorerPrixLigneFin},
      {"majorerPrixLigneFin", majorerPrixLigneFin},
      {"retirerMajorationLigne", retirerMajorationLigne},
      {"setLineDiscount", setLineDiscount},
      {"setLineDiscountPredefinie", setLineDiscountPredefinie},
      {"removeLineDiscount", removeLineDiscount},
      {"clearLineDiscounts", clearLineDiscounts},
      {"addCashierDiscount", addCashierDiscount},
      {"addPredefinedDiscount", addPredefinedDiscount},
      {"appliquerRemiseRecompense", appliquerRemiseRecompense},
      {"removeCashierDiscount", removeCashierDiscount},
      {"clearCashierDiscounts", clearCashierDiscounts},
      {"poserRemisePalier", poserRemisePalier},
      {"cocherRemisePalier", cocherRemisePalier},
      {"decocherRemisePalier", decocherRemisePalier},
      {"parkCart", parkCart},
      {"recallCart", recallCart},
      {"removeParked", removeParked},
      {"setOnSite", setOnSite},
      {"previewDiscounts", previewDiscounts},
      {"cartTotalCents", cartTotalCents},
      {"recapPanier", recapPanier},
      {"definirPrixBoutique", definirPrixBoutique},
      {"savePromotion", savePromotion},
      {"deletePromotion", deletePromotion},
      {"togglePromotion", togglePromotion},
      {"listePromotions", listePromotions},
      {"rechercherProduitsPromotion", lireProduitsPromo},
      {"saveRemisePredefinie", saveRemisePredefinie},
      {"deleteRemisePredefinie", deleteRemisePredefinie},
      {"toggleRemisePredefinie", toggleRemisePredefinie},
  };
  return actions;
}

}  // namespace kivano
