/*
 * Builds in-memory lookup tables over the catalogue's product records and answers the sale's
 * queries from them. Records enter through ajouter, which keeps only live products with their live
 * variants in produits_. indexer then derives every map and list from positions in produits_, so
 * the order vider, ajouter for each record, then indexer is required, and reconstruire runs all
 * three. The maps hold (product, variant) index pairs, while lookups return pointers into
 * produits_, which a later vider or ajouter can invalidate. parCode and rechercher both prefer
 * active variants to archived ones.
 */
#include "core/vente/index_catalogue.h"

#include <algorithm>
#include <set>

#include "core/commun/json_acces.h"

namespace kivano {

namespace {
// A reference counts as numeric only when it is 8 to 14 characters long and every character is an
// ASCII digit: "12345678" qualifies, while "1234567" and "AB123456" do not.
bool referenceNumerique(const std::string& s) {
  if (s.size() < 8 || s.size() > 14) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

void IndexCatalogue::reconstruire(const Json& products) {
  // Clearing first means a non-array input leaves an empty index rather than the previous one.
  vider();
  if (products.is_array())
    for (const Json& j : products) ajouter(j);
  indexer();
}

void IndexCatalogue::vider() {
  produits_.clear();
  parProduit_.clear();
  parVariante_.clear();
  parCodeBarre_.clear();
  parReference_.clear();
  recherche_.clear();
  categories_.clear();
  vendables_.clear();
  vendablesParCategorie_.clear();
}

void IndexCatalogue::ajouter(const Json& j) {
  if (!j.is_object() || estDefini(j, "deletedAt")) return;
  Produit p = lireProduit(j);
  // Records with a defined deletedAt are rejected before parsing; after parsing, a product flagged
  // deleted or with an empty id is dropped as well.
  if (p.supprime || p.id.empty()) return;
  // Deleted variants are removed here, so every variant position k that indexer stores points at a
  // live variant.
  p.variants.erase(
      std::remove_if(p.variants.begin(), p.variants.end(), [](const Variante& v) { return v.supprime; }),
      p.variants.end());
  produits_.push_back(std::move(p));
}

void IndexCatalogue::indexer() {
  // produits_ stops growing once indexing starts, so its spare capacity is released, and the two
  // id maps are sized for at least one entry per product.
  produits_.shrink_to_fit();
  parProduit_.reserve(produits_.size());
  parVariante_.reserve(produits_.size());
  std::set<std::string> categories;
  for (size_t i = 0; i < produits_.size(); ++i) {
    const Produit& p = produits_[i];
    // With duplicate product ids the later position overwrites the earlier one, while emplace
    // keeps the first variant seen for a duplicate variant id.
    parProduit_[p.id] = i;
    bool vendable = false;
    for (size_t k = 0; k < p.variants.size(); ++k) {
      const Variante& v = p.variants[k];
      parVariante_.emplace(v.id, std::make_pair(i, k));
      // refs collects each live barcode and the sku, each preceded by a space, so they join the
      // searchable text: barcode "123" and sku "AB" give " 123 AB".
      std::string refs;
      for (const CodeBarre& c : v.barcodes)
        if (!c.supprime && !c.code.empty()) {
          parCodeBarre_[c.code].emplace_back(i, k);
          refs += " " + c.code;
        }
      if (v.sku) {
        refs += " " + *v.sku;
        // Every sku joins the search text, but only a numeric one becomes an exact code for
        // parCode.
        if (referenceNumerique(*v.sku)) parReference_[*v.sku].emplace_back(i, k);
      }
      // Only active variants are searchable and make their product sellable; inactive ones remain
      // reachable by id and by code.
      if (v.actif) {
        vendable = true;
        recherche_.push_back({normaliserTexte(libelleLigne(p, v) + refs), i, k});
      }
    }
    // The sellable lists keep catalogue order because i only grows.
    if (vendable) {
      categories.insert(p.category);
      vendables_.push_back(i);
      vendablesParCategorie_[p.category].push_back(i);
    }
  }
  // The std::set leaves categories_ sorted and free of duplicates.
  categories_.assign(categories.begin(), categories.end());
}

const std::vector<size_t>& IndexCatalogue::vendables(const std::string& categorie) const {
  // The static empty vector lets an unknown category return a reference that outlives the call.
  static const std::vector<size_t> aucun;
  if (categorie.empty()) return vendables_;
  auto it = vendablesParCategorie_.find(categorie);
  return it == vendablesParCategorie_.end() ? aucun : it->second;
}

const Produit* IndexCatalogue::produit(const std::string& productId) const {
  auto it = parProduit_.find(productId);
  return it == parProduit_.end() ? nullptr : &produits_[it->second];
}

ArticleTrouve IndexCatalogue::variante(const std::string& variantId) const {
  auto it = parVariante_.find(variantId);
  if (it == parVariante_.end()) return {};
  const Produit& p = produits_[it->second.first];
  return {&p, &p.variants[it->second.second]};
}

std::vector<ArticleTrouve> IndexCatalogue::parCode(const std::string& code) const {
  // choisir splits a hit list by variant state and returns the active hits when there are any,
  // otherwise the archived ones.
  auto choisir = [&](const std::vector<std::pair<size_t, size_t>>& liste) {
    std::vector<ArticleTrouve> actifs, archives;
    for (const auto& [i, k] : liste) {
      const Produit& p = produits_[i];
      const Variante& v = p.variants[k];
      (v.actif ? actifs : archives).push_back({&p, &v});
    }
    return actifs.empty() ? archives : actifs;
  };
  // Barcodes are tried before references, so a code present in both returns only the barcode hits.
  if (auto it = parCodeBarre_.find(code); it != parCodeBarre_.end()) {
    auto r = choisir(it->second);
    if (!r.empty()) return r;
  }
  if (auto it = parReference_.find(code); it != parReference_.end()) return choisir(it->second);
  return {};
}

std::vector<ArticleTrouve> IndexCatalogue::rechercher(const std::string& texte, size_t maximum) const {
  // The query is normalised, then split on spaces and tabs, and repeated separators yield no empty
  // word: "  cafe  noir" gives "cafe" and "noir".
  std::vector<std::string> mots;
  {
    std::string courant;
    for (char c : normaliserTexte(texte)) {
      if (c == ' ' || c == '\t') {
        if (!courant.empty()) mots.push_back(courant);
        courant.clear();
      } else {
        courant += c;
      }
    }
    if (!courant.empty()) mots.push_back(courant);
  }
  std::vector<ArticleTrouve> debut, ailleurs;
  // A blank query returns nothing rather than every entry.
  if (mots.empty()) return {};
  for (const Entree& e : recherche_) {
    bool tous = true;
    // Every word must occur as a substring somewhere in the entry text.
    for (const std::string& m : mots)
      if (e.texte.find(m) == std::string::npos) {
        tous = false;
        break;
      }
    if (!tous) continue;
    const Produit& p = produits_[e.p];
    ArticleTrouve a{&p, &p.variants[e.v]};
    // Entries that start with the first word go to debut, and the scan stops once maximum of them
    // are found; other hits are capped at maximum and only fill the remaining slots. With maximum
    // 3, two prefix hits and five others give the two prefix hits followed by the first other hit.
    if (e.texte.rfind(mots[0], 0) == 0) {
      debut.push_back(a);
      if (debut.size() >= maximum) break;
    } else if (ailleurs.size() < maximum) {
      ailleurs.push_back(a);
    }
  }
  for (const ArticleTrouve& a : ailleurs) {
    if (debut.size() >= maximum) break;
    debut.push_back(a);
  }
  return debut;
}

}  // namespace kivano
