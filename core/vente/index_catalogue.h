#pragma once
// Lookups of the sale over the catalogue: by variant id, by barcode or
// reference, by name. Built once per catalogue change, one stored record at a
// time, so a scan or a search does not walk JSON records.
#include <string>
#include <unordered_map>
#include <vector>

#include "core/commun/json.h"
#include "core/vente/catalogue.h"

namespace kivano {

struct ArticleTrouve {
  const Produit* produit = nullptr;
  const Variante* variante = nullptr;
};

class IndexCatalogue {
 public:
  // Product records (deleted products and variants are skipped).
  void reconstruire(const Json& products);
  // The same one record at a time: vider, ajouter each, then indexer.
  void vider();
  void ajouter(const Json& produit);
  void indexer();
  // Categories of the products with an active variant, sorted.
  const std::vector<std::string>& categories() const { return categories_; }
  // Positions in produits() of the products with an active variant, of one
  // category (all when empty), in catalogue order: a page is a slice.
  const std::vector<size_t>& vendables(const std::string& categorie) const;
  const std::vector<Produit>& produits() const { return produits_; }
  const Produit* produit(const std::string& productId) const;
  ArticleTrouve variante(const std::string& variantId) const;
  // Barcode exact (active variants, else archived), else a reference of 8 to
  // 14 digits (active, else archived).
  std::vector<ArticleTrouve> parCode(const std::string& code) const;
  // Every word of the text (accents and case ignored) in the label, reference
  // or barcode; archived variants excluded. Prefix matches first.
  std::vector<ArticleTrouve> rechercher(const std::string& texte, size_t maximum) const;

 private:
  std::vector<Produit> produits_;
  std::unordered_map<std::string, size_t> parProduit_;
  std::unordered_map<std::string, std::pair<size_t, size_t>> parVariante_;
  std::unordered_map<std::string, std::vector<std::pair<size_t, size_t>>> parCodeBarre_;
  std::unordered_map<std::string, std::vector<std::pair<size_t, size_t>>> parReference_;
  struct Entree {
    std::string texte;  // normalised label + references
    size_t p, v;
  };
  std::vector<Entree> recherche_;
  std::vector<std::string> categories_;
  std::vector<size_t> vendables_;
  std::unordered_map<std::string, std::vector<size_t>> vendablesParCategorie_;
};

}  // namespace kivano
