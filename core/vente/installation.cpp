/*
 * Wires the sale onto a till (Caisse). installerVente builds a ContexteVente from rights, journal
 * and storage adapters, lets it read and patch the till's state, registers the sale's actions and
 * boot loaders, and sets the derived cart recap. The default adapters resolve the till's rights
 * helpers, journal and local database at each call. A state observer keeps the context in step: a
 * patch carrying surchargesPrix reports changed prices, and one carrying catalogueVersion
 * invalidates the catalogue and schedules its rebuild on the event loop. The remaining functions
 * load promotions, preset discounts, shop and network prices, and parked carts from the local
 * database.
 */
#include "core/vente/installation.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/commun/console.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/cablage.h"
#include "core/etat/caisse.h"
#include "core/etat/demarrage.h"
#include "core/etat/droit_requis.h"
#include "core/vente/catalogue.h"
#include "core/vente/champs_vente.h"

namespace kivano {

namespace {

// The sale's pieces on the till: the rights check the cashiers set
// (Caisse::droits), the journal (Caisse::journal), the local database. A
// missing one refuses the gesture; the start checks them (verifierCablage).
class DroitsDeLaCaisse : public DroitsVente {
 public:
  // Holds the till by reference, so the till must outlive the adapter; each method defers to the
  // till's installed rights at call time.
  explicit DroitsDeLaCaisse(Caisse& c) : c_(c) {}
  void exiger(const std::string& droit) override { exigerDroitInstalle(c_, droit); }
  bool permission(const std::string& nom) override { return permissionInstallee(c_, nom); }
  void exigerPermission(const std::string& nom) override { exigerPermissionInstallee(c_, nom); }

 private:
  Caisse& c_;
};

class JournalDeLaCaisse : public JournalVente {
 public:
  explicit JournalDeLaCaisse(Caisse& c) : c_(c) {}
  void journaliser(const std::string& type, const Json& donnees) override {
    // The journal is checked on every entry rather than at construction, so one attached after
    // installation is used.
    exigerPiece(static_cast<bool>(c_.journal), "journal sécurisé");
    c_.journal(type, donnees);
  }

 private:
  Caisse& c_;
};

class StockageDeLaCaisse : public StockageVente {
 public:
  explicit StockageDeLaCaisse(Caisse& c) : c_(c) {}
  void ecrireMeta(const std::string& cle, const Json& valeur) override {
    // baseDeLaCaisse is resolved on each call, so these writes follow whichever database is active
    // at that moment.
    metaSet(baseDeLaCaisse(c_), cle, valeur);
  }
  std::optional<Json> lirePrixBoutique(const std::string& cle) override {
    return baseDeLaCaisse(c_).get("variant_prices", cle);
  }
  void ecrirePrixBoutique(const Json& enregistrement) override {
    // The write transaction covers the variant_prices store only, and put stores the whole record.
    baseDeLaCaisse(c_).ecrire({"variant_prices"},
                              [&](Transaction& t) { t.put("variant_prices", enregistrement); });
  }
  Json lireSurchargesPrix() override { return chargerSurchargesPrix(baseDeLaCaisse(c_)); }
  // No business profile chosen yet: no catalogue.
  void parcourirProduits(const std::function<void(const Json&)>& fn) override {
    if (valeurOuNul(c_.etat.lire(), "profileKey").is_null()) return;
    baseDeLaCaisse(c_).lire({magasins::CATALOGUE}, [&](Transaction& t) {
      // Returning true continues the walk, so fn sees every stored record; no deleted record is
      // filtered out here.
      t.parcourir(magasins::CATALOGUE, Plage::tout(), [&](const Json&, const Json& p) {
        fn(p);
        return true;
      });
    });
  }
  std::optional<Json> lireProduit(const std::string& id) override {
    return baseDeLaCaisse(c_).get(magasins::CATALOGUE, id);
  }

 private:
  Caisse& c_;
};

// Only the main window writes while loading; the others read what is stored.
bool fenetreQuiEcrit(Caisse& caisse) {
  // While a startup tracker exists its flag decides which window writes; otherwise
  // fenetrePrincipale does.
  return caisse.suiviDemarrage ? caisse.suiviDemarrage->principaleEnCours : caisse.fenetrePrincipale;
}

// A cart the pricing cannot read shows no recap rather than failing the change that made it.
Json recapDerive(const Json& etat) {
  try {
    return recapDuPanier(etat);
  } catch (const std::exception& e) {
    consoleErreur("vente", std::string("récapitulatif du panier impossible : ") + e.what());
    return nullptr;
  }
}

// A record counts as deleted when deletedAt is defined, whatever its value.
bool supprime(const Json& enregistrement) { return champDefini(enregistrement, "deletedAt") != nullptr; }

// Stored `promotions`: created empty when absent or unreadable, the old
// "promo-seuil-30" entry removed.
Json promotionsLues(const std::optional<Json>& v, EcritureMeta& e) {
  if (!v || !v->is_array()) {
    e.ecrire[PROMOTIONS_KEY] = Json::array();
    return Json::array();
  }
  Json liste = Json::array();
  bool retire = false;
  for (const Json& p : *v) {
    // Entries are matched by their id text. The list is queued for writing only when an entry was
    // actually removed: [{id:"a"},{id:"promo-seuil-30"}] returns [{id:"a"}] and queues it, while a
    // list without that id causes no write.
    if (texteDe(p, "id") == "promo-seuil-30")
      retire = true;
    else
      liste.push_back(p);
  }
  if (retire) e.ecrire[PROMOTIONS_KEY] = liste;
  return liste;
}

// Stored `remisesPredefinies`: the defaults when absent or unreadable; by position.
Json remisesLues(const std::optional<Json>& v, EcritureMeta& e) {
  Json liste;
  if (!v || !v->is_array()) {
    liste = remisesPredefiniesParDefaut();
    e.ecrire[REMISES_KEY] = liste;
  } else {
    liste = *v;
  }
  // The stable sort keeps stored order among equal positions. Only the seeded defaults are queued
  // for writing; a stored list is returned sorted but is not rewritten.
  std::stable_sort(liste.begin(), liste.end(), [](const Json& a, const Json& b) {
    return entierOu(a, "position") < entierOu(b, "position");
  });
  return liste;
}

Json lireMeta(BaseLocale& b, const std::vector<std::string>& cles,
              const std::function<EcritureMeta(const ValeursMeta&)>& calcul, bool ecrire) {
  // With ecrire, calcul runs inside metaEnTransaction, which stores what it queues in e.ecrire.
  // Otherwise each key is read on its own and the queued writes are discarded, so a window that
  // does not write still gets the same result.
  if (ecrire) return metaEnTransaction(b, cles, calcul);
  ValeursMeta lu;
  for (const auto& cle : cles) lu[cle] = metaGet(b, cle);
  return calcul(lu).resultat;
}

// Boot steps of the sale (reloadForActiveDb step 3 and setProfile).
void brancherChargeurs(Caisse& caisse) {
  auto& etapes = caisse.crochets.chargeurs;
  // This step only bumps catalogueVersion; the observer registered in installerVente then rebuilds
  // the index.
  etapes["catalogue"] = [](Caisse& c, const Json&) { return versionCatalogueSuivante(c); };
  etapes["surchargesPrix"] = [](Caisse& c, const Json&) {
    BaseLocale& b = baseDeLaCaisse(c);
    return Json{{"surchargesPrix", chargerSurchargesPrix(b)},
                {"surchargesReseau", chargerSurchargesReseau(b)}};
  };
  etapes["promotions"] = [](Caisse& c, const Json&) {
    // Only the writing window repairs the stored promotions and preset discounts.
    return chargerPromotionsEtRemises(baseDeLaCaisse(c), fenetreQuiEcrit(c));
  };
  etapes["parkedCarts"] = [](Caisse& c, const Json&) {
    return Json{{"parkedCarts", chargerParkedCarts(baseDeLaCaisse(c))}};
  };
}

}  // namespace

void installerVente(Caisse& caisse) {
  installerVente(caisse, std::make_shared<DroitsDeLaCaisse>(caisse),
                 std::make_shared<JournalDeLaCaisse>(caisse), std::make_shared<StockageDeLaCaisse>(caisse));
}

void installerVente(Caisse& caisse, std::shared_ptr<DroitsVente> droits,
                    std::shared_ptr<JournalVente> journal, std::shared_ptr<StockageVente> stockage) {
  caisse.etat.declarer(champsVente());
  auto ctx = std::make_shared<ContexteVente>(std::move(droits), std::move(journal), std::move(stockage));
  caisse.vente = ctx;
  Caisse* c = &caisse;
  // The context reads and patches the till's state through these lambdas, which capture the till
  // by raw pointer.
  ctx->etat = [c]() -> const Json& { return c->etat.lire(); };
  ctx->modifier = [c](const Json& patch) { c->etat.modifier(patch); };
  // Another subsystem may replace the catalogue or the shop prices (boot, sync).
  std::weak_ptr<ContexteVente> faible = ctx;
  caisse.etat.observer([faible, c](const Json& patch, uint64_t) {
    auto x = faible.lock();
    if (!x) return;
    // Prices are handled before the catalogueVersion check, so a patch carrying both keys triggers
    // both reactions.
    if (patch.contains("surchargesPrix")) x->surchargesChangent();
    if (!patch.contains("catalogueVersion")) return;
    // catalogueChange runs synchronously, while the rebuild is posted to the loop. The posted task
    // locks the weak pointer again because the context may be gone by then, and it logs a failure
    // instead of letting it escape the loop.
    x->catalogueChange();
    // Built just after the change rather than on the first scan, which then stays quick.
    c->boucle.poster([faible] {
      auto y = faible.lock();
      if (!y) return;
      try {
        y->catalogue();
      } catch (const std::exception& e) {
        consoleErreur("vente", std::string("index du catalogue impossible : ") + e.what());
      }
    });
  });
  // Each action is wrapped in a lambda that holds the context by shared pointer, so registered
  // actions keep the context alive.
  for (const auto& [nom, action] : actionsVente()) {
    ActionVente f = action;
    caisse.actions.enregistrer(nom, [ctx, f](const Json& arguments) { return f(*ctx, arguments); });
  }
  brancherChargeurs(caisse);
  caisse.boucle.executer([c] { c->etat.definirDerivation("recapPanier", recapDerive); });
}

Json versionCatalogueSuivante(Caisse& c) {
  // The version is read from the current state and incremented by one, so a current value of 4
  // gives {catalogueVersion: 5}.
  return Json{{"catalogueVersion", entierOu(c.etat.lire(), "catalogueVersion") + 1}};
}

void signalerCatalogueChange(Caisse& c) { c.etat.modifier(versionCatalogueSuivante(c)); }

Json produitsDesLignes(Caisse& c, const Json& lignes) {
  // This requires the sale to be installed. Lines without a non-empty variantId are skipped, and
  // duplicate ids are passed on as they are.
  exigerPiece(static_cast<bool>(c.vente), "vente");
  std::vector<std::string> ids;
  if (lignes.is_array())
    for (const Json& l : lignes)
      if (const std::string v = texteDe(l, "variantId"); !v.empty()) ids.push_back(v);
  return c.vente->produitsDesVariantes(ids);
}

Json chargerPromotions(BaseLocale& b) {
  return metaEnTransaction(b, {PROMOTIONS_KEY}, [](const ValeursMeta& valeurs) {
    EcritureMeta e;
    e.resultat = promotionsLues(valeurs.at(PROMOTIONS_KEY), e);
    return e;
  });
}

Json remisesPredefiniesParDefaut() {
  // Each default discount is active with no cap, and its position sets the order that remisesLues
  // sorts by.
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
  return metaEnTransaction(b, {REMISES_KEY}, [](const ValeursMeta& valeurs) {
    EcritureMeta e;
    e.resultat = remisesLues(valeurs.at(REMISES_KEY), e);
    return e;
  });
}

Json chargerPromotionsEtRemises(BaseLocale& b, bool ecrire) {
  // Both keys go through a single lireMeta call, so with ecrire they are read and written in one
  // transaction and share one EcritureMeta.
  return lireMeta(
      b, {PROMOTIONS_KEY, REMISES_KEY},
      [](const ValeursMeta& valeurs) {
        EcritureMeta e;
        Json promotions = promotionsLues(valeurs.at(PROMOTIONS_KEY), e);
        Json remises = remisesLues(valeurs.at(REMISES_KEY), e);
        e.resultat = Json{{"promotions", std::move(promotions)}, {"remisesPredefinies", std::move(remises)}};
        return e;
      },
      ecrire);
}

Json chargerSurchargesPrix(BaseLocale& b) {
  Json m = Json::object();
  // The result is keyed by cle, so a later record with the same cle replaces an earlier one.
  // Records that are not objects, are deleted, are unusable, have a price of zero or less, or have
  // an empty key are skipped.
  for (const Json& r : b.all(magasins::VARIANT_PRICES)) {
    if (!r.is_object() || supprime(r)) continue;
    const PrixBoutique p = lirePrixBoutique(r);
    if (!prixBoutiqueUtilisable(p) || *p.prixCents <= 0 || p.cle.empty()) continue;
    m[p.cle] = r;
  }
  return m;
}

Json chargerSurchargesReseau(BaseLocale& b) {
  Json liste = Json::array();
  // Records that are not objects or are deleted are dropped, and store order is kept.
  for (Json& r : b.all(magasins::VARIANT_PRICES_RESEAU))
    if (r.is_object() && !supprime(r)) liste.push_back(std::move(r));
  return liste;
}

Json chargerParkedCarts(BaseLocale& b) {
  // A missing or non-array value gives an empty array, and nothing is written back.
  auto v = metaGet(b, "parkedCarts");
  return (v && v->is_array()) ? *v : Json::array();
}

}  // namespace kivano
