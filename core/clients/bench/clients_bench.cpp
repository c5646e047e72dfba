// Figures of the customer file on a till: the first full pull of 100 000
// customers applied page by page (peak memory growth), then searches by card,
// phone and name among them (p50 / p99 in the core).
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/clients/fiches_clients.h"
#include "core/clients/index_clients.h"
#include "core/db/base_locale.h"
#include "core/db/schema.h"

using namespace kivano;

namespace {

// 100 000 customers at 500 per page makes exactly 200 pages, so there is no partial last page.
constexpr int kClients = 100'000;
constexpr int kPage = 500;  // the server's page
// Ten first names and ten surnames picked with alea() % 10, so names repeat across the file and
// name searches match many customers.
const char* kPrenoms[] = {"Jean", "Marie", "Léa", "Hugo", "Chloé", "Louis", "Inès", "Paul", "Zoé", "Éric"};
const char* kNoms[] = {"Martin",  "Bernard", "Dubois", "Thomas", "Robert",
                       "Richard", "Petit",   "Durand", "Leroy",  "Moreau"};
// 32 characters, so each step of carte takes x % 32 as one character and then divides x by 32.
constexpr const char* kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// ru_maxrss is the peak resident size so far, in kilobytes on Linux. The difference of two
// readings is the growth of that peak, and it is zero when the pull stays below an earlier peak.
long rssMaxKo() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The same i always gives the same code, so the search cases can rebuild a code that exists.
// "FID-" plus 7 characters gives the 11-character card form.
std::string carte(int i) {
  std::string c = "FID-";
  uint64_t x = static_cast<uint64_t>(i) * 2654435761u + 12345;
  for (int k = 0; k < 7; ++k, x /= 32) c += kAlphabet[x % 32];
  return c;
}

// One server page, built when it arrives: the pull never holds more.
Json page(int debut, std::mt19937& alea) {
  Json p = Json::array();
  // The end index is capped at kClients in case the last page is short.
  for (int i = debut; i < std::min(debut + kPage, kClients); ++i) {
    char tel[16];
    // For example, i = 42 gives "0600000042": ten digits plus the terminator fit the 16-byte
    // buffer.
    std::snprintf(tel, sizeof tel, "06%08d", i);
    p.push_back({{"id", "cli-" + std::to_string(i)},
                 {"prenom", kPrenoms[alea() % 10]},
                 {"nom", std::string(kNoms[alea() % 10]) + (i % 7 ? "" : "-" + std::to_string(i % 97))},
                 {"telephone", tel},
                 {"barcode", carte(i)},
                 {"nb_tampons", static_cast<int>(alea() % 10)},
                 {"commerce_id", "com-bench"}});
  }
  return p;
}

// Processor time of this thread: on a shared machine the wall clock also
// counts the time the process waited for a core.
double microsProcesseur() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double chargeMachine() {
  double charge[1] = {0};
  // Returns -1 when the one-minute load average cannot be read.
  return getloadavg(charge, 1) == 1 ? charge[0] : -1;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  // Takes index floor(q·n), clamped to n − 1. With 1000 samples, p50 is element 500 and p99
  // element 990 of the sorted copy.
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main() {
  // The pid in the folder name keeps concurrent runs apart.
  const auto dossier =
      std::filesystem::temp_directory_path() / ("kivano-clients-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dossier);
  {
    auto base = BaseLocale::ouvrir(dossier / "k.sqlite", "k", DB_VERSION, upgradeSchema);
    // Fixed seed, so every run gets the same names and stamp counts.
    std::mt19937 alea(42);
    const long avant = rssMaxKo();
    const auto t0 = std::chrono::steady_clock::now();
    for (int debut = 0; debut < kClients; debut += kPage)
      appliquerPageClients(*base, page(debut, alea), "stamps");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("tirage complet de %d clients par pages de %d : %.1f s, mémoire de pointe +%ld Ko\n",
                kClients, kPage, s, rssMaxKo() - avant);

    std::printf("charge de la machine (1 min) : %.2f pour %ld cœurs\n", chargeMachine(),
                sysconf(_SC_NPROCESSORS_ONLN));
    struct Cas {
      const char* nom;
      std::function<std::string(int)> requete;
    };
    // Card queries use (i * 7919) % kClients, which stays under 8 million for i < 1000 and always
    // lands on a generated customer. Phone queries are four digits from 1000 to 9999. The empty
    // query measures the plain listing.
    const std::vector<Cas> cas = {
        {"carte", [](int i) { return carte((i * 7919) % kClients); }},
        {"téléphone (4 chiffres)", [](int i) { return std::to_string(1000 + (i * 37) % 9000); }},
        {"nom (deux mots)", [](int i) { return std::string(kPrenoms[i % 10]) + " " + kNoms[(i / 10) % 10]; }},
        {"nom rare", [](int i) { return std::string(kNoms[i % 10]) + "-" + std::to_string(i % 97); }},
        {"liste vide", [](int) { return std::string(); }},
    };
    for (const auto& c : cas) {
      std::vector<double> us, cpu;
      for (int i = 0; i < 1000; ++i) {
        const std::string q = c.requete(i);
        const double p = microsProcesseur();
        const auto a = std::chrono::steady_clock::now();
        auto r = chercherClientsLocaux(*base, q, 25);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
        cpu.push_back(microsProcesseur() - p);
        // Every queried card belongs to a generated customer, so an empty result is printed as an
        // anomaly.
        if (r.clients.empty() && std::string(c.nom) == "carte")
          std::printf("  carte introuvable : %s\n", q.c_str());
      }
      std::printf("recherche %-24s p50 %7.0f µs   p99 %7.0f µs   (processeur : p50 %5.0f, p99 %5.0f µs)\n",
                  c.nom, quantile(us, 0.5), quantile(us, 0.99), quantile(cpu, 0.5), quantile(cpu, 0.99));
    }
  }
  std::filesystem::remove_all(dossier);
  return 0;
}
