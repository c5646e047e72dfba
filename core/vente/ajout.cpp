// Adding to the cart: by tile, scan, search, free quantity, weighing, modifiers,
// free amount and gift card.
#include <algorithm>
#include <set>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/vente/nombres.h"
#include "core/vente/panier_interne.h"

namespace kivano {

using namespace vente_interne;

namespace {

// Cart-adding actions for the sale context: each reads the cart from `ctx.etat()`, builds or edits
// a `CartLine`, and writes the whole normalised cart back through `ctx.changer`, and
// `installerActionsAjout` registers them by name. Each action that adds a line ends in
// `ajouterLigne`, which first runs this check and refuses while `devisEnCours` or
// `commandeEnCours` is set, then either merges into a line with the same key (adding 1000 milli,
// one unit) or appends. Plain catalogue articles use keys that can merge, while measured,
// free-quantity, modified, free-amount and gift-card lines get a unique key suffix and are never
// merged. `ajouterOuDemander` decides whether a variant is added at once or needs a format or
// quantity dialog first.
void verifierEncaissementEnCours(const Json& etat) {
  if (champDefini(etat, "devisEnCours"))
    throw ErreurMetier("Encaissez ce devis seul ; les autres articles se vendent sur un autre ticket.");
  if (champDefini(etat, "commandeEnCours"))
    throw ErreurMetier(
        "Encaissez cette commande seule ; les autres articles se vendent sur un autre ticket.");
}

// Builds the suffix from the current milliseconds and the cart size, for example time T with 3
// lines gives "T-3", so two lines added in the same millisecond still differ because the cart has
// grown in between.
std::string suffixeCle(const std::vector<CartLine>& lignes) {
  return std::to_string(maintenantMs()) + "-" + std::to_string(lignes.size());
}

// Looks the variant up by `variantId`; a `productId`, when given, must match that variant's
// product, and both failures give the same message.
ArticleTrouve trouverArticle(ContexteVente& ctx, const Json& a) {
  ArticleTrouve t = ctx.catalogue().variante(argTexte(a, "variantId"));
  if (!t.variante) throw ErreurMetier("Article introuvable dans le catalogue.");
  const std::string productId = argTexte(a, "productId");
  if (!productId.empty() && productId != t.produit->id)
    throw ErreurMetier("Article introuvable dans le catalogue.");
  return t;
}

// No `formatId` means no format (null). A given id must be among the formats usable under the
// current overrides, otherwise the call is refused.
const FormatVente* formatDemande(ContexteVente& ctx, const Variante& v, const Json& a) {
  const std::string formatId = argTexte(a, "formatId");
  if (formatId.empty()) return nullptr;
  for (const FormatVente* f : formatsUtilisables(v, ctx.surcharges()))
    if (f->id == formatId) return f;
  throw ErreurMetier("Format introuvable sur cette déclinaison.");
}

// With `fusionner`, a line with the same key gets one more unit instead of a new line. The whole
// cart is then normalised, `lastSale` is cleared, and `extra` keys are copied into the patch last,
// so they override. The returned key is the incoming line's key, which equals the existing key
// when merging.
Json ajouterLigne(ContexteVente& ctx, CartLine ligne, bool fusionner, const Json& extra = Json::object()) {
  const Json& etat = ctx.etat();
  verifierEncaissementEnCours(etat);
  std::vector<CartLine> lignes = lirePanier(etat.value("cart", Json::array()));
  CartLine* existante = fusionner ? ligneParCle(lignes, ligne.key) : nullptr;
  if (existante) {
    // The new total is checked before it is written to the line.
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

// When a format is used, it is remembered per variant in `formatsChoisis`, and `ajouterOuDemander`
// preselects it in the next dialog if it is still usable.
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

// `prixCents` clamps negative prices to 0, then rounds milli-cents half-even to cents: 12345 gives
// 12, 12500 gives 12, 13500 gives 14. `prixMilliCents` keeps the raw, unclamped value.
Json resumeArticle(ContexteVente& ctx, const ArticleTrouve& a) {
  const int64_t prix = prixEffectifMilli(*a.variante, nullptr, ctx.surcharges());
  return {{"productId", a.produit->id},
          {"variantId", a.variante->id},
          {"label", libelleLigne(*a.produit, *a.variante)},
          {"emoji", a.produit->emoji},
          {"prixCents", versI64(roundHalfEvenDiv(std::max<int64_t>(prix, 0), 1000))},
          {"prixMilliCents", prix},
          {"vatRatePpm", a.variante->vatRatePpm},
          {"unit", a.variante->unit},
          {"soldByMeasure", a.variante->soldByMeasure},
          {"archive", !a.variante->actif}};
}

// What adding this variant needs: added at once, or a dialog.
Json ajouterOuDemander(ContexteVente& ctx, const ArticleTrouve& a) {
  const Variante& v = *a.variante;
  const auto formats = formatsUtilisables(v, ctx.surcharges());
  // A dialog is needed when there are several formats, or a single format on a measured variant. A
  // single format on a variant sold by the piece is added directly at the end.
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
    // Preselection order: the only format; otherwise the last chosen one if still usable;
    // otherwise the default format; otherwise the first one.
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
  // A measured variant with no formats asks for a quantity instead.
  if (v.soldByMeasure) {
    Json r = resumeArticle(ctx, a);
    r["statut"] = "quantite";
    // Shows `kg` for variants counted in pieces, the same unit that `addMeasuredToCart` gives such
    // lines.
    r["uniteLibelle"] = libelleUnite(v.unit == "piece" ? "kg" : v.unit);
    return r;
  }
  Json r = ajouterArticle(ctx, *a.produit, v, formats.size() == 1 ? formats[0] : nullptr);
  r["statut"] = "ajoute";
  return r;
}

// ---- Adding -----------------------------------------------------------------------

Json addToCart(ContexteVente& ctx, const Json& a) {
  // Adds directly, with the requested format if any and no dialog, merging with a line of the same
  // key.
  const ArticleTrouve t = trouverArticle(ctx, a);
  return ajouterArticle(ctx, *t.produit, *t.variante, formatDemande(ctx, *t.variante, a));
}

Json preparerAjout(ContexteVente& ctx, const Json& a) {
  // Checks early so that no dialog is offered for an addition that would be refused.
  verifierEncaissementEnCours(ctx.etat());
  return ajouterOuDemander(ctx, trouverArticle(ctx, a));
}

// Null for active variants. An archived variant can still be sold by scan, and this text warns
// about it.
Json messageArchive(const ArticleTrouve& a) {
  if (a.variante->actif) return nullptr;
  return "« " + libelleLigne(*a.produit, *a.variante) +
         " » est archivé : retiré de la grille et de la recherche, encaissable au scan.";
}

Json scannerCode(ContexteVente& ctx, const Json& a) {
  std::string code = argTexte(a, "code");
  // Removes spaces, CR, LF and tabs anywhere in the code, not only at the ends.
  code.erase(std::remove_if(code.begin(), code.end(),
                            [](char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }),
             code.end());
  verifierEncaissementEnCours(ctx.etat());
  const auto candidats = ctx.catalogue().parCode(code);
  if (candidats.empty())
    throw ErreurMetier("Code-barres inconnu : " + code +
                       ". Créez sa fiche depuis le catalogue avant de le vendre.");
  // When several variants share the code, nothing is added: the candidates are returned and
  // `choisirArticleScanne` completes the sale with the operator's choice.
  if (candidats.size() > 1) {
    Json liste = Json::array();
    for (const ArticleTrouve& c : candidats) liste.push_back(resumeArticle(ctx, c));
    return {{"statut", "choix"}, {"code", code}, {"candidats", liste}};
  }
  Json r = ajouterOuDemander(ctx, candidats[0]);
  r["avertissement"] = messageArchive(candidats[0]);
  return r;
}

// Resolves the chosen variant among the code's candidates and journals `SCAN_AMBIGU` with up to 8
// labels of the variants set aside and the price spread: prices of 150, 200 and 180 cents give
// `ecartMaxCents` 50. It then goes on like a single scan. The code is used as given, with no
// whitespace stripping.
Json choisirArticleScanne(ContexteVente& ctx, const Json& a) {
  const std::string code = argTexte(a, "code");
  const std::string variantId = argTexte(a, "variantId");
  const auto candidats = ctx.catalogue().parCode(code);
  auto choisi = std::find_if(candidats.begin(), candidats.end(),
                             [&](const ArticleTrouve& c) { return c.variante->id == variantId; });
  if (choisi == candidats.end()) throw ErreurMetier("Article introuvable dans le catalogue.");
  {
    Json ecartes = Json::array();
    int64_t prixMin = INT64_MAX, prixMax = INT64_MIN;
    for (const ArticleTrouve& c : candidats) {
      // Takes the price through `resumeArticle`, so the spread uses the same clamped, rounded
      // cents as the displayed prices.
      const int64_t prix = resumeArticle(ctx, c)["prixCents"].get<int64_t>();
      prixMin = std::min(prixMin, prix);
      prixMax = std::max(prixMax, prix);
      if (c.variante != choisi->variante && ecartes.size() < 8)
        ecartes.push_back(libelleLigne(*c.produit, *c.variante));
    }
    const Json resume = resumeArticle(ctx, *choisi);
    ctx.journaliser("SCAN_AMBIGU", {{"code", code},
                                    {"origine", texteDe(a, "origine", "scan")},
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
  // The result count defaults to 40 and is clamped to 1–200.
  const int64_t max = std::clamp<int64_t>(entierOu(a, "maximum", 40), 1, 200);
  Json liste = Json::array();
  for (const ArticleTrouve& t : ctx.catalogue().rechercher(argTexte(a, "texte"), static_cast<size_t>(max)))
    liste.push_back(resumeArticle(ctx, t));
  return {{"articles", liste}};
}

// One page of tiles of a category (all when empty): a window shows a page,
// never the catalogue.
Json grilleArticles(ContexteVente& ctx, const Json& a) {
  constexpr int64_t kTuilesParPage = 60;
  const std::string categorie = argTexte(a, "categorie");
  // Ranks `page`×60 up to the total are shown. With 121 products, page 2 holds rank 120 alone, and
  // a page past the end gives no tiles.
  const int64_t page = std::clamp<int64_t>(entierOu(a, "page"), 0, 1'000'000);
  const IndexCatalogue& index = ctx.catalogue();
  const std::vector<size_t>& vendables = index.vendables(categorie);
  const int64_t total = static_cast<int64_t>(vendables.size());
  Json tuiles = Json::array();
  for (int64_t rang = page * kTuilesParPage; rang < std::min(total, (page + 1) * kTuilesParPage); ++rang) {
    const Produit& p = index.produits()[vendables[static_cast<size_t>(rang)]];
    Json variantes = Json::array();
    // Only active variants appear on a tile.
    for (const Variante& v : p.variants)
      if (v.actif) variantes.push_back(resumeArticle(ctx, {&p, &v}));
    tuiles.push_back({{"productId", p.id},
                      {"name", p.name},
                      {"emoji", p.emoji},
                      {"category", p.category},
                      {"variantes", variantes}});
  }
  // `pages` is at least 1 even for an empty category, and 121 products give 3.
  return {{"tuiles", tuiles},
          {"total", total},
          {"page", page},
          {"pages", std::max<int64_t>(1, (total + kTuilesParPage - 1) / kTuilesParPage)},
          {"categories", Json(index.categories())}};
}

// Previews the price of a free quantity without touching the cart. It adds the next price tier
// when there is one, and `conseil` is null when no advice exists.
Json prixQuantiteLibreAction(ContexteVente& ctx, const Json& a) {
  const ArticleTrouve t = trouverArticle(ctx, a);
  const PrixQuantiteLibre r = prixQuantiteLibre(*t.variante, entierOu(a, "quantiteMilli"), ctx.surcharges());
  Json j = {{"prixCents", versI64(roundHalfEvenDiv(r.prixMilli, 1000))}, {"prixMilliCents", r.prixMilli}};
  if (r.prochainPalierLibelle)
    j["prochainPalier"] = {{"libelle", *r.prochainPalierLibelle},
                           {"quantiteMilli", *r.prochainPalierQuantiteMilli},
                           {"prixCents", *r.prochainPalierPrixCents}};
  j["conseil"] = r.conseil ? Json(*r.conseil) : Json(nullptr);
  return j;
}

// The quantity is folded into the price: the line counts one unit (`qtyMilli` 1000), stores the
// real quantity in `qtyBaseParFormatMilli`, takes the whole price for that quantity, drops eco-tax
// and adds the quantity and unit to its label.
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

// Returns null and changes nothing when the quantity or its computed price is not positive; the
// `:q` key keeps each such line separate.
Json addQuantiteLibreToCart(ContexteVente& ctx, const Json& a) {
  const ArticleTrouve t = trouverArticle(ctx, a);
  const int64_t q = entierOu(a, "quantiteMilli");
  if (q <= 0) return nullptr;
  const PrixQuantiteLibre prix = prixQuantiteLibre(*t.variante, q, ctx.surcharges());
  if (prix.prixMilli <= 0) return nullptr;
  CartLine l = ligneQuantiteLibre(ctx, t, q, prix.prixMilli);
  l.key = t.produit->id + ":" + t.variante->id + ":q" +
          suffixeCle(lirePanier(ctx.etat().value("cart", Json::array())));
  return ajouterLigne(ctx, std::move(l), false);
}

// Re-prices a free-quantity line in place and keeps its key. Only lines with
// `qtyBaseParFormatMilli` and no `formatId` qualify, and otherwise null is returned. Any line
// discount on that key is dropped before normalising.
Json setQuantiteLibre(ContexteVente& ctx, const Json& a) {
  const std::string key = argTexte(a, "key");
  const int64_t q = entierOu(a, "quantiteMilli");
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

// `qtyMilli` is the weighed quantity, and the unit becomes `kg` when the variant has none or is
// counted in pieces. The `:w` key keeps each weighing separate.
Json addMeasuredToCart(ContexteVente& ctx, const Json& a) {
  const ArticleTrouve t = trouverArticle(ctx, a);
  const int64_t q = entierOu(a, "qtyMilli");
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
  const Json* mods = champDefini(a, "modifiers");
  // Without a non-empty array of modifiers this is a plain, mergeable `addToCart`.
  if (!mods || !mods->is_array() || mods->empty()) return addToCart(ctx, a);
  const ArticleTrouve t = trouverArticle(ctx, a);
  const FormatVente* f = formatDemande(ctx, *t.variante, a);
  CartLine l = construireLigne(*t.produit, *t.variante, f, ctx.surcharges());
  std::string noms;
  Large prix = l.prixUnitaireMilli();
  // Each modifier adds `priceCents`×1000 to the milli price in `Large`, and the total is clamped
  // at 0. A base of 250000 with modifiers of 50 and −20 cents gives 280000, and the label becomes
  // "name (+ A, B)".
  for (const Json& m : *mods) {
    Modificateur x{texteDe(m, "label"), entierOu(m, "priceCents")};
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

// Defaults to 200000 ppm when absent and accepts 0 to 999999.
int64_t tauxValide(const Json& a) {
  const int64_t taux = entierOu(a, "vatRatePpm", 200000);
  if (taux < 0 || taux >= 1000000) throw ErreurMetier("Taux de TVA invalide.");
  return taux;
}

Json addFreeLine(ContexteVente& ctx, const Json& a) {
  // A free amount needs the `remise_manuelle` right and a positive price; an empty label becomes
  // "Article libre".
  ctx.exiger("remise_manuelle");
  const int64_t prix = entierOu(a, "priceCents");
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

// Edits only lines whose `productId` is `free`, with the same right and checks as `addFreeLine`.
// The milli price and the original and increased price references are reset, so only the new cents
// price remains.
Json modifierLigneLibre(ContexteVente& ctx, const Json& a) {
  ctx.exiger("remise_manuelle");
  std::vector<CartLine> lignes = lirePanier(ctx.etat().value("cart", Json::array()));
  CartLine* l = ligneParCle(lignes, argTexte(a, "key"));
  if (!l || l->productId != "free") return nullptr;
  const int64_t prix = entierOu(a, "priceCents");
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

// A gift card line is issued at VAT rate 0 with no stock tracking and no right check, and needs a
// positive amount.
Json addGiftCardLine(ContexteVente& ctx, const Json& a) {
  const int64_t montant = entierOu(a, "amountCents");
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

}  // namespace

namespace vente_interne {

// Registers each action under the name the UI calls it by.
void installerActionsAjout(ActionsVente& actions) {
  ajouterActions(actions, {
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
                          });
}

}  // namespace vente_interne

}  // namespace kivano
