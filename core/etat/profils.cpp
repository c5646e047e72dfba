/*
 * Builds, once, the fixed list of shop profiles offered at setup, each with its modules and a
 * starter catalogue in the product JSON shape the till stores. Article rows are written by
 * position, and produit turns each into one product with a single variant, with ids built from the
 * profile key and the slug. profilsCommerce returns the cached list. profilConnu and
 * profilCommerce search it by key, the latter falling back to the last entry, and
 * descriptionProfil gives the listing entry without the catalogue.
 */
#include "core/etat/profils.h"

#include <optional>

namespace kivano {

namespace {

// Rates are in parts per million, the unit of vatRatePpm: 200000 is 20 %, 100000 is 10 % and 55000
// is 5.5 %.
constexpr int64_t kNormal = 200000;
constexpr int64_t kIntermediaire = 100000;
constexpr int64_t kReduit = 55000;

// The rows below fill these members by position, so reordering or inserting a member shifts every
// catalogue entry; members after the last value given in a row keep their defaults.
struct Article {
  std::string slug;
  std::string nom;
  std::string emoji;
  std::string categorie;
  int64_t prixCents;
  int64_t tvaPpm;
  std::optional<int64_t> tvaSurPlacePpm = std::nullopt;
  std::string unite = "piece";  // "kg": sold by weight, price per kg
  bool prestation = false;
  bool majeur = false;
  std::optional<int64_t> ecoTaxeCents = std::nullopt;
  std::optional<std::string> codeBarre = std::nullopt;  // EAN-13 printed on packaged goods
};

Json produit(const std::string& profil, const Article& a) {
  // Ids are unique only within a profile: slugs such as expresso, rose and biere repeat across
  // profiles, and the prefix keeps them apart. Example: boulangerie and baguette give
  // profil-boulangerie-baguette, with variant profil-boulangerie-baguette-v1.
  const std::string id = "profil-" + profil + "-" + a.slug;
  // Any unit other than piece counts as sold by measure, not only kg.
  const bool aLaMesure = a.unite != "piece";
  // A service (prestation) gets trackStock false. A missing on-site rate, eco-fee or barcode
  // becomes null or an empty barcodes array, so every article has the same shape.
  Json variante = {
      {"id", id + "-v1"},
      {"name", nullptr},
      {"sku", nullptr},
      {"priceCents", a.prixCents},
      {"vatRatePpm", a.tvaPpm},
      {"vatRateOnSitePpm", a.tvaSurPlacePpm ? Json(*a.tvaSurPlacePpm) : Json(nullptr)},
      {"unit", a.unite},
      {"soldByMeasure", aLaMesure},
      {"ageRestricted", a.majeur},
      {"ecoTaxeCents", a.ecoTaxeCents ? Json(*a.ecoTaxeCents) : Json(nullptr)},
      {"costPriceCents", nullptr},
      {"trackStock", !a.prestation},
      {"actif", true},
      {"barcodes", a.codeBarre ? Json::array({{{"id", id + "-ean"},
                                               {"code", *a.codeBarre},
                                               {"type", "EAN13"},
                                               {"isPrimary", true},
                                               {"deletedAt", nullptr}}})
                               : Json::array()},
      {"optionValues", Json::object()},
      {"deletedAt", nullptr},
  };
  // Each product has exactly one variant, no options and no category id; the category is carried
  // by name only.
  return Json{
      {"id", id},
      {"name", a.nom},
      {"marque", nullptr},
      {"categoryId", nullptr},
      {"category", a.categorie},
      {"emoji", a.emoji},
      {"typeArticle", a.prestation ? "presta" : "bien"},
      {"options", Json::array()},
      {"modifierGroupIds", Json::array()},
      {"deletedAt", nullptr},
      {"variants", Json::array({variante})},
  };
}

// Products keep the row order of the profile's list.
Json catalogue(const std::string& profil, const std::vector<Article>& articles) {
  Json liste = Json::array();
  for (const auto& a : articles) liste.push_back(produit(profil, a));
  return liste;
}

// The order here is the order of the listing, and generic must stay last because profilCommerce
// falls back to back().
std::vector<ProfilCommerce> construire() {
  // In the first profile, campagne is sold by kg at 680 cents per kg. Viennoiseries and pastries
  // carry a 10 % on-site rate beside their 5.5 % takeaway rate, while baguettes have no on-site
  // rate, so their vatRateOnSitePpm is null.
  std::vector<ProfilCommerce> p;

  // Bread and pastries sold to take away are at 5,5 %; eaten in, prepared
  // food goes to 10 %. Sandwiches and hot drinks are 10 % either way.
  p.push_back(
      {"boulangerie", "Boulangerie / Pâtisserie", "🥖", "Pains, viennoiseries, snacking",
       ModulesProfil{.onSitePickup = true, .weighing = true, .stampsSuggested = true}, false,
       catalogue(
           "boulangerie",
           {
               {"baguette", "Baguette", "🥖", "Pains", 120, kReduit},
               {"tradition", "Baguette tradition", "🥖", "Pains", 140, kReduit},
               {"campagne", "Pain de campagne", "🍞", "Pains", 680, kReduit, std::nullopt, "kg"},
               {"croissant", "Croissant", "🥐", "Viennoiseries", 130, kReduit, kIntermediaire},
               {"pain-chocolat", "Pain au chocolat", "🍫", "Viennoiseries", 140, kReduit, kIntermediaire},
               {"eclair", "Éclair au chocolat", "🍰", "Pâtisseries", 290, kReduit, kIntermediaire},
               {"jambon-beurre", "Sandwich jambon-beurre", "🥪", "Snacking", 450, kIntermediaire,
                kIntermediaire},
               {"expresso", "Café expresso", "☕", "Boissons", 150, kIntermediaire, kIntermediaire},
           })});

  // Soda is the one row here with two different rates, 5.5 % taken away and 10 % on site; beer and
  // wine are age-restricted. Modules not named in ModulesProfil{...} keep their defaults, and
  // designated initializers must follow the member order.
  p.push_back(
      {"cafe", "Café / Restaurant / Bar", "☕", "Boissons, snacking, sur place",
       ModulesProfil{.onSitePickup = true, .ageCheck = true, .stampsSuggested = true}, true,
       catalogue("cafe",
                 {
                     {"expresso", "Expresso", "☕", "Boissons chaudes", 180, kIntermediaire, kIntermediaire},
                     {"creme", "Café crème", "☕", "Boissons chaudes", 350, kIntermediaire, kIntermediaire},
                     {"the", "Thé", "🍵", "Boissons chaudes", 350, kIntermediaire, kIntermediaire},
                     {"soda", "Soda 33 cl", "🥤", "Boissons fraîches", 400, kReduit, kIntermediaire},
                     {"jus-orange", "Jus d’orange pressé", "🍊", "Boissons fraîches", 500, kIntermediaire,
                      kIntermediaire},
                     {"pression", "Bière pression 25 cl", "🍺", "Alcools", 450, kNormal, kNormal, "piece",
                      false, true},
                     {"vin-rouge", "Verre de vin rouge", "🍷", "Alcools", 500, kNormal, kNormal, "piece",
                      false, true},
                     {"croque", "Croque-monsieur", "🥪", "Snacking", 750, kIntermediaire, kIntermediaire},
                 })});

  // kit and pod are the only articles of any profile with an eco-fee, 2 cents. Every row but coton
  // is age-restricted, and no row has an on-site rate.
  p.push_back({"vape", "Vape / Cigarette électronique", "💨", "E-liquides, matériel, contrôle d’âge",
               ModulesProfil{.ageCheck = true, .ecoFee = true, .stampsSuggested = true}, true,
               catalogue("vape", {
                                     {"eliquide-10", "E-liquide 10 ml", "💧", "E-liquides", 590, kNormal,
                                      std::nullopt, "piece", false, true},
                                     {"eliquide-50", "E-liquide 50 ml", "💧", "E-liquides", 2290, kNormal,
                                      std::nullopt, "piece", false, true},
                                     {"booster", "Booster nicotine 20 mg", "🧪", "E-liquides", 150, kNormal,
                                      std::nullopt, "piece", false, true},
                                     {"kit", "Kit cigarette électronique", "🔋", "Matériel", 3990, kNormal,
                                      std::nullopt, "piece", false, true, 2},
                                     {"pod", "Pod rechargeable", "🔋", "Matériel", 1990, kNormal, std::nullopt,
                                      "piece", false, true, 2},
                                     {"resistances", "Résistances (x5)", "⚙️", "Matériel", 1490, kNormal,
                                      std::nullopt, "piece", false, true},
                                     {"coton", "Coton vape", "☁️", "Accessoires", 490, kNormal},
                                 })});

  // Every row but the shampoo is a service, so it becomes typeArticle presta with trackStock
  // false.
  p.push_back(
      {"coiffeur", "Coiffeur / Beauté / Institut", "💇", "Prestations, produits, pourboire",
       ModulesProfil{.services = true, .stampsSuggested = true}, true,
       catalogue(
           "coiffeur",
           {
               {"coupe-femme", "Coupe femme", "✂️", "Prestations", 3500, kNormal, std::nullopt, "piece",
                true},
               {"coupe-homme", "Coupe homme", "✂️", "Prestations", 2200, kNormal, std::nullopt, "piece",
                true},
               {"brushing", "Brushing", "💨", "Prestations", 2500, kNormal, std::nullopt, "piece", true},
               {"couleur", "Couleur", "🎨", "Prestations", 5500, kNormal, std::nullopt, "piece", true},
               {"soin", "Soin profond", "🧖", "Prestations", 2000, kNormal, std::nullopt, "piece", true},
               {"shampoing", "Shampoing professionnel 250 ml", "🧴", "Produits", 1890, kNormal},
           })});

  // Cut flowers and plants are at 10 %; delivery and cards at 20 %.
  p.push_back(
      {"fleuriste", "Fleuriste", "💐", "Bouquets, plantes, compositions", ModulesProfil{.services = true},
       true,
       catalogue("fleuriste",
                 {
                     {"bouquet", "Bouquet du jour", "💐", "Bouquets", 2500, kIntermediaire},
                     {"rose", "Rose à l’unité", "🌹", "Fleurs coupées", 350, kIntermediaire},
                     {"orchidee", "Orchidée en pot", "🪴", "Plantes", 2990, kIntermediaire},
                     {"composition", "Composition florale", "💐", "Compositions", 4500, kIntermediaire},
                     {"livraison", "Livraison", "🚚", "Services", 800, kNormal, std::nullopt, "piece", true},
                     {"carte", "Carte message", "💌", "Accessoires", 250, kNormal},
                 })});

  // Fruit, vegetables and rice are priced per kg. Only lait, oeufs and biere carry a barcode, each
  // a single primary EAN13 entry, and biere alone is age-restricted.
  p.push_back({"epicerie", "Épicerie / Primeur", "🛒", "Vrac, pesée, produits frais",
               ModulesProfil{.weighing = true, .ageCheck = true}, true,
               catalogue("epicerie",
                         {
                             {"pommes", "Pommes Gala", "🍎", "Fruits", 299, kReduit, std::nullopt, "kg"},
                             {"bananes", "Bananes", "🍌", "Fruits", 249, kReduit, std::nullopt, "kg"},
                             {"tomates", "Tomates grappe", "🍅", "Légumes", 399, kReduit, std::nullopt, "kg"},
                             {"riz", "Riz basmati en vrac", "🍚", "Vrac", 480, kReduit, std::nullopt, "kg"},
                             {"lait", "Lait demi-écrémé 1 L", "🥛", "Crèmerie", 115, kReduit, std::nullopt,
                              "piece", false, false, std::nullopt, "3760123400015"},
                             {"oeufs", "Œufs plein air x6", "🥚", "Crèmerie", 260, kReduit, std::nullopt,
                              "piece", false, false, std::nullopt, "3760123400022"},
                             {"biere", "Bière blonde 33 cl", "🍺", "Boissons", 180, kNormal, std::nullopt,
                              "piece", false, true, std::nullopt, "3760123400039"},
                         })});

  // ModulesProfil{} leaves every module at its default; all rows are per piece at 20 % with no
  // on-site rate.
  p.push_back(
      {"boutique", "Boutique / Retail", "🛍️", "Mode, déco, cadeaux", ModulesProfil{}, true,
       catalogue("boutique", {
                                 {"tshirt", "T-shirt coton", "👕", "Mode", 1990, kNormal},
                                 {"echarpe", "Écharpe", "🧣", "Mode", 2490, kNormal},
                                 {"bougie", "Bougie parfumée", "🕯️", "Déco", 1590, kNormal},
                                 {"mug", "Mug céramique", "☕", "Déco", 990, kNormal},
                                 {"tote", "Tote bag", "👜", "Cadeaux", 1290, kNormal},
                                 {"carte-postale", "Carte postale", "✉️", "Cadeaux", 150, kNormal},
                             })});

  // All six wines and spirits are age-restricted and at 20 %.
  p.push_back({"caviste", "Caviste / Alcool", "🍷", "Vins, spiritueux, contrôle d’âge",
               ModulesProfil{.ageCheck = true}, true,
               catalogue("caviste", {
                                        {"bordeaux", "Bordeaux rouge AOC 75 cl", "🍷", "Vins rouges", 1290,
                                         kNormal, std::nullopt, "piece", false, true},
                                        {"rose", "Côtes-de-Provence rosé 75 cl", "🍷", "Vins rosés", 1150,
                                         kNormal, std::nullopt, "piece", false, true},
                                        {"chablis", "Chablis 75 cl", "🥂", "Vins blancs", 1890, kNormal,
                                         std::nullopt, "piece", false, true},
                                        {"champagne", "Champagne brut 75 cl", "🍾", "Champagnes", 3490,
                                         kNormal, std::nullopt, "piece", false, true},
                                        {"whisky", "Whisky single malt 70 cl", "🥃", "Spiritueux", 4590,
                                         kNormal, std::nullopt, "piece", false, true},
                                        {"biere", "Bière artisanale 33 cl", "🍺", "Bières", 390, kNormal,
                                         std::nullopt, "piece", false, true},
                                    })});

  // The generic profile stays last as the fallback of profilCommerce; only prestation is a
  // service.
  p.push_back({"generic", "Autre commerce", "🏪", "Catalogue généraliste", ModulesProfil{}, true,
               catalogue("generic", {
                                        {"divers", "Article divers", "🛒", "Divers", 1000, kNormal},
                                        {"petit", "Petit article", "🛒", "Divers", 500, kNormal},
                                        {"prestation", "Prestation de service", "🛠️", "Services", 2000,
                                         kNormal, std::nullopt, "piece", true},
                                        {"emballage", "Emballage cadeau", "🎁", "Services", 300, kNormal},
                                    })});
  // Returned by value once; profilsCommerce caches it.
  return p;
}

}  // namespace

const std::vector<ProfilCommerce>& profilsCommerce() {
  // Built on the first call, with the language guarding its initialisation against concurrent
  // first calls; the returned reference stays valid for the whole program.
  static const std::vector<ProfilCommerce> profils = construire();
  return profils;
}

// A linear scan over the nine profiles.
bool profilConnu(const std::string& cle) {
  for (const auto& p : profilsCommerce())
    if (p.cle == cle) return true;
  return false;
}

const ProfilCommerce& profilCommerce(const std::string& cle) {
  for (const auto& p : profilsCommerce())
    if (p.cle == cle) return p;
  // An unknown key gets the last profile, generic, instead of an error: profilCommerce("x")
  // returns the generic catalogue, so use profilConnu first to tell unknown keys apart.
  return profilsCommerce().back();
}

// Only the descriptive fields, the six module flags and onSite go out; the catalogue is left out
// of the listing that the profilsCommerce action sends.
Json descriptionProfil(const ProfilCommerce& p) {
  return Json{
      {"cle", p.cle},
      {"libelle", p.libelle},
      {"emoji", p.emoji},
      {"accroche", p.accroche},
      {"modules",
       {{"onSitePickup", p.modules.onSitePickup},
        {"weighing", p.modules.weighing},
        {"ageCheck", p.modules.ageCheck},
        {"ecoFee", p.modules.ecoFee},
        {"services", p.modules.services},
        {"stampsSuggested", p.modules.stampsSuggested}}},
      {"onSite", p.onSiteParDefaut},
  };
}

}  // namespace kivano
