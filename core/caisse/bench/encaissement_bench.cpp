// Checkout of a 20-line cart through the UI channel, from the request to the
// answer, as the screens call it; printed next to the seal + commit of a
// ticket of the same size on the same till in the same run. Figures only.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/src/canal/canal_ui.h"
#include "core/caisse/pilote/caisse_autonome.h"
#include "core/etat/base_caisse.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/vente/totaux.h"

using namespace kivano;
using Horloge = std::chrono::steady_clock;

namespace {

// Each of the two measured loops runs kVentes times over a cart of kLignes lines.
constexpr int kVentes = 2000;
constexpr int kLignes = 20;

// Microseconds, because a single checkout is timed here rather than a whole screen.
double us(Horloge::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Same median and p99 selection as in the catalogue bench, printed in µs: for 2,000 samples that
// is index 1,000 and index 1,980.
void imprimer(const char* nom, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-46s médiane %8.0f µs   p99 %8.0f µs   (%zu)\n", nom, v[v.size() / 2],
              v[std::min(v.size() - 1, v.size() * 99 / 100)], v.size());
}

}  // namespace

int main() {
  std::random_device rd;
  const auto dossier =
      std::filesystem::temp_directory_path() / ("kivano-bench-encaissement-" + std::to_string(rd()));
  std::filesystem::create_directories(dossier / "interface");
  {
    CaisseAutonome caisse(dossier);
    ConfigurationCanal config;
    config.dossierInterface = dossier / "interface";
    config.jeton = nouveauJeton();
    ServicesCanal services;
    // The state service returns an empty object, since only the checkout action is timed.
    services.etat = [] { return Json::object(); };
    services.action = [&](const std::string& nom, const Json& a) { return caisse.actions().appeler(nom, a); };
    services.commande = [](const std::string&, const Json&, const std::vector<uint8_t>&,
                           const std::map<std::string, std::string>&) -> ReponseNative {
      throw std::runtime_error("pas de commande native dans ce banc");
    };
    CanalUi canal(config, services);
    const uint16_t port = canal.demarrer();

    Json panier = Json::array();
    int64_t total = 0;
    for (int i = 0; i < kLignes; ++i) {
      const int64_t prix = 95 + 37 * i;
      const int64_t qte = (i % 4 == 0) ? 2000 : 1000;
      panier.push_back(ligneExemple(i + 1, prix, qte));
      total += prix * qte / 1000;
    }
    // A single card payment for exactly the cart total. The body is built once and sent for every
    // sale.
    const std::string corps =
        Json{{"payments", Json::array({Json{{"method", "card"}, {"amountCents", total}}})}}.dump();
    const httplib::Headers entetes = {{"Authorization", "Bearer " + config.jeton}};

    std::vector<double> canalUs;
    for (int i = 0; i < kVentes; ++i) {
      // The same 20-line cart is set back before each sale, so every checkout sells identical
      // lines.
      caisse.panier(panier);
      // A new client for each sale. Since httplib connects at the request, the timed span includes
      // opening the connection.
      httplib::Client client("127.0.0.1", port);
      const auto debut = Horloge::now();
      auto r = client.Post("/api/action/checkout", entetes, corps, "application/json");
      canalUs.push_back(us(Horloge::now() - debut));
      // The first refused checkout prints the server's body and ends the bench with status 1.
      if (!r || r->status != 200) {
        std::fprintf(stderr, "encaissement refusé : %s\n", r ? r->body.c_str() : "pas de réponse");
        return 1;
      }
    }
    canal.arreter();

    // The seal + commit alone, on the same till, for a ticket of the same lines.
    Json lignes = Json::array();
    // Keeps only the five line fields that the ticket draft carries.
    for (const Json& l : panier)
      lignes.push_back({{"variantId", l["variantId"]},
                        {"label", l["label"]},
                        {"qtyMilli", l["qtyMilli"]},
                        {"unitPriceCents", l["unitPriceCents"]},
                        {"vatRatePpm", l["vatRatePpm"]}});
    // The payment amount comes from `computeTicketTotals` on these lines rather than from `total`,
    // so it matches the ticket's own totals.
    const int64_t totalTicket = computeTicketTotals(lignes).totaux.totalCents;
    Json brouillon = {{"ticketType", "SALE"},
                      {"businessDate", "2026-03-02"},
                      {"timestampUtc", "2030-01-01T08:15:00.000Z"},
                      {"tzOffsetMin", 60},
                      {"operatorId", "c1"},
                      {"operatorLabel", "Léa"},
                      {"operatorRole", "cashier"},
                      {"lines", lignes},
                      {"payments", Json::array({Json{{"method", "card"}, {"amountCents", totalTicket}}})}};
    Caisse& c = caisse.caisse();
    std::vector<double> scellementUs;
    // The same draft is sealed and committed kVentes times on the till that served the checkouts.
    for (int i = 0; i < kVentes; ++i) {
      const auto debut = Horloge::now();
      scellerEtEnregistrerTicket(identiteFiscale(c), baseDeLaCaisse(c), c.natives, brouillon);
      scellementUs.push_back(us(Horloge::now() - debut));
    }

    std::printf("Encaissement, panier de %d lignes, %d ventes\n", kLignes, kVentes);
    imprimer("checkout par le canal (requête → réponse)", canalUs);
    imprimer("scellement + commit seuls (même caisse)", scellementUs);
  }
  // Runs after the block has closed, so the till and the channel are destroyed before their folder
  // is removed.
  std::error_code ec;
  std::filesystem::remove_all(dossier, ec);
  return 0;
}
