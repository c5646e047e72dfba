/*
 * Reads catalogue JSON into products, variants, formats, barcodes and shop prices, filling
 * defaults for missing or empty fields. It then resolves prices: a shop price stored under clePrix
 * (variant, or variant|format) takes precedence over the catalogue's format and variant prices.
 * prixEffectifMilli consults formatParDefaut, so formatParDefaut prices formats without calling
 * prixEffectifMilli. The same rules choose the formats offered and the tier used for free
 * quantities. Text is normalised into words so line labels only gain attributes they do not
 * already hold, and register ids and sequences become displayed ticket numbers.
 */
#include "core/vente/catalogue.h"

#include <algorithm>
#include <cctype>

#include "core/commun/json_acces.h"
#include "core/commun/texte.h"
#include "core/vente/nombres.h"

namespace kivano {

// Built once on first call; pairs stay in this order.
const std::vector<std::pair<std::string, int64_t>>& tableTauxTva() {
  static const std::vector<std::pair<std::string, int64_t>> table = {{"standard", kTauxStandard},
                                                                     {"intermediate", kTauxIntermediaire},
                                                                     {"reduced", kTauxReduit},
                                                                     {"special", kTauxParticulier},
                                                                     {"zero", kTauxZero}};
  return table;
}

namespace {

// A record counts as deleted whenever champDefini finds deletedAt.
bool estSupprime(const Json& j) { return champDefini(j, "deletedAt") != nullptr; }

FormatVente lireFormat(const Json& j) {
  FormatVente f;
  f.id = texteDe(j, "id");
  f.libelle = texteDe(j, "libelle");
  f.quantiteBaseMilli = entierOu(j, "quantiteBaseMilli");
  f.priceCents = entierOu(j, "priceCents");
  f.priceMilliCents = entierOpt(j, "priceMilliCents");
  f.parDefaut = booleenOu(j, "parDefaut");
  f.actif = booleenOu(j, "actif", true);
  f.supprime = estSupprime(j);
  return f;
}

CodeBarre lireCodeBarre(const Json& j) {
  CodeBarre c;
  c.id = texteDe(j, "id");
  c.code = texteDe(j, "code");
  c.type = texteDe(j, "type");
  c.isPrimary = booleenOu(j, "isPrimary");
  c.supprime = estSupprime(j);
  return c;
}

}  // namespace

Variante lireVariante(const Json& j) {
  Variante v;
  v.id = texteDe(j, "id");
  v.name = texteOpt(j, "name");
  // An empty name is treated as no name, so libelleLigne adds no empty " · " part.
  if (v.name && v.name->empty()) v.name.reset();
  v.sku = texteOpt(j, "sku");
  v.priceCents = entierOu(j, "priceCents");
  v.priceMilliCents = entierOpt(j, "priceMilliCents");
  v.vatRatePpm = entierOu(j, "vatRatePpm", kTauxStandard);
  v.vatRateOnSitePpm = entierOpt(j, "vatRateOnSitePpm");
  v.unit = texteDe(j, "unit", "piece");
  // The unit falls back to "piece" both when absent and when given empty.
  if (v.unit.empty()) v.unit = "piece";
  v.soldByMeasure = booleenOu(j, "soldByMeasure");
  v.ageRestricted = booleenOu(j, "ageRestricted");
  v.ecoTaxeCents = entierOpt(j, "ecoTaxeCents");
  v.costPriceCents = entierOpt(j, "costPriceCents");
  v.costPriceMilliCents = entierOpt(j, "costPriceMilliCents");
  v.trackStock = booleenOu(j, "trackStock", true);
  v.actif = booleenOu(j, "actif", true);
  v.volumeMl = entierOpt(j, "volumeMl");
  v.nicotineMg = entierOpt(j, "nicotineMg");
  v.resistanceOhm = entierOpt(j, "resistanceOhm");
  v.couleur = texteOpt(j, "couleur");
  v.saveur = texteOpt(j, "saveur");
  v.supprime = estSupprime(j);
  if (const Json* f = champDefini(j, "formats"); f && f->is_array()) {
    bool defautVu = false;
    for (const Json& e : *f) {
      FormatVente fv = lireFormat(e);
      // The server may star several: only the first keeps it.
      if (fv.parDefaut) {
        if (defautVu) fv.parDefaut = false;
        defautVu = true;
      }
      v.formats.push_back(std::move(fv));
    }
  }
  if (const Json* b = champDefini(j, "barcodes"); b && b->is_array())
    for (const Json& e : *b) v.barcodes.push_back(lireCodeBarre(e));
  return v;
}

Produit lireProduit(const Json& j) {
  Produit p;
  p.id = texteDe(j, "id");
  p.name = texteDe(j, "name");
  p.marque = texteOpt(j, "marque");
  p.categoryId = texteOpt(j, "categoryId");
  p.category = texteDe(j, "category", "Divers");
  // Category and emoji defaults also replace empty strings, not only missing fields.
  if (p.category.empty()) p.category = "Divers";
  p.emoji = texteDe(j, "emoji", "🛒");
  if (p.emoji.empty()) p.emoji = "🛒";
  p.typeArticle = texteDe(j, "typeArticle", "bien");
  // Only "service" is renamed; any other type is kept as given.
  if (p.typeArticle == "service") p.typeArticle = "presta";
  if (const Json* m = champDefini(j, "modifierGroupIds"); m && m->is_array())
    for (const Json& e : *m)
      if (e.is_string()) p.modifierGroupIds.push_back(e.get<std::string>());
  p.supprime = estSupprime(j);
  if (const Json* v = champDefini(j, "variants"); v && v->is_array())
    for (const Json& e : *v) p.variants.push_back(lireVariante(e));
  return p;
}

PrixBoutique lirePrixBoutique(const Json& j) {
  PrixBoutique p;
  p.id = texteDe(j, "id");
  p.variantId = texteDe(j, "variantId");
  p.formatId = texteOpt(j, "formatId");
  // Without a stored cle, the key is rebuilt from its parts, e.g. "V1|F2", or "V1" when there is
  // no format.
  p.cle = texteDe(j, "cle", clePrix(p.variantId, p.formatId));
  p.prixCents = entierOpt(j, "prixCents");
  p.prixMilliCents = entierOpt(j, "prixMilliCents");
  p.source = texteDe(j, "source", "boutique");
  p.auteur = texteDe(j, "auteur");
  p.updatedAt = texteDe(j, "updatedAt");
  p.deletedAt = texteOpt(j, "deletedAt");
  p.aPousser = booleenOu(j, "aPousser");
  return p;
}

Json versJson(const PrixBoutique& p) {
  Json j = {{"id", p.id},         {"variantId", p.variantId}, {"cle", p.cle},          {"source", p.source},
            {"auteur", p.auteur}, {"updatedAt", p.updatedAt}, {"aPousser", p.aPousser}};
  if (p.formatId) j["formatId"] = *p.formatId;
  // prixCents and deletedAt are always written, as null when absent; formatId and prixMilliCents
  // only when present.
  j["prixCents"] = p.prixCents ? Json(*p.prixCents) : Json(nullptr);
  if (p.prixMilliCents) j["prixMilliCents"] = *p.prixMilliCents;
  j["deletedAt"] = p.deletedAt ? Json(*p.deletedAt) : Json(nullptr);
  return j;
}

Surcharges lireSurcharges(const Json& j) {
  Surcharges s;
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      PrixBoutique p = lirePrixBoutique(it.value());
      // In the object form the map key fills a missing cle, and the record is stored under the map
      // key either way.
      if (p.cle.empty()) p.cle = it.key();
      // Unusable records (deleted, without cents, not positive) are dropped here.
      if (prixBoutiqueUtilisable(p)) s[it.key()] = std::move(p);
    }
  } else if (j.is_array()) {
    for (const Json& e : j) {
      PrixBoutique p = lirePrixBoutique(e);
      // In the array form a later record with the same cle replaces the earlier one.
      if (prixBoutiqueUtilisable(p)) s[p.cle] = std::move(p);
    }
  }
  return s;
}

int64_t prixMilli(const PrixBoutique& p) {
  if (p.prixMilliCents) return *p.prixMilliCents;
  // Cents are scaled in the wide type before narrowing, e.g. 250 cents give 250000; missing cents
  // count as 0.
  return versI64(static_cast<Large>(p.prixCents.value_or(0)) * 1000);
}
int64_t prixMilli(const Variante& v) {
  if (v.priceMilliCents) return *v.priceMilliCents;
  return versI64(static_cast<Large>(v.priceCents) * 1000);
}
int64_t prixMilli(const FormatVente& f) {
  if (f.priceMilliCents) return *f.priceMilliCents;
  return versI64(static_cast<Large>(f.priceCents) * 1000);
}

bool prixBoutiqueUtilisable(const PrixBoutique& p) {
  // A milli-cent price alone is not enough: prixCents must also be present.
  return !p.deletedAt && p.prixCents.has_value() && prixMilli(p) > 0;
}

std::string clePrix(const std::string& variantId, const std::optional<std::string>& formatId) {
  return formatId ? variantId + "|" + *formatId : variantId;
}

namespace {
const PrixBoutique* prixBoutique(const Surcharges& s, const std::string& cle) {
  auto it = s.find(cle);
  // Usability is checked again because the map passed in may not come from lireSurcharges.
  if (it == s.end() || !prixBoutiqueUtilisable(it->second)) return nullptr;
  return &it->second;
}

// Ignores price; price checks are done by each caller.
bool formatUtilisableBrut(const FormatVente& f) { return f.actif && !f.supprime && f.quantiteBaseMilli > 0; }
}  // namespace

// Precedence for a format: shop price of the exact format key, then the variant's shop price if
// this format is the default, then the format's own positive price; otherwise, as without a
// format, the variant's shop price, then the variant's catalogue price. E.g. a default format with
// no price and a variant shop price of 450 cents yields 450000.
int64_t prixEffectifMilli(const Variante& v, const FormatVente* format, const Surcharges& surcharges) {
  if (format) {
    if (const PrixBoutique* p = prixBoutique(surcharges, clePrix(v.id, format->id))) return prixMilli(*p);
    const FormatVente* defaut = formatParDefaut(v, surcharges);
    if (defaut && defaut->id == format->id)
      if (const PrixBoutique* p = prixBoutique(surcharges, v.id)) return prixMilli(*p);
    if (prixMilli(*format) > 0) return prixMilli(*format);
  }
  if (const PrixBoutique* p = prixBoutique(surcharges, v.id)) return prixMilli(*p);
  return prixMilli(v);
}

namespace {
// Default among formats of positive base quantity and own or shop price;
// computed without going back through prixEffectifMilli (no recursion).
int64_t prixFormatSansDefaut(const Variante& v, const FormatVente& f, const Surcharges& s) {
  if (const PrixBoutique* p = prixBoutique(s, clePrix(v.id, f.id))) return prixMilli(*p);
  return prixMilli(f);
}
}  // namespace

// Returns the first starred usable format with a price, else the usable priced format with the
// largest base quantity (on ties the first seen), else null.
const FormatVente* formatParDefaut(const Variante& v, const Surcharges& surcharges) {
  const FormatVente* etoile = nullptr;
  const FormatVente* plusGrand = nullptr;
  for (const FormatVente& f : v.formats) {
    if (!formatUtilisableBrut(f)) continue;
    // A starred default with no price of its own can still sell at the variant's shop price.
    const bool prixOk = prixFormatSansDefaut(v, f, surcharges) > 0 ||
                        (f.parDefaut && prixBoutique(surcharges, v.id) != nullptr);
    if (!prixOk) continue;
    if (f.parDefaut && !etoile) etoile = &f;
    if (!plusGrand || f.quantiteBaseMilli > plusGrand->quantiteBaseMilli) plusGrand = &f;
  }
  return etoile ? etoile : plusGrand;
}

std::vector<const FormatVente*> formatsUtilisables(const Variante& v, const Surcharges& surcharges) {
  std::vector<const FormatVente*> liste;
  for (const FormatVente& f : v.formats) {
    if (!formatUtilisableBrut(f)) continue;
    // Skips formats whose effective price, with every fallback, is not positive.
    if (prixEffectifMilli(v, &f, surcharges) <= 0) continue;
    // A format whose only price is the variant's own (no price, not default) is not offered.
    if (prixFormatSansDefaut(v, f, surcharges) <= 0) {
      const FormatVente* d = formatParDefaut(v, surcharges);
      if (!(d && d->id == f.id && prixBoutique(surcharges, v.id))) continue;
    }
    liste.push_back(&f);
  }
  // The sort puts the default first, then increasing base quantity; being stable, equal quantities
  // keep catalogue order.
  const FormatVente* defaut = formatParDefaut(v, surcharges);
  std::stable_sort(liste.begin(), liste.end(), [&](const FormatVente* a, const FormatVente* b) {
    const bool da = defaut && a->id == defaut->id, db = defaut && b->id == defaut->id;
    if (da != db) return da;
    return a->quantiteBaseMilli < b->quantiteBaseMilli;
  });
  return liste;
}

// Matches by id only, whether or not the format is active or deleted.
const FormatVente* trouverFormat(const Variante& v, const std::string& formatId) {
  for (const FormatVente& f : v.formats)
    if (f.id == formatId) return &f;
  return nullptr;
}

std::string libelleUnite(const std::string& unit) {
  if (unit == "piece") return "pièce";
  if (unit == "l") return "L";
  if (unit == "cl") return "cl";
  // Units not listed here are returned unchanged.
  return unit;
}

namespace {

// Decodes one UTF-8 code point; advances i. Invalid bytes read as themselves.
uint32_t lireCodePoint(const std::string& s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  auto suite = [&](size_t k) -> uint32_t {
    // Continuation bytes are masked to their low six bits without checking their tag bits.
    return (i + k < s.size()) ? (static_cast<unsigned char>(s[i + k]) & 0x3F) : 0;
  };
  if (c < 0x80) {
    i += 1;
    return c;
  }
  // A lead byte whose sequence runs past the end of the string falls through to the single-byte
  // case below.
  if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
    uint32_t cp = ((c & 0x1F) << 6) | suite(1);
    i += 2;
    return cp;
  }
  if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
    uint32_t cp = ((c & 0x0F) << 12) | (suite(1) << 6) | suite(2);
    i += 3;
    return cp;
  }
  if ((c & 0xF8) == 0xF0 && i + 3 < s.size()) {
    uint32_t cp = ((c & 0x07) << 18) | (suite(1) << 12) | (suite(2) << 6) | suite(3);
    i += 4;
    return cp;
  }
  i += 1;
  return c;
}

// Returns the ASCII letters for an accented Latin letter, ligature or ohm sign; null means the
// code point is kept as is.
const char* sansAccent(uint32_t cp) {
  if (cp >= 0xC0 && cp <= 0xC5) return "a";
  if (cp >= 0xE0 && cp <= 0xE5) return "a";
  if (cp == 0xC7 || cp == 0xE7) return "c";
  if ((cp >= 0xC8 && cp <= 0xCB) || (cp >= 0xE8 && cp <= 0xEB)) return "e";
  if ((cp >= 0xCC && cp <= 0xCF) || (cp >= 0xEC && cp <= 0xEF)) return "i";
  if (cp == 0xD1 || cp == 0xF1) return "n";
  if ((cp >= 0xD2 && cp <= 0xD6) || (cp >= 0xF2 && cp <= 0xF6) || cp == 0xD8 || cp == 0xF8) return "o";
  if ((cp >= 0xD9 && cp <= 0xDC) || (cp >= 0xF9 && cp <= 0xFC)) return "u";
  if (cp == 0xDD || cp == 0xFD || cp == 0xFF || cp == 0x178) return "y";
  if (cp == 0x152 || cp == 0x153) return "oe";
  if (cp == 0xC6 || cp == 0xE6) return "ae";
  if (cp == 0xDF) return "ss";
  if (cp == 0x3A9 || cp == 0x2126 || cp == 0x3C9) return "ohm";  // Ω, ohm sign, ω
  if (cp == 0xB5 || cp == 0x3BC) return "u";                     // µ
  return nullptr;
}

// Splits into runs of digits and runs of letters (a to z or any byte from 0x80 up), so "10ml"
// gives "10" and "ml"; spaces and other symbols only end a word.
std::vector<std::string> mots(const std::string& texteNormalise) {
  std::vector<std::string> liste;
  std::string courant;
  int genre = 0;  // 0 none, 1 letters, 2 number
  auto finir = [&] {
    if (!courant.empty()) {
      while (genre == 2 && !courant.empty() && courant.back() == ',') courant.pop_back();
      // "ohms" is folded so it matches "ohm" from the Ω sign.
      if (courant == "ohms") courant = "ohm";
      if (!courant.empty()) liste.push_back(courant);
    }
    courant.clear();
    genre = 0;
  };
  for (size_t i = 0; i < texteNormalise.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(texteNormalise[i]);
    if (c >= '0' && c <= '9') {
      if (genre != 2) finir();
      genre = 2;
      courant += static_cast<char>(c);
    } else if ((c == ',' || c == '.') && genre == 2 && i + 1 < texteNormalise.size() &&
               std::isdigit(static_cast<unsigned char>(texteNormalise[i + 1]))) {
      courant += ',';
    } else if ((c >= 'a' && c <= 'z') || c >= 0x80) {
      if (genre != 1) finir();
      genre = 1;
      courant += static_cast<char>(c);
    } else {
      finir();
    }
  }
  finir();
  return liste;
}

}  // namespace

std::string normaliserTexte(const std::string& texte) {
  std::string out;
  out.reserve(texte.size());
  for (size_t i = 0; i < texte.size();) {
    const uint32_t cp = lireCodePoint(texte, i);
    if (cp < 0x80) {
      // ASCII is lowercased; the input is expected to be UTF-8.
      out += static_cast<char>(std::tolower(static_cast<int>(cp)));
    } else if (const char* r = sansAccent(cp)) {
      out += r;
    } else if (cp >= 0x300 && cp <= 0x36F) {
      // combining accent: dropped
    } else {
      // Code points with no mapping are re-encoded unchanged.
      ajouterUtf8(out, cp);
    }
  }
  return out;
}

// Matches the attribute's words as one contiguous run of the text's words, e.g. "Liquide 10ml"
// holds "10 ml"; an attribute with no words always counts as present.
bool contientMots(const std::string& texte, const std::string& attribut) {
  const auto t = mots(normaliserTexte(texte));
  const auto a = mots(normaliserTexte(attribut));
  if (a.empty()) return true;
  if (a.size() > t.size()) return false;
  for (size_t i = 0; i + a.size() <= t.size(); ++i)
    if (std::equal(a.begin(), a.end(), t.begin() + static_cast<std::ptrdiff_t>(i))) return true;
  return false;
}

std::string libelleLigne(const Produit& p, const Variante& v) {
  std::string label = p.name;
  if (v.name) label += " · " + *v.name;
  std::vector<std::string> attributs;
  if (v.volumeMl) attributs.push_back(formatMilliemes(*v.volumeMl) + " ml");
  if (v.nicotineMg) attributs.push_back(formatMilliemes(*v.nicotineMg) + " mg");
  // Resistance is shown only when positive; colour and flavour only when not empty.
  if (v.resistanceOhm && *v.resistanceOhm > 0) attributs.push_back(formatMilliemes(*v.resistanceOhm) + " Ω");
  if (v.couleur && !v.couleur->empty()) attributs.push_back(*v.couleur);
  if (v.saveur && !v.saveur->empty()) attributs.push_back(*v.saveur);
  for (const std::string& a : attributs)
    if (!contientMots(label, a)) label += " · " + a;
  return label;
}

PrixQuantiteLibre prixQuantiteLibre(const Variante& v, int64_t q, const Surcharges& surcharges) {
  PrixQuantiteLibre r;
  // A quantity of zero or less returns a zero price and no tier.
  if (q <= 0) return r;
  std::vector<std::pair<const FormatVente*, int64_t>> paliers;
  for (const FormatVente* f : formatsUtilisables(v, surcharges))
    paliers.emplace_back(f, prixEffectifMilli(v, f, surcharges));
  std::stable_sort(paliers.begin(), paliers.end(), [](const auto& a, const auto& b) {
    return a.first->quantiteBaseMilli < b.first->quantiteBaseMilli;
  });
  Large prixPalier, basePalier;
  size_t suivant = paliers.size();
  if (paliers.empty()) {
    prixPalier = prixEffectifMilli(v, nullptr, surcharges);
    // Without formats the unit price applies per 1000 thousandths of the unit.
    basePalier = 1000;
  } else {
    size_t idx = 0;
    for (size_t i = 0; i < paliers.size(); ++i)
      if (paliers[i].first->quantiteBaseMilli <= q) idx = i;
    prixPalier = paliers[idx].second;
    basePalier = paliers[idx].first->quantiteBaseMilli;
    r.palierFormatId = paliers[idx].first->id;
    for (size_t i = 0; i < paliers.size(); ++i)
      if (paliers[i].first->quantiteBaseMilli > q) {
        suivant = i;
        break;
      }
  }
  if (prixPalier < 0) prixPalier = 0;
  const Large numerateur = static_cast<Large>(q) * prixPalier;
  // The price scales linearly from the tier, e.g. tier 500 at 600000 and q 900 give 540000000 /
  // 500000 = 1080 cents.
  const Large centsVises = roundHalfEvenDiv(numerateur, basePalier * 1000);
  Large m = roundHalfEvenDiv(numerateur, basePalier);
  while (roundHalfEvenDiv(m, 1000) < centsVises) ++m;
  while (m > 0 && roundHalfEvenDiv(m, 1000) > centsVises) --m;
  r.prixMilli = versI64(m);
  // The next tier is the first with a base above q; advice is given only when buying that whole
  // tier would cost fewer cents, e.g. a 1000 tier at 1000 cents against the 1080 above.
  if (suivant < paliers.size()) {
    const auto& [f, prix] = paliers[suivant];
    const int64_t prixCents = versI64(roundHalfEvenDiv(prix, 1000));
    r.prochainPalierLibelle = f->libelle;
    r.prochainPalierQuantiteMilli = f->quantiteBaseMilli;
    r.prochainPalierPrixCents = prixCents;
    if (prixCents < versI64(centsVises))
      r.conseil = "💡 " + formatMilliemes(f->quantiteBaseMilli) + " " + libelleUnite(v.unit) +
                  " reviendrait à " + formatEuros(prixCents) + ", moins cher.";
  }
  return r;
}

std::string codeCourtRegistre(const std::string& registerId) {
  // Drops a leading "REG-", keeps only letters and digits in upper case, then the last six, e.g.
  // "REG-ab12-cd34" gives "12CD34".
  std::string s = registerId.rfind("REG-", 0) == 0 ? registerId.substr(4) : registerId;
  std::string alnum;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c)))
      alnum += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Fewer than six usable characters give "000000".
  if (alnum.size() < 6) return "000000";
  return alnum.substr(alnum.size() - 6);
}

std::string numeroTicketAffiche(const std::string& registerId, const std::string& dateMetier,
                                int64_t sequence) {
  // Registers with id "ACLOG" get a plain numbered label instead of the coded form.
  if (registerId == "ACLOG") return "Ancienne caisse n° " + std::to_string(sequence);
  std::string annee = dateMetier.substr(0, std::min<size_t>(4, dateMetier.size()));
  if (annee.size() != 4 ||
      !std::all_of(annee.begin(), annee.end(), [](char c) { return c >= '0' && c <= '9'; }))
    annee = "0000";
  std::string seq = std::to_string(sequence);
  while (seq.size() < 6) seq = "0" + seq;
  return codeCourtRegistre(registerId) + "-" + annee + "-" + seq;
}

}  // namespace kivano
