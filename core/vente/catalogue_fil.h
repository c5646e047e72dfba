#pragma once
// The catalogue as the server exchanges it: wire rows (server names) to and
// from the till's records (a product with its variants and their barcodes),
// the merge of a pull into the local catalogue, and the stamping of a local
// edit (modification times and the columns it touched).
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

inline constexpr const char* kEpoqueIso = "1970-01-01T00:00:00.000Z";

// Wire rows of one local product: {products: [..], variants: [..], barcodes: [..]}.
Json lignesFilDuProduit(const Json& produit);
// A wire variant read into a local variant record (without barcodes); `local`
// gives the values kept when the wire leaves them out (unit, barcodes…).
// Nullopt-like: an object with "erreur" when the price is unreadable.
Json varianteDepuisFil(const Json& ligne, const Json& local = Json());

struct BilanFusion {
  int64_t recus = 0;
  std::set<std::string> produitsChanges;  // ids of products to write
  std::vector<std::string> journal;       // console lines
};

// Merges a pull answer into `produits` (id → local product record) and
// `categories` (the `pos_categories` list). `touches`: id → {table, colonnes}
// of local edits not accepted yet, whose columns keep their local values
// (the row's time becomes the server's plus 1 ms so that it goes again).
// In repair mode the server row always wins. Deleted ids mark rows deleted at `maintenant`.
BilanFusion fusionnerTirage(std::map<std::string, Json>& produits, Json& categories, const Json& reponse,
                            const Json& touches, bool reparation, const std::string& maintenant);

// A local edit of a product: `apres` gets its rows stamped (product, variants,
// barcodes whose content changed get `updatedAt` = `horodatage`); the result
// is id → {table, colonnes} of the wire columns changed (new rows list every column).
Json estampillerEdition(const Json& avant, Json& apres, const std::string& horodatage);
// The time an edit is stamped with: the latest of now, the push cursor + 1 ms
// and 1 ms after every time found in the product.
int64_t horodatageEdition(const Json& produit, int64_t maintenant, int64_t cursorPush);

}  // namespace kivano
