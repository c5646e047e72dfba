// Figures of the closures: a Z over many tickets next to reading those
// tickets raw, and the periodic-closure pass with three years of daily
// closures already covered (target: at most 50 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "core/commun/horloge.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/db/schema.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/cloture_journaliere.h"
#include "core/fiscal/clotures_periodiques.h"
#include "core/fiscal/enregistrements.h"
#include "core/fiscal/identite.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/scellement_ticket.h"
#include "core/fiscal/verification_integrite.h"

using namespace kivano;
using Horloge = std::chrono::steady_clock;

namespace {

// Converts a steady-clock duration to fractional milliseconds for printing.
double ms(Horloge::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sealing here uses the locally held key: any native call is a fault.
class SansNatifs : public CommandesNatives {
 public:
  ReponseNative appeler(const std::string& nom, const Json&, const std::vector<uint8_t>&,
                        const std::map<std::string, std::string>&) override {
    throw ErreurCommande("inattendu : " + nom);
  }
};

// Two baguettes and one coffee per ticket. The price runs from 100 to 590 cents in steps of 10,
// every twentieth ticket (i % 20 == 0) is a refund, and i % 3 == 0 pays cash. For i = 7: prix 170,
// card, 560 cents paid.
Json ticket(int i) {
  const int64_t prix = 100 + (i % 50) * 10;
  return {{"ticketType", i % 20 == 0 ? "REFUND" : "SALE"},
          {"businessDate", "2026-03-02"},
          {"timestampUtc", "2026-03-02T08:15:00.000Z"},
          {"tzOffsetMin", 60},
          {"operatorId", "c1"},
          {"operatorLabel", "Léa"},
          {"operatorRole", "caissier"},
          {"lines",
           {{{"variantId", "v-1"},
             {"label", "Baguette"},
             {"qtyMilli", 2000},
             {"unitPriceCents", prix},
             {"vatRatePpm", 55000}},
            {{"variantId", "v-2"},
             {"label", "Café"},
             {"qtyMilli", 1000},
             {"unitPriceCents", 220},
             {"vatRatePpm", 100000}}}},
          {"payments", {{{"method", i % 3 ? "card" : "cash"}, {"amountCents", 2 * prix + 220}}}}};
}

// The state holds the private seed with keyMode LEGACY_JS, so sealing signs locally and never
// reaches the native layer.
Json etatLocal() {
  const std::string seed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
  Json etat = nouvelEtatFiscal("REG-0123456789abcdef01234567", clePubliqueDepuisSeed(seed));
  etat["keyMode"] = "LEGACY_JS";
  etat["privateKeyHex"] = seed;
  return etat;
}

}  // namespace

int main(int argc, char** argv) {
  // The ticket count comes from the first argument, with 5000 by default.
  const int nTickets = argc > 1 ? std::atoi(argv[1]) : 5000;
  std::random_device alea;
  // A random suffix keeps concurrent runs from sharing a folder.
  const auto dossier =
      std::filesystem::temp_directory_path() / ("kivano-bench-clotures-" + std::to_string(alea()));
  std::filesystem::create_directories(dossier);
  SansNatifs natives;
  // A fixed "now" keeps the closures computed the same from run to run.
  const int64_t maintenant = *lireIso("2029-01-15T10:00:00.000Z");

  // 1. A Z over nTickets tickets of one day, against reading them raw.
  {
    auto base = BaseLocale::ouvrir(dossier / "z.sqlite", "z", DB_VERSION, upgradeSchema);
    Json etat = etatLocal();
    base->ecrire({magasins::TICKETS, META}, [&](Transaction& tx) {
      for (int i = 0; i < nTickets; ++i) {
        Json t = scellerTicket(ticket(i), etat, natives);
        // The next ticket is sealed onto this one, so the state must carry its sequence and hash
        // forward before the next `scellerTicket`.
        etat["lastSequence"] = t["sequenceNumber"];
        etat["headHash"] = t["hash"];
        tx.add(magasins::TICKETS, t);
      }
      tx.put(META, etat, Json(CLE_ETAT_FISCAL));
    });
    base->pointDeControle();
    auto d = Horloge::now();
    // Baseline: the time to read every ticket with no processing, used as the ratio's denominator.
    const size_t lus = base->all(magasins::TICKETS).size();
    const double brut = ms(Horloge::now() - d);
    d = Horloge::now();
    const bool intacte = verifierTicketsDepuisAncre(*base, etat).ok();
    const double controle = ms(Horloge::now() - d);
    IdentiteFiscale identite;
    identite.adopter(etat);
    ContexteCloture c{identite,
                      *base,
                      natives,
                      [&] { return maintenant; },
                      [](const std::string&, const Json&) {},
                      [](int64_t) { return std::string("2026-03-02"); }};
    d = Horloge::now();
    const Json z = cloturerZ(c, "2026-03-02");
    const double duree = ms(Horloge::now() - d);
    std::printf(
        "Z sur %zu tickets : %.1f ms (seqTo %s) ; lecture brute des tickets : %.1f ms ; rapport %.2f\n", lus,
        duree, z["seqTo"].dump().c_str(), brut, duree / brut);
    std::printf("  dont le contrôle de la chaîne depuis l'ancre (signatures comprises) : %.1f ms (%s)\n",
                controle, intacte ? "intacte" : "ANOMALIE");
  }

  // 2. Periodic closures with three years of daily closures, nothing left to do.
  {
    auto base = BaseLocale::ouvrir(dossier / "p.sqlite", "p", DB_VERSION, upgradeSchema);
    Json etat = etatLocal();
    const int64_t jour = 24LL * 3600 * 1000;
    const int64_t debut = *lireIso("2026-01-01T12:00:00.000Z");
    int nZ = 0;
    base->ecrire({magasins::CLOSURES, META}, [&](Transaction& tx) {
      // Daily closures start at noon on 2026-01-01 and stop before 2029-01-01: 365 + 365 + 366 =
      // 1,096 closures.
      for (int64_t m = debut; m < *lireIso("2029-01-01T00:00:00.000Z"); m += jour, ++nZ) {
        Json z = construireCloture(Json{
            {"registerId", etat["registerId"]},
            {"kind", "Z"},
            {"period", isoUtc(m).substr(0, 10)},
            {"closureSeq", nZ + 1},
            {"createdAtUtc", isoUtc(m)},
            {"salesTtcCents", 150000},
            {"refundsTtcCents", 2000},
            {"byRate",
             Json::array(
                 {Json{{"ratePpm", 55000}, {"ttcCents", 150000}, {"htCents", 142180}, {"vatCents", 7820}}})},
            {"byPayment", Json::array()},
            {"ticketCount", 120},
            {"refundCount", 2},
            {"seqFrom", nZ * 122 + 1},
            {"seqTo", nZ * 122 + 122},
            {"grandTotalSalesCents", 150000LL * (nZ + 1)},
            {"grandTotalRefundsCents", 2000LL * (nZ + 1)},
            {"headHash", hashGenese()},
            {"softwareVersion", std::string(VERSION_LOGICIEL)},
            {"prevHash", hashGenese()}});
        tx.add(magasins::CLOSURES, z);
      }
      tx.put(META, etat, Json(CLE_ETAT_FISCAL));
    });
    IdentiteFiscale identite;
    identite.adopter(etat);
    ContexteCloture c{identite,
                      *base,
                      natives,
                      [&] { return maintenant; },
                      [](const std::string&, const Json&) {},
                      [](int64_t) { return std::string(); }};
    auto d = Horloge::now();
    // The first pass may seal the periodic closures that are still missing; it is timed apart from
    // the idle passes below.
    const size_t scellees = assurerCloturesPeriodiques(c).scellees.size();
    std::printf("clôtures périodiques de %d Z : %zu scellées en %.1f ms\n", nZ, scellees,
                ms(Horloge::now() - d));
    std::vector<double> t;
    for (int i = 0; i < 20; ++i) {
      d = Horloge::now();
      // Each of the 20 repeat passes should find nothing to seal.
      const size_t n = assurerCloturesPeriodiques(c).scellees.size();
      t.push_back(ms(Horloge::now() - d));
      if (n != 0) std::printf("  inattendu : %zu clôtures scellées au tour %d\n", n, i);
    }
    std::sort(t.begin(), t.end());
    std::printf(
        "ensurePeriodicClosures sans rien à faire (%d Z, 3 ans) : médiane %.1f ms, max %.1f ms (objectif <= "
        "50)\n",
        nZ, t[t.size() / 2], t.back());
  }
  std::error_code ec;
  // Removal errors are ignored so cleanup cannot change the exit code.
  std::filesystem::remove_all(dossier, ec);
  return 0;
}
