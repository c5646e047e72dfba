// Figures of receipt printing: layout and encoding of a 40-line sealed
// ticket on 80 and 58 mm paper (and the printable form alone), next to the JSON serialisation of the same
// record. Figures only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/fiscal/scellement_ticket.h"
#include "core/impression/impression_ticket.h"

using namespace kivano;

namespace {

// Nanoseconds shown as whole microseconds, a comma and one truncated tenth: 12345 ns gives "12,3".
std::string micro(int64_t ns) { return std::to_string(ns / 1000) + "," + std::to_string((ns % 1000) / 100); }

// Runs `f` `essais` times and prints the median and the 99th percentile of the sorted durations.
// With 2000 trials these are the values at indices 1000 and 1980. The size printed is the one
// returned by the last call; 0 leaves it out.
template <class F>
void mesurer(const char* nom, int essais, F&& f) {
  std::vector<int64_t> ns;
  size_t taille = 0;
  for (int i = 0; i < essais; ++i) {
    const auto debut = std::chrono::steady_clock::now();
    taille = f();
    ns.push_back(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - debut)
            .count());
  }
  std::sort(ns.begin(), ns.end());
  const std::string octets = taille ? ", " + std::to_string(taille) + " octets" : "";
  std::printf("%-40s médiane %s µs   p99 %s µs   (%d essais%s)\n", nom, micro(ns[ns.size() / 2]).c_str(),
              micro(ns[std::min(ns.size() - 1, ns.size() * 99 / 100)]).c_str(), essais, octets.c_str());
}

Json ticketDe40Lignes() {
  static const char* noms[] = {"Café moulu 250 g",      "Thé vert bio",       "Pain de campagne",
                               "Crème fraîche épaisse", "Fraises gariguette", "Menthe fraîche",
                               "Savon de Marseille",    "Pommes Gala"};
  Json lignes = Json::array();
  int64_t total = 0;
  for (int i = 0; i < 40; ++i) {
    const int64_t qty = i % 5 == 0 ? 1500 : 1000 * (1 + i % 3);
    const int64_t prix = 150 + 37 * i;
    Json l = {{"variantId", "v" + std::to_string(i)},
              {"label", std::string(noms[i % 8]) + " n° " + std::to_string(i)},
              {"qtyMilli", qty},
              {"unitPriceCents", prix},
              {"vatRatePpm", i % 2 ? 200000 : 55000}};
    int64_t ligne = (qty * prix + 500) / 1000;
    if ((qty * prix) % 1000 == 500 && (qty * prix / 1000) % 2 == 0) ligne -= 1;
    if (i % 7 == 0) {
      l["discountCents"] = 50;
      l["discountLabel"] = "Promo";
      l["remiseLigneCents"] = 50;
      l["remiseLigneLabel"] = "Promo";
      ligne -= 50;
    }
    total += ligne;
    lignes.push_back(l);
  }
  // The cash payment is the total less the 1000-cent meal voucher, so the two payments add up to
  // the sum of the line totals.
  const Json brouillon = {
      {"ticketType", "SALE"},
      {"businessDate", "2026-03-14"},
      {"timestampUtc", "2026-03-14T17:05:09.120Z"},
      {"tzOffsetMin", 60},
      {"operatorLabel", "Camille Martin"},
      {"lines", lignes},
      {"payments",
       {{{"method", "meal_voucher"}, {"amountCents", 1000}, {"excedentNonRenduCents", 150}},
        {{"method", "cash"}, {"amountCents", total - 1000}}}}};
  return assemblerTicket(brouillon, {{"registerId", "REG-00000000000000000a1b2c3"}, {"lastSequence", 41}});
}

}  // namespace

int main() {
  Json t;
  // If assemblerTicket throws on the draft, the run ends with code 1 before any timing.
  try {
    t = ticketDe40Lignes();
  } catch (const std::exception& e) {
    std::printf("ticket de banc refusé : %s\n", e.what());
    return 1;
  }
  const ReglagesImpression r80 = lireReglagesImpression({{"shopName", "Épicerie du Marché"},
                                                         {"addressLine1", "12 rue des Lilas, 75011 Paris"},
                                                         {"openingHours", "Mar-Sam 9:00–12:30 14:00–19:30"},
                                                         {"siret", "123 456 789 00012"},
                                                         {"qrUrl", "https://epicerie.example/avis"}});
  // The same settings except the paper width, so the two layout timings differ only by width.
  ReglagesImpression r58 = r80;
  r58.paperWidthMm = 58;
  const int essais = 2000;
  mesurer("ticket 40 lignes, mise en page 80 mm", essais, [&] { return imprimerTicket(t, r80, {}).size(); });
  mesurer("ticket 40 lignes, mise en page 58 mm", essais, [&] { return imprimerTicket(t, r58, {}).size(); });
  // Returns 0 so this line prints no byte count.
  mesurer("ticket imprimable seul", essais, [&] {
    ticketImprimable(t);
    return size_t{0};
  });
  mesurer("même ticket, sérialisation JSON", essais, [&] { return t.dump().size(); });
  return 0;
}
