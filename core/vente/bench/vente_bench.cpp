// Figures of the sale core: totals of a 200-line cart, effective price
// lookup, scan-to-priced-cart and name search over 50 000 variants, and the
// size of the state patch a scan sends to the screen.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/vente/bench/vente_libre.h"
#include "core/vente/panier.h"
#include "core/vente/tarification.h"

using namespace kivano;

namespace {

// Nanoseconds as microseconds with one decimal, in integers only.
std::string micro(int64_t ns) { return std::to_string(ns / 1000) + "," + std::to_string((ns % 1000) / 100); }

// afficher sorts the samples and needs at least one. With 1000 samples the median is index 500 and
// p99 is index 990. The min keeps p99 in range for small counts.
struct Mesure {
  std::vector<int64_t> ns;
  void ajouter(int64_t v) { ns.push_back(v); }
  void afficher(const char* nom) {
    std::sort(ns.begin(), ns.end());
    const int64_t mediane = ns[ns.size() / 2];
    const int64_t p99 = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
    std::printf("%-44s médiane %s µs   p99 %s µs   (%zu essais)\n", nom, micro(mediane).c_str(),
                micro(p99).c_str(), ns.size());
  }
};

// The trial index is passed so each call can vary its input.
template <class F>
Mesure chronometrer(int essais, F&& f) {
  Mesure m;
  for (int i = 0; i < essais; ++i) {
    const auto debut = std::chrono::steady_clock::now();
    f(i);
    m.ajouter(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - debut)
                  .count());
  }
  return m;
}

// variantes/2 products with two variants each, so an odd count drops one. Barcode 3000000000000+n
// is what the scan benchmark types. Every third variant gets a VAT rate of 55000 ppm.
Json catalogue(int variantes) {
  static const char* mots[] = {"Café",   "Thé", "Pain", "Crème", "Fraise",
                               "Menthe", "Vis", "Bois", "Savon", "Pomme"};
  Json produits = Json::array();
  for (int i = 0; i < variantes / 2; ++i) {
    Json vs = Json::array();
    for (int k = 0; k < 2; ++k) {
      const int n = i * 2 + k;
      vs.push_back(
          {{"id", "v" + std::to_string(n)},
           {"name", std::string(mots[n % 10]) + " " + std::to_string(n)},
           {"priceCents", 100 + n % 5000},
           {"vatRatePpm", n % 3 ? 200000 : 55000},
           {"barcodes", {{{"id", "b" + std::to_string(n)}, {"code", std::to_string(3000000000000LL + n)}}}}});
    }
    produits.push_back({{"id", "p" + std::to_string(i)},
                        {"name", std::string(mots[i % 10]) + " article " + std::to_string(i)},
                        {"categoryId", "c" + std::to_string(i % 20)},
                        {"category", "Rayon " + std::to_string(i % 20)},
                        {"variants", vs}});
  }
  return produits;
}

}  // namespace

int main() {
  // Fixed seed, so prices and quantities repeat from run to run.
  std::mt19937_64 alea(7);

  // Totals of a 200-line cart with promotions and discounts.
  std::vector<CartLine> panier;
  for (int i = 0; i < 200; ++i) {
    CartLine l;
    l.key = "p:" + std::to_string(i);
    l.productId = "p" + std::to_string(i % 40);
    l.categoryId = "c" + std::to_string(i % 7);
    l.unitPriceCents = 50 + static_cast<int64_t>(alea() % 5000);
    // Every fifth line also gets a milli-cent price 457 above its cent price.
    if (i % 5 == 0) l.unitPriceMilliCents = l.unitPriceCents * 1000 + 457;
    // Quantities of 1 to 4 units in thousandths.
    l.qtyMilli = 1000 * (1 + static_cast<int64_t>(alea() % 4));
    l.vatRatePpm = (i % 3) ? 200000 : 55000;
    panier.push_back(l);
  }
  std::vector<Promotion> promos = {
      Json{{"id", "a"},
           {"nom", "3+1"},
           {"type", "x_pour_y"},
           {"buyQty", 3},
           {"getQty", 1},
           {"cibleType", "categorie"},
           {"cibleIds", {"c1"}}}
          .get<Promotion>(),
      Json{{"id", "b"}, {"nom", "-10 %"}, {"type", "remise_pct"}, {"valeur", 100000}}.get<Promotion>()};
  std::vector<CartDiscount> remises(2);
  remises[0].type = "pct";
  remises[0].valeur = 50000;
  // The second discount keeps its default type.
  remises[1].valeur = 500;
  chronometrer(1000, [&](int) {
    const CartPricing p = calculerTarification(panier, false, promos, remises, {});
    const TotauxPanier t = totauxPanier(panier, false, p, remises);
    // Reading the total gives the computation an observable effect.
    if (t.resultat.totaux.totalCents < 0) std::puts("?");
  }).afficher("Totaux, panier de 200 lignes");

  for (int taille : {1000, 50000}) {
    Json etat = {{"cart", Json::array()},
                 {"surchargesPrix", Json::object()},
                 {"lineDiscounts", Json::object()},
                 {"cartDiscounts", Json::array()},
                 {"formatsChoisis", Json::object()},
                 {"promotions", Json::array()},
                 {"onSite", false}};
    size_t taillePatch = 0;
    ContexteVente ctx = bench::venteLibre(catalogue(taille));
    // State lives locally. modifier merges top-level keys and records the patch size, so the
    // figure printed at the end is that of the last patch applied.
    ctx.etat = [&]() -> const Json& { return etat; };
    ctx.modifier = [&](const Json& patch) {
      taillePatch = patch.dump().size();
      for (auto it = patch.begin(); it != patch.end(); ++it) etat[it.key()] = it.value();
    };
    // Only the first catalogue() call is timed, and it is reported as index construction.
    const auto debut = std::chrono::steady_clock::now();
    ctx.catalogue();
    const int64_t dureeNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - debut)
            .count();
    // micro divides by 1000 again, so this prints milliseconds with one decimal.
    std::printf("\nCatalogue de %d déclinaisons : index construit en %s ms\n", taille,
                micro(dureeNs / 1000).c_str());
    const auto& actions = actionsVente();
    const Surcharges& s = ctx.surcharges();
    chronometrer(20000, [&](int i) {
      // The index varies with i but stays below taille, so the variant always exists.
      const ArticleTrouve t = ctx.catalogue().variante("v" + std::to_string((i * 7919) % taille));
      if (prixEffectifMilli(*t.variante, nullptr, s) < 0) std::puts("?");
    }).afficher("Prix effectif (recherche + prix)");
    chronometrer(500, [&](int i) {
      // Each trial starts from an empty cart, so five scans always build a five-line cart.
      etat["cart"] = Json::array();
      for (int k = 0; k < 5; ++k)
        actions.at("scannerCode")(ctx,
                                  {{"code", std::to_string(3000000000000LL + (i * 31 + k * 977) % taille)}});
      actions.at("recapPanier")(ctx, Json::object());
    }).afficher("5 scans + panier chiffré (récap)");
    chronometrer(200, [&](int i) {
      // Alternates two queries of name word plus number or partial word.
      actions.at("rechercherArticles")(ctx, {{"texte", i % 2 ? "creme 12" : "fraise art"}});
    }).afficher("Recherche par nom");
    std::printf("Patch d'état envoyé à l'écran par un scan : %zu octets\n", taillePatch);
  }
  return 0;
}
