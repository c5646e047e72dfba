/*
 * Serves the till's Catalogue screen: a filtered, paged list of products, reading a product sheet,
 * saving an edited product and creating a product from an unknown scanned barcode. Lists and
 * lookups go through the sale's in-memory catalogue index, while sheets and category names are
 * read from the local database and meta. Both write actions first require an operator on shift
 * holding the right for the operation, then validate each variant's price and VAT rate and hand
 * the product to `enregistrerEditionCatalogue`, which stamps and stores it for the catalogue push.
 */
#include "core/caisse/catalogue_ecran.h"

#include <algorithm>
#include <random>
#include <set>

#include "core/caisse/catalogue_sync.h"
#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/cablage.h"
#include "core/etat/caisse.h"
#include "core/vente/catalogue.h"
#include "core/vente/index_catalogue.h"
#include "core/vente/panier.h"

namespace kivano {
namespace {

// Page size used both to slice the list and to compute the page count.
constexpr int64_t kParPage = 40;
// 1 000 000 cents, that is 10 000 €, the upper bound named in the price error message.
constexpr int64_t kPrixMaxCents = 1'000'000;

// Returns the prefix followed by 20 hex digits from a Mersenne Twister seeded once per process
// from random_device.
std::string idAleatoire(const char* prefixe) {
  static std::mt19937_64 alea{std::random_device{}()};
  static const char* kHex = "0123456789abcdef";
  std::string s = prefixe;
  for (int i = 0; i < 20; ++i) s += kHex[alea() % 16];
  return s;
}

// The cashier on shift, who must hold `droit`.
std::string exiger(Caisse& c, const char* droit) {
  // Throws when no operator is on shift or the till has no rights object; the right itself is
  // checked by `droits->exiger`. Returns the operator's name, used as the edit's author.
  const Json* op = champDefini(c.etat.lire(), "operator");
  if (!op) throw ErreurMetier("Prenez votre poste avant de modifier le catalogue.");
  if (!c.droits) throw ErreurMetier("Droits de la caisse indisponibles.");
  c.droits->exiger(Json(droit));
  return texteDe(*op, "name");
}

// The sale's index: the catalogue is read from the database, never from the state.
const IndexCatalogue& index(Caisse& c) {
  // Throws through `exigerPiece` when the sale component is absent, before the index is touched.
  exigerPiece(static_cast<bool>(c.vente), "vente");
  return c.vente->catalogue();
}

// Summarises a product for the list. The price is the lowest among non-deleted variants, or null
// when there are none. Archived means it has variants and none of the non-deleted ones is active,
// so a product whose variants are all deleted counts as archived and one with no variants does
// not. At most 3 live barcodes are shown.
Json resume(const Produit& pr) {
  Json codes = Json::array();
  int64_t prixMin = -1;
  bool archive = !pr.variants.empty();
  for (const Variante& v : pr.variants) {
    if (v.supprime) continue;
    if (v.actif) archive = false;
    if (prixMin < 0 || v.priceCents < prixMin) prixMin = v.priceCents;
    for (const CodeBarre& cb : v.barcodes)
      if (!cb.supprime && codes.size() < 3) codes.push_back(cb.code);
  }
  return {{"id", pr.id},
          {"name", pr.name},
          {"category", pr.category},
          {"marque", pr.marque ? Json(*pr.marque) : Json()},
          {"emoji", pr.emoji},
          {"variantes", pr.variants.size()},
          {"prixCents", prixMin < 0 ? Json() : Json(prixMin)},
          {"codes", codes},
          {"archive", archive}};
}

// The shop's categories a product sheet may choose from: {id, nom}, not deleted.
Json rayons(Caisse& c) {
  // Entries without an id or with a deletedAt are left out; a missing name shows as "Divers".
  Json r = Json::array();
  const Json liste = metaGet(baseDeLaCaisse(c), CLE_RAYONS).value_or(Json::array());
  for (const Json& x : liste.is_array() ? liste : Json::array())
    if (x.is_object() && valeurOuNul(x, "deletedAt").is_null() && !texteDe(x, "id").empty())
      r.push_back({{"id", texteDe(x, "id")}, {"nom", texteDe(x, "nom", "Divers")}});
  return r;
}

// A chosen category gives its name to the product; without one the name stays
// (seed products and sheets created from a scan carry a name only).
void nommerRayon(Caisse& c, Json& p) {
  // No category chosen: the product keeps the name it carries.
  const std::string id = texteDe(p, "categoryId");
  if (id.empty()) return;
  const auto avant = baseDeLaCaisse(c).get(magasins::CATALOGUE, texteDe(p, "id"));
  // Re-saving with the same category as the stored row keeps the stored category name instead of
  // renaming it from the local list.
  if (avant && texteDe(*avant, "categoryId") == id) return;  // unchanged: kept as the server gave it
  for (const Json& r : rayons(c))
    if (r["id"] == id) {
      p["category"] = r["nom"];
      return;
    }
  // Reached when the id matches no live category, including one deleted since the sheet was
  // opened.
  throw ErreurMetier("Ce rayon n'existe pas (ou plus) : choisissez-en un dans la liste.");
}

Json liste(Caisse& c, const Json& a) {
  const std::string recherche = normaliserTexte(texteDe(a, "recherche"));
  const std::string categorie = texteDe(a, "categorie");
  const std::string filtre = texteDe(a, "filtre", "tous");
  // A missing page gives 0; the clamp keeps page * kParPage far from overflow.
  const int64_t page = std::clamp<int64_t>(entierOu(a, "page"), 0, 1'000'000);
  std::vector<std::string> mots;
  // Splits the normalised search on spaces and skips empty pieces: "eau  gazeuse" gives ["eau",
  // "gazeuse"].
  for (size_t i = 0; i < recherche.size();) {
    const size_t j = std::min(recherche.find(' ', i), recherche.size());
    if (j > i) mots.push_back(recherche.substr(i, j - i));
    i = j + 1;
  }
  Json articles = Json::array();
  std::set<std::string> categories;
  int64_t total = 0;
  for (const Produit& pr : index(c).produits()) {
    // Categories are collected before any filter, so the category list does not shrink with the
    // search or filters.
    categories.insert(pr.category);
    if (!categorie.empty() && pr.category != categorie) continue;
    bool sansCode = true, archive = !pr.variants.empty();
    // The searched text only when there is a search: a plain page stays a walk.
    std::string texte;
    // The searchable text joins name, brand, variant names, SKUs and live barcodes, and is built
    // only when there are search words.
    if (!mots.empty()) texte = pr.name + " " + pr.marque.value_or("");
    for (const Variante& v : pr.variants) {
      if (v.supprime) continue;
      if (v.actif) archive = false;
      if (!mots.empty()) texte += " " + v.name.value_or("") + " " + v.sku.value_or("");
      for (const CodeBarre& cb : v.barcodes)
        if (!cb.supprime) {
          sansCode = false;
          if (!mots.empty()) texte += " " + cb.code;
        }
    }
    if (filtre == "archives" && !archive) continue;
    if (filtre == "sans_code" && !sansCode) continue;
    if (!mots.empty()) {
      const std::string n = normaliserTexte(texte);
      // Every search word must appear somewhere in the normalised text, so words combine as AND.
      if (!std::all_of(mots.begin(), mots.end(),
                       [&](const std::string& m) { return n.find(m) != std::string::npos; }))
        continue;
    }
    // Only matching products are counted: page 2 takes matches 80 to 119, while `total` keeps
    // counting all matches for the page count.
    if (total >= page * kParPage && total < (page + 1) * kParPage) articles.push_back(resume(pr));
    ++total;
  }
  bool peutModifier = false;
  // A failure while reading permissions only hides the edit controls instead of failing the whole
  // list.
  try {
    peutModifier = c.droits && c.droits->permission("catalogue_ecrire");
  } catch (const std::exception&) {
  }
  return {{"articles", articles},
          {"peutModifier", peutModifier},
          {"total", total},
          {"page", page},
          {"pages", std::max<int64_t>(1, (total + kParPage - 1) / kParPage)},
          {"categories", Json(std::vector<std::string>(categories.begin(), categories.end()))},
          {"rayons", rayons(c)},
          {"refus", metaGet(baseDeLaCaisse(c), CATALOGUE_REFUS_KEY).value_or(Json::array())}};
}

Json fiche(Caisse& c, const Json& a) {
  const std::string id = texteDe(a, "id");
  // The product must be both in the sale's index and in the store; otherwise "Produit
  // introuvable." is thrown.
  if (!id.empty() && index(c).produit(id))
    if (auto p = baseDeLaCaisse(c).get(magasins::CATALOGUE, id)) return *p;
  throw ErreurMetier("Produit introuvable.");
}

void verifierVariante(const Json& v) {
  // A missing price reads as -1 and is rejected, just like zero or anything above 10 000 €.
  const int64_t prix = entierOu(v, "priceCents", -1);
  if (prix <= 0 || prix > kPrixMaxCents)
    throw ErreurMetier("Le prix doit être supérieur à zéro et au plus 10 000 €.");
  const int64_t tva = entierOu(v, "vatRatePpm", -1);
  const auto& table = tableTauxTva();
  // The VAT rate must equal exactly one of the values in `tableTauxTva`; a missing rate reads as
  // -1.
  if (std::none_of(table.begin(), table.end(), [&](const auto& t) { return t.second == tva; }))
    throw ErreurMetier("Taux de TVA inconnu.");
}

Json enregistrer(Caisse& c, const Json& a) {
  Json p = valeurOuNul(a, "produit");
  if (!p.is_object() || texteDe(p, "id").empty()) throw ErreurMetier("Fiche produit illisible.");
  if (texteDe(p, "name").empty()) throw ErreurMetier("Le nom du produit est obligatoire.");
  // Whether the product is already in the index chooses the required right: correcting an existing
  // product or creating a new one.
  const bool existe = index(c).produit(texteDe(p, "id")) != nullptr;
  const std::string auteur = exiger(c, existe ? "produit_corriger" : "produit_creer_supprimer");
  if (!p.contains("variants") || !p["variants"].is_array() || p["variants"].empty())
    throw ErreurMetier("Un produit a au moins une déclinaison.");
  for (const Json& v : p["variants"]) verifierVariante(v);
  if (p.contains("marque") && p["marque"].is_string()) {
    const std::string marque = texteDe(p, "marque");
    // The 80-character limit is counted in bytes, so accented letters count double.
    if (marque.size() > 80) throw ErreurMetier("La marque tient en 80 caractères au plus.");
    // A brand of spaces only, including an empty one, is stored as null.
    if (marque.find_first_not_of(' ') == std::string::npos) p["marque"] = nullptr;
  }
  // Runs after all validation and may still throw for an unknown category before anything is
  // written.
  nommerRayon(c, p);
  return enregistrerEditionCatalogue(c, std::move(p), auteur);
}

Json creerDepuisCode(Caisse& c, const Json& a) {
  const std::string auteur = exiger(c, "produit_creer_supprimer");
  const std::string code = texteDe(a, "code"), nom = texteDe(a, "nom");
  if (code.empty()) throw ErreurMetier("Code-barres manquant.");
  if (nom.empty()) throw ErreurMetier("Le nom du produit est obligatoire.");
  // Refuses when the code is already a live barcode of any product found for it in the index.
  for (const ArticleTrouve& t : index(c).parCode(code))
    for (const CodeBarre& cb : t.variante->barcodes)
      if (!cb.supprime && cb.code == code)
        throw ErreurMetier("Ce code-barres a déjà une fiche : " + t.produit->name + ".");
  Json variante = {{"id", idAleatoire("var-")},
                   {"name", nullptr},
                   {"sku", nullptr},
                   {"priceCents", entierOu(a, "prixCents", -1)},
                   {"vatRatePpm", entierOu(a, "vatRatePpm", kTauxStandard)},
                   {"unit", "piece"},
                   {"trackStock", true},
                   {"actif", true},
                   {"barcodes",
                    {{{"id", idAleatoire("cb-")},
                      {"code", code},
                      {"type", code.size() == 13 ? "EAN13" : "autre"},
                      {"isPrimary", true},
                      {"deletedAt", nullptr}}}},
                   {"deletedAt", nullptr}};
  // Checked before the product is built, so a bad price or rate writes nothing.
  verifierVariante(variante);
  Json produit = {{"id", idAleatoire("prd-")},
                  {"name", nom},
                  {"marque", nullptr},
                  {"categoryId", nullptr},
                  {"category", texteDe(a, "categorie", "Divers")},
                  {"emoji", "🛒"},
                  {"typeArticle", "bien"},
                  {"options", Json::array()},
                  {"deletedAt", nullptr},
                  {"variants", Json::array({variante})}};
  return enregistrerEditionCatalogue(c, std::move(produit), auteur);
}

}  // namespace

// Registers the four screen actions; each lambda holds a raw pointer, so the till must outlive its
// action table.
void installerEcranCatalogue(Caisse& caisse) {
  Caisse* c = &caisse;
  caisse.actions.enregistrer("catalogueListe", [c](const Json& a) { return liste(*c, a); });
  caisse.actions.enregistrer("catalogueFiche", [c](const Json& a) { return fiche(*c, a); });
  caisse.actions.enregistrer("catalogueEnregistrer", [c](const Json& a) { return enregistrer(*c, a); });
  caisse.actions.enregistrer("catalogueCreerDepuisCode",
                             [c](const Json& a) { return creerDepuisCode(*c, a); });
}

}  // namespace kivano
