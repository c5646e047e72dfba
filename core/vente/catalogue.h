#pragma once
// What selling reads from the catalogue: products with their variants,
// sale formats, barcodes, and the shop prices that replace network prices.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

// VAT rates of the till (ppm).
constexpr int64_t kTauxStandard = 200000;
constexpr int64_t kTauxIntermediaire = 100000;
constexpr int64_t kTauxReduit = 55000;
constexpr int64_t kTauxParticulier = 21000;
constexpr int64_t kTauxZero = 0;
// Rate table by program name ("standard", "intermediate", "reduced", "special", "zero").
const std::vector<std::pair<std::string, int64_t>>& tableTauxTva();

struct FormatVente {
  std::string id;
  std::string libelle;
  int64_t quantiteBaseMilli = 0;
  int64_t priceCents = 0;
  std::optional<int64_t> priceMilliCents;
  bool parDefaut = false;
  bool actif = true;
  bool supprime = false;
};

struct CodeBarre {
  std::string id;
  std::string code;
  std::string type;
  bool isPrimary = false;
  bool supprime = false;
};

struct Variante {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> sku;
  int64_t priceCents = 0;
  std::optional<int64_t> priceMilliCents;
  int64_t vatRatePpm = kTauxStandard;
  std::optional<int64_t> vatRateOnSitePpm;
  std::string unit = "piece";
  bool soldByMeasure = false;
  bool ageRestricted = false;
  std::optional<int64_t> ecoTaxeCents;
  std::optional<int64_t> costPriceCents;
  std::optional<int64_t> costPriceMilliCents;
  bool trackStock = true;
  bool actif = true;
  std::vector<FormatVente> formats;
  std::vector<CodeBarre> barcodes;
  std::optional<int64_t> volumeMl, nicotineMg, resistanceOhm;  // thousandths
  std::optional<std::string> couleur, saveur;
  bool supprime = false;
};

struct Produit {
  std::string id;
  std::string name;
  std::optional<std::string> marque;
  std::optional<std::string> categoryId;
  std::string category = "Divers";
  std::string emoji = "🛒";
  std::string typeArticle = "bien";
  std::vector<std::string> modifierGroupIds;
  bool supprime = false;
  std::vector<Variante> variants;
};

// Shop price (`variant_prices`, key `cle`).
struct PrixBoutique {
  std::string id;
  std::string variantId;
  std::optional<std::string> formatId;
  std::string cle;
  std::optional<int64_t> prixCents;
  std::optional<int64_t> prixMilliCents;
  std::string source = "boutique";
  std::string auteur;
  std::string updatedAt;
  std::optional<std::string> deletedAt;
  bool aPousser = false;
};
using Surcharges = std::map<std::string, PrixBoutique>;  // by `cle`

Produit lireProduit(const Json& j);
Variante lireVariante(const Json& j);
PrixBoutique lirePrixBoutique(const Json& j);
Json versJson(const PrixBoutique& p);
// `surchargesPrix` of the till state (map cle → record).
Surcharges lireSurcharges(const Json& j);
// Only records not deleted, with a cent price, and a price above zero.
bool prixBoutiqueUtilisable(const PrixBoutique& p);
int64_t prixMilli(const PrixBoutique& p);
int64_t prixMilli(const Variante& v);
int64_t prixMilli(const FormatVente& f);
std::string clePrix(const std::string& variantId, const std::optional<std::string>& formatId);

// Effective unit price (milli-cents) of a variant, or of one of its formats.
int64_t prixEffectifMilli(const Variante& v, const FormatVente* format, const Surcharges& surcharges);

// Usable formats: active, not deleted, base quantity and price above 0,
// the default first then by increasing base quantity.
std::vector<const FormatVente*> formatsUtilisables(const Variante& v, const Surcharges& surcharges);
// The one marked default, else the largest base quantity (among usable ones).
const FormatVente* formatParDefaut(const Variante& v, const Surcharges& surcharges);
const FormatVente* trouverFormat(const Variante& v, const std::string& formatId);

// Unit labels: "pièce", "kg", "g", "L", "cl", "ml", "m".
std::string libelleUnite(const std::string& unit);

// Accent- and case-free text, "Ω"/"ohms" folded to "ohm" (search and label comparison).
std::string normaliserTexte(const std::string& texte);
// True when `attribut` appears in `texte` as whole words (numbers and units
// split, "10ml" contains "10 ml").
bool contientMots(const std::string& texte, const std::string& attribut);
// Product name, variant name, then the attributes the label does not already hold.
std::string libelleLigne(const Produit& p, const Variante& v);

// Free-quantity price of a variant sold in any base quantity.
struct PrixQuantiteLibre {
  int64_t prixMilli = 0;
  std::optional<std::string> palierFormatId;  // tier used (absent: unit price)
  std::optional<std::string> prochainPalierLibelle;
  std::optional<int64_t> prochainPalierQuantiteMilli;
  std::optional<int64_t> prochainPalierPrixCents;
  std::optional<std::string> conseil;  // "💡 … moins cher."
};
PrixQuantiteLibre prixQuantiteLibre(const Variante& v, int64_t quantiteMilli, const Surcharges& surcharges);

// Ticket number shown to people: "A1B2C3-2025-000042", or "Ancienne caisse n° 12".
std::string codeCourtRegistre(const std::string& registerId);
std::string numeroTicketAffiche(const std::string& registerId, const std::string& dateMetier,
                                int64_t sequence);

}  // namespace kivano
