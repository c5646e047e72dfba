// Figures of the local database: ticket commit latency, opening a large
// database and reading its last ticket, streaming every ticket in order.
// Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/db/schema.h"
#include "core/fiscal/commits_fiscaux.h"

using namespace kivano;
using Horloge = std::chrono::steady_clock;

namespace {

// Appends only: GCC 12 warns falsely on "literal" + std::string in release builds.
std::string joindre(std::initializer_list<std::string> parties) {
  std::string r;
  for (const auto& p : parties) r.append(p);
  return r;
}

// Process CPU time: the build machine is shared, wall time alone says little.
double cpuMs() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Converts a steady-clock duration to fractional milliseconds, so sub-millisecond commits still
// show.
double ms(Horloge::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// About 2 KB once written: six lines, payments, VAT breakdown, signature.
Json ticketRealiste(int64_t seq) {
  Json lignes = Json::array();
  for (int i = 0; i < 6; ++i)
    lignes.push_back({{"lineId", joindre({"l", std::to_string(seq), "-", std::to_string(i)})},
                      {"productId", joindre({"prod-000", std::to_string(i)})},
                      {"variantId", joindre({"var-000", std::to_string(i)})},
                      {"label", joindre({"Baguette tradition aux graines ", std::to_string(i)})},
                      {"qtyMilli", 1000 + i},
                      {"unitPriceCents", 125 + i},
                      {"lineTotalCents", 125 + i},
                      {"vatRatePpm", 55000},
                      {"discounts", Json::array()}});
  // Only `sequenceNumber` and the line ids vary, so tickets differ in size only by the digits of
  // `seq`.
  return {{"sequenceNumber", seq},
          {"registerId", "REG-0123456789abcdef01234567"},
          {"type", "SALE"},
          {"businessDate", "2026-12-15"},
          {"createdAtUtc", "2026-12-15T08:00:00.000Z"},
          {"tzOffsetMin", 60},
          {"lines", lignes},
          {"payments", Json::array({{{"method", "card"}, {"amountCents", 768}}})},
          {"totals",
           {{"totalTtcCents", 768},
            {"totalHtCents", 728},
            {"byRate",
             Json::array({{{"ratePpm", 55000}, {"htCents", 728}, {"vatCents", 40}, {"ttcCents", 768}}})}}},
          {"operator", "Camille"},
          {"softwareVersion", "0.2.292"},
          {"prevHash", std::string(64, 'a')},
          {"hash", std::string(64, 'b')},
          {"signature", std::string(128, 'c')}};
}

}  // namespace

int main(int argc, char** argv) {
  // Tickets for the large database, from the first argument, with 500000 by default.
  int64_t nombre = argc > 1 ? std::atoll(argv[1]) : 500000;
  auto dossier = std::filesystem::temp_directory_path() /
                 joindre({"kivano-bench-db-", std::to_string(std::random_device{}())});
  std::filesystem::create_directories(dossier);
  // Measures the compact JSON text of ticket 1, not its size inside the file.
  std::printf("taille d'un ticket : %zu octets\n", ticketRealiste(1).dump().size());

  {  // 1. commitTicket latency.
    auto base = BaseLocale::ouvrir(dossier / "commit.sqlite", "commit", DB_VERSION, upgradeSchema);
    // Each `commitTicket` returns the state that the next commit needs, so the state is chained
    // through the loop starting from the genesis hash.
    Json etat = {{"lastSequence", 0}, {"headHash", HASH_GENESE}};
    std::vector<double> durees;
    for (int64_t s = 1; s <= 2000; ++s) {
      Json t = ticketRealiste(s);
      auto debut = Horloge::now();
      etat = commitTicket(*base, t, etat);
      durees.push_back(ms(Horloge::now() - debut));
    }
    std::sort(durees.begin(), durees.end());
    // After sorting 2000 durations, the median is index 1000, p99 is index 2000*99/100 = 1980, and
    // the max is the last element.
    std::printf(
        "commitTicket (2000 commits, WAL + synchronous FULL) : médiane %.3f ms, p99 %.3f ms, max %.3f ms\n",
        durees[durees.size() / 2], durees[durees.size() * 99 / 100], durees.back());
  }

  auto fichier = dossier / "grosse.sqlite";
  {  // 2. A database of `nombre` tickets, filled in large transactions.
    auto debut = Horloge::now();
    double cpu = cpuMs();
    auto base = BaseLocale::ouvrir(fichier, "grosse", DB_VERSION, upgradeSchema);
    // Batches of 10000: s = 1, 10001, 20001, and so on. For nombre = 25000 they fill 1–10000,
    // 10001–20000, then 20001–25000, because the inner bound is capped at nombre + 1.
    for (int64_t s = 1; s <= nombre; s += 10000) {
      base->ecrire({magasins::TICKETS, META}, [&](Transaction& t) {
        for (int64_t i = s; i < std::min(s + 10000, nombre + 1); ++i)
          t.add(magasins::TICKETS, ticketRealiste(i));
        // Written in the same transaction as its batch, so the tickets and `lastSequence` (the
        // batch's last number, e.g. 25000) commit together.
        t.put(META, Json{{"lastSequence", std::min(s + 9999, nombre)}}, Json(CLE_ETAT_FISCAL));
      });
    }
    // Moves the write-ahead log into the file first, so `file_size` below counts the tickets.
    base->pointDeControle();
    std::printf("remplissage de %lld tickets : %.0f ms (CPU %.0f ms, %.0f Mo)\n",
                static_cast<long long>(nombre), ms(Horloge::now() - debut), cpuMs() - cpu,
                std::filesystem::file_size(fichier) / 1e6);
  }
  {  // 3. Open and read the last ticket.
    auto debut = Horloge::now();
    double cpu = cpuMs();
    // Reopens the same file, so the timing includes opening and the version check against
    // `DB_VERSION`.
    auto base = BaseLocale::ouvrir(fichier, "grosse", DB_VERSION, upgradeSchema);
    auto dernier = dernierTicket(*base);
    std::printf("ouverture + lecture du dernier ticket (n° %lld) : %.3f ms (CPU %.3f ms)\n",
                static_cast<long long>((*dernier)["sequenceNumber"].get<int64_t>()),
                ms(Horloge::now() - debut), cpuMs() - cpu);
    debut = Horloge::now();
    // Starting after sequence nombre − 100 returns the last 100 tickets.
    auto suite = ticketsAfterSeq(*base, nombre - 100);
    std::printf("ticketsAfterSeq (100 derniers) : %.3f ms\n", ms(Horloge::now() - debut));

    // 4. Stream all of them in sequence order.
    debut = Horloge::now();
    cpu = cpuMs();
    int64_t vus = 0, precedent = 0;
    bool ordonne = true;
    base->lire({magasins::TICKETS}, [&](Transaction& t) {
      // Keys arrive in ascending key order and are read as 64-bit integers.
      t.parcourir(magasins::TICKETS, {}, [&](const Json& cle, const Json&) {
        int64_t s = cle.get<int64_t>();
        // Stays true only while every key is exactly one more than the previous, starting from 1.
        // Any gap or reordering appends "ORDRE ROMPU" to the output.
        ordonne = ordonne && s == precedent + 1;
        precedent = s;
        ++vus;
        return true;
      });
    });
    double duree = ms(Horloge::now() - debut);
    double dureeCpu = cpuMs() - cpu;
    std::printf(
        "parcours de %lld tickets dans l'ordre : %.0f ms (%.0f tickets/s ; CPU %.0f ms, %.0f tickets/s)%s\n",
        static_cast<long long>(vus), duree, vus / (duree / 1000), dureeCpu, vus / (dureeCpu / 1000),
        ordonne ? "" : " — ORDRE ROMPU");
  }
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing at the end of the run.
  std::filesystem::remove_all(dossier, ec);
  return 0;
}
