#include "core/vente/installation.h"

#include <map>
#include <memory>
#include <mutex>

#include "core/db/base_locale.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/meta.h"
#include "core/etat/caisse.h"
#include "core/vente/catalogue.h"
#include "core/vente/json_lecture.h"

namespace kivano {

namespace {

std::mutex verrouContextes;
std::map<Caisse*, std::shared_ptr<ContexteVente>>& contextes() {
  static std::map<Caisse*, std::shared_ptr<ContexteVente>> m;
  return m;
}

std::shared_ptr<ContexteVente> contexteDe(Caisse& caisse) {
  std::lock_guard<std::mutex> garde(verrouContextes);
  auto& c = contextes()[&caisse];
  if (!c) c = std::make_shared<ContexteVente>();
  return c;
}

BaseLocale& base(Caisse& caisse) {
  if (!caisse.bases) throw ErreurMetier("La base locale n’est pas ouverte.");
  return caisse.bases->db();
}

}  // namespace

CrochetsVente& crochetsVente(Caisse& caisse) { return contexteDe(caisse)->crochets; }

void installerVente(Caisse& caisse) {
  auto ctx = contexteDe(caisse);
  Caisse* c = &caisse;
  ctx->etat = [c]() -> const Json& { return c->etat.lire(); };
  ctx->modifier = [c](const Json& patch) { c->etat.modifier(patch); };
  ctx->stockage.ecrireMeta = [c](const std::string& cle, const Json& valeur) {
    metaSet(base(*c), cle, valeur);
  };
  ctx->stockage.lirePrixBoutique = [c](const std::string& cle) {
    return base(*c).get("variant_prices", cle);
  };
  ctx->stockage.ecrirePrixBoutique = [c](const Json& enregistrement) {
    base(*c).ecrire({"variant_prices"}, [&](Transaction& t) { t.put("variant_prices", enregistrement); });
  };
  ctx->stockage.lireSurchargesPrix = [c]() { return chargerSurchargesPrix(base(*c)); };
  // Another subsystem may replace the catalogue or the shop prices (boot, sync).
  std::weak_ptr<ContexteVente> faible = ctx;
  caisse.etat.observer([faible](const Json& patch, uint64_t) {
    auto x = faible.lock();
    if (!x) return;
    if (patch.contains("products")) x->catalogueChange();
    if (patch.contains("surchargesPrix")) x->surchargesChangent();
  });
  for (const auto& [nom, action] : actionsVente()) {
    ActionVente f = action;
    caisse.actions.enregistrer(nom, [ctx, f](const Json& arguments) { return f(*ctx, arguments); });
  }
}

Json chargerProduits(BaseLocale& b) {
  Json liste = Json::array();
  for (Json& p : b.all("catalogue"))
    if (!lecture::champ(p, "deletedAt")) liste.push_back(std::move(p));
  return liste;
}

Json chargerPromotions(BaseLocale& b) {
  return metaEnTransaction(b, {PROMOTIONS_KEY}, [](const ValeursMeta& valeurs) {
    EcritureMeta e;
    const auto& v = valeurs.at(PROMOTIONS_KEY);
    if (!v || !v->is_array()) {
      e.ecrire[PROMOTIONS_KEY] = Json::array();
      e.resultat = Json::array();
      return e;
    }
    Json liste = Json::array();
    bool retire = false;
    for (const Json& p : *v) {
      if (lecture::texte(p, "id") == "promo-seuil-30")
        retire = true;
      else
        liste.push_back(p);
    }
    if (retire) e.ecrire[PROMOTIONS_KEY] = liste;
    e.resultat = liste;
    return e;
  });
}

Json remisesPredefiniesParDefaut() {
  auto r = [](const char* id, const char* nom, const char* type, int64_t valeur, int position) {
    return Json{
        {"id", id},      {"nom", nom},          {"type", type}, {"valeur", valeur}, {"plafondCents", nullptr},
        {"actif", true}, {"position", position}};
  };
  return Json::array({r("rem-5pct", "Remise -5 %", "pct", 50000, 0),
                      r("rem-10pct", "Remise -10 %", "pct", 100000, 1),
                      r("rem-geste-1eur", "Geste -1 €", "eur", 100, 2)});
}

Json chargerRemisesPredefinies(BaseLocale& b) {
  Json liste = metaEnTransaction(b, {REMISES_KEY}, [](const ValeursMeta& valeurs) {
    EcritureMeta e;
    const auto& v = valeurs.at(REMISES_KEY);
    if (!v || !v->is_array()) {
      e.ecrire[REMISES_KEY] = remisesPredefiniesParDefaut();
      e.resultat = remisesPredefiniesParDefaut();
    } else {
      e.resultat = *v;
    }
    return e;
  });
  std::stable_sort(liste.begin(), liste.end(), [](const Json& a, const Json& b) {
    return lecture::entier(a, "position") < lecture::entier(b, "position");
  });
  return liste;
}

Json chargerSurchargesPrix(BaseLocale& b) {
  Json m = Json::object();
  for (const Json& r : b.all("variant_prices")) {
    const PrixBoutique p = lirePrixBoutique(r);
    if (prixBoutiqueUtilisable(p)) m[p.cle] = r;
  }
  return m;
}

Json chargerParkedCarts(BaseLocale& b) {
  auto v = metaGet(b, "parkedCarts");
  return (v && v->is_array()) ? *v : Json::array();
}

}  // namespace kivano
