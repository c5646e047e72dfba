// Stock: the tills send their movements (applied once, by the till's id) and
// the minimum thresholds set on them; they pull the shop's levels by change
// sequence.
#include <cmath>
#include <set>

#include "core/commun/json_acces.h"
#include "server/src/api.h"

namespace kivano::backoffice {
namespace {

constexpr size_t kMouvementsParEnvoi = 500;
constexpr size_t kSeuilsParEnvoi = 2000;
// Maximum number of levels returned by one tirerStock call.
constexpr int kNiveauxParTirage = 5000;

// The movement types accepted by defautMouvement; any other type is rejected.
const std::set<std::string>& typesConnus() {
  static const std::set<std::string> t = {"vente",      "entree",        "casse",       "inventaire",
                                          "ajustement", "transfert_out", "transfert_in"};
  return t;
}

// A decimal quantity of units in thousandths.
std::optional<int64_t> milli(const Json& v) {
  // Integers become thousandths exactly (3 gives 3000). The 9e12 bound keeps n*1000 below the
  // int64 maximum of about 9.22e18.
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    if (std::llabs(n) > 9'000'000'000'000LL) return std::nullopt;
    return n * 1000;
  }
  if (!v.is_number_float()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) > 9.0e12) return std::nullopt;
  // Floats are rounded to the nearest thousandth, so 0.25 gives 250. NaN, infinities and
  // magnitudes above 9e12 are refused.
  return std::llround(d * 1000.0);
}

Json unites(int64_t milli) {
  // The inverse of milli for output: 3000 gives the integer 3, and 2500 gives the double 2.5.
  if (milli % 1000 == 0) return Json(milli / 1000);
  return Json(static_cast<double>(milli) / 1000.0);
}

// Why a movement cannot be applied; empty when it can.
std::string defautMouvement(const Json& m) {
  const std::string id = texteDe(m, "id");
  if (id.empty() || id.size() > 200) return "identifiant manquant ou trop long";
  const std::string variante = texteDe(m, "variant_id");
  if (variante.empty() || variante.size() > 200) return "variante manquante";
  if (!typesConnus().count(texteDe(m, "type"))) return "type de mouvement inconnu";
  const auto d = milli(valeurOuNul(m, "delta"));
  // A zero delta is refused along with an unreadable one, so every applied movement changes a
  // level.
  if (!d || *d == 0) return "quantité illisible ou nulle";
  if (texteDe(m, "created_at").empty()) return "date manquante";
  return {};
}

// The level used when the variant has none yet: zero quantity and no threshold.
Json niveauVide(const std::string& variantId) {
  return Json{{"variant_id", variantId},
              {"quantite_milli", 0},
              {"seuil_min_milli", nullptr},
              {"seuil_maj_le", nullptr}};
}

}  // namespace

ReponseApi ApiPos::recevoirMouvementsStock(const Contexte& ctx, const Json& corps) {
  const Json& mouvements = valeurOuNul(corps, "movements");
  if (!mouvements.is_array()) return erreurApi(400, "movements doit être une liste.", "requete_illisible");
  if (mouvements.size() > kMouvementsParEnvoi)
    return erreurApi(400, "Trop de mouvements dans un envoi (500 au plus).", "requete_illisible");
  // The register comes from the authenticated till when it has one, and from the body otherwise.
  const std::string registre = ctx.poste.registerId.value_or(texteDe(corps, "register_id"));
  int applied = 0, already = 0, reportes = 0;
  Json rejected = Json::array();
  const int64_t maintenant = horloge_();
  // Movements are checked one by one inside one transaction; a bad movement is listed and the rest
  // still apply.
  st_.enTransaction([&] {
    for (const Json& m : mouvements) {
      const std::string id = texteDe(m, "id");
      if (const std::string defaut = defautMouvement(m); !defaut.empty()) {
        rejected.push_back({{"id", id}, {"reason", defaut}});
        continue;
      }
      // A known id is counted as already and not applied again, so sending it twice changes
      // nothing.
      if (st_.mouvementStockConnu(ctx.commerce.id, id)) {
        ++already;
        continue;
      }
      const std::string variante = texteDe(m, "variant_id");
      // A variant the shop's catalogue does not hold yet: the till sends it again later.
      if (!st_.ligneCatalogue(ctx.commerce.id, "variants", variante)) {
        // A deferred movement appears both in rejected, with reason "reporte", and in the reportes
        // count.
        rejected.push_back({{"id", id}, {"reason", "reporte"}});
        ++reportes;
        continue;
      }
      Json niveau = st_.niveauStock(ctx.commerce.id, variante).value_or(niveauVide(variante));
      // The delta is added in thousandths: a level of 12000 with a delta of -1.5 (-1500) becomes
      // 10500. The movement is then recorded under its id.
      niveau["quantite_milli"] = entierOu(niveau, "quantite_milli") + *milli(m["delta"]);
      st_.ecrireNiveauStock(ctx.commerce.id, niveau);
      st_.ecrireMouvementStock(ctx.commerce.id, registre, m, maintenant);
      ++applied;
    }
  });
  ReponseApi r;
  r.corps = Json{{"applied", applied}, {"already", already}, {"rejected", rejected}, {"reportes", reportes}};
  return r;
}

ReponseApi ApiPos::recevoirSeuilsStock(const Contexte& ctx, const Json& corps) {
  const Json& seuils = valeurOuNul(corps, "seuils");
  if (!seuils.is_array() || seuils.size() > kSeuilsParEnvoi)
    return erreurApi(400, "seuils doit être une liste (2000 au plus).", "requete_illisible");
  Json confirmes = Json::array(), rejetes = Json::array();
  st_.enTransaction([&] {
    for (const Json& s : seuils) {
      const std::string variante = texteDe(s, "variant_id");
      const Json& valeur = valeurOuNul(s, "seuil_min");
      const std::string le = texteDe(s, "seuil_maj_le");
      // A null seuil_min clears the threshold: it passes validation as 0 but is stored as null.
      const auto m = valeur.is_null() ? std::optional<int64_t>(0) : milli(valeur);
      if (variante.empty() || variante.size() > 200 || le.empty() || !m || *m < 0) {
        rejetes.push_back({{"variant_id", variante}, {"reason", "seuil illisible"}});
        continue;
      }
      Json niveau = st_.niveauStock(ctx.commerce.id, variante).value_or(niveauVide(variante));
      // The latest change wins; an older one is still confirmed (the till pulls the newer).
      if (texteDe(niveau, "seuil_maj_le") <= le) {
        niveau["seuil_min_milli"] = valeur.is_null() ? Json() : Json(*m);
        niveau["seuil_maj_le"] = le;
        st_.ecrireNiveauStock(ctx.commerce.id, niveau);
      }
      // The variant is confirmed whether or not its threshold was written.
      confirmes.push_back(variante);
    }
  });
  ReponseApi r;
  r.corps = Json{{"confirmes", confirmes}, {"rejetes", rejetes}};
  return r;
}

ReponseApi ApiPos::tirerStock(const Contexte& ctx, const RequeteApi& r) {
  int64_t depuis = 0;
  // An absent or malformed since_seq (non-digits, or more than 18 digits) falls back to 0 without
  // an error, which means a full pull.
  auto it = r.parametres.find("since_seq");
  if (it != r.parametres.end() && !it->second.empty() && it->second.size() <= 18 &&
      it->second.find_first_not_of("0123456789") == std::string::npos)
    depuis = std::stoll(it->second);
  Json niveaux = Json::array();
  // next_seq stays at since_seq when nothing changed; otherwise it becomes the sequence of the
  // last level returned, which the till sends as since_seq on its next pull.
  int64_t suivant = depuis;
  for (auto& [seq, n] : st_.niveauxStockDepuis(ctx.commerce.id, depuis, kNiveauxParTirage)) {
    const Json seuil = valeurOuNul(n, "seuil_min_milli");
    niveaux.push_back({{"variant_id", texteDe(n, "variant_id")},
                       {"quantite", unites(entierOu(n, "quantite_milli"))},
                       {"seuil_min", seuil.is_number_integer() ? unites(seuil.get<int64_t>()) : Json()}});
    suivant = seq;
  }
  ReponseApi rep;
  rep.corps = Json{{"next_seq", suivant}, {"levels", std::move(niveaux)}};
  return rep;
}

}  // namespace kivano::backoffice
