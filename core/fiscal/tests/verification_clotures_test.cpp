// What the verifier reads in the closures and the journal beyond their seals:
// each anomaly from a small register that causes it.
#include "core/fiscal/verification_clotures.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/fiscal/canonique.h"
#include "core/fiscal/enregistrements.h"
#include "core/fiscal/identite.h"
#include "core/fiscal/scellement.h"
#include "core/fiscal/scellement_ticket.h"
#include "outils_fiscaux.h"

namespace kivano {
namespace {

using Retouche = std::function<void(Json&)>;

// Four sales of 115 c; a Z over the first three; an indemnity paid in the
// journal and sealed by the Z; a monthly closure of that Z.
struct Registre {
  // Ticket seals read their previous sequence and hash from here; the constructor advances them
  // after each ticket.
  Json etat;
  // LEGACY_JS with privateKeyHex makes every seal sign locally, so any native call throws and
  // fails the test.
  test::PasDeNatifs natifs;
  // The records and final state passed to verifierDonneesFiscales.
  DonneesFiscales d;

  Registre() {
    etat = nouvelEtatFiscal("REG-0123456789abcdef01234567", clePubliqueDepuisSeed(test::kSeedLocale));
    etat["keyMode"] = "LEGACY_JS";
    etat["privateKeyHex"] = test::kSeedLocale;
    // Four chained tickets of 115 c each. After each seal, lastSequence and headHash move to that
    // ticket so the next one chains from it. The Z below covers only tickets 1 to 3.
    for (int i = 0; i < 4; ++i) {
      Json t = scellerTicket(test::brouillonVente(), etat, natifs);
      etat["lastSequence"] = t["sequenceNumber"];
      etat["headHash"] = t["hash"];
      d.tickets.push_back(t);
    }
  }

  // Uses the current etat but does not advance it, so chaining for JET entries and closures is
  // done by hand through prevHash.
  Json sceller(std::string_view domaine, const Json& e) {
    return scellerEnregistrement(domaine, e, etat, natifs);
  }

  void jet(const std::string& type, const Json& charge) {
    // Entry numbers start at 1. The first entry chains from hashGenese(); entry n chains from the
    // hash of entry n - 1.
    const int64_t n = static_cast<int64_t>(d.jet.size()) + 1;
    d.jet.push_back(
        sceller(DOMAINE_JET,
                construireEntreeJet(etat["registerId"], n, type, "2026-03-02T09:00:00.000Z", nullptr, charge,
                                    d.jet.empty() ? hashGenese() : d.jet.back()["hash"].get<std::string>())));
  }

  // Steps run in a fixed order. The paid indemnity becomes JET entry 1, the journal hook appends
  // further entries, and only then is the Z built, so its jetHeadSeq and jetHeadHash point at the
  // last entry. The Z totals are 3 × 115 = 345 c, split into 327 c excluding tax and 18 c of tax
  // at 55000 ppm.
  void construire(const Retouche& z, const Retouche& p, const std::function<void(Registre&)>& journal) {
    jet("INDEMNITE_VERSEE", {{"montantCents", 500}, {"moyen", "especes"}, {"mouvementId", "m1"}});
    if (journal) journal(*this);
    Json cz = construireCloture(
        {{"registerId", etat["registerId"]},
         {"kind", "Z"},
         {"period", "2026-03-02"},
         {"closureSeq", 1},
         {"createdAtUtc", "2026-03-02T20:00:00.000Z"},
         {"salesTtcCents", 345},
         {"refundsTtcCents", 0},
         {"byRate", {{{"ratePpm", 55000}, {"ttcCents", 345}, {"htCents", 327}, {"vatCents", 18}}}},
         {"byPayment", {{{"method", "cash"}, {"amountCents", 345}}}},
         {"ticketCount", 3},
         {"refundCount", 0},
         {"seqFrom", 1},
         {"seqTo", 3},
         {"grandTotalSalesCents", 345},
         {"grandTotalRefundsCents", 0},
         {"headHash", d.tickets[2]["hash"]},
         {"prevHash", hashGenese()},
         {"jetHeadSeq", d.jet.back()["sequenceNumber"]},
         {"jetHeadHash", d.jet.back()["hash"]},
         {"indemnitesVersees", {{{"moyen", "especes"}, {"amountCents", 500}}}}});
    // The retouch runs before sealing, so a damaged Z still carries a valid seal and only content
    // checks can report it.
    if (z) z(cz);
    // The JET hook's entries are already in d.jet here, so the Z seals the real journal head.
    d.clotures.push_back(sceller(DOMAINE_CLOTURE, cz));
    // byRate, headHash and indemnitesVersees are copied from cz after its retouch, so a Z retouch
    // also reaches the periodic closure. This is why several Z cases also report periodic
    // anomalies.
    Json cp = construireCloturePeriodique({{"registerId", etat["registerId"]},
                                           {"kind", "MONTHLY"},
                                           {"period", "2026-03"},
                                           {"closureSeq", 1},
                                           {"createdAtUtc", "2026-04-01T00:00:00.000Z"},
                                           {"periodStartUtc", "2026-03-01T00:00:00.000Z"},
                                           {"periodEndUtc", "2026-03-31T23:59:59.999Z"},
                                           {"salesTtcCents", 345},
                                           {"refundsTtcCents", 0},
                                           {"byRate", cz["byRate"]},
                                           {"ticketCount", 3},
                                           {"refundCount", 0},
                                           {"grandTotalSalesCents", 345},
                                           {"grandTotalRefundsCents", 0},
                                           {"seqFrom", 1},
                                           {"seqTo", 3},
                                           {"headHash", cz["headHash"]},
                                           {"prevHash", hashGenese()},
                                           {"indemnitesVersees", cz["indemnitesVersees"]},
                                           {"zAvecIndemnites", {1}}});
    // Like the Z retouch, it runs before sealing, so only content checks can fire.
    if (p) p(cp);
    d.periodiques.push_back(sceller(DOMAINE_CLOTURE_PERIODIQUE, cp));
    // The final state is aligned with the records just sealed: closure 1 and the last JET entry.
    // Sealing alone never updated these heads.
    d.etat = etat;
    d.etat["lastClosureSeq"] = 1;
    d.etat["prevClosureHash"] = d.clotures.back()["hash"];
    d.etat["lastJetSeq"] = d.jet.back()["sequenceNumber"];
    d.etat["prevJetHash"] = d.jet.back()["hash"];
  }
};

// Each anomaly becomes "chain kind #sequence detail". The sequence is dumped as JSON, so a number
// 1 gives "#1". Tests compare whole vectors, so both order and exact wording matter.
std::vector<std::string> constats(const ResultatIntegrite& r) {
  std::vector<std::string> v;
  for (const auto& a : r.anomalies)
    v.push_back(a.chain + " " + a.kind + " #" + a.sequence.dump() + " " + a.detail);
  return v;
}

// Each call builds a fresh registry, so cases share no state. The current month is fixed at
// 2026-05, after the March records, so results never depend on the clock.
std::vector<std::string> verifier(const Retouche& z, const Retouche& p = {},
                                  const std::function<void(Registre&)>& journal = {}) {
  Registre reg;
  reg.construire(z, p, journal);
  OptionsVerification o;
  o.moisCourant = "2026-05";
  // The records are checked against the public key in the registry's own state.
  return constats(verifierDonneesFiscales(reg.d, reg.etat["publicKeyHex"], o));
}

// The untouched registry is the baseline: every case below differs from it only by its retouches.
TEST(VerificationClotures, RegistreSainSansAnomalie) { EXPECT_EQ(verifier({}), std::vector<std::string>{}); }

// Each case holds a Z retouch, a periodic retouch, a journal hook and the expected lines in exact
// order. Several retouches write amounts as numeric strings, and the expected details show them
// read as plain amounts.
TEST(VerificationClotures, ChaqueAnomalieDeContenu) {
  struct Cas {
    const char* nom;
    Retouche z, p;
    std::function<void(Registre&)> journal;
    std::vector<std::string> attendu;
  };
  const std::vector<Cas> cas = {
      {"grand total",
       [](Json& z) { z["grandTotalSalesCents"] = "999"; },
       [](Json& p) { p["grandTotalSalesCents"] = "999"; },
       {},
       {"closures grand_total_mismatch #1 clôture : grand total perpétuel incohérent"}},
      {"ligne de TVA déséquilibrée",
       [](Json& z) { z["byRate"][0]["vatCents"] = "19"; },
       {},
       {},
       {
           "closures amount_mismatch #1 clôture : ventilation TVA incohérente avec elle-même — taux 5,5 % : "
           "HT 327 c + TVA 19 c ≠ TTC 345 c",
           "closures coverage_gap #1 clôture : ventilation TVA ≠ tickets couverts n° 1 à 3 — taux 5,5 % : "
           "TVA 19 c pour 18 c réels",
           "periodic amount_mismatch #1 clôture périodique : ventilation TVA incohérente avec elle-même — "
           "taux 5,5 % : HT 327 c + TVA 19 c ≠ TTC 345 c",
       }},
      {"ventilation ≠ ventes",
       [](Json& z) {
         // HT 328 + TVA 18 = TTC 346 keeps the rate line consistent, so only the comparison with
         // sales fails: 345 − 346 gives the écart of −1 c.
         z["byRate"][0]["ttcCents"] = "346";
         z["byRate"][0]["htCents"] = "328";
       },
       {},
       {},
       {
           "closures amount_mismatch #1 clôture : total des ventes 345 c ≠ somme des ventilations par taux "
           "346 c (écart -1 c)",
           "closures coverage_gap #1 clôture : ventilation TVA ≠ tickets couverts n° 1 à 3 — taux 5,5 % : "
           "TTC 346 c pour 345 c réels, HT 328 c pour 327 c réels",
           "periodic amount_mismatch #1 clôture périodique : total des ventes 345 c ≠ somme des ventilations "
           "par taux 346 c (écart -1 c)",
       }},
      {"encaissements",
       [](Json& z) {
         // The modes still add up to 345 c, yet card claims 45 c with no real card payment, and
         // cash claims 300 c against 345 c real (−45 c).
         z["byPayment"] = {{{"method", "cash"}, {"amountCents", "300"}},
                           {{"method", "card"}, {"amountCents", "45"}}};
       },
       {},
       {},
       {
           "closures coverage_gap #1 clôture : encaissements par mode ≠ tickets couverts n° 1 à 3 — carte : "
           "45 c déclarés, aucun réel ; espèces : 300 c déclarés pour 345 c réels (écart -45 c)",
       }},
      {"une seule borne",
       [](Json& z) { z["seqTo"] = nullptr; },
       {},
       {},
       {
           "closures coverage_gap #1 clôture : une seule des deux bornes de séquence est renseignée",
       }},
      {"bornes inversées",
       [](Json& z) {
         // With seqTo at 1, the cross check expects headHash to equal ticket 1's hash, but it
         // still holds ticket 3's.
         z["seqFrom"] = 3;
         z["seqTo"] = 1;
       },
       {},
       {},
       {
           "closures coverage_gap #1 clôture : bornes de séquence inversées (3 → 1)",
           "cross cross_chain_mismatch #1 clôture : la tête de période scellée ne vaut pas l'empreinte du "
           "ticket n° 1",
       }},
      {"ticket oublié",
       [](Json& z) { z["seqFrom"] = 2; },
       {},
       {},
       {
           "closures coverage_gap #1 clôture : 1 ticket(s) réel(s) qu'aucune clôture ne couvre (séquence 1)",
           "closures coverage_gap #1 clôture : annonce couvrir les tickets n° 2 à 3 — l'intervalle en compte "
           "2 de réels, la clôture en a agrégé 3",
           "closures coverage_gap #1 clôture : montants ≠ tickets couverts n° 2 à 3 — ventes déclarées 345 c "
           "pour 230 c réels (écart +115 c)",
           "closures coverage_gap #1 clôture : ventilation TVA ≠ tickets couverts n° 2 à 3 — taux 5,5 % : "
           "TTC 345 c pour 230 c réels, HT 327 c pour 218 c réels, TVA 18 c pour 12 c réels",
           "closures coverage_gap #1 clôture : encaissements par mode ≠ tickets couverts n° 2 à 3 — espèces "
           ": 345 c déclarés pour 230 c réels (écart +115 c)",
       }},
      {"ventes déclarées fausses",
       [](Json& z) {
         // The Z is made self-consistent for four tickets (4 × 115 = 460; 436 + 24 = 460). It then
         // disagrees only with the real tickets 1 to 3 at 345 c, and with the periodic closure,
         // which keeps 345 c but copies byRate at 460 c.
         z["salesTtcCents"] = "460";
         z["grandTotalSalesCents"] = "460";
         z["byRate"][0] = {{"ratePpm", "55000"}, {"ttcCents", "460"}, {"htCents", "436"}, {"vatCents", "24"}};
         z["byPayment"][0]["amountCents"] = "460";
         z["ticketCount"] = 4;
       },
       {},
       {},
       {
           "closures coverage_gap #1 clôture : annonce couvrir les tickets n° 1 à 3 — l'intervalle en compte "
           "3 de réels, la clôture en a agrégé 4",
           "closures coverage_gap #1 clôture : montants ≠ tickets couverts n° 1 à 3 — ventes déclarées 460 c "
           "pour 345 c réels (écart +115 c)",
           "closures coverage_gap #1 clôture : ventilation TVA ≠ tickets couverts n° 1 à 3 — taux 5,5 % : "
           "TTC 460 c pour 345 c réels, HT 436 c pour 327 c réels, TVA 24 c pour 18 c réels",
           "closures coverage_gap #1 clôture : encaissements par mode ≠ tickets couverts n° 1 à 3 — espèces "
           ": 460 c déclarés pour 345 c réels (écart +115 c)",
           "periodic amount_mismatch #1 clôture périodique : total des ventes 345 c ≠ somme des ventilations "
           "par taux 460 c (écart -115 c)",
           "periodic amount_mismatch #1 clôture périodique : agrégats ≠ 1 clôture(s) Z couverte(s) — ventes "
           "déclarées 345 c pour 460 c dans les Z (écart -115 c) ; 3 ticket(s) déclaré(s) pour 4 dans les Z",
           "periodic grand_total_mismatch #1 clôture périodique : grand total perpétuel (345 c / 0 c) ≠ "
           "celui du dernier Z couvert n° 1 (460 c / 0 c)",
       }},
      {"compte client vide",
       [](Json& z) { z["compteClient"] = Json::object(); },
       {},
       {},
       {
           "closures amount_mismatch #1 clôture : compteClient scellé vide — une journée sans opération de "
           "compte omet le champ",
           "periodic amount_mismatch #1 clôture périodique : compte client des Z 1 non repris",
       }},
      {"cartes cadeau à zéro",
       [](Json& z) { z["cartesCadeauVenduesTtcCents"] = "0"; },
       {},
       {},
       {
           "closures amount_mismatch #1 clôture : cartesCadeauVenduesTtcCents scellé à 0 c — zéro s'écrit "
           "par l'absence du champ (cartes cadeau)",
       }},
      {"byRateRefunds vide",
       [](Json& z) { z["byRateRefunds"] = Json::array(); },
       {},
       {},
       {
           "closures amount_mismatch #1 clôture : byRateRefunds scellé vide — un Z sans retour omet le champ",
           "periodic amount_mismatch #1 clôture périodique : TVA des retours ≠ clôtures Z couvertes (1 Z la "
           "portent, 0 déclarés) — ",
       }},
      {"indemnité non scellée",
       [](Json& z) { z.erase("indemnitesVersees"); },
       {},
       {},
       {
           "closures amount_mismatch #1 clôture : indemnités versées scellées (aucune) ≠ journal n° 1 à 1 "
           "(especes 500 c)",
           "periodic amount_mismatch #1 clôture périodique : indemnités versées et liste des Z qui les "
           "portent vont ensemble, et ni l’une ni l’autre n’est jamais vide",
           "periodic amount_mismatch #1 clôture périodique : cumul des indemnités versées ≠ Z déclarés (1) ; "
           "Z sans indemnité : 1",
       }},
      {"indemnité annulée orpheline",
       {},
       {},
       [](Registre& r) {
         // JET entry 2 cancels indemnity 7, which never existed. Because the Z now seals journal
         // entries 1 to 2, it also misses this cancellation.
         r.jet("INDEMNITE_ANNULEE",
               {{"indemniteSeq", 7}, {"montantCents", 500}, {"moyen", "especes"}, {"mouvementId", "m1"}});
       },
       {
           "closures amount_mismatch #1 clôture : indemnités annulées scellées (aucune) ≠ journal n° 1 à 2 "
           "(especes 500 c)",
           "jet cross_chain_mismatch #2 JET : annulation d’indemnité orpheline : aucune indemnité versée au "
           "n° 7 avant elle dans ce journal",
       }},
      {"annulation illisible",
       {},
       {},
       [](Registre& r) {
         // montantCents is missing, so the entry is reported as unreadable instead of being
         // matched.
         r.jet("INDEMNITE_ANNULEE", {{"indemniteSeq", 1}, {"moyen", "especes"}, {"mouvementId", "m1"}});
       },
       {
           "jet amount_mismatch #2 JET : annulation d’indemnité illisible (indemnité, montant ou mouvement)",
       }},
      {"annulation partielle puis double",
       [](Json& z) {
         // The Z claims 500 c cancelled. The journal cancels 400 + 500 + 500 = 1400 c over entries
         // 2 to 4. The periodic closure, left untouched, carries none of it.
         z["indemnitesAnnulees"] = {{{"moyen", "especes"}, {"amountCents", "500"}}};
       },
       {},
       [](Registre& r) {
         // Entry 2 cancels only 400 c of the 500 c indemnity, so it is flagged as not covering the
         // indemnity in full.
         r.jet("INDEMNITE_ANNULEE",
               {{"indemniteSeq", 1}, {"montantCents", 400}, {"moyen", "especes"}, {"mouvementId", "m1"}});
         r.jet("INDEMNITE_ANNULEE",
               {{"indemniteSeq", 1}, {"montantCents", 500}, {"moyen", "especes"}, {"mouvementId", "m1"}});
         // Entry 4 repeats entry 3, so it is flagged as a duplicate cancellation of indemnity 1.
         r.jet("INDEMNITE_ANNULEE",
               {{"indemniteSeq", 1}, {"montantCents", 500}, {"moyen", "especes"}, {"mouvementId", "m1"}});
       },
       {
           "closures amount_mismatch #1 clôture : indemnités annulées scellées (especes 500 c) ≠ journal n° "
           "1 à 4 (especes 1400 c)",
           "jet cross_chain_mismatch #2 JET : annulation d’indemnité qui ne reprend pas en entier "
           "l’indemnité n° 1 (mouvement, montant ou moyen)",
           "jet cross_chain_mismatch #4 JET : annulation d’indemnité en double : l’indemnité n° 1 est déjà "
           "annulée par l’entrée n° 3",
           "periodic amount_mismatch #1 clôture périodique : indemnités annulées des Z 1 non reprises",
       }},
      {"périodique : agrégats",
       {},
       [](Json& p) {
         // Sales of 400 c against the Z's 345 c give +55 c, and 4 tickets against the Z's 3.
         p["salesTtcCents"] = "400";
         p["ticketCount"] = 4;
         p["byRate"][0]["ttcCents"] = "400";
         // HT 382 c + TVA 18 c = 400 c, so the rate line agrees with itself and differs only from
         // the Z.
         p["byRate"][0]["htCents"] = "382";
       },
       {},
       {
           "periodic amount_mismatch #1 clôture périodique : agrégats ≠ 1 clôture(s) Z couverte(s) — ventes "
           "déclarées 400 c pour 345 c dans les Z (écart +55 c) ; 4 ticket(s) déclaré(s) pour 3 dans les Z",
           "periodic amount_mismatch #1 clôture périodique : ventilation TVA ≠ clôtures Z couvertes — taux "
           "5,5 % : TTC 400 c pour 345 c dans les Z, HT 382 c pour 327 c dans les Z",
       }},
      {"périodique : grand total",
       {},
       [](Json& p) { p["grandTotalSalesCents"] = "1"; },
       {},
       {
           "periodic grand_total_mismatch #1 clôture périodique : grand total perpétuel (1 c / 0 c) ≠ celui "
           "du dernier Z couvert n° 1 (345 c / 0 c)",
       }},
      {"périodique : retours sans leur nombre",
       {},
       [](Json& p) {
         // A refund VAT line is added without zAvecTvaRetours, and no Z carries refunds.
         p["byRateRefunds"] = {
             {{"ratePpm", "55000"}, {"ttcCents", "115"}, {"htCents", "109"}, {"vatCents", "6"}}};
       },
       {},
       {
           "periodic amount_mismatch #1 clôture périodique : byRateRefunds porté et zAvecTvaRetours = absent "
           "— les deux vont ensemble, et « porté » exige au moins un Z",
           "periodic amount_mismatch #1 clôture périodique : TVA des retours ≠ clôtures Z couvertes (0 Z la "
           "portent, 0 déclarés) — taux 5,5 % : 115 c TTC déclarés, aucun réel",
       }},
      {"périodique : indemnités sans liste",
       {},
       [](Json& p) { p.erase("zAvecIndemnites"); },
       {},
       {
           "periodic amount_mismatch #1 clôture périodique : indemnités versées et liste des Z qui les "
           "portent vont ensemble, et ni l’une ni l’autre n’est jamais vide",
           "periodic amount_mismatch #1 clôture périodique : indemnités versées des Z 1 non reprises",
       }},
      {"périodique : indemnités non reprises",
       {},
       [](Json& p) {
         // With both fields gone, the pairing rule holds, and only the missing carry-over from Z 1
         // remains.
         p.erase("zAvecIndemnites");
         p.erase("indemnitesVersees");
       },
       {},
       {
           "periodic amount_mismatch #1 clôture périodique : indemnités versées des Z 1 non reprises",
       }},
      {"aucune mensuelle ne reprend le Z",
       {},
       [](Json& p) { p["seqTo"] = 2; },
       {},
       {
           "closures coverage_gap #1 aucune clôture mensuelle 2026-03 ne reprend ce Z (journée 2026-03-02, "
           "345 c de ventes) : son montant n'entre dans aucune clôture périodique. La caisse produira une "
           "clôture complémentaire au prochain démarrage ou au prochain Z.",
       }},
  };
  // Each case builds its own registry; its name is printed when a mismatch occurs.
  for (const auto& c : cas) EXPECT_EQ(verifier(c.z, c.p, c.journal), c.attendu) << c.nom;
}

}  // namespace
}  // namespace kivano

namespace kivano {
namespace {

TEST(VerificationClotures, DeuxFilsEtProgressionDonnentLeMemeRapport) {
  Registre reg;
  reg.construire([](Json& z) { z["seqFrom"] = 2; }, {}, {});
  // Ticket 2's stored total is changed after sealing, so its seal no longer matches. Together with
  // seqFrom 2, this gives both threading modes anomalies to agree on.
  reg.d.tickets[1]["totals"]["totalCents"] = "1";
  OptionsVerification un, deux;
  un.moisCourant = deux.moisCourant = "2026-05";
  deux.fils = 2;
  std::map<std::string, size_t> vus;
  // Keeps the last count reported for each step, so the checks below read the final progress of
  // each step.
  deux.progression = [&](const std::string& etape, size_t faits, size_t) { vus[etape] = faits; };
  const std::string cle = reg.etat["publicKeyHex"];
  EXPECT_EQ(constats(verifierDonneesFiscales(reg.d, cle, un)),
            constats(verifierDonneesFiscales(reg.d, cle, deux)));
  // All four tickets were reported as processed, including ticket 4, which no closure covers.
  EXPECT_EQ(vus["tickets"], 4u);
  EXPECT_EQ(vus["closures"], 1u);
  EXPECT_TRUE(vus.count("cross"));
}

}  // namespace
}  // namespace kivano
