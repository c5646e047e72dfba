/*
 * Converts promotion records to and from JSON, prices a cart's automatic promotions, and turns the
 * editor's text form into a checked record with its list labels. The engine sorts the active
 * promotions and expands the cart entries into priced units. Each promotion in turn takes the
 * unconsumed units it targets, computes one discount and spreads it over those units by price.
 * Shares are summed per line key along with the promotion's name, and the units a promotion used
 * are marked consumed so later promotions cannot reach them. The editor functions keep no state
 * and each one validates or formats on its own.
 */
#include "core/vente/promotions.h"

#include <algorithm>
#include <numeric>

#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/vente/nombres.h"
#include "core/vente/totaux.h"

namespace kivano {

namespace {
// An absent value becomes JSON null.
Json optJson(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

// Absent optional fields are written as JSON null rather than left out.
void to_json(Json& j, const Promotion& p) {
  j = Json{{"id", p.id},
           {"nom", p.nom},
           {"type", p.type},
           {"priorite", p.priorite},
           {"actif", p.actif},
           {"cibleType", p.cibleType},
           {"cibleIds", p.cibleIds ? Json(*p.cibleIds) : Json(nullptr)},
           {"cibleMarque", p.cibleMarque ? Json(*p.cibleMarque) : Json(nullptr)},
           {"valeur", optJson(p.valeur)},
           {"seuilCents", optJson(p.seuilCents)},
           {"buyQty", optJson(p.buyQty)},
           {"getQty", optJson(p.getQty)},
           {"lotQty", optJson(p.lotQty)},
           {"lotPrixCents", optJson(p.lotPrixCents)}};
}

void from_json(const Json& j, Promotion& p) {
  // Resets first, so fields missing from the JSON keep the defaults: type remise_eur, priority
  // 100, active, target tout. Non-string entries of cibleIds are dropped, and a cibleIds that is
  // not an array leaves it unset.
  p = Promotion{};
  p.id = texteDe(j, "id");
  p.nom = texteDe(j, "nom");
  p.type = texteDe(j, "type", "remise_eur");
  p.priorite = entierOu(j, "priorite", 100);
  p.actif = booleenOu(j, "actif", true);
  p.cibleType = texteDe(j, "cibleType", "tout");
  if (const Json* c = champDefini(j, "cibleIds"); c && c->is_array()) {
    std::vector<std::string> ids;
    for (const Json& e : *c)
      if (e.is_string()) ids.push_back(e.get<std::string>());
    p.cibleIds = ids;
  }
  p.cibleMarque = texteOpt(j, "cibleMarque");
  p.valeur = entierOpt(j, "valeur");
  p.seuilCents = entierOpt(j, "seuilCents");
  p.buyQty = entierOpt(j, "buyQty");
  p.getQty = entierOpt(j, "getQty");
  p.lotQty = entierOpt(j, "lotQty");
  p.lotPrixCents = entierOpt(j, "lotPrixCents");
}

// Anything but an array yields an empty list.
std::vector<Promotion> lirePromotions(const Json& liste) {
  std::vector<Promotion> v;
  if (liste.is_array())
    for (const Json& e : liste) v.push_back(e.get<Promotion>());
  return v;
}

Json versJson(const Applique& a) {
  return {{"source", a.source},
          {"refId", a.refId ? Json(*a.refId) : Json(nullptr)},
          {"motif", a.motif},
          {"amountCents", a.amountCents}};
}

namespace {

// One sellable unit of a cart entry: entree indexes the entries, prix is its price in cents, and
// fractionnaire marks the leftover of a non-whole quantity.
struct Unite {
  size_t entree;
  int64_t prix;
  bool fractionnaire;
};

// Expands each entry with a positive quantity into one unit per whole item. When the quantity has
// thousandths, it adds one fractional unit priced at the line total less the whole units, but only
// if that difference is positive.
std::vector<Unite> deplier(const std::vector<EntreePromo>& entrees) {
  std::vector<Unite> unites;
  for (size_t i = 0; i < entrees.size(); ++i) {
    const EntreePromo& e = entrees[i];
    if (e.qtyMilli <= 0) continue;
    const int64_t n = e.qtyMilli / 1000;
    const int64_t total = totalLigne(e.qtyMilli, e.unitPriceCents, e.unitPriceMilliCents);
    int64_t entiers;
    if (!e.unitPriceMilliCents) {
      for (int64_t k = 0; k < n; ++k) unites.push_back({i, e.unitPriceCents, false});
      entiers = versI64(static_cast<Large>(n) * e.unitPriceCents);
    } else {
      entiers =
          n > 0 ? versI64(roundHalfEvenDivSigne(static_cast<Large>(n) * *e.unitPriceMilliCents, 1000)) : 0;
      if (n > 0) {
        const int64_t base = entiers / n, plus = entiers % n;
        for (int64_t k = 0; k < n; ++k) unites.push_back({i, base + (k < plus ? 1 : 0), false});
      }
    }
    if (e.qtyMilli % 1000 > 0 && total - entiers > 0) unites.push_back({i, total - entiers, true});
  }
  return unites;
}

// Any target type other than the four known ones matches nothing. Categorie and produit need the
// entry's id listed in cibleIds; marque needs an exact match.
bool cibleAtteinte(const Promotion& p, const EntreePromo& e) {
  if (p.cibleType == "tout") return true;
  auto dans = [&](const std::optional<std::string>& v) {
    return v && p.cibleIds && std::find(p.cibleIds->begin(), p.cibleIds->end(), *v) != p.cibleIds->end();
  };
  if (p.cibleType == "categorie") return dans(e.categoryId);
  if (p.cibleType == "marque") return e.marque && p.cibleMarque && *e.marque == *p.cibleMarque;
  if (p.cibleType == "produit") return dans(e.productId);
  return false;
}

}  // namespace

ResultatPromotions appliquerPromotions(const std::vector<EntreePromo>& entrees,
                                       const std::vector<Promotion>& promotions) {
  ResultatPromotions r;
  std::vector<const Promotion*> actives;
  for (const Promotion& p : promotions)
    if (p.actif) actives.push_back(&p);
  // Runs promotions by ascending priority with ties broken by id, so the order does not depend on
  // the input list.
  std::stable_sort(actives.begin(), actives.end(), [](const Promotion* a, const Promotion* b) {
    if (a->priorite != b->priorite) return a->priorite < b->priorite;
    return a->id < b->id;
  });
  if (actives.empty()) return r;
  const std::vector<Unite> unites = deplier(entrees);
  // A unit used by one promotion is no longer offered to later ones.
  std::vector<bool> consomme(unites.size(), false);

  for (const Promotion* p : actives) {
    std::vector<size_t> d;
    for (size_t u = 0; u < unites.size(); ++u)
      if (!consomme[u] && cibleAtteinte(*p, entrees[unites[u].entree])) d.push_back(u);
    if (d.empty()) continue;
    // Candidates go cheapest first, and the stable sort keeps entry order among equal prices. g
    // keeps only the whole units, the only ones x_pour_y and prix_lot count.
    std::stable_sort(d.begin(), d.end(), [&](size_t a, size_t b) { return unites[a].prix < unites[b].prix; });
    std::vector<size_t> g;
    for (size_t u : d)
      if (!unites[u].fractionnaire) g.push_back(u);

    std::vector<std::pair<size_t, int64_t>> parts;  // unit → share
    std::vector<size_t> aConsommer;
    int64_t montant = 0;
    // Splits a discount over a group, weighted by unit price, with partagerPlusGrandReste, and
    // records each unit's share.
    auto partager = [&](const std::vector<size_t>& groupe, int64_t total) {
      std::vector<int64_t> poids;
      for (size_t u : groupe) poids.push_back(unites[u].prix);
      const auto s = partagerPlusGrandReste(total, poids);
      for (size_t i = 0; i < groupe.size(); ++i) parts.emplace_back(groupe[i], s[i]);
    };
    auto sommePrix = [&](const std::vector<size_t>& groupe) {
      Large s = 0;
      for (size_t u : groupe) s += unites[u].prix;
      return versI64(s);
    };

    if (p->type == "x_pour_y") {
      const int64_t achete = p->buyQty.value_or(0), offert = p->getQty.value_or(0);
      if (achete <= 0 || offert <= 0) continue;
      // The cheapest units are the free ones, and all units of the complete groups are consumed.
      // Buy 2 get 1 with 7 whole units priced 1 to 7 makes 2 groups: units 1 and 2 are free (3
      // cents), units 1 to 6 are consumed, and unit 7 is left for later promotions.
      const int64_t groupes = static_cast<int64_t>(g.size()) / (achete + offert);
      if (groupes <= 0) continue;
      const size_t gratuits = static_cast<size_t>(groupes * offert);
      for (size_t i = 0; i < gratuits; ++i) {
        parts.emplace_back(g[i], unites[g[i]].prix);
        montant += unites[g[i]].prix;
      }
      aConsommer.assign(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(groupes * (achete + offert)));
    } else if (p->type == "prix_lot") {
      if (!p->lotQty || !p->lotPrixCents || *p->lotQty <= 0) continue;
      const size_t taille = static_cast<size_t>(*p->lotQty);
      // Lots are cut from consecutive cheapest whole units, and a lot already costing less than
      // the lot price gets no discount. Three for 1 000 over units of 300, 400, 500 and 600 makes
      // one lot of 1 200 with a discount of 200, and the 600 unit is left over.
      const size_t lots = g.size() / taille;
      for (size_t l = 0; l < lots; ++l) {
        std::vector<size_t> lot(g.begin() + static_cast<std::ptrdiff_t>(l * taille),
                                g.begin() + static_cast<std::ptrdiff_t>((l + 1) * taille));
        const int64_t remise = std::max<int64_t>(sommePrix(lot) - *p->lotPrixCents, 0);
        partager(lot, remise);
        montant += remise;
        aConsommer.insert(aConsommer.end(), lot.begin(), lot.end());
      }
    } else if (p->type == "remise_pct") {
      if (!p->valeur) continue;
      const int64_t base = sommePrix(d);
      if (base <= 0 || *p->valeur <= 0) continue;
      // valeur is in millionths, so 125 000 means 12,5 %. A base of 1 999 gives 249,875, rounded
      // to 250, and the cap keeps the discount within the base. Fractional units count here.
      montant = versI64(roundHalfEvenDiv(static_cast<Large>(base) * *p->valeur, 1000000));
      montant = std::min(montant, base);
      partager(d, montant);
      aConsommer = d;
    } else if (p->type == "remise_eur") {
      if (!p->valeur) continue;
      const int64_t base = sommePrix(d);
      // The threshold is compared with the targeted units still unconsumed, not with the whole
      // cart: 5 € off from 30 € with only 28 € reachable is skipped.
      if (p->seuilCents && base < *p->seuilCents) continue;
      montant = std::max<int64_t>(std::min(*p->valeur, base), 0);
      partager(d, montant);
      aConsommer = d;
    } else {
      continue;
    }
    // A promotion that yields nothing is not listed and consumes no unit, leaving those units to
    // later promotions.
    if (montant <= 0) continue;
    r.applied.push_back({"promo_auto", p->id, p->nom, montant});
    for (const auto& [u, part] : parts) {
      // Zero shares are skipped so a line that received nothing is not marked as matched.
      if (part <= 0) continue;
      const std::string& cle = entrees[unites[u].entree].key;
      r.perLineCents[cle] += part;
      r.matchedKeys.insert(cle);
      auto& noms = r.nomsParCle[cle];
      // A name is appended only when it differs from the last one for that key, so several units
      // of one line add a promotion once.
      if (noms.empty() || noms.back() != p->nom) noms.push_back(p->nom);
    }
    for (size_t u : aConsommer) consomme[u] = true;
  }
  return r;
}

// ---- Editor ----------------------------------------------------------------

int64_t lirePriorite(const std::string& brut) {
  // Drops whitespace and reads a comma as a decimal point. An empty text, a second point, any
  // other character, no digit, or an integer part above 10^12 gives 100.
  std::string t;
  for (char c : brut)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') t += (c == ',') ? '.' : c;
  if (t.empty()) return 100;
  bool negatif = false;
  size_t i = 0;
  if (t[0] == '-' || t[0] == '+') {
    negatif = t[0] == '-';
    i = 1;
  }
  Large entierPart = 0;
  std::string frac;
  bool point = false, chiffre = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.') {
      if (point) return 100;
      point = true;
    } else if (c >= '0' && c <= '9') {
      chiffre = true;
      if (point)
        frac += c;
      else {
        entierPart = entierPart * 10 + (c - '0');
        if (entierPart > 1000000000000LL) return 100;
      }
    } else {
      return 100;
    }
  }
  if (!chiffre) return 100;
  // Compare the fraction with one half.
  int comparaison = 0;  // -1 below, 0 equal, 1 above
  // The fraction is compared with one half by its first digit, then by whether any later digit is
  // nonzero: "500" is exactly half, "501" is above.
  if (!frac.empty()) {
    if (frac[0] > '5')
      comparaison = 1;
    else if (frac[0] < '5')
      comparaison = -1;
    else
      comparaison = frac.find_first_not_of('0', 1) != std::string::npos ? 1 : 0;
  } else {
    comparaison = -2;  // no fraction
  }
  int64_t n = static_cast<int64_t>(entierPart);
  // Positive values round halves up: 2,5 gives 3, 2,49 gives 2, and no fraction keeps the integer.
  // Negative ones round away from zero only above half: -2,6 gives -3.
  if (!negatif) return (comparaison >= 0) ? n + 1 : n;
  // Rounding toward +∞ on halves, as the editor always did: -2,5 → -2.
  return (comparaison == 1) ? -(n + 1) : -n;
}

namespace {

// Accepts one to nine digits once spaces are removed ("1 000" is 1000), so stoll cannot overflow.
// On refusal, valeur is left untouched.
bool entierDeNeufChiffres(const std::string& brut, int64_t& valeur) {
  std::string t;
  for (char c : brut)
    if (c != ' ') t += c;
  if (t.empty() || t.size() > 9) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  valeur = std::stoll(t);
  return true;
}

// Trims spaces, tabs and line breaks at both ends; an all-blank text gives "".
std::string sansEspacesBords(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\n\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\n\r");
  return s.substr(a, b - a + 1);
}

const char* kMontantIllisible = "Montant illisible — chiffres et deux décimales au plus (ex. 20 ou 19,90).";

}  // namespace

// Builds a record from the editor form and throws ErreurMetier with the screen's message on the
// first invalid field. Only the fields of the chosen type and target are set.
Promotion promotionDepuisFormulaire(const Json& f, int64_t maintenant) {
  Promotion p;
  p.id = texteDe(f, "id");
  // A missing id is made from the time passed in, so two forms built with the same value get the
  // same id.
  if (p.id.empty()) p.id = "promo-" + std::to_string(maintenant);
  p.nom = sansEspacesBords(texteDe(f, "nom"));
  if (p.nom.empty()) throw ErreurMetier("Donnez un nom à la promotion.");
  p.type = texteDe(f, "type", "remise_eur");
  p.actif = booleenOu(f, "actif", true);
  p.priorite = lirePriorite(texteOuEntierDe(f, "priorite"));

  if (p.type == "remise_pct") {
    int64_t centiemes = 0;
    if (!lireDecimal(texteOuEntierDe(f, "valeur"), 2, centiemes))
      throw ErreurMetier("Pourcentage illisible — chiffres et deux décimales au plus (ex. 10 ou 12,5).");
    if (centiemes <= 0 || centiemes > 10000) throw ErreurMetier("Le pourcentage doit être entre 0 et 100.");
    // The percentage is read in hundredths, so 1 to 10 000 covers 0,01 % to 100 %. It is then
    // stored ×100 as the millionths the engine divides by: 12,5 becomes 1 250, stored as 125 000.
    p.valeur = centiemes * 100;
  } else if (p.type == "remise_eur") {
    int64_t cents = 0;
    if (!lireDecimal(texteOuEntierDe(f, "valeur"), 2, cents)) throw ErreurMetier(kMontantIllisible);
    if (cents <= 0) throw ErreurMetier("Le montant de la remise doit être supérieur à 0.");
    p.valeur = cents;
    const std::string seuil = sansEspacesBords(texteOuEntierDe(f, "seuil"));
    if (!seuil.empty()) {
      int64_t s = 0;
      if (!lireDecimal(seuil, 2, s)) throw ErreurMetier(std::string("Seuil : ") + kMontantIllisible);
      // A zero threshold is treated as no threshold.
      if (s > 0) p.seuilCents = s;
    }
  } else if (p.type == "x_pour_y") {
    int64_t a = 0, o = 0;
    if (!entierDeNeufChiffres(texteOuEntierDe(f, "buyQty"), a) ||
        !entierDeNeufChiffres(texteOuEntierDe(f, "getQty"), o) || a < 1 || o < 1)
      throw ErreurMetier("Renseignez le nombre d'articles achetés et offerts (≥ 1, nombre entier).");
    p.buyQty = a;
    p.getQty = o;
  } else if (p.type == "prix_lot") {
    int64_t n = 0;
    if (!entierDeNeufChiffres(texteOuEntierDe(f, "lotQty"), n) || n < 2)
      throw ErreurMetier("Le prix par quantité vaut pour 2 articles au moins (nombre entier).");
    const std::string prix = sansEspacesBords(texteOuEntierDe(f, "lotPrix"));
    if (prix.empty()) throw ErreurMetier("Renseignez le prix pour cette quantité.");
    int64_t cents = 0;
    if (!lireDecimal(prix, 2, cents)) throw ErreurMetier(kMontantIllisible);
    if (cents <= 0) throw ErreurMetier("Renseignez le prix pour cette quantité.");
    p.lotQty = n;
    p.lotPrixCents = cents;
  } else {
    throw ErreurMetier("Type de promotion inconnu.");
  }

  p.cibleType = texteDe(f, "cibleType", "tout");
  // A brand target keeps the trimmed name. Category and product targets keep only non-empty string
  // ids and need at least one.
  if (p.cibleType == "marque") {
    const std::string marque = sansEspacesBords(texteDe(f, "cibleMarque"));
    if (marque.empty()) throw ErreurMetier("Choisissez la marque ciblée.");
    p.cibleMarque = marque;
  } else if (p.cibleType == "categorie" || p.cibleType == "produit") {
    std::vector<std::string> ids;
    if (const Json* c = champDefini(f, "cibleIds"); c && c->is_array())
      for (const Json& e : *c)
        if (e.is_string() && !e.get<std::string>().empty()) ids.push_back(e.get<std::string>());
    if (ids.empty())
      throw ErreurMetier(std::string("Sélectionnez au moins ") +
                         (p.cibleType == "categorie" ? "une catégorie" : "un produit") + ".");
    p.cibleIds = ids;
  } else if (p.cibleType != "tout") {
    throw ErreurMetier("Cible de promotion inconnue.");
  }
  return p;
}

std::string libelleTypePromotion(const std::string& type) {
  if (type == "remise_pct") return "Remise %";
  if (type == "remise_eur") return "Remise €";
  if (type == "x_pour_y") return "X achetés, Y offerts";
  if (type == "prix_lot") return "Prix par quantité";
  return type;
}

std::string libelleCiblePromotion(const std::string& cibleType) {
  if (cibleType == "tout") return "Tout le panier";
  if (cibleType == "categorie") return "Catégorie";
  if (cibleType == "marque") return "Marque";
  if (cibleType == "produit") return "Produit";
  return cibleType;
}

// Category and product targets are not named. Any unknown target reads as "sur un produit", and an
// unknown type yields the target text alone.
std::string effetPromotion(const Promotion& p) {
  std::string cible;
  if (p.cibleType == "tout")
    cible = "sur tout le panier";
  else if (p.cibleType == "marque")
    cible = "sur la marque " + p.cibleMarque.value_or("");
  else if (p.cibleType == "categorie")
    cible = "sur une catégorie";
  else
    cible = "sur un produit";
  if (p.type == "remise_pct") return "− " + formatTaux(p.valeur.value_or(0)) + " % " + cible;
  if (p.type == "remise_eur") {
    std::string s = "− " + formatEuros(p.valeur.value_or(0));
    if (p.seuilCents) s += " dès " + formatEuros(*p.seuilCents) + " d'achat";
    return s + " " + cible;
  }
  if (p.type == "x_pour_y")
    return std::to_string(p.buyQty.value_or(0)) + " acheté(s), " + std::to_string(p.getQty.value_or(0)) +
           " offert(s) " + cible;
  if (p.type == "prix_lot")
    return std::to_string(p.lotQty.value_or(0)) + " pour " + formatEuros(p.lotPrixCents.value_or(0)) + " " +
           cible;
  return cible;
}

// Unlike the engine, ties in priority are broken by name, not by id.
void trierPourListe(std::vector<Promotion>& promotions) {
  std::stable_sort(promotions.begin(), promotions.end(), [](const Promotion& a, const Promotion& b) {
    if (a.priorite != b.priorite) return a.priorite < b.priorite;
    return a.nom < b.nom;
  });
}

}  // namespace kivano
