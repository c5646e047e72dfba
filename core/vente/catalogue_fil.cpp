/*
 * Converts the catalogue between the server's wire rows (snake_case names, decimals as text) and
 * the till's JSON records, and merges a pull answer into the local products and categories. Each
 * column table pairs a wire name with a local name and a Genre; lireColonne and ecrireColonne
 * convert one value in each direction, and appliquer and versFil walk a whole table.
 * fusionnerLigne decides for one row whether the server wins, keeping the columns a pending local
 * edit touched. fusionnerTirage runs it over categories, products, variants and then barcodes, so
 * that barcodes find their variants already placed. It then applies deletions, refreshes the
 * category name of each changed product and removes duplicate variants.
 */
#include "core/vente/catalogue_fil.h"

#include <algorithm>
#include <optional>

#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/vente/nombres.h"

namespace kivano {
namespace {

// Picks the conversion of a column. Prix is read with 5 decimals and stored as cents, plus a
// precise companion field. Cents, Taux and Milli are integers with 2, 4 and 3 decimals. Unite is
// limited to a list and Formats is an array of sale formats. Texte is stored as text, and Brut is
// copied as it is.
enum class Genre { Brut, Texte, Prix, Cents, Taux, Milli, Booleen, Unite, Formats };

// `fil` is the column name on the wire; `local` is the key in the local record.
struct Colonne {
  const char* fil;
  const char* local;
  Genre genre;
};

// Product columns: id, updated_at and deleted_at are handled by versFil and appliquer, and
// variants travel as rows of their own.
constexpr Colonne kColonnesProduit[] = {
    {"nom", "name", Genre::Texte},
    {"marque", "marque", Genre::Texte},
    {"description", "description", Genre::Texte},
    {"image_url", "imageUrl", Genre::Texte},
    {"category_id", "categoryId", Genre::Texte},
    {"options", "options", Genre::Brut},
    {"type_article", "typeArticle", Genre::Texte},
    {"commande_bloquee", "commandeBloquee", Genre::Booleen},
    {"article_special", "articleSpecial", Genre::Booleen},
};

// Variant columns; lignesFilDuProduit adds product_id to each written row.
constexpr Colonne kColonnesVariante[] = {
    {"sku", "sku", Genre::Texte},
    {"nom", "name", Genre::Texte},
    {"prix_ttc", "priceCents", Genre::Prix},
    {"vat_rate", "vatRatePpm", Genre::Taux},
    {"cost_price", "costPriceCents", Genre::Prix},
    {"unit", "unit", Genre::Unite},
    {"option_values", "optionValues", Genre::Brut},
    {"sold_by_measure", "soldByMeasure", Genre::Booleen},
    {"conditionnement", "conditionnement", Genre::Brut},
    {"eco_taxe", "ecoTaxeCents", Genre::Cents},
    {"tx_alcool", "txAlcoolCents", Genre::Cents},
    {"supplier_ref", "supplierRef", Genre::Texte},
    {"track_stock", "trackStock", Genre::Booleen},
    {"actif", "actif", Genre::Booleen},
    {"position", "position", Genre::Brut},
    {"prix_catalogue", "prixCatalogueCents", Genre::Cents},
    {"rem_catalogue", "remCatalogue", Genre::Brut},
    {"transport", "transportCents", Genre::Cents},
    {"poids", "poids", Genre::Milli},
    {"prix_l_kg", "prixLKgCents", Genre::Cents},
    {"volume_ml", "volumeMl", Genre::Milli},
    {"nicotine_mg", "nicotineMg", Genre::Milli},
    {"resistance_ohm", "resistanceOhm", Genre::Milli},
    {"puffs", "puffs", Genre::Brut},
    {"pack_qty", "packQty", Genre::Brut},
    {"formats", "formats", Genre::Formats},
    {"multi_tarifs", "multiTarifs", Genre::Brut},
    {"fournisseur", "fournisseur", Genre::Texte},
    {"code_france", "codeFrance", Genre::Texte},
    {"code_cee", "codeCee", Genre::Texte},
    {"code_hors_cee", "codeHorsCee", Genre::Texte},
    {"saveur", "saveur", Genre::Texte},
    {"couleur", "couleur", Genre::Texte},
    {"image_url", "imageUrl", Genre::Texte},
    {"commande_bloquee", "commandeBloquee", Genre::Booleen},
    {"article_special", "articleSpecial", Genre::Booleen},
};

// Barcode columns; lignesFilDuProduit adds variant_id to each written row.
constexpr Colonne kColonnesCode[] = {
    {"code", "code", Genre::Texte},
    {"type", "type", Genre::Texte},
    {"is_primary", "isPrimary", Genre::Booleen},
};

// Compared with the result of decimal(v, 5), so it is counted in units of 10^-5; a larger price
// makes lireColonne refuse the whole row.
constexpr int64_t kPrixPlafondMilli = 100'000'000;  // 100 000 €

// Name of the precise companion of a field: the last "Cents" becomes "MilliCents" ("priceCents" →
// "priceMilliCents"), and a name without it gets "Milli" appended ("poids" → "poidsMilli").
std::string nomFin(const char* local) {
  std::string s = local;
  const auto i = s.rfind("Cents");
  return i == std::string::npos ? s + "Milli" : s.substr(0, i) + "MilliCents";
}

// A decimal value of the wire (text or number) as an integer of 10^-decimales.
std::optional<int64_t> decimal(const Json& v, int decimales) {
  // Filled by lireDecimal on the text path.
  int64_t r = 0;
  // A non-negative integer is scaled in Large by 10^decimales, for example 12 with 5 decimals
  // gives 1200000. A negative integer is neither a string nor a float, so it ends with an empty
  // text and nullopt.
  if (v.is_number_integer() && v.get<int64_t>() >= 0) {
    Large x = v.get<int64_t>();
    for (int i = 0; i < decimales; ++i) x *= 10;
    return versI64(x);
  }
  // A float is parsed through its JSON text. Null, booleans, objects and arrays give an empty text
  // and so nullopt.
  const std::string t = v.is_string() ? v.get<std::string>() : v.is_number_float() ? v.dump() : "";
  if (t.empty() || !lireDecimal(t, decimales, r)) return std::nullopt;
  return r;
}

// Turns a fixed-point integer into text, trimming trailing zeros but keeping at least decimalesMin
// decimals. For example, 1234500 with 5 and 2 gives "12.345", and 1200000 gives "12.00".
std::string texteDecimal(int64_t valeur, int decimales, int decimalesMin) {
  int64_t unite = 1;
  for (int i = 0; i < decimales; ++i) unite *= 10;
  const bool negatif = valeur < 0;
  const int64_t a = negatif ? -valeur : valeur;
  // Adding `unite` pads the remainder with leading zeros before the first digit is cut: a
  // remainder of 5 with 5 decimals becomes "100005", then "00005".
  std::string dec = std::to_string(unite + a % unite).substr(1);
  while (static_cast<int>(dec.size()) > decimalesMin && dec.back() == '0') dec.pop_back();
  return (negatif ? "-" : "") + std::to_string(a / unite) + (dec.empty() ? "" : "." + dec);
}

// Milliseconds of an ISO time field; 0 when the field is missing or lireIso gives no value, so
// such a record counts as oldest.
int64_t msDe(const Json& o, const char* cle = "updatedAt") { return lireIso(texteDe(o, cle)).value_or(0); }

// Reads one sale format. It returns null, which the caller drops, when id or libelle is empty or
// when the base quantity or the price is unreadable.
Json formatDepuisFil(const Json& f) {
  Json r = {{"id", texteDe(f, "id")}, {"libelle", texteDe(f, "libelle")}};
  const auto q = decimal(valeurOuNul(f, "quantite_base"), 3);
  const auto p = decimal(valeurOuNul(f, "prix_ttc"), 5);
  // `r["id"] == ""` compares the JSON value with the empty text, so a missing id, which texteDe
  // turns into "", is caught as well.
  if (r["id"] == "" || r["libelle"] == "" || !q || !p) return nullptr;
  r["quantiteBaseMilli"] = *q;
  // The price, read with 5 decimals, becomes cents through roundHalfEvenDiv by 1000. "2.5" gives
  // 250000, which is 250 cents with no companion field, while "1.23456" keeps 123456 in
  // priceMilliCents.
  r["priceCents"] = versI64(roundHalfEvenDiv(*p, 1000));
  if (*p % 1000 != 0) r["priceMilliCents"] = *p;
  // par_defaut defaults to false and actif to true when the wire leaves them out.
  r["parDefaut"] = booleenOu(f, "par_defaut");
  r["actif"] = booleenOu(f, "actif", true);
  r["deletedAt"] = valeurOuNul(f, "deleted_at");
  return r;
}

// Price in 10^-5 units: the precise companion when present, otherwise cents × 1000, so priceCents
// 250 alone gives 250000.
int64_t prixLocalMilli(const Json& o, const char* cleCents) {
  if (auto m = entierOpt(o, nomFin(cleCents).c_str())) return *m;
  return entierOu(o, cleCents) * 1000;
}

// Inverse of formatDepuisFil: the quantity is written with exactly 3 decimals and the price with 2
// to 5, so a price of 250000 becomes "2.50".
Json formatVersFil(const Json& f) {
  return {{"id", texteDe(f, "id")},
          {"libelle", texteDe(f, "libelle")},
          {"quantite_base", texteDecimal(entierOu(f, "quantiteBaseMilli"), 3, 3)},
          {"prix_ttc", texteDecimal(prixLocalMilli(f, "priceCents"), 5, 2)},
          {"par_defaut", booleenOu(f, "parDefaut")},
          {"actif", booleenOu(f, "actif", true)},
          {"deleted_at", valeurOuNul(f, "deletedAt")}};
}

// Reads one wire column into `local`; false when the value is unreadable.
bool lireColonne(const Colonne& c, const Json& ligne, Json& local) {
  // An absent wire column leaves the local value untouched, so a partial row updates only the
  // columns it carries.
  if (!ligne.contains(c.fil)) return true;
  const Json& v = ligne[c.fil];
  switch (c.genre) {
    case Genre::Brut:
      local[c.local] = v;
      return true;
    case Genre::Texte:
      // A non-null value that is not text, such as a number, is stored as its text.
      local[c.local] = v.is_null() || v.is_string() ? v : Json(valeurEnTexte(v));
      return true;
    case Genre::Booleen:
      // A number is true when it is non-zero; a string, null or any other type becomes false.
      local[c.local] = v.is_boolean() ? v.get<bool>() : v.is_number() ? v != 0 : false;
      return true;
    case Genre::Unite: {
      // An unknown or non-string unit keeps the existing local unit, or sets "piece" when the
      // record has none.
      static const char* kUnites[] = {"piece", "kg", "g", "l", "ml", "m"};
      if (v.is_string() &&
          std::find(std::begin(kUnites), std::end(kUnites), v.get<std::string>()) != std::end(kUnites))
        local[c.local] = v;
      else if (!local.contains(c.local))
        local[c.local] = "piece";
      return true;
    }
    case Genre::Prix: {
      // Drops the old companion first, so a new whole-cent price does not keep a precise value
      // from an earlier price.
      local.erase(nomFin(c.local));
      if (v.is_null()) {
        local[c.local] = nullptr;
        return true;
      }
      const auto p = decimal(v, 5);
      // An unreadable price or one above the ceiling fails the column, and appliquer then rolls
      // back the whole row.
      if (!p || *p > kPrixPlafondMilli) return false;
      local[c.local] = versI64(roundHalfEvenDiv(*p, 1000));
      if (*p % 1000 != 0) local[nomFin(c.local)] = *p;
      return true;
    }
    case Genre::Cents:
    case Genre::Taux:
    case Genre::Milli: {
      if (v.is_null()) {
        local[c.local] = nullptr;
        return true;
      }
      // Decimals per genre: Cents 2, Taux 4, Milli 3. For example, "5.5" as Taux gives 55000.
      const int d = c.genre == Genre::Cents ? 2 : c.genre == Genre::Taux ? 4 : 3;
      const auto x = decimal(v, d);
      // Unlike Prix, an unreadable value here becomes null instead of refusing the row.
      local[c.local] = x ? Json(*x) : Json(nullptr);
      return true;
    }
    case Genre::Formats: {
      // A value that is not an array removes the local formats entirely.
      if (!v.is_array()) {
        local.erase(c.local);
        return true;
      }
      Json liste = Json::array();
      bool defaut = false;
      // Invalid formats are skipped. Only the first format marked parDefaut keeps the mark, and
      // any later one is reset to false.
      for (const Json& f : v) {
        Json l = formatDepuisFil(f);
        if (l.is_null()) continue;
        if (l["parDefaut"] == true) {
          if (defaut) l["parDefaut"] = false;
          defaut = true;
        }
        liste.push_back(std::move(l));
      }
      local[c.local] = std::move(liste);
      return true;
    }
  }
  return true;
}

// Writes one local value as its wire value. Prix, Cents, Taux and Milli become decimal text, or
// null when the value is not an integer or is null. Formats become wire rows, and the other genres
// are written as stored.
Json ecrireColonne(const Colonne& c, const Json& local) {
  const Json& v = valeurOuNul(local, c.local);
  switch (c.genre) {
    case Genre::Prix:
      if (v.is_null()) return nullptr;
      return texteDecimal(prixLocalMilli(local, c.local), 5, 2);
    case Genre::Cents:
      return v.is_number_integer() ? Json(texteDecimal(v.get<int64_t>(), 2, 2)) : Json(nullptr);
    case Genre::Taux:
      return v.is_number_integer() ? Json(texteDecimal(v.get<int64_t>(), 4, 4)) : Json(nullptr);
    case Genre::Milli:
      return v.is_number_integer() ? Json(texteDecimal(v.get<int64_t>(), 3, 3)) : Json(nullptr);
    case Genre::Formats: {
      if (!v.is_array()) return nullptr;
      Json liste = Json::array();
      for (const Json& f : v) liste.push_back(formatVersFil(f));
      return liste;
    }
    default:
      return v;
  }
}

// Builds one wire row: the id, every column of the table, updated_at (the epoch when missing) and
// deleted_at.
template <size_t N>
Json versFil(const Colonne (&colonnes)[N], const Json& local) {
  Json r = {{"id", texteDe(local, "id")}};
  // No column named "ecrit_par" is ever written back to the wire.
  for (const Colonne& c : colonnes)
    if (std::string(c.fil) != "ecrit_par") r[c.fil] = ecrireColonne(c, local);
  const std::string maj = texteDe(local, "updatedAt");
  r["updated_at"] = maj.empty() ? kEpoqueIso : maj;
  r["deleted_at"] = valeurOuNul(local, "deletedAt");
  return r;
}

// Applies a server row on a local record; `garder` wire columns keep their local value.
template <size_t N>
bool appliquer(const Colonne (&colonnes)[N], const Json& ligne, Json& local,
               const std::set<std::string>& garder) {
  // Copy used to restore `local` exactly when a column is refused, so a failed row changes
  // nothing.
  Json avant = local;
  for (const Colonne& c : colonnes) {
    if (garder.count(c.fil)) continue;
    if (!lireColonne(c, ligne, local)) {
      local = avant;
      return false;
    }
  }
  // Times and ecrit_par are taken only after every column succeeded; a row without updated_at gets
  // the epoch.
  local["updatedAt"] = texteDe(ligne, "updated_at", kEpoqueIso);
  local["deletedAt"] = valeurOuNul(ligne, "deleted_at");
  if (ligne.contains("ecrit_par")) local["ecritPar"] = ligne["ecrit_par"];
  return true;
}

// Column names listed under touches[id].colonnes; a missing or malformed entry gives an empty set,
// so nothing is kept.
std::set<std::string> colonnesTouchees(const Json& touches, const std::string& id) {
  std::set<std::string> r;
  const Json& t = valeurOuNul(touches, id.c_str());
  if (t.is_object() && t.contains("colonnes") && t["colonnes"].is_array())
    for (const Json& c : t["colonnes"])
      if (c.is_string()) r.insert(c.get<std::string>());
  return r;
}

// Decides and applies the merge of one row; true when `local` changed.
template <size_t N>
bool fusionnerLigne(const Colonne (&colonnes)[N], const Json& ligne, Json& local, const Json& touches,
                    bool reparation, std::string* erreur = nullptr) {
  // Server time in ms, 0 when unreadable.
  const int64_t serveur = lireIso(texteDe(ligne, "updated_at", kEpoqueIso)).value_or(0);
  const bool neuf = !local.is_object() || local.empty();
  // An existing record newer than the server row wins, unless in repair mode; equal times let the
  // server row apply.
  if (!neuf && !reparation && serveur < msDe(local)) return false;
  // A new record ignores pending edits, since it has no local values to keep.
  const std::set<std::string> garder =
      neuf ? std::set<std::string>{} : colonnesTouchees(touches, texteDe(ligne, "id"));
  // A new record starts with only its id, so it differs from `avant` once any column is applied.
  if (neuf) local = Json{{"id", texteDe(ligne, "id")}};
  const Json avant = local;
  // When appliquer fails it has already restored `local`; the caller learns the reason through
  // `erreur`.
  if (!appliquer(colonnes, ligne, local, garder)) {
    if (erreur) *erreur = "prix refusé";
    return false;
  }
  // When local columns were kept, the record's time becomes server + 1 ms, later than the row it
  // merged. For example, a server time of 1000 gives 1001.
  if (!garder.empty()) local["updatedAt"] = isoUtc(serveur + 1);
  return local != avant;
}

// Default local product, including fields the wire never carries (emoji, category,
// modifierGroupIds).
Json produitVide(const std::string& id) {
  return Json{{"id", id},
              {"name", ""},
              {"marque", nullptr},
              {"categoryId", nullptr},
              {"category", "Divers"},
              {"emoji", "🛒"},
              {"typeArticle", "bien"},
              {"options", Json::array()},
              {"modifierGroupIds", Json::array()},
              {"deletedAt", nullptr},
              {"updatedAt", kEpoqueIso},
              {"variants", Json::array()}};
}

}  // namespace

// Applies every variant column without comparing times and keeps no columns. It starts from
// `local` when that is an object, otherwise from the id with empty barcodes. On a refused price it
// returns only {"erreur"}.
Json varianteDepuisFil(const Json& ligne, const Json& local) {
  Json v = local.is_object() ? local : Json{{"id", texteDe(ligne, "id")}, {"barcodes", Json::array()}};
  if (!appliquer(kColonnesVariante, ligne, v, {})) return Json{{"erreur", "prix refusé"}};
  return v;
}

// Always holds exactly one product row. Each variant adds a row with product_id, and each of its
// barcodes adds a row with variant_id; a missing or non-array list adds nothing.
Json lignesFilDuProduit(const Json& produit) {
  Json r = {{"products", Json::array()}, {"variants", Json::array()}, {"barcodes", Json::array()}};
  r["products"].push_back(versFil(kColonnesProduit, produit));
  if (const Json* vs = champDefini(produit, "variants"); vs && vs->is_array())
    for (const Json& v : *vs) {
      Json lv = versFil(kColonnesVariante, v);
      lv["product_id"] = texteDe(produit, "id");
      r["variants"].push_back(std::move(lv));
      if (const Json* cs = champDefini(v, "barcodes"); cs && cs->is_array())
        for (const Json& c : *cs) {
          Json lc = versFil(kColonnesCode, c);
          lc["variant_id"] = texteDe(v, "id");
          r["barcodes"].push_back(std::move(lc));
        }
    }
  return r;
}

BilanFusion fusionnerTirage(std::map<std::string, Json>& produits, Json& categories, const Json& reponse,
                            const Json& touches, bool reparation, const std::string& maintenant) {
  BilanFusion b;
  // The answer's array for a table, or a shared empty array, so a missing table is simply skipped.
  auto lignes = [&](const char* genre) -> const Json& {
    static const Json vide = Json::array();
    const Json& l = valeurOuNul(reponse, genre);
    return l.is_array() ? l : vide;
  };
  // Where each variant and barcode lives now.
  std::map<std::string, std::string> produitDe;   // variant → product
  std::map<std::string, std::string> varianteDe;  // barcode → variant
  // Indexes built from the catalogue before the merge and updated as rows move, so later rows find
  // records placed earlier in the pull.
  for (auto& [pid, p] : produits)
    for (const Json& v : valeurOuNul(p, "variants")) {
      produitDe[texteDe(v, "id")] = pid;
      for (const Json& c : valeurOuNul(v, "barcodes")) varianteDe[texteDe(c, "id")] = texteDe(v, "id");
    }
  // Finds the variant record through the variant → product index; null when the id is unknown or
  // no longer in that product's list.
  auto variante = [&](const std::string& vid) -> Json* {
    auto it = produitDe.find(vid);
    if (it == produitDe.end()) return nullptr;
    for (Json& v : produits[it->second]["variants"])
      if (texteDe(v, "id") == vid) return &v;
    return nullptr;
  };

  // Categories (kept as the server names them).
  if (!categories.is_array()) categories = Json::array();
  // Every row is counted in recus, including rows skipped below. A new category is appended; an
  // existing one is replaced in repair mode or when the incoming updatedAt is not older.
  for (const Json& l : lignes("categories")) {
    ++b.recus;
    const std::string id = texteDe(l, "id");
    auto it = std::find_if(categories.begin(), categories.end(),
                           [&](const Json& c) { return texteDe(c, "id") == id; });
    Json c = {{"id", id},
              {"nom", valeurOuNul(l, "nom")},
              {"parentId", valeurOuNul(l, "parent_id")},
              {"ordre", valeurOuNul(l, "ordre")},
              {"updatedAt", texteDe(l, "updated_at", kEpoqueIso)},
              {"deletedAt", valeurOuNul(l, "deleted_at")}};
    if (it == categories.end())
      categories.push_back(std::move(c));
    else if (reparation || msDe(c) >= msDe(*it))
      *it = std::move(c);
  }

  for (const Json& l : lignes("products")) {
    ++b.recus;
    const std::string id = texteDe(l, "id");
    // Rows without an id are counted but ignored.
    if (id.empty()) continue;
    // operator[] inserts null for an unknown id, which is how `neuf` is detected.
    Json& p = produits[id];
    const bool neuf = p.is_null();
    if (neuf) p = produitVide(id);
    // Only the product head is merged. A new product passes an empty object, so fusionnerLigne
    // starts it from the id alone.
    Json tete = p;
    tete.erase("variants");
    if (neuf) tete = Json::object();
    // On change, or always for a new product, the variants and any missing local-only fields are
    // restored from `p`, which holds produitVide's defaults for a new product.
    if (fusionnerLigne(kColonnesProduit, l, tete, touches, reparation) || neuf) {
      tete["variants"] = p["variants"];
      for (const char* cle : {"emoji", "category", "modifierGroupIds"})
        if (!tete.contains(cle)) tete[cle] = p[cle];
      p = std::move(tete);
      b.produitsChanges.insert(id);
    }
  }

  for (const Json& l : lignes("variants")) {
    ++b.recus;
    const std::string id = texteDe(l, "id"), pid = texteDe(l, "product_id");
    // A variant row needs both its id and its product_id.
    if (id.empty() || pid.empty()) continue;
    Json* v = variante(id);
    // Merged on a copy, so a refused row leaves the stored variant untouched.
    Json local = v ? *v : Json::object();
    std::string erreur;
    const bool change = fusionnerLigne(kColonnesVariante, l, local, touches, reparation, &erreur);
    // A refused price skips the row; the log line is written only when the variant was unknown
    // locally, since a known one keeps its current values.
    if (!erreur.empty()) {
      if (!v)
        b.journal.push_back("[catalogueSync] déclinaison " + id + " écartée à la descente : prix refusé (" +
                            erreur + ") — reçu " + valeurEnTexte(valeurOuNul(l, "prix_ttc")));
      continue;
    }
    // Ensures the barcode step below can append to this variant.
    if (!local.contains("barcodes")) local["barcodes"] = Json::array();
    const std::string ancien = v ? produitDe[id] : "";
    // Unchanged and still under the same product: nothing to write.
    if (!change && ancien == pid) continue;
    // A variant may arrive before or without its product, which is then created empty.
    if (!produits.count(pid) || produits[pid].is_null()) produits[pid] = produitVide(pid);
    // The variant moved: it is removed from its former product, which is marked changed too.
    if (!ancien.empty() && ancien != pid) {
      Json& vs = produits[ancien]["variants"];
      vs.erase(std::remove_if(vs.begin(), vs.end(), [&](const Json& x) { return texteDe(x, "id") == id; }),
               vs.end());
      b.produitsChanges.insert(ancien);
    }
    // Inserted into the new product, or replacing the existing entry with the same id.
    Json& vs = produits[pid]["variants"];
    auto it = std::find_if(vs.begin(), vs.end(), [&](const Json& x) { return texteDe(x, "id") == id; });
    if (it == vs.end())
      vs.push_back(std::move(local));
    else
      *it = std::move(local);
    produitDe[id] = pid;
    b.produitsChanges.insert(pid);
  }

  for (const Json& l : lignes("barcodes")) {
    ++b.recus;
    const std::string id = texteDe(l, "id"), vid = texteDe(l, "variant_id");
    Json* v = variante(vid);
    if (id.empty() || !v) continue;  // a barcode of an unknown variant is ignored
    // Variant holding this barcode before this row, or empty when the barcode is new.
    const std::string ancienne = varianteDe.count(id) ? varianteDe[id] : "";
    // Starts from the existing barcode record when found, else empty so fusionnerLigne treats it
    // as new.
    Json local = Json::object();
    if (!ancienne.empty())
      if (Json* av = variante(ancienne))
        for (const Json& c : (*av)["barcodes"])
          if (texteDe(c, "id") == id) local = c;
    // Skipped only when the merge changed nothing and the barcode stays on the same variant; a
    // move is written even without a change.
    if (!fusionnerLigne(kColonnesCode, l, local, touches, reparation) && ancienne == vid) continue;
    // Removed from its former variant, whose product is marked changed.
    if (!ancienne.empty() && ancienne != vid)
      if (Json* av = variante(ancienne)) {
        Json& cs = (*av)["barcodes"];
        cs.erase(std::remove_if(cs.begin(), cs.end(), [&](const Json& x) { return texteDe(x, "id") == id; }),
                 cs.end());
        b.produitsChanges.insert(produitDe[ancienne]);
      }
    Json& cs = (*v)["barcodes"];
    // Ensures an array before the search and insert below.
    if (!cs.is_array()) cs = Json::array();
    auto it = std::find_if(cs.begin(), cs.end(), [&](const Json& x) { return texteDe(x, "id") == id; });
    if (it == cs.end())
      cs.push_back(std::move(local));
    else
      *it = std::move(local);
    varianteDe[id] = vid;
    // The product owning the barcode's variant is written again.
    b.produitsChanges.insert(produitDe[vid]);
  }

  // Deletions.
  const Json& sup = valeurOuNul(reponse, "deleted");
  // Soft deletion at `maintenant`. A row already deleted keeps its original deletedAt, and the
  // call returns false, so it is not marked changed again.
  auto supprimer = [&](Json& r) {
    if (!valeurOuNul(r, "deletedAt").is_null()) return false;
    r["deletedAt"] = maintenant;
    r["updatedAt"] = maintenant;
    return true;
  };
  // String ids listed under deleted[genre]; they are added to recus as well.
  auto ids = [&](const char* genre) {
    std::vector<std::string> r;
    if (sup.is_object() && sup.contains(genre) && sup[genre].is_array())
      for (const Json& x : sup[genre])
        if (x.is_string()) r.push_back(x.get<std::string>());
    b.recus += static_cast<int64_t>(r.size());
    return r;
  };
  // Only products already known are marked.
  for (const std::string& id : ids("products"))
    if (produits.count(id) && supprimer(produits[id])) b.produitsChanges.insert(id);
  for (const std::string& id : ids("variants"))
    if (Json* v = variante(id); v && supprimer(*v)) b.produitsChanges.insert(produitDe[id]);
  // Barcodes are found through the barcode → variant index, then the variant, then the id inside
  // its list.
  for (const std::string& id : ids("barcodes"))
    if (varianteDe.count(id))
      if (Json* v = variante(varianteDe[id]))
        for (Json& c : (*v)["barcodes"])
          if (texteDe(c, "id") == id && supprimer(c)) b.produitsChanges.insert(produitDe[varianteDe[id]]);
  // Categories are only marked deleted; no product is added to the changed set for them.
  for (const std::string& id : ids("categories"))
    for (Json& c : categories)
      if (texteDe(c, "id") == id) supprimer(c);

  // Category names, and one variant per id (the latest).
  for (const std::string& pid : b.produitsChanges) {
    // The category name is copied from a live category with the product's categoryId, with
    // "Divers" when it has no nom. It is left as it was when no live category matches.
    Json& p = produits[pid];
    const std::string cat = texteDe(p, "categoryId");
    for (const Json& c : categories)
      if (!cat.empty() && texteDe(c, "id") == cat && valeurOuNul(c, "deletedAt").is_null())
        p["category"] = texteDe(c, "nom", "Divers");
    Json& vs = p["variants"];
    // Removes duplicate variants by id: the first position is kept, and a later copy replaces it
    // only when its updatedAt is strictly newer.
    std::map<std::string, size_t> garde;
    Json unique = Json::array();
    for (Json& v : vs) {
      const std::string id = texteDe(v, "id");
      auto it = garde.find(id);
      if (it == garde.end()) {
        garde[id] = unique.size();
        unique.push_back(std::move(v));
      } else if (msDe(v) > msDe(unique[it->second])) {
        unique[it->second] = std::move(v);
      }
    }
    vs = std::move(unique);
  }
  return b;
}

// For example, now 1000, push cursor 1500 and a product updatedAt of 2000 give max(1000, 1501,
// 2001) = 2001. A missing time counts as 0, so it gives 1.
int64_t horodatageEdition(const Json& produit, int64_t maintenant, int64_t cursorPush) {
  int64_t t = std::max(maintenant, cursorPush + 1);
  auto voir = [&](const Json& r) { t = std::max({t, msDe(r) + 1, msDe(r, "deletedAt") + 1}); };
  voir(produit);
  for (const Json& v : valeurOuNul(produit, "variants")) {
    voir(v);
    for (const Json& c : valeurOuNul(v, "barcodes")) voir(c);
  }
  return t;
}

// Compares the wire rows before and after the edit. A column counts as touched when its value
// differs or the row did not exist before; id and updated_at are ignored.
Json estampillerEdition(const Json& avant, Json& apres, const std::string& horodatage) {
  Json touches = Json::object();
  // A non-object `avant` becomes a product with no id, so no row matches and every column of the
  // new rows is listed.
  const Json filAvant = lignesFilDuProduit(avant.is_object() ? avant : Json::object());
  auto comparer = [&](const char* table, const Json& ligneApres, Json& local) {
    const std::string id = texteDe(ligneApres, "id");
    const Json* ancienne = nullptr;
    for (const Json& l : filAvant[table])
      if (texteDe(l, "id") == id) ancienne = &l;
    Json colonnes = Json::array();
    for (auto& [cle, valeur] : ligneApres.items()) {
      if (cle == "updated_at" || cle == "id") continue;
      if (!ancienne || valeurOuNul(*ancienne, cle.c_str()) != valeur) colonnes.push_back(cle);
    }
    // A row whose wire form did not change keeps its updatedAt and gets no entry.
    if (colonnes.empty()) return;
    local["updatedAt"] = horodatage;
    touches[id] = {{"table", table}, {"colonnes", colonnes}};
  };
  const Json filApres = lignesFilDuProduit(apres);
  // lignesFilDuProduit always returns one product row, so index 0 exists.
  comparer("products", filApres["products"][0], apres);
  // Each local variant and barcode is matched to its wire row by id, so the stamp lands on the
  // record the row came from.
  for (Json& v : apres["variants"]) {
    for (const Json& l : filApres["variants"])
      if (texteDe(l, "id") == texteDe(v, "id")) comparer("variants", l, v);
    for (Json& c : v["barcodes"])
      for (const Json& l : filApres["barcodes"])
        if (texteDe(l, "id") == texteDe(c, "id")) comparer("barcodes", l, c);
  }
  return touches;
}

}  // namespace kivano
