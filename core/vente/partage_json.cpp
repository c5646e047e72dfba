/*
 * Reads split requests from JSON and writes the priced parts back. The readers check only shape
 * and size: lists, non-empty string keys, integer fields, at most kEntreesMax entries and
 * kPartsMax parts. A bad shape throws a "Partage illisible" refusal. The values themselves are
 * checked later by partsParArticle and chiffrerParts.
 */
#include "core/vente/partage_json.h"

#include <algorithm>

#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"

namespace kivano {

namespace {

// Enough for any till's cart; a bigger list is not a real split.
constexpr size_t kEntreesMax = 2000;

[[noreturn]] void illisible(const std::string& detail) {
  throw ErreurMetier("Partage illisible : " + detail + ".");
}

const Json& liste(const Json& j, const char* quoi, size_t max) {
  if (!j.is_array()) illisible(std::string(quoi) + " doit être une liste");
  if (j.size() > max) illisible("trop d'éléments dans " + std::string(quoi));
  return j;
}

std::string cleDe(const Json& e) {
  const Json* k = champDefini(e, "key");
  // A key must be present, must be a string and must not be empty.
  if (!k || !k->is_string() || k->get_ref<const std::string&>().empty()) illisible("ligne sans clé");
  return k->get<std::string>();
}

int64_t entierDe(const Json& e, const char* nom, const std::string& cle) {
  const Json* v = champDefini(e, nom);
  if (!v || !v->is_number_integer())
    illisible(std::string(nom) + " doit être un entier pour « " + cle + " »");
  return v->get<int64_t>();
}

}  // namespace

std::vector<Affectation> lireAffectations(const Json& j) {
  std::vector<Affectation> sortie;
  for (const Json& e : liste(j, "affectations", kEntreesMax)) {
    Affectation a{cleDe(e), {}};
    if (const Json* parts = champDefini(e, "parts"))
      for (const Json& p : liste(*parts, "parts", kPartsMax)) {
        AffectationPart ap;
        // Clamping to [-1, kPartsMax + 1] fits any integer into an int while keeping out-of-range
        // numbers out of range, so verifierPart still refuses them.
        ap.part = static_cast<int>(std::clamp<int64_t>(entierDe(p, "part", a.key), -1, kPartsMax + 1));
        // qtyMilli stays empty when absent; a single choice with no quantity sends the whole line
        // to its part.
        if (estDefini(p, "qtyMilli")) ap.qtyMilli = entierDe(p, "qtyMilli", a.key);
        a.parts.push_back(ap);
      }
    sortie.push_back(std::move(a));
  }
  return sortie;
}

std::vector<SousPanier> lireSousPaniers(const Json& j) {
  std::vector<SousPanier> sortie;
  for (const Json& part : liste(j, "parts", kPartsMax)) {
    SousPanier s;
    for (const Json& e : liste(part, "part", kEntreesMax)) {
      const std::string cle = cleDe(e);
      // In a sub-cart, qtyMilli is required for every entry.
      s.push_back({cle, entierDe(e, "qtyMilli", cle)});
    }
    sortie.push_back(std::move(s));
  }
  return sortie;
}

Json versJson(const std::vector<PartPrix>& parts) {
  Json sortie = Json::array();
  for (const PartPrix& p : parts) {
    Json lignes = Json::array();
    for (const LignePart& l : p.lignes)
      lignes.push_back({{"key", l.ligne.key},
                        {"label", l.ligne.label},
                        {"qtyMilli", l.ligne.qtyMilli},
                        {"totalCents", l.netCents()},
                        {"discountCents", l.remiseCents}});
    sortie.push_back({{"lignes", lignes}, {"totalCents", p.totalCents}});
  }
  return {{"parts", sortie}};
}

}  // namespace kivano
