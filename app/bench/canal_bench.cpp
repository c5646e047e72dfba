// Round trip of a scan through the loopback channel, as the sale screen makes
// it: a kept-alive connection posts the action, the till loop runs it on a
// 50 000-variant catalogue and the change goes out as a server-sent event to
// a listening window. Prints p50/p99 and the bytes of the event per scan.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/src/canal/canal_ui.h"
#include "core/commun/boucle.h"
#include "core/etat/actions.h"
#include "core/etat/etat_caisse.h"
#include "core/vente/bench/vente_libre.h"
#include "core/vente/panier.h"

using namespace kivano;
using Horloge = std::chrono::steady_clock;

namespace {

// Catalogue size; every scanned code below is taken modulo this count, so each scan names a
// barcode that exists.
constexpr int kVariantes = 50000;

// Thirteen-digit barcode for index n, e.g. n = 42 gives "3000000000042"; the catalogue and the
// scan bodies both use it, so they always agree.
std::string code(int n) { return std::to_string(3000000000000LL + n); }

// One product per index, each with exactly one variant and one barcode; prices cycle over 100 to
// 5099 cents, and VAT is 55000 ppm for multiples of 3 and 200000 ppm otherwise.
Json catalogue() {
  Json produits = Json::array();
  for (int i = 0; i < kVariantes; ++i)
    produits.push_back({{"id", "p" + std::to_string(i)},
                        {"name", "Article " + std::to_string(i)},
                        {"category", "Rayon " + std::to_string(i % 20)},
                        {"variants",
                         {{{"id", "v" + std::to_string(i)},
                           {"priceCents", 100 + i % 5000},
                           {"vatRatePpm", i % 3 ? 200000 : 55000},
                           {"barcodes", {{{"id", "b" + std::to_string(i)}, {"code", code(i)}}}}}}}});
  return produits;
}

double ms(Horloge::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  Boucle boucle;
  EtatCaisse etat(boucle);
  Actions actions(boucle);
  ContexteVente ctx = bench::venteLibre(catalogue());
  ctx.etat = [&]() -> const Json& { return etat.lire(); };
  ctx.modifier = [&](const Json& patch) { etat.modifier(patch); };
  // The init-capture copies each action, since a structured binding cannot be captured directly;
  // ctx is captured by reference, so it must outlive every registered action.
  for (const auto& [nom, action] : actionsVente())
    actions.enregistrer(nom, [&ctx, action = action](const Json& a) { return action(ctx, a); });
  // Seeds the empty cart and sale fields and calls ctx.catalogue() inside boucle.executer, as
  // every other state change in this file is made.
  boucle.executer([&] {
    etat.modifier({{"cart", Json::array()},
                   {"surchargesPrix", Json::object()},
                   {"lineDiscounts", Json::object()},
                   {"cartDiscounts", Json::array()},
                   {"formatsChoisis", Json::object()},
                   {"promotions", Json::array()},
                   {"onSite", false}});
    ctx.catalogue();
  });

  ConfigurationCanal config;
  config.jeton = nouveauJeton();
  // With portImpose set and port left at 0, demarrer binds any free port instead of trying the
  // default range.
  config.portImpose = true;
  ServicesCanal services;
  services.etat = [&] { return Json{{"etat", etat.instantane()}, {"version", etat.version()}}; };
  services.action = [&](const std::string& nom, const Json& a) { return actions.appeler(nom, a); };
  // The bench sends no commands; any call throws, which the channel turns into a 400 answer.
  services.commande = [](const std::string&, const Json&, const std::vector<uint8_t>&,
                         const std::map<std::string, std::string>&) -> ReponseNative {
    throw std::runtime_error("aucune commande");
  };
  CanalUi canal(config, services);
  // octetsEvenement sums the published difference events, and octetsEntier sums the full patches,
  // for comparison. Both are read on the main thread between scans.
  std::atomic<size_t> octetsEvenement{0}, octetsEntier{0};
  // Each difference is stamped with its version and sent as an "etat" event, so the listening
  // window receives what a sale screen would.
  etat.observerDifferences([&](const Json& d, uint64_t version) {
    Json e = d;
    e["version"] = version;
    octetsEvenement += e.dump().size();
    canal.publier("etat", e);
  });
  etat.observer([&](const Json& patch, uint64_t) { octetsEntier += patch.dump().size(); });
  const uint16_t port = canal.demarrer();

  // A window listening to the events, as the sale screen does.
  httplib::Client ecoute("127.0.0.1", port);
  std::atomic<bool> fin{false};
  // Keeps GET /api/events open; the receiver returns false once fin is set, which ends the stream
  // when the next chunk arrives.
  std::thread fenetre([&] {
    ecoute.Get("/api/events", {{"Authorization", "Bearer " + config.jeton}},
               [&](const char*, size_t) { return !fin.load(); });
  });

  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  // As a browser does; otherwise the client's own delayed body costs ~40 ms.
  client.set_tcp_nodelay(true);
  const httplib::Headers entetes = {{"Authorization", "Bearer " + config.jeton}};
  std::vector<double> durees;
  // A cart is emptied every 20 scans, so no cart grows beyond 20 lines.
  const int kScans = 3000, kParPanier = 20;
  size_t evenementsAvant = 0, entiersAvant = 0;
  for (int i = 0; i < kScans; ++i) {
    // At the start of each cart the counters are snapshotted, so the totals printed at the end
    // cover only the last cart (scans 2980 to 2999).
    if (i % kParPanier == 0) {
      boucle.executer([&] { etat.modifier({{"cart", Json::array()}}); });
      evenementsAvant = octetsEvenement;
      entiersAvant = octetsEntier;
    }
    // Multiplying by 7919 scatters the codes, e.g. i = 1 scans code(7919). The largest product,
    // 2999 × 7919, still fits in an int.
    const std::string corps = "{\"code\":\"" + code((i * 7919) % kVariantes) + "\"}";
    // Only the POST round trip is timed, from sending the request to receiving its answer.
    const auto debut = Horloge::now();
    auto r = client.Post("/api/action/scannerCode", entetes, corps, "application/json");
    durees.push_back(ms(Horloge::now() - debut));
    // Any refused scan stops the run with exit code 1, printing either the body or httplib's error
    // text.
    if (!r || r->status != 200) {
      std::printf("scan refusé : %s\n", r ? r->body.c_str() : httplib::to_string(r.error()).c_str());
      return 1;
    }
  }
  const size_t dernierPanierEvenement = octetsEvenement - evenementsAvant;
  const size_t dernierPanierEntier = octetsEntier - entiersAvant;
  // fin is set first, then an empty event is published, so the waiting stream gets a chunk and its
  // receiver returns false; arreter then closes every subscriber before the listener thread is
  // joined.
  fin = true;
  canal.publier("etat", Json::object());
  canal.arreter();
  fenetre.join();

  // With 3000 sorted samples, p50 is index 1500 and p99 is index 2970.
  std::sort(durees.begin(), durees.end());
  std::printf(
      "Scan par le canal, connexion gardée (%d scans, panier de %d lignes au plus) : p50 %.3f ms   p99 %.3f "
      "ms\n",
      kScans, kParPanier, durees[durees.size() / 2], durees[durees.size() * 99 / 100]);
  std::printf(
      "Évènements d'état d'un panier de %d scans : %zu octets (panier entier à chaque scan : %zu octets)\n",
      kParPanier, dernierPanierEvenement, dernierPanierEntier);
  return 0;
}
