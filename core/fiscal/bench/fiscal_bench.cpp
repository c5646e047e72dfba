// Figures of the fiscal path, each printed next to the raw limit measured in
// the same run: seal + commit of a ticket through the native key service, and
// the check of a stored chain of tickets on one and two cores.
#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include "core/db/base_locale.h"
#include "core/db/schema.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/chaine.h"
#include "core/fiscal/identite.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/scellement_ticket.h"
#include "core/fiscal/verification_stockee.h"
#include "native/src/fiscal_key/magasin_memoire.h"
#include "native/src/lib/espace_fiscal.h"
#include "native/src/lib/installation.h"
#include "native/src/lib/registre_commandes.h"

using namespace kivano;
using Horloge = std::chrono::steady_clock;

namespace {

// Converts a steady-clock duration to microseconds as a double, so sub-microsecond parts survive
// in the per-ticket samples.
double us(Horloge::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Stats {
  double mediane, p99;
};
// Takes the samples by value and sorts the copy; the median is the element at size/2 and the 99th
// percentile the one at size*99/100, capped at the last index. With 2000 samples that is index
// 1000 and index 1980; with one sample both read index 0. The vector must hold at least one
// sample.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// Builds one sale of six lines, each with qtyMilli 2000, matched by the factor 2 in the running
// total: 2 × (130+125+140+2450+220+360) = 6850, split as 5850 by card and 1000 in cash so the
// payments add up to the lines.
Json ticketRealiste() {
  Json lignes = Json::array();
  const char* libelles[] = {"Baguette tradition", "Croissant",    "Pain au chocolat",
                            "Tarte aux pommes",   "Café allongé", "Éclair au café"};
  const int64_t prix[] = {130, 125, 140, 2450, 220, 360};
  const int64_t taux[] = {55000, 55000, 55000, 55000, 100000, 55000};
  int64_t total = 0;
  for (int i = 0; i < 6; ++i) {
    // costCents is a third of the price, rounded down by integer division: 130 gives 43.
    lignes.push_back({{"variantId", "v-" + std::to_string(i)},
                      {"label", libelles[i]},
                      {"qtyMilli", 2000},
                      {"unitPriceCents", prix[i]},
                      {"vatRatePpm", taux[i]},
                      {"costCents", prix[i] / 3}});
    total += 2 * prix[i];
  }
  return {
      {"ticketType", "SALE"},
      {"businessDate", "2026-03-02"},
      {"timestampUtc", "2026-03-02T08:15:00.000Z"},
      {"tzOffsetMin", 60},
      {"operatorId", "c1"},
      {"operatorLabel", "Léa"},
      {"operatorRole", "caissier"},
      {"customerId", "cli-42"},
      {"lines", lignes},
      {"payments",
       {{{"method", "card"}, {"amountCents", total - 1000}}, {{"method", "cash"}, {"amountCents", 1000}}}}};
}

// SHA-256 + Ed25519 sign (libsodium) + one durable SQLite commit (WAL, FULL, no checkpoint).
Stats limiteBruteScellement(const std::filesystem::path& dossier, int n) {
  sqlite3* db = nullptr;
  sqlite3_open((dossier / "brut.sqlite").c_str(), &db);
  // WAL with synchronous FULL makes each COMMIT durable, and auto-checkpoint off keeps checkpoint
  // work out of the timed loop; the table is created fresh in its own file next to the bench
  // databases.
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA wal_autocheckpoint=0;"
               "CREATE TABLE t(k INTEGER PRIMARY KEY, v BLOB);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?)", -1, &st, nullptr);
  unsigned char pk[32], sk[64];
  // A fresh key pair per run; only the secret half is used to sign.
  crypto_sign_keypair(pk, sk);
  // The ticket text is canonicalised once, outside the timing, so the loop measures hashing,
  // signing and the commit only.
  const std::string texte = texteCanonique(normaliserMontants(ticketRealiste()));
  std::vector<double> t;
  for (int i = 0; i < n; ++i) {
    auto d = Horloge::now();
    // Appending the loop index makes every hash, and so every signature, differ from the previous
    // one.
    const std::string h = sha256Hex(texte + std::to_string(i));
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(h.data()), h.size(), sk);
    // One explicit transaction per ticket, so every sample pays one durable commit.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_bind_int64(st, 1, i);
    // SQLITE_STATIC holds because texte outlives every step of the statement, which is finalized
    // before the function returns.
    sqlite3_bind_blob(st, 2, texte.data(), static_cast<int>(texte.size()), SQLITE_STATIC);
    sqlite3_step(st);
    // The reset lets the next iteration rebind the same prepared statement.
    sqlite3_reset(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    t.push_back(us(Horloge::now() - d));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return stats(t);
}

// Raw Ed25519 verify rate of `fils` threads verifying at once.
double verificationsBrutesParSeconde(unsigned fils = 1) {
  // Signs one hash with a fresh key; every thread then verifies that same signature.
  unsigned char pk[32], sk[64], sig[64];
  crypto_sign_keypair(pk, sk);
  const std::string h = sha256Hex("x");
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(h.data()), h.size(), sk);
  const int n = 20000;
  // Counts successful verifies across all threads; the rate is returned only if all fils × 20000
  // checks passed, otherwise 0.
  std::atomic<int> ok{0};
  // The timed span includes starting and joining the threads, so the rate is total verifies over
  // wall time: for two threads, 40000 divided by the elapsed seconds.
  auto d = Horloge::now();
  std::vector<std::thread> travailleurs;
  for (unsigned f = 0; f < fils; ++f)
    travailleurs.emplace_back([&] {
      for (int i = 0; i < n; ++i)
        ok += crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(h.data()), h.size(),
                                          pk) == 0;
    });
  for (auto& t : travailleurs) t.join();
  const double s = std::chrono::duration<double>(Horloge::now() - d).count();
  return ok == n * static_cast<int>(fils) ? n * fils / s : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Optional arguments: the number of tickets to seal (default 2000) and the length of the stored
  // chain (default 200000), both read with atoi.
  const int nScellements = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int nChaine = argc > 2 ? std::atoi(argv[2]) : 200000;
  // libsodium must be ready before the raw key pairs, signatures and verifies below.
  if (sodium_init() < 0) return 1;
  std::random_device alea;
  // A random suffix keeps concurrent runs from sharing a directory.
  const auto dossier =
      std::filesystem::temp_directory_path() / ("kivano-bench-fiscal-" + std::to_string(alea()));
  std::filesystem::create_directories(dossier);

  RegistreCommandes registre;
  initialiser_service();
  // Registers the native commands against the bench directory with a MagasinMemoire key store;
  // natives wraps that registry for the fiscal calls below.
  installerCommandesNatives(registre, dossier, std::make_shared<MagasinMemoire>());
  CommandesNativesRegistre natives(registre);

  // 1. Seal + commit through the native path.
  {
    auto base = BaseLocale::ouvrir(dossier / "kivano-pos-bench.sqlite", "kivano-pos-bench", DB_VERSION,
                                   upgradeSchema);
    IdentiteFiscale identite;
    // The identity is loaded through the native commands, so sealing in this block goes through
    // the native key service.
    identite.charger(*base, natives, {"bench-device", "bench", 1, true});
    const Json brouillon = ticketRealiste();
    std::vector<double> t;
    for (int i = 0; i < nScellements; ++i) {
      auto d = Horloge::now();
      // Each sample covers sealing one ticket and recording it in the base.
      scellerEtEnregistrerTicket(identite, *base, natives, brouillon);
      t.push_back(us(Horloge::now() - d));
    }
    const Stats s = stats(t);
    // The raw limit runs after the native samples, in its own file and with the same count; the
    // p99 ratio below compares the two tails.
    const Stats brut = limiteBruteScellement(dossier, nScellements);
    std::printf("scellement+commit natif (%d tickets) : médiane %.0f µs, p99 %.0f µs\n", nScellements,
                s.mediane, s.p99);
    std::printf(
        "  limite brute (SHA-256 + Ed25519 + 1 commit SQLite durable) : médiane %.0f µs, p99 %.0f µs\n",
        brut.mediane, brut.p99);
    std::printf("  p99 / p99 brut = %.2f (objectif <= 2)\n", s.p99 / brut.p99);
  }

  // 2. Check of a stored chain.
  {
    auto base = BaseLocale::ouvrir(dossier / "kivano-pos-chaine.sqlite", "kivano-pos-chaine", DB_VERSION,
                                   upgradeSchema);
    const std::string seed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
    // The chain state is built from a fixed seed and the public key derived from it, then carries
    // the seed in privateKeyHex under keyMode LEGACY_JS; scellerTicket reads this state.
    Json etat = nouvelEtatFiscal("REG-0123456789abcdef01234567", clePubliqueDepuisSeed(seed));
    etat["keyMode"] = "LEGACY_JS";
    etat["privateKeyHex"] = seed;
    const Json brouillon = ticketRealiste();
    // All tickets go into one transaction; each sealed ticket's sequenceNumber and hash are fed
    // back into the state so the next one chains onto it.
    base->ecrire({"tickets"}, [&](Transaction& tx) {
      for (int i = 0; i < nChaine; ++i) {
        Json t = scellerTicket(brouillon, etat, natives);
        etat["lastSequence"] = t["sequenceNumber"];
        etat["headHash"] = t["hash"];
        tx.add("tickets", t);
      }
    });
    // Called after the bulk write and before any timing starts.
    base->pointDeControle();
    const std::string cle = etat["publicKeyHex"];
    // The single-thread raw verify rate is measured once and scaled by the thread count below.
    const double brut = verificationsBrutesParSeconde();
    for (unsigned fils : {1u, 2u}) {
      auto d = Horloge::now();
      // Each pass checks the whole store; v.verifies counts the records checked and v.anomalies
      // lists what failed.
      const VerificationStockee v = verifierMagasinFiscal(*base, "tickets", DOMAINE_TICKET, cle, fils);
      const size_t n = v.verifies, anomalies = v.anomalies.size();
      const double s = std::chrono::duration<double>(Horloge::now() - d).count();
      std::printf(
          "vérification de %zu tickets stockés sur %u cœur(s) : %.0f enregistrements/s (%zu anomalies)\n", n,
          fils, n / s, anomalies);
      // The ratio divides the measured rate by the single-thread raw rate times fils; only the
      // two-thread line carries the 0.75 target.
      std::printf("  limite brute Ed25519 verify × %u : %.0f /s ; rapport %.2f%s\n", fils, brut * fils,
                  (n / s) / (brut * fils), fils == 2 ? " (objectif >= 0.75)" : "");
      if (fils > 1) {
        // What the machine gives two verifying threads right now (shared or busy cores give less than 2×).
        const double brutFils = verificationsBrutesParSeconde(fils);
        std::printf("  verify brut mesuré sur %u fils : %.0f /s ; rapport %.2f\n", fils, brutFils,
                    (n / s) / brutFils);
      }
    }
  }
  // The error_code overload keeps a failed cleanup from throwing at exit.
  std::error_code ec;
  std::filesystem::remove_all(dossier, ec);
  return 0;
}
