// Figures of the full integrity check and of the archive, each next to the
// raw limit of the same run: 200,000 tickets with their daily closures and a
// journal, checked on one and two threads beside the raw Ed25519 verify rate;
// archives of a growing number of tickets with the process's peak memory.
#include <malloc.h>
#include <sodium.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "core/commun/commandes_natives.h"
#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/db/schema.h"
#include "core/fiscal/archive_fiscale.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/enregistrements.h"
#include "core/fiscal/identite.h"
#include "core/fiscal/scellement.h"
#include "core/fiscal/scellement_ticket.h"
#include "core/fiscal/verification_integrite.h"

using namespace kivano;
using Horloge = std::chrono::steady_clock;

namespace {

// A CommandesNatives whose every call throws ErreurCommande naming the command. It is handed to
// sealing and archiving, so any native call in this bench fails instead of running.
class SansNatifs : public CommandesNatives {
 public:
  ReponseNative appeler(const std::string& nom, const Json&, const std::vector<uint8_t>&,
                        const std::map<std::string, std::string>&) override {
    throw ErreurCommande("inattendu : " + nom);
  }
};

// Elapsed time in seconds as a double.
double s(Horloge::duration d) { return std::chrono::duration<double>(d).count(); }
// Peak of the heap in use while `f` runs, sampled every few milliseconds (the
// process's resident size also counts SQLite's memory map of the database).
template <class F>
size_t picTasKo(F&& f) {
  // fin stops the sampler and pic holds the highest sample; only the sampler thread writes pic, so
  // its load-then-store update cannot lose a larger value.
  std::atomic<bool> fin{false};
  std::atomic<size_t> pic{0};
  std::thread t([&] {
    while (!fin) {
      // uordblks plus hblkhd is what glibc reports as bytes in allocated chunks plus bytes in
      // mmapped blocks; a peak shorter than the 2 ms period can be missed.
      const struct mallinfo2 m = mallinfo2();
      pic = std::max(pic.load(), m.uordblks + m.hblkhd);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  f();
  fin = true;
  t.join();
  // Bytes to KiB by integer division.
  return pic / 1024;
}

// ru_maxrss is the process's peak resident size since start (kilobytes on Linux), so it never
// drops between the two archive runs.
long picMemoireKo() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

const std::string kSeed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
// Tickets per business day and per Z closure.
constexpr int kParJour = 500;

// Two lines, qtyMilli 2000 at 130 and qtyMilli 1000 at 220, so 2 × 130 + 220 = 480 cents, the
// single cash payment.
Json brouillon(const std::string& jour) {
  return {{"ticketType", "SALE"},
          {"businessDate", jour},
          {"timestampUtc", jour + "T10:00:00.000Z"},
          {"tzOffsetMin", 60},
          {"operatorId", "c1"},
          {"lines",
           {{{"variantId", "v-1"},
             {"label", "Baguette tradition"},
             {"qtyMilli", 2000},
             {"unitPriceCents", 130},
             {"vatRatePpm", 55000}},
            {{"variantId", "v-2"},
             {"label", "Café allongé"},
             {"qtyMilli", 1000},
             {"unitPriceCents", 220},
             {"vatRatePpm", 100000}}}},
          {"payments", {{{"method", "cash"}, {"amountCents", 480}}}}};
}

std::string jourNumero(int n) {
  // consecutive days from 2025-01-01 (30-day months are enough for a bench)
  const int mois = n / 28, jour = n % 28 + 1;
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", 2025 + mois / 12, mois % 12 + 1, jour);
  return b;
}

// Adds tickets up to `cible`, one daily closure per 500.
void remplir(BaseLocale& base, Json& etat, int cible, SansNatifs& natifs) {
  // Each round always adds a full 500 tickets, so a target that is not a multiple overshoots: from
  // 0 with cible 1200, the rounds start at 0, 500 and 1000 and stop at 1500.
  while (entierOu(etat, "lastSequence", 0) < cible) {
    const int64_t debut = entierOu(etat, "lastSequence", 0);
    // The day index is the number of full rounds already done, so each round's tickets and its
    // closure share one business date.
    const std::string jour = jourNumero(static_cast<int>(debut / kParJour));
    std::vector<Json> tickets;
    Json parTaux;
    for (int i = 0; i < kParJour; ++i) {
      // Each ticket is sealed on top of the previous one through etat; the state changes are
      // stored only with the closure below.
      Json t = scellerTicket(brouillon(jour), etat, natifs);
      etat["lastSequence"] = t["sequenceNumber"];
      etat["headHash"] = t["hash"];
      tickets.push_back(std::move(t));
    }
    int64_t ventes = 0;
    // For each rate in ppm, the sums are TTC, HT and VAT, in that order.
    std::map<int64_t, std::array<int64_t, 3>> taux;
    for (const auto& t : tickets) {
      int64_t v = 0;
      // lireMontant accepts the totals either as integers or as decimal text.
      lireMontant(t["totals"]["totalCents"], v);
      ventes += v;
      for (const auto& r : t["totals"]["byRate"]) {
        int64_t a = 0, b = 0, c = 0, p = 0;
        lireMontant(r["ratePpm"], p);
        lireMontant(r["ttcCents"], a);
        lireMontant(r["htCents"], b);
        lireMontant(r["vatCents"], c);
        taux[p][0] += a;
        taux[p][1] += b;
        taux[p][2] += c;
      }
    }
    Json lignes = Json::array();
    // The map is sorted by ascending rate; walking it in reverse lists byRate from the highest
    // rate down.
    for (auto it = taux.rbegin(); it != taux.rend(); ++it)
      lignes.push_back({{"ratePpm", it->first},
                        {"ttcCents", it->second[0]},
                        {"htCents", it->second[1]},
                        {"vatCents", it->second[2]}});
    // The grand total runs over all closures: the previously closed sales plus this day's.
    const int64_t grand = entierOu(etat, "closedSalesCents", 0) + ventes;
    // The closure covers seqFrom debut+1 to seqTo debut+500 and records the current chain head. It
    // links to the previous closure hash, or to the genesis hash for the first closure.
    Json z = construireCloture({{"registerId", etat["registerId"]},
                                {"kind", "Z"},
                                {"period", jour},
                                {"closureSeq", entierOu(etat, "lastClosureSeq", 0) + 1},
                                {"createdAtUtc", jour + "T20:00:00.000Z"},
                                {"salesTtcCents", ventes},
                                {"refundsTtcCents", 0},
                                {"byRate", lignes},
                                {"byPayment", {{{"method", "cash"}, {"amountCents", ventes}}}},
                                {"ticketCount", kParJour},
                                {"refundCount", 0},
                                {"seqFrom", debut + 1},
                                {"seqTo", debut + kParJour},
                                {"grandTotalSalesCents", grand},
                                {"grandTotalRefundsCents", 0},
                                {"headHash", etat["headHash"]},
                                {"prevHash", texteDe(etat, "prevClosureHash", hashGenese())}});
    // Sealed in the closure domain; its closureSeq and hash then become the state that the next
    // closure links to.
    z = scellerEnregistrement(DOMAINE_CLOTURE, z, etat, natifs);
    etat["lastClosureSeq"] = z["closureSeq"];
    etat["prevClosureHash"] = z["hash"];
    etat["closedSalesCents"] = grand;
    etat["lastClosedSequence"] = debut + kParJour;
    // Tickets, the closure and the updated state are stored in one transaction, so the store and
    // the state saved under CLE_ETAT_FISCAL move together.
    base.ecrire({magasins::TICKETS, magasins::CLOSURES, META}, [&](Transaction& t) {
      for (const auto& x : tickets) t.add(magasins::TICKETS, x);
      t.add(magasins::CLOSURES, z);
      t.put(META, etat, Json(CLE_ETAT_FISCAL));
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Optional first argument: the number of tickets, default 200000, read with atoi.
  const int total = argc > 1 ? std::atoi(argv[1]) : 200000;
  if (sodium_init() < 0) return 1;
  const auto dossier = std::filesystem::temp_directory_path() /
                       ("kivano-bench-verif-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dossier);
  auto base = BaseLocale::ouvrir(dossier / "caisse.sqlite", "caisse", DB_VERSION, upgradeSchema);
  // A fixed seed and its derived public key; the seed goes in privateKeyHex under keyMode
  // LEGACY_JS, while natifs throws on any native call.
  Json etat = nouvelEtatFiscal("REG-0123456789abcdef01234567", clePubliqueDepuisSeed(kSeed));
  etat["keyMode"] = "LEGACY_JS";
  etat["privateKeyHex"] = kSeed;
  SansNatifs natifs;

  std::printf("Archive (flux) : pic du tas pendant la production, pic résident du processus\n");
  // Two sizes, a tenth of total and then total. remplir is cumulative, so the second pass only
  // adds the remaining tickets to the same base.
  for (int palier : {total / 10, total}) {
    remplir(*base, etat, palier, natifs);
    // The timed span also includes starting and stopping the heap sampler.
    const auto t0 = Horloge::now();
    ArchiveProduite a;
    const size_t tas = picTasKo([&] {
      a = produireArchive(*base, etat, natifs, "2025-01-01", "2099-12-31", Json::object(),
                          dossier / "travail");
    });
    const double d = s(Horloge::now() - t0);
    std::printf(
        "  %7lld tickets : %.1f Mo en %.2f s (%.0f tickets/s), pic du tas %zu Ko, pic résident %ld Ko\n",
        static_cast<long long>(a.tickets), static_cast<double>(a.taille) / 1e6, d,
        static_cast<double>(a.tickets) / d, tas, picMemoireKo());
    // The zip is deleted after each size so it does not stay in the bench directory.
    std::filesystem::remove(a.zip);
  }

  // Tickets and closures are read once and shared by the raw check and both verification passes.
  const DonneesFiscales donnees = lireDonneesFiscales(*base, etat);
  const size_t enregistrements = donnees.tickets.size() + donnees.clotures.size();
  // Raw Ed25519 verify rate over the same signatures, one thread.
  std::vector<uint8_t> cle(32), sig(64);
  // The public key from the state is decoded to 32 bytes; each ticket signature below is decoded
  // to 64.
  sodium_hex2bin(cle.data(), 32, etat["publicKeyHex"].get<std::string>().c_str(), 64, nullptr, nullptr,
                 nullptr);
  auto t0 = Horloge::now();
  size_t justes = 0;
  for (const auto& t : donnees.tickets) {
    const std::string h = t["hash"], sg = t["signature"];
    sodium_hex2bin(sig.data(), 64, sg.c_str(), sg.size(), nullptr, nullptr, nullptr);
    // Verifies each ticket's signature over the ASCII bytes of its hash text, the same input
    // signerHash signs.
    justes += crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(h.data()),
                                          h.size(), cle.data()) == 0;
  }
  // This rate counts tickets only; closures are not in it.
  const double brut = static_cast<double>(donnees.tickets.size()) / s(Horloge::now() - t0);
  std::printf("\nVérification complète : %zu tickets, %zu clôtures (%zu signatures justes)\n",
              donnees.tickets.size(), donnees.clotures.size(), justes);
  std::printf("  Ed25519 brut, 1 cœur : %.0f vérifications/s\n", brut);
  for (unsigned fils : {1u, 2u}) {
    OptionsVerification o;
    o.fils = fils;
    t0 = Horloge::now();
    const ResultatIntegrite r = verifierDonneesFiscales(donnees, etat["publicKeyHex"], o);
    // This rate counts tickets and closures, and is compared with the ticket-only single-core raw
    // rate.
    const double taux = static_cast<double>(enregistrements) / s(Horloge::now() - t0);
    std::printf(
        "  %u fil(s) : %.0f enregistrements/s (%.2f × brut 1 cœur), %s\n", fils, taux, taux / brut,
        r.ok() ? "aucune anomalie"
               : (std::to_string(r.anomalies.size()) + " anomalie(s) : " + r.anomalies[0].detail).c_str());
  }
  // The base is released before its files are deleted.
  base.reset();
  std::filesystem::remove_all(dossier);
  return 0;
}
