/*
 * Keeps a shop's catalogue of categories, products, variants and barcodes in the store, along with
 * shop prices stored as rows of kind "prix". Tills push rows through recevoirCatalogue, where a
 * row older than the stored one is reported stale, edited columns can be merged into the stored
 * row, and barcode and SKU codes are checked for uniqueness; tirerCatalogue pulls changes back by
 * store sequence. Prices have their own push and pull, recevoirPrixBoutique and tirerPrixBoutique,
 * over the same sequence. importerCatalogueCsv reads a spreadsheet file and derives stable ids
 * from the shop id and names, so a repeated import rewrites the same rows. It rejects bad lines
 * one by one and writes all accepted rows at the end in one transaction.
 */
#include "server/src/catalogue.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "server/src/administration.h"
#include "server/src/fidelite.h"
#include "server/src/securite.h"

namespace kivano::backoffice {
namespace {

constexpr const char* kEpoque = "1970-01-01T00:00:00.000Z";
// The order in which recevoirCatalogue handles kinds: variants come before barcodes, so a barcode
// may point to a variant pushed in the same batch.
constexpr const char* kGenres[] = {"categories", "products", "variants", "barcodes"};
// Cap on the rows of one push, summed over the four kinds, and on the prices of one push.
constexpr size_t kLignesPousseesMax = 5000;
constexpr size_t kCsvLignesMax = 200'000;
constexpr size_t kCsvLongueurMax = 8192;
// Prices are counted in hundred-thousandths of a euro (5 decimals), so 10 000 € is 1 000 000 000.
constexpr int64_t kPrixMaxMilli = 10'000 * 100'000LL;  // 10 000 €

// Returns the member only when it is a string; a missing or non-string member gives "", which the
// other helpers treat as absent.
std::string texte(const Json& o, const char* cle) {
  auto it = o.find(cle);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// `updated_at` read as ms (a row without one dates from 1970).
int64_t dateDe(const Json& ligne, const char* cle = "updated_at") {
  // Works for any date key, such as deleted_at; an unreadable date also counts as 0, so such a row
  // loses to any dated one.
  return lireIso(texte(ligne, cle)).value_or(0);
}

// The column that must stay unique among a kind's live rows.
std::string codeDe(const std::string& genre, const Json& ligne) {
  // Other kinds have no unique column, and an empty code skips every uniqueness check for the row.
  if (genre == "barcodes") return texte(ligne, "code");
  if (genre == "variants") return texte(ligne, "sku");
  return "";
}

// A row counts as deleted as soon as deleted_at is a non-empty string.
bool supprimee(const Json& ligne) { return !texte(ligne, "deleted_at").empty(); }

// Builds a deterministic id from the first 12 bytes of an HMAC-SHA256 of the seed under a fixed
// key, written as 24 lowercase hex digits after the prefix. Equal seeds always give equal ids.
std::string idDerive(const std::string& prefixe, const std::string& graine) {
  std::string h;
  const std::string brut = hmacSha256("kivano-catalogue", graine);
  static const char* kHex = "0123456789abcdef";
  for (size_t i = 0; i < 12; ++i) {
    h += kHex[static_cast<unsigned char>(brut[i]) >> 4];
    h += kHex[static_cast<unsigned char>(brut[i]) & 15];
  }
  return prefixe + h;
}

// Price text "12,5", "12.50" or "0,45700" → milli-cents; nullopt when unreadable,
// negative, above 10 000 € or with more than 5 decimals.
std::optional<int64_t> prixMilliDepuisTexte(std::string s) {
  std::replace(s.begin(), s.end(), ',', '.');
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  if (s.empty() || s.size() > 20) return std::nullopt;
  const auto point = s.find('.');
  const std::string entiere = s.substr(0, point);
  std::string dec = point == std::string::npos ? "" : s.substr(point + 1);
  // At most seven integer digits keeps stoll and the multiplication far from overflow. A leading
  // '.' leaves the integer part empty and is refused.
  if (entiere.empty() || entiere.size() > 7 || dec.size() > 5) return std::nullopt;
  // This also rejects a second point, signs and any other character.
  if ((entiere + dec).find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  dec.resize(5, '0');
  // For example, "12,5" becomes "12.5": the integer part is "12" and the decimals "5" are padded
  // to "50000", giving 12*100000+50000 = 1 250 000.
  const int64_t v = std::stoll(entiere) * 100'000 + std::stoll(dec);
  if (v > kPrixMaxMilli) return std::nullopt;
  return v;
}

std::string texteMilli(int64_t milli, int decimalesMin) {
  // Adding 100 000 before dropping the first character pads the decimals to five digits. Trailing
  // zeros are then dropped down to decimalesMin, so 1 250 000 with 2 gives "12.50".
  std::string dec = std::to_string(100'000 + milli % 100'000).substr(1);
  while (dec.size() > static_cast<size_t>(decimalesMin) && dec.back() == '0') dec.pop_back();
  return std::to_string(milli / 100'000) + "." + dec;
}

}  // namespace

// A fixed policy object, returned with every push and pull answer.
Json politiqueCatalogue() { return Json{{"tout", true}, {"supprimer", true}, {"champs", Json::object()}}; }

Json recevoirCatalogue(Stockage& st, const Commerce& c, const Json& corps, int64_t) {
  Json refuses = Json::array(), perimes = Json::array();
  const std::string poste = texte(corps, "register_id");
  size_t total = 0;
  // The size check sums all four kinds before any write, and an oversized batch throws instead of
  // being partly applied.
  for (const char* g : kGenres)
    if (corps.contains(g) && corps[g].is_array()) total += corps[g].size();
  if (total > kLignesPousseesMax)
    throw ErreurMetier("Lot de catalogue trop grand : " + std::to_string(total) + " lignes.");
  st.enTransaction([&] {
    std::set<std::string> variantesDuLot;
    for (const char* genre : kGenres) {
      if (!corps.contains(genre) || !corps[genre].is_array()) continue;
      std::map<std::string, std::string> codesDuLot;  // code → id
      for (const Json& brut : corps[genre]) {
        // Rows that are not objects, or that carry no id, are dropped without a refusal.
        if (!brut.is_object() || texte(brut, "id").empty()) continue;
        Json ligne = brut;
        const std::string id = texte(ligne, "id");
        // Dates are rewritten in canonical ISO form; a missing or unreadable updated_at becomes
        // the epoch.
        ligne["updated_at"] = isoUtc(dateDe(ligne));
        if (supprimee(ligne)) ligne["deleted_at"] = isoUtc(dateDe(ligne, "deleted_at"));
        auto refus = [&](const char* raison, const std::string& reference) {
          refuses.push_back({{"table", genre}, {"id", id}, {"raison", raison}, {"reference", reference}});
        };
        const auto existante = st.ligneCatalogue(c.id, genre, id);
        // A strictly newer stored row wins, and the pushed row is reported stale with the stored
        // date. An equal date lets the push overwrite.
        if (existante && dateDe(*existante) > dateDe(ligne)) {
          perimes.push_back({{"table", genre}, {"id", id}, {"updated_at", texte(*existante, "updated_at")}});
          continue;
        }
        // A till that says which columns it edited changes only those: another
        // till's edit of other columns of the row stays.
        const Json* touchees = nullptr;
        // touchees points into corps only when champs_touches[genre][id] is an array.
        if (corps.contains("champs_touches") && corps["champs_touches"].is_object() &&
            corps["champs_touches"].contains(genre) && corps["champs_touches"][genre].is_object() &&
            corps["champs_touches"][genre].contains(id) && corps["champs_touches"][genre][id].is_array())
          touchees = &corps["champs_touches"][genre][id];
        // Merging applies only to an update of an existing row that is not a deletion. Listed
        // columns present in the pushed row are copied onto the stored row, the other columns keep
        // their stored values, and the pushed updated_at is kept.
        if (existante && touchees && !touchees->empty() && !supprimee(ligne)) {
          Json fusion = *existante;
          for (const Json& col : *touchees)
            if (col.is_string() && brut.contains(col.get<std::string>()))
              fusion[col.get<std::string>()] = brut[col.get<std::string>()];
          fusion["updated_at"] = ligne["updated_at"];
          ligne = std::move(fusion);
        }
        if (std::string(genre) == "barcodes" && !supprimee(ligne)) {
          const std::string v = texte(ligne, "variant_id");
          const auto parent = st.ligneCatalogue(c.id, "variants", v);
          // A live barcode needs a variant that was accepted earlier in this batch, or one that is
          // stored and not deleted.
          if (!variantesDuLot.count(v) && (!parent || supprimee(*parent))) {
            refus("variante_inconnue", texte(ligne, "code"));
            continue;
          }
        }
        // Deleted rows carry no code, so deleting a row never runs into a code conflict.
        const std::string code = supprimee(ligne) ? "" : codeDe(genre, ligne);
        if (!code.empty()) {
          // Within one kind of one batch, a code may appear twice only for the same id; a second
          // id using it is refused.
          auto [it, nouveau] = codesDuLot.emplace(code, id);
          if (!nouveau && it->second != id) {
            refus("doublon_dans_le_lot", code);
            continue;
          }
          const auto pris = st.idsParCodeCatalogue(c.id, genre, code);
          // Any other id already holding the code in the store blocks the row; the row's own id
          // does not.
          if (std::any_of(pris.begin(), pris.end(), [&](const std::string& x) { return x != id; })) {
            refus("code_deja_pris", code);
            continue;
          }
        }
        // Only variants that pass every check are remembered, so a barcode pointing to a refused
        // variant is refused too unless that variant is stored.
        if (std::string(genre) == "variants") variantesDuLot.insert(id);
        // Any ecrit_par sent by the till is discarded, and the row is stamped with the pushing
        // register when the body names one.
        ligne.erase("ecrit_par");
        if (!poste.empty()) ligne["ecrit_par"] = poste;
        st.ecrireLigneCatalogue(c.id, genre, ligne, code);
      }
    }
  });
  // prix_refuses is always empty here, since prices are judged in recevoirPrixBoutique.
  return Json{{"refuses", refuses},
              {"politique", politiqueCatalogue()},
              {"perimes", perimes},
              {"prix_refuses", Json::array()}};
}

Json tirerCatalogue(Stockage& st, const Commerce& c, int64_t depuis, int limite) {
  Json r = {{"products", Json::array()},
            {"variants", Json::array()},
            {"barcodes", Json::array()},
            {"categories", Json::array()},
            {"deleted",
             {{"products", Json::array()},
              {"variants", Json::array()},
              {"barcodes", Json::array()},
              {"categories", Json::array()}}},
            {"variant_costs", Json::array()}};
  auto lignes = st.lignesCatalogueDepuis(c.id, depuis, limite);
  int64_t curseur = depuis;
  for (auto& l : lignes) {
    // The cursor moves past every row read, including kinds not returned here, so those rows are
    // not read again on the next pull.
    curseur = l.seq;
    if (!r.contains(l.genre) || !r[l.genre].is_array()) continue;  // shop prices follow their own pull
    // Deleted rows are sent as bare ids under "deleted", and live rows are sent in full.
    if (supprimee(l.ligne))
      r["deleted"][l.genre].push_back(texte(l.ligne, "id"));
    else
      r[l.genre].push_back(std::move(l.ligne));
  }
  // A page as long as limite is reported as incomplete and truncated, so the caller pulls again
  // from curseur.
  const bool complet = static_cast<int>(lignes.size()) < limite;
  r["complet"] = complet;
  r["tirage_tronque"] = !complet;
  r["curseur"] = std::to_string(curseur);
  r["politique"] = politiqueCatalogue();
  return r;
}

Json recevoirPrixBoutique(Stockage& st, const Commerce& c, const Json& corps) {
  Json refuses = Json::array();
  int applied = 0;
  // value() gives an empty array when "prix" is absent. A non-array, or more than 5000 prices,
  // throws before any write.
  const Json prix = corps.value("prix", Json::array());
  if (!prix.is_array() || prix.size() > kLignesPousseesMax) throw ErreurMetier("Liste de prix illisible.");
  st.enTransaction([&] {
    for (const Json& p : prix) {
      if (!p.is_object()) continue;
      const std::string id = texte(p, "id"), variante = texte(p, "variant_id");
      auto refus = [&](const char* raison, const std::string& detail) {
        refuses.push_back({{"id", id}, {"variant_id", variante}, {"raison", raison}, {"detail", detail}});
      };
      if (id.empty()) continue;
      const auto v = st.ligneCatalogue(c.id, "variants", variante);
      // A price needs a live variant in the store.
      if (!v || supprimee(*v)) {
        refus("variante_inconnue", "Déclinaison inconnue du serveur.");
        continue;
      }
      const bool retire = !texte(p, "deleted_at").empty();
      // A withdrawal (a non-empty deleted_at) skips price validation. Otherwise prix_ttc must
      // parse; zero is accepted here, unlike in the CSV import.
      if (!retire && !prixMilliDepuisTexte(texte(p, "prix_ttc"))) {
        refus("prix_invalide", "Prix illisible ou hors limites.");
        continue;
      }
      const auto existant = st.ligneCatalogue(c.id, "prix", id);
      // The same rule as for catalogue rows: a strictly newer stored price wins, and a tie
      // overwrites.
      if (existant && dateDe(*existant) > dateDe(p)) {
        refus("perime", "Un prix plus récent est déjà enregistré.");
        continue;
      }
      Json ligne = p;
      // The row is stored as sent plus the shop id, with no unique code.
      ligne["commerce_id"] = c.id;
      st.ecrireLigneCatalogue(c.id, "prix", ligne, "");
      ++applied;
    }
  });
  return Json{{"applied", applied}, {"refuses", refuses}};
}

Json tirerPrixBoutique(Stockage& st, const Commerce& c, int64_t depuis) {
  Json prix = Json::array();
  int64_t curseur = depuis;
  for (;;) {
    // Reads pages of 2000 rows in sequence order and keeps only prices. It stops on a short page
    // or once at least 2000 prices are collected, and the cursor covers every row read, whether a
    // price or not.
    auto lignes = st.lignesCatalogueDepuis(c.id, curseur, 2000);
    for (auto& l : lignes) {
      curseur = l.seq;
      if (l.genre == "prix") prix.push_back(std::move(l.ligne));
    }
    if (lignes.size() < 2000 || prix.size() >= 2000) break;
  }
  return Json{{"prix", prix}, {"curseur", std::to_string(curseur)}, {"estCentrale", false}};
}

RapportImport importerCatalogueCsv(Stockage& st, const std::string& commerce, std::istream& csv,
                                   int64_t maintenant) {
  const Commerce c = commerceExistant(st, commerce);
  std::string ligne;
  if (!std::getline(csv, ligne)) throw ErreurMetier("Fichier vide : une ligne d'en-tête est attendue.");
  // Drops this exact three-byte marker from the start of the header, so the first column name
  // compares equal.
  if (ligne.rfind("\xEF\xBB\xBF", 0) == 0) ligne.erase(0, 3);
  // The separator is taken from the header alone: ';' if it appears there, ',' otherwise.
  const char sep = ligne.find(';') != std::string::npos ? ';' : ',';
  std::map<std::string, size_t> col;
  {
    const auto entete = champsCsv(ligne, sep);
    for (size_t i = 0; i < entete.size(); ++i) {
      std::string n = entete[i];
      // Column names are matched without regard to case; a name repeated in the header keeps its
      // last position.
      for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      col[n] = i;
    }
  }
  for (const char* requis : {"produit", "prix_ttc"})
    if (!col.count(requis))
      throw ErreurMetier(std::string("Colonne « ") + requis + " » absente de l'en-tête.");
  const std::string date = isoUtc(maintenant);
  const std::set<std::string> unites = {"piece", "kg", "g", "l", "ml", "m"};
  // Keys are normalised rate texts. Each value times 10, written by texteMilli with 4 decimals,
  // gives "20.0000" for 20 and "5.5000" for 5.5.
  const std::map<std::string, int64_t> taux = {
      {"20", 200000}, {"10", 100000}, {"5.5", 55000}, {"2.1", 21000}, {"0", 0}};
  RapportImport rapport;
  std::map<std::string, std::string> codesVus;  // barcode or SKU → "ligne N" that took it
  std::map<std::string, Json> produits, variantes, categories;
  std::vector<std::pair<Json, std::string>> codes;
  int numero = 1;
  while (std::getline(csv, ligne)) {
    ++numero;
    // Going past the limit throws, and since writing happens only after the loop, nothing from the
    // file is stored.
    if (static_cast<size_t>(numero) > kCsvLignesMax)
      throw ErreurMetier("Fichier trop long : " + std::to_string(kCsvLignesMax) + " lignes au plus.");
    if (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
    // Lines holding only spaces, tabs and separators are skipped without a rejection.
    if (ligne.find_first_not_of(" \t;,") == std::string::npos) continue;
    auto rejet = [&](const std::string& raison) { rapport.rejets.push_back({numero, raison}); };
    if (ligne.size() > kCsvLongueurMax) {
      rejet("ligne trop longue");
      continue;
    }
    const auto v = champsCsv(ligne, sep);
    // A column missing from the header, or beyond the fields of this line, reads as "".
    auto champ = [&](const char* n) -> std::string {
      auto it = col.find(n);
      return it == col.end() || it->second >= v.size() ? "" : v[it->second];
    };
    const std::string nom = champ("produit"), marque = champ("marque"), sku = champ("sku");
    if (nom.empty()) {
      rejet("nom du produit manquant");
      continue;
    }
    const auto prix = prixMilliDepuisTexte(champ("prix_ttc"));
    // A zero price is refused along with unreadable ones.
    if (!prix || *prix == 0) {
      rejet("prix TTC illisible « " + champ("prix_ttc") +
            " » (un nombre > 0, 5 décimales au plus, 10 000 € au plus)");
      continue;
    }
    std::string tvaTexte = champ("tva");
    std::replace(tvaTexte.begin(), tvaTexte.end(), ',', '.');
    tvaTexte.erase(std::remove(tvaTexte.begin(), tvaTexte.end(), '%'), tvaTexte.end());
    tvaTexte.erase(std::remove(tvaTexte.begin(), tvaTexte.end(), ' '), tvaTexte.end());
    // An empty rate defaults to 20. "5,50 %" becomes "5.50" and then "5.5", and "20.0" becomes
    // "20", before the lookup.
    if (tvaTexte.empty()) tvaTexte = "20";
    if (tvaTexte.find('.') != std::string::npos) {
      while (tvaTexte.back() == '0') tvaTexte.pop_back();
      if (tvaTexte.back() == '.') tvaTexte.pop_back();
    }
    if (!taux.count(tvaTexte)) {
      rejet("taux de TVA inconnu « " + champ("tva") + " » (20, 10, 5,5, 2,1 ou 0)");
      continue;
    }
    std::string unite = champ("unite");
    if (unite.empty()) unite = "piece";
    if (!unites.count(unite)) {
      rejet("unité inconnue « " + unite + " » (piece, kg, g, l, ml ou m)");
      continue;
    }
    std::optional<int64_t> achat;
    // The purchase price is optional; when given, it must parse like prix_ttc, and zero is
    // allowed.
    if (!champ("prix_achat").empty() && !(achat = prixMilliDepuisTexte(champ("prix_achat")))) {
      rejet("prix d'achat illisible « " + champ("prix_achat") + " »");
      continue;
    }
    std::vector<std::string> codesLigne;
    {
      std::string tous = champ("codes_barres");
      size_t debut = 0;
      // Splits on '|', removes spaces and skips empty pieces: "a| b||c" gives a, b and c, and an
      // empty field gives no code.
      while (debut <= tous.size()) {
        const size_t fin = std::min(tous.find('|', debut), tous.size());
        std::string code = tous.substr(debut, fin - debut);
        code.erase(std::remove(code.begin(), code.end(), ' '), code.end());
        if (!code.empty()) codesLigne.push_back(code);
        debut = fin + 1;
      }
    }
    // Ids depend only on the shop, name and brand, plus the variant name and SKU for variants.
    // Lines naming the same product therefore share one product, and importing the file again
    // targets the same ids.
    const std::string idProduit = idDerive("prd-", c.id + "\n" + nom + "\n" + marque);
    const std::string idVariante = idDerive("var-", idProduit + "\n" + champ("variante") + "\n" + sku);
    std::string conflit;
    std::set<std::string> codesDeLaLigne;
    for (const std::string& code : codesLigne) {
      auto vu = codesVus.find("cb:" + code);
      // Codes carry a "cb:" or "sku:" prefix in codesVus, so a barcode and a SKU with the same
      // text do not collide. A code repeated on the same line is also a conflict.
      if (vu != codesVus.end() || !codesDeLaLigne.insert(code).second) {
        conflit = "code-barres " + code + " déjà utilisé " +
                  (vu != codesVus.end() ? vu->second : "sur cette ligne");
        break;
      }
      for (const std::string& id : st.idsParCodeCatalogue(c.id, "barcodes", code)) {
        const auto cb = st.ligneCatalogue(c.id, "barcodes", id);
        // A stored barcode that belongs to this same variant is not a conflict, which lets a file
        // be imported again.
        if (cb && texte(*cb, "variant_id") != idVariante)
          conflit = "code-barres " + code + " déjà pris par un autre article";
      }
      if (!conflit.empty()) break;
    }
    if (conflit.empty() && !sku.empty()) {
      auto vu = codesVus.find("sku:" + sku);
      if (vu != codesVus.end()) conflit = "référence " + sku + " déjà utilisée " + vu->second;
      for (const std::string& id : st.idsParCodeCatalogue(c.id, "variants", sku))
        if (id != idVariante) conflit = "référence " + sku + " déjà prise par un autre article";
    }
    // Two lines with the same product, variant name and SKU derive the same variant id, and the
    // second one is refused.
    if (conflit.empty() && variantes.count(idVariante))
      conflit = "déclinaison en double (même produit, nom et référence)";
    if (!conflit.empty()) {
      rejet(conflit);
      continue;
    }
    // Codes are reserved only after the line passes every check, so a rejected line blocks no
    // later line.
    for (const std::string& code : codesLigne) codesVus["cb:" + code] = "ligne " + std::to_string(numero);
    if (!sku.empty()) codesVus["sku:" + sku] = "ligne " + std::to_string(numero);

    Json categorie = nullptr;
    if (const std::string cat = champ("categorie"); !cat.empty()) {
      const std::string idCat = idDerive("cat-", c.id + "\n" + cat);
      categorie = idCat;
      // The first line naming a category creates it; ordre is its rank of first appearance,
      // starting at 0.
      if (!categories.count(idCat))
        categories[idCat] = Json{{"id", idCat},          {"nom", cat},
                                 {"parent_id", nullptr}, {"ordre", static_cast<int64_t>(categories.size())},
                                 {"updated_at", date},   {"deleted_at", nullptr}};
    }
    // A product's fields, including its category, come from its first accepted line; later lines
    // only add variants.
    if (!produits.count(idProduit))
      produits[idProduit] = Json{{"id", idProduit},
                                 {"nom", nom},
                                 {"marque", marque.empty() ? Json(nullptr) : Json(marque)},
                                 {"description", nullptr},
                                 {"image_url", nullptr},
                                 {"category_id", categorie},
                                 {"options", Json::array()},
                                 {"type_article", "bien"},
                                 {"updated_at", date},
                                 {"deleted_at", nullptr}};
    const std::string nomVariante = champ("variante");
    variantes[idVariante] = Json{{"id", idVariante},
                                 {"product_id", idProduit},
                                 {"sku", sku.empty() ? Json(nullptr) : Json(sku)},
                                 {"nom", nomVariante.empty() ? Json(nullptr) : Json(nomVariante)},
                                 {"prix_ttc", texteMilli(*prix, 2)},
                                 {"vat_rate", texteMilli(taux.at(tvaTexte) * 10, 4)},
                                 {"cost_price", achat ? Json(texteMilli(*achat, 2)) : Json(nullptr)},
                                 {"unit", unite},
                                 {"sold_by_measure", unite != "piece"},
                                 {"track_stock", true},
                                 {"actif", true},
                                 {"position", static_cast<int64_t>(variantes.size())},
                                 {"updated_at", date},
                                 {"deleted_at", nullptr}};
    bool premier = true;
    for (const std::string& code : codesLigne) {
      // Barcode ids are derived from the shop and the code only. The first code of a line is
      // primary, and a 13-character code is typed EAN13.
      codes.push_back({Json{{"id", idDerive("cb-", c.id + "\n" + code)},
                            {"variant_id", idVariante},
                            {"code", code},
                            {"type", code.size() == 13 ? "EAN13" : "autre"},
                            {"is_primary", premier},
                            {"updated_at", date},
                            {"deleted_at", nullptr}},
                       code});
      premier = false;
    }
  }
  // Every accepted row is written in one transaction after the whole file is read, categories
  // first and barcodes last. Variants and barcodes pass their SKU or code as the unique key.
  st.enTransaction([&] {
    for (auto& [id, l] : categories) st.ecrireLigneCatalogue(c.id, "categories", l, "");
    for (auto& [id, l] : produits) st.ecrireLigneCatalogue(c.id, "products", l, "");
    for (auto& [id, l] : variantes) st.ecrireLigneCatalogue(c.id, "variants", l, texte(l, "sku"));
    for (auto& [l, code] : codes) st.ecrireLigneCatalogue(c.id, "barcodes", l, code);
  });
  // The counts are of distinct rows written; rejected lines are listed in rapport.rejets with
  // their line number.
  rapport.produits = static_cast<int>(produits.size());
  rapport.variantes = static_cast<int>(variantes.size());
  rapport.codes = static_cast<int>(codes.size());
  rapport.categories = static_cast<int>(categories.size());
  return rapport;
}

}  // namespace kivano::backoffice
