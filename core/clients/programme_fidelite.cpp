/*
 * Turns the server's loyalty settings into the stored programme, with defaults for whatever is
 * missing, and answers three questions from it: what a sale earns, which tier discount a customer
 * gets, and which reward the customer can claim. Numbers may arrive as JSON numbers or as numeric
 * strings. Tiers are sorted with readable ones first, by ascending minimum. `recompenseDisponible`
 * calls `calculerGains` with a zero amount only to learn which programme applies.
 */
#include "core/clients/programme_fidelite.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/commun/json_acces.h"

namespace kivano {
namespace {

// Rounds half away from zero, so 2.5 gives 3 and -2.5 gives -3.
int64_t arrondi(double v) { return static_cast<int64_t>(std::llround(v)); }

// A numeric string is parsed by `stod`, which reads its leading number. A non-number, an empty
// string or an unparsable string gives `defaut`.
double nombreOu(const Json& o, const char* cle, double defaut) {
  const Json& v = valeurOuNul(o, cle);
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    try {
      return std::stod(v.get<std::string>());
    } catch (...) {
    }
  }
  return defaut;
}

// A tier is readable when its name is non-empty and its minimum is finite and within 0..1e15. The
// minimum falls back to "seuil"; when both are absent it is -1, which makes the tier unreadable.
// Unreadable tiers are still kept, with min 0 and lisible false. A discount is kept only when it
// is a percentage in (0, 100] or a positive amount. "ord" records the tier's position in the
// server's list.
Json lirePaliers(const Json& liste) {
  std::vector<std::pair<Json, bool>> lus;
  if (liste.is_array()) {
    for (size_t i = 0; i < liste.size(); ++i) {
      const Json& p = liste[i];
      if (!p.is_object()) continue;
      const std::string nom = texteDe(p, "nom");
      const double min = nombreOu(p, "min", nombreOu(p, "seuil", -1));
      const bool lisible = !nom.empty() && std::isfinite(min) && min >= 0 && min <= 1e15;
      Json remise = nullptr;
      const Json& r = valeurOuNul(p, "remise");
      if (r.is_object()) {
        const std::string type = texteDe(r, "type");
        const double v = nombreOu(r, "valeur", 0);
        if ((type == "pourcentage" && v > 0 && v <= 100) || (type == "montant" && v > 0))
          remise = {{"type", type}, {"valeur", v}};
      }
      lus.push_back({{{"nom", nom},
                      {"min", lisible ? min : 0},
                      {"remise", remise},
                      {"lisible", lisible},
                      {"ord", static_cast<int64_t>(i)}},
                     lisible});
    }
  }
  // Readable tiers come before unreadable ones, and readable tiers are ordered by ascending min.
  // The stable sort keeps the server's order for equal minimums and for all unreadable tiers.
  // Example: [Or min 500, Argent min 100, unnamed] becomes Argent, Or, unnamed.
  std::stable_sort(lus.begin(), lus.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second;
    return a.second && a.first["min"].template get<double>() < b.first["min"].template get<double>();
  });
  Json r = Json::array();
  for (auto& [p, _] : lus) r.push_back(std::move(p));
  return r;
}

}  // namespace

Json configFideliteParDefaut() {
  return {{"programType", "points"},
          {"pointsRule", {{"mode", "euro"}, {"perEuroPpm", 1'000'000}}},
          {"rewards", Json::array()},
          {"stamps",
           {{"total", 0}, {"mode", "visite"}, {"perVisit", 1}, {"trancheCents", 0}, {"recompense", ""}}},
          {"paliers", Json::array()},
          {"paliersActifs", nullptr},
          {"remiseCumulable", false}};
}

// "tampons" selects stamps, and any other value selects points. In euro mode the ratio becomes
// parts per million: a ratio of 1.5 gives 1,500,000. In visit mode the ratio is truncated to whole
// points. Without a rule object the default of one point per euro stays.
Json configFideliteDepuisServeur(const Json& s) {
  Json c = configFideliteParDefaut();
  c["programType"] = texteDe(s, "type_programme") == "tampons" ? "stamps" : "points";
  const Json& regle = valeurOuNul(s, "regle_points");
  if (regle.is_object() && texteDe(regle, "mode") == "visite")
    c["pointsRule"] = {{"mode", "visite"}, {"perVisit", static_cast<int64_t>(nombreOu(regle, "ratio", 1))}};
  else if (regle.is_object())
    c["pointsRule"] = {{"mode", "euro"}, {"perEuroPpm", arrondi(nombreOu(regle, "ratio", 1) * 1e6)}};
  // Reward values in euros become rounded cents: 5.5 gives 550. Non-object entries are skipped.
  const Json& recompenses = valeurOuNul(s, "recompenses");
  if (recompenses.is_array())
    for (const Json& r : recompenses)
      if (r.is_object())
        c["rewards"].push_back({{"nom", texteDe(r, "nom")},
                                {"pointsRequired", static_cast<int64_t>(nombreOu(r, "points_requis", 0))},
                                {"type", texteDe(r, "type")},
                                {"valeurCents", arrondi(nombreOu(r, "valeur_euros", 0) * 100)}});
  // The stamp mode is replaced only by a non-empty server value, so an absent mode stays "visite".
  // The euro tranche is stored as cents.
  Json& t = c["stamps"];
  t["total"] = static_cast<int64_t>(nombreOu(s, "tampons_total", 0));
  const std::string mode = texteDe(s, "tampons_mode");
  if (!mode.empty()) t["mode"] = mode;
  t["perVisit"] = static_cast<int64_t>(nombreOu(s, "tampons_par_visite", 1));
  t["trancheCents"] = arrondi(nombreOu(s, "tampons_tranche_euros", 0) * 100);
  t["recompense"] = texteDe(s, "tampons_recompense");
  c["paliers"] = lirePaliers(valeurOuNul(s, "paliers"));
  // "paliersActifs" stays null unless the server sends a boolean. `remisePalierDe` treats only an
  // explicit false as tiers switched off.
  if (auto actifs = booleenOpt(s, "paliers_actifs")) c["paliersActifs"] = *actifs;
  c["remiseCumulable"] = booleenOu(s, "remise_cumulable");
  return c;
}

// The customer's own programType overrides the shop's only when the shop has neither a stamp card
// total nor any reward.
Gains calculerGains(const Json& config, const Json& client, int64_t montantCents,
                    std::optional<int64_t> tamponsManuels) {
  Gains g;
  const Json& tampons = valeurOuNul(config, "stamps");
  const bool sansCarteNiRecompense =
      entierOu(tampons, "total") == 0 && (!config.contains("rewards") || config["rewards"].empty());
  g.programme = texteDe(config, "programType", "points");
  const std::string propre = client.is_object() ? texteDe(client, "programType") : "";
  if (sansCarteNiRecompense && (propre == "points" || propre == "stamps")) g.programme = propre;
  const Json& regle = valeurOuNul(config, "pointsRule");
  // Visit mode gives perVisit points whatever the amount, even zero.
  if (texteDe(regle, "mode") == "visite") {
    g.points = entierOu(regle, "perVisit");
  } else if (montantCents > 0) {
    // The product is computed in 128 bits so that large amounts times ppm cannot overflow. The
    // quotient truncates: 1234 cents at 1,500,000 ppm gives 1,851,000,000 / 100,000,000 = 18
    // points. In euro mode an amount of zero or less earns no points.
    const __int128 n = static_cast<__int128>(montantCents) * entierOu(regle, "perEuroPpm", 1'000'000);
    g.points = static_cast<int64_t>(n / (static_cast<__int128>(100) * 1'000'000));
  }
  // "tranche" gives one stamp per whole tranche: 2500 cents with a 1000-cent tranche gives 2
  // stamps. Any other mode earns no stamps unless they are given by hand, and hand-given stamps
  // replace the computed ones.
  const std::string mode = texteDe(tampons, "mode", "visite");
  if (mode == "visite") {
    g.tampons = entierOu(tampons, "perVisit", 1);
  } else if (mode == "tranche") {
    const int64_t tranche = entierOu(tampons, "trancheCents");
    g.tampons = tranche > 0 && montantCents > 0 ? montantCents / tranche : 0;
  }
  if (tamponsManuels) g.tampons = *tamponsManuels;
  return g;
}

// Null or absent "paliersActifs" counts as tiers on. The first tier whose name matches and which
// has a discount object wins. Its value is rounded, so 12.5 % becomes 13.
std::optional<Json> remisePalierDe(const Json& config, const Json& client) {
  if (valeurOuNul(config, "paliersActifs") == Json(false)) return std::nullopt;
  const std::string palier = texteDe(client, "palier");
  if (palier.empty()) return std::nullopt;
  const Json& paliers = valeurOuNul(config, "paliers");
  if (!paliers.is_array()) return std::nullopt;
  for (const Json& p : paliers) {
    if (texteDe(p, "nom") != palier || !valeurOuNul(p, "remise").is_object()) continue;
    const Json& r = p["remise"];
    const double v = r.value("valeur", 0.0);
    // The cart takes whole percents or whole euros.
    return Json{{"palier", palier}, {"type", texteDe(r, "type")}, {"valeur", arrondi(v)}};
  }
  return std::nullopt;
}

// With stamps, a reward is available once the customer's stamps reach a positive total, with a
// fallback label when none is set. With points, the reward with the highest requirement that the
// balance covers wins. The first one listed wins a tie, a zero-point reward qualifies, and ""
// means none.
std::string recompenseDisponible(const Json& config, const Json& client) {
  const std::string programme = calculerGains(config, client, 0).programme;
  if (programme == "stamps") {
    const int64_t total = entierOu(valeurOuNul(config, "stamps"), "total");
    if (total <= 0 || entierOu(client, "stamps") < total) return "";
    const std::string texte = texteDe(valeurOuNul(config, "stamps"), "recompense");
    return texte.empty() ? "Récompense disponible" : texte;
  }
  const int64_t points = entierOu(client, "points");
  std::string meilleure;
  int64_t requis = -1;
  for (const Json& r : valeurOuNul(config, "rewards").is_array() ? config["rewards"] : Json::array()) {
    const int64_t p = entierOu(r, "pointsRequired");
    if (p <= points && p > requis) {
      requis = p;
      meilleure = texteDe(r, "nom");
    }
  }
  return meilleure;
}

}  // namespace kivano
