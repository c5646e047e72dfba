#pragma once
// The shop's catalogue on the back-office server: rows in their wire form with
// their change sequence, the tills' push (the newer row wins, codes and SKUs stay
// unique among live rows), the pull by slices, shop prices, and the CSV import
// that lets a new shop start from its supplier's list.
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "core/commun/json.h"
#include "server/src/stockage.h"

namespace kivano::backoffice {

// POST /api/pos/sync/catalogue: {refuses, politique, perimes, prix_refuses}.
Json recevoirCatalogue(Stockage& st, const Commerce& c, const Json& corps, int64_t maintenant);
// GET /api/pos/sync/catalogue since the change sequence `depuis`, at most
// `limite` rows: the rows, the deleted ids, `curseur` (where the next slice
// starts) and `complet` false when the answer was cut.
Json tirerCatalogue(Stockage& st, const Commerce& c, int64_t depuis, int limite);
Json politiqueCatalogue();

// Shop prices: POST {prix: [...]} → {applied, refuses}; GET since a sequence → {prix, curseur, estCentrale}.
Json recevoirPrixBoutique(Stockage& st, const Commerce& c, const Json& corps);
Json tirerPrixBoutique(Stockage& st, const Commerce& c, int64_t depuis);

struct RejetImport {
  int ligne = 0;
  std::string raison;
};
struct RapportImport {
  int produits = 0, variantes = 0, codes = 0, categories = 0;
  std::vector<RejetImport> rejets;
};
// CSV with a header line: produit;variante;sku;codes_barres;prix_ttc;tva;categorie;marque;unite;prix_achat
// (";" or "," separated, any order, produit and prix_ttc required; several barcodes separated by "|").
// Lines of the same product and brand form one product. Ids are derived from the names, so importing
// the same list again updates it. Bad lines are reported and skipped; the rest is one transaction.
RapportImport importerCatalogueCsv(Stockage& st, const std::string& commerce, std::istream& csv,
                                   int64_t maintenant);

}  // namespace kivano::backoffice
