/*
 * Plans and seals the monthly and yearly closures built from daily Z closures.
 * assurerCloturesPeriodiques reads trimmed Z records with zPourLePlan, along with the existing
 * periodic closures. planifierPeriodiques then gives the runs of Zs not yet covered. Each planned
 * Z is reloaded in full, the run is summed with champsPeriodique, and the result is sealed in the
 * periodic chain inside the identity's queue, with PERIODIC_CLOSURE journalled after each commit.
 * On later passes couvert reads the lists of contributing Z numbers that champsPeriodique writes.
 */
#include "core/fiscal/clotures_periodiques.h"

#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "core/commun/console.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/fiscal/agregation_z.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/commits_fiscaux.h"
#include "core/fiscal/enregistrements.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/scellement.h"

namespace kivano {

namespace {

bool aBornes(const Json& z) {
  return entierOpt(z, "seqFrom").has_value() && entierOpt(z, "seqTo").has_value();
}

// True when the closure's array field holds closureSeq as an integer.
bool liste(const Json& cloture, const char* champ, int64_t closureSeq) {
  const Json& l = valeurOuNul(cloture, champ);
  if (!l.is_array()) return false;
  for (const Json& s : l)
    if (s.is_number_integer() && s.get<int64_t>() == closureSeq) return true;
  return false;
}

// A Z with a sequence range is covered when one existing closure's range contains it: 10–14 is
// covered by 8–20 but not by 12–20. A Z without a range is covered when each of its ledger and
// indemnity fields is listed by some closure. A Z with none of those fields counts as covered.
bool couvert(const Json& z, const std::vector<const Json*>& clotures) {
  if (aBornes(z)) {
    const int64_t de = *entierOpt(z, "seqFrom"), a = *entierOpt(z, "seqTo");
    for (const Json* c : clotures)
      if (aBornes(*c) && *entierOpt(*c, "seqFrom") <= de && a <= *entierOpt(*c, "seqTo")) return true;
    return false;
  }
  const int64_t seq = entierOu(z, "closureSeq", 0);
  const std::array<std::pair<const char*, const char*>, 3> champs{
      {{"compteClient", "zAvecCompteClient"},
       {"indemnitesVersees", "zAvecIndemnites"},
       {"indemnitesAnnulees", "zAvecIndemnitesAnnulees"}}};
  for (const auto& [champ, listeZ] : champs) {
    if (!estDefini(z, champ)) continue;
    bool trouve = false;
    for (const Json* c : clotures) trouve = trouve || liste(*c, listeZ, seq);
    if (!trouve) return false;
  }
  return true;
}

void planifier(std::vector<PeriodiquePrevue>& plan, const std::vector<Json>& zs,
               const std::vector<Json>& existantes, const char* kind, size_t longueur,
               const std::string& courant, bool finDeChaine) {
  std::map<std::string, std::vector<size_t>> groupes;
  // Groups the Zs by the first `longueur` characters of their period: 7 gives "2024-03", and 4
  // gives "2024".
  for (size_t i = 0; i < zs.size(); ++i) groupes[texteDe(zs[i], "period").substr(0, longueur)].push_back(i);
  for (const auto& [periode, indices] : groupes) {
    // The current period and later ones stay open unless finDeChaine is set, in which case every
    // period is planned.
    if (!finDeChaine && periode >= courant) continue;
    std::vector<const Json*> deLaPeriode;
    for (const Json& c : existantes)
      if (texteDe(c, "kind") == kind && texteDe(c, "period") == periode) deLaPeriode.push_back(&c);
    std::set<size_t> nonCouverts;
    for (size_t i : indices)
      if (!couvert(zs[i], deLaPeriode)) nonCouverts.insert(i);
    if (nonCouverts.empty()) continue;
    // Walks all Zs in store order so runs follow the sequence. An uncovered Z of this period joins
    // the current run. Any other Z with a range, including one of another period, starts a new run
    // once the current one is non-empty. Zs without a range never split a run. For Zs 1, 2 and 3
    // with only 2 covered, the runs are [1] and [3].
    std::vector<std::vector<Json>> suites(1);
    for (size_t i = 0; i < zs.size(); ++i) {
      if (nonCouverts.count(i))
        suites.back().push_back(zs[i]);
      else if (aBornes(zs[i]) && !suites.back().empty())
        suites.emplace_back();
    }
    if (suites.back().empty()) suites.pop_back();
    // A run is complementary when the period already has a closure of this kind, or when it is not
    // the period's first run.
    for (size_t n = 0; n < suites.size(); ++n)
      plan.push_back(PeriodiquePrevue{kind, periode, std::move(suites[n]), !deLaPeriode.empty() || n > 0});
  }
}

// Appends the last day to "YYYY-MM": "2024-02" gives "2024-02-29", "1900-02" gives "1900-02-28",
// and "2023-04" gives "2023-04-30".
std::string finDuMois(const std::string& mois) {
  const int annee = std::stoi(mois.substr(0, 4)), m = std::stoi(mois.substr(5, 2));
  static const int jours[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int j = jours[(m - 1) % 12];
  if (m == 2 && ((annee % 4 == 0 && annee % 100 != 0) || annee % 400 == 0)) j = 29;
  char t[16];
  std::snprintf(t, sizeof t, "-%02d", j);
  return mois + t;
}

// Gives one line per method in key order, leaving out methods whose total is zero.
Json sommesParMoyen(const std::map<std::string, int64_t>& s) {
  Json r = Json::array();
  for (const auto& [m, v] : s)
    if (v != 0) r.push_back(Json{{"method", m}, {"amountCents", v}});
  return r;
}

// The daily closures with only what the plan looks at: the sums are read
// again, whole, for the closures actually due.
std::vector<Json> zPourLePlan(BaseLocale& base) {
  static const std::set<std::string> utiles{
      "closureSeq", "period", "seqFrom", "seqTo", "compteClient", "indemnitesVersees", "indemnitesAnnulees"};
  // At depth 1 a key outside the set returns false, so the parser drops that key and its value;
  // the nested content of kept keys is untouched.
  const Json::parser_callback_t filtre = [](int profondeur, Json::parse_event_t evenement, Json& valeur) {
    return !(profondeur == 1 && evenement == Json::parse_event_t::key &&
             !utiles.count(valeur.get<std::string>()));
  };
  std::vector<Json> zs;
  base.lire({magasins::CLOSURES}, [&](Transaction& t) {
    // Records stored as binary are skipped; returning true keeps the walk going.
    t.parcourirTextes(magasins::CLOSURES, Plage::tout(), [&](std::string_view texte, bool binaire) {
      if (!binaire) zs.push_back(Json::parse(texte, filtre));
      return true;
    });
  });
  return zs;
}

}  // namespace

std::vector<PeriodiquePrevue> planifierPeriodiques(const std::vector<Json>& zs,
                                                   const std::vector<Json>& existantes,
                                                   const std::string& moisCourant, bool finDeChaine) {
  std::vector<PeriodiquePrevue> plan;
  // Monthly runs are planned before yearly ones, each against the current month or year taken from
  // moisCourant.
  planifier(plan, zs, existantes, "MONTHLY", 7, moisCourant.substr(0, 7), finDeChaine);
  planifier(plan, zs, existantes, "YEARLY", 4, moisCourant.substr(0, 4), finDeChaine);
  return plan;
}

Json champsPeriodique(const PeriodiquePrevue& p, const std::string& registerId) {
  int64_t ventes = 0, retours = 0, nbV = 0, nbR = 0, cartesV = 0, cartesR = 0, avecRetours = 0;
  std::map<int64_t, std::array<int64_t, 3>> taux, tauxRetours;
  std::map<std::string, std::map<std::string, int64_t>> compte;
  std::map<std::string, int64_t> versees, annulees;
  Json zCompte = Json::array(), zInd = Json::array(), zIndA = Json::array();
  std::optional<int64_t> de, a;
  // Each field is summed over the run's Zs. byRateRefunds is summed only from the Zs that have it,
  // and their count is kept in zAvecTvaRetours.
  for (const Json& z : p.z) {
    ventes += montantDe(z, "salesTtcCents");
    retours += montantDe(z, "refundsTtcCents");
    nbV += entierOu(z, "ticketCount", 0);
    nbR += entierOu(z, "refundCount", 0);
    cartesV += montantDe(z, "cartesCadeauVenduesTtcCents");
    cartesR += montantDe(z, "cartesCadeauRembourseesTtcCents");
    ajouterLignesTaux(taux, valeurOuNul(z, "byRate"));
    if (estDefini(z, "byRateRefunds")) {
      ajouterLignesTaux(tauxRetours, z.at("byRateRefunds"));
      ++avecRetours;
    }
    // seqFrom and seqTo become the lowest start and highest end among the Zs that have a range,
    // and stay null when no Z of the run has one.
    if (auto f = entierOpt(z, "seqFrom")) de = de ? std::min(*de, *f) : *f;
    if (auto t = entierOpt(z, "seqTo")) a = a ? std::max(*a, *t) : *t;
    // The closureSeq of each Z that contributes ledger or indemnity sums is listed; couvert later
    // reads these lists for Zs without a range.
    const Json seq = valeurOuNul(z, "closureSeq");
    if (estDefini(z, "compteClient") && z.at("compteClient").is_object()) {
      zCompte.push_back(seq);
      for (const auto& [nom, lignes] : z.at("compteClient").items())
        if (lignes.is_array())
          for (const Json& l : lignes) compte[nom][texteDe(l, "method")] += montantDe(l, "amountCents");
    }
    // Journal indemnity lines are keyed by "moyen", whereas ledger lines are keyed by "method".
    for (auto [champ, cible, zl] : {std::tuple{"indemnitesVersees", &versees, &zInd},
                                    std::tuple{"indemnitesAnnulees", &annulees, &zIndA}}) {
      if (!estDefini(z, champ) || !z.at(champ).is_array()) continue;
      zl->push_back(seq);
      for (const Json& l : z.at(champ)) (*cible)[texteDe(l, "moyen")] += montantDe(l, "amountCents");
    }
  }
  // Grand totals and headHash are cumulative, so they come from the run's last Z; an empty run
  // gives zero and the genesis hash.
  const Json* dernier = p.z.empty() ? nullptr : &p.z.back();
  const bool mois = p.kind == "MONTHLY";
  // Month "2024-02" spans 2024-02-01T00:00:00.000Z to 2024-02-29T23:59:59.999Z, and year "2024"
  // spans 2024-01-01 to 2024-12-31.
  Json c{
      {"registerId", registerId},
      {"softwareVersion", std::string(VERSION_LOGICIEL)},
      {"kind", p.kind},
      {"period", p.periode},
      {"periodStartUtc", p.periode + (mois ? "-01" : "-01-01") + "T00:00:00.000Z"},
      {"periodEndUtc", (mois ? finDuMois(p.periode) : p.periode + "-12-31") + "T23:59:59.999Z"},
      {"salesTtcCents", ventes},
      {"refundsTtcCents", retours},
      {"ticketCount", nbV},
      {"refundCount", nbR},
      {"byRate", lignesTaux(taux)},
      {"grandTotalSalesCents", dernier ? montantDe(*dernier, "grandTotalSalesCents") : 0},
      {"grandTotalRefundsCents", dernier ? montantDe(*dernier, "grandTotalRefundsCents") : 0},
      {"seqFrom", de ? Json(*de) : Json(nullptr)},
      {"seqTo", a ? Json(*a) : Json(nullptr)},
      {"headHash", dernier && estDefini(*dernier, "headHash") ? dernier->at("headHash") : Json(HASH_GENESE)},
      {"cartesCadeauVenduesTtcCents", cartesV},
      {"cartesCadeauRembourseesTtcCents", cartesR}};
  if (avecRetours > 0) {
    c["byRateRefunds"] = lignesTaux(tauxRetours);
    c["zAvecTvaRetours"] = avecRetours;
  }
  if (!zCompte.empty()) {
    Json cc = Json::object();
    // Once any Z has brought ledger sums, all three sections are written, each possibly an empty
    // array.
    for (const char* nom : {"reglements", "depots", "rendus"}) cc[nom] = sommesParMoyen(compte[nom]);
    c["compteClient"] = cc;
    c["zAvecCompteClient"] = zCompte;
  }
  if (!zInd.empty()) {
    c["indemnitesVersees"] = listeIndemnites(versees);
    c["zAvecIndemnites"] = zInd;
  }
  if (!zIndA.empty()) {
    c["indemnitesAnnulees"] = listeIndemnites(annulees);
    c["zAvecIndemnitesAnnulees"] = zIndA;
  }
  return c;
}

BilanPeriodiques assurerCloturesPeriodiques(ContexteCloture& c, bool finDeChaine) {
  BilanPeriodiques bilan;
  // The plan is rebuilt from fresh reads on each call: once before sealing, and again afterwards
  // to report what remains.
  auto plan = [&] {
    return planifierPeriodiques(zPourLePlan(c.base), allPeriodicClosures(c.base),
                                isoUtc(c.maintenantMs()).substr(0, 7), finDeChaine);
  };
  std::vector<PeriodiquePrevue> prevues;
  bool interrompu = false;
  try {
    prevues = plan();
    for (PeriodiquePrevue& p : prevues) {
      for (Json& z : p.z)
        if (auto entier = c.base.get(magasins::CLOSURES, z.at("closureSeq"))) z = *entier;
      // Inside the queue, each closure is numbered from lastPeriodicSeq, linked to
      // prevPeriodicHash (or genesis), and committed with the state, which the identity then
      // adopts.
      Json scellee = c.identite.dansLaFile([&] {
        const Json etat = c.identite.etat();
        Json champs = champsPeriodique(p, texteDe(etat, "registerId"));
        champs["closureSeq"] = entierOu(etat, "lastPeriodicSeq", 0) + 1;
        champs["prevHash"] =
            valeurOuNul(etat, "prevPeriodicHash").is_string() ? etat["prevPeriodicHash"] : Json(HASH_GENESE);
        champs["createdAtUtc"] = isoUtc(c.maintenantMs());
        Json s = scellerEnregistrement(DOMAINE_CLOTURE_PERIODIQUE, construireCloturePeriodique(champs), etat,
                                       c.natives);
        c.identite.adopter(commitPeriodicClosure(c.base, s, etat));
        return s;
      });
      Json charge{{"kind", p.kind},
                  {"period", p.periode},
                  {"complementaire", p.complementaire},
                  {"closureSeq", scellee["closureSeq"]},
                  {"seqFrom", scellee["seqFrom"]},
                  {"seqTo", scellee["seqTo"]},
                  {"ticketCount", scellee["ticketCount"]},
                  {"salesTtcCents", scellee["salesTtcCents"]},
                  {"refundsTtcCents", scellee["refundsTtcCents"]},
                  {"grandTotalSalesCents", scellee["grandTotalSalesCents"]},
                  {"grandTotalRefundsCents", scellee["grandTotalRefundsCents"]},
                  {"closureHash", scellee["hash"]}};
      if (finDeChaine) charge["finDeChaine"] = true;
      // A closure is reported and journalled only after its commit. A failure stops the loop and
      // leaves the earlier closures sealed.
      bilan.scellees.push_back(scellee);
      c.journal("PERIODIC_CLOSURE", charge);
    }
  } catch (const std::exception& e) {
    // On failure the state is reloaded so the identity matches the store; a reload failure is
    // ignored.
    interrompu = true;
    consoleErreur("fiscal", std::string("clôtures périodiques interrompues : ") + e.what());
    try {
      c.identite.relire(c.base);
    } catch (const std::exception&) {
    }
  }
  // When nothing was due and nothing failed, the report stays empty without a second read.
  // Otherwise a new plan lists what is still due, as in "MONTHLY 2024-03", or "?" when it cannot
  // be read.
  if (prevues.empty() && !interrompu) return bilan;
  try {
    for (const PeriodiquePrevue& p : plan()) bilan.restantes.push_back(p.kind + " " + p.periode);
  } catch (const std::exception& e) {
    consoleErreur("fiscal", std::string("clôtures périodiques illisibles : ") + e.what());
    bilan.restantes.push_back("?");
  }
  return bilan;
}

}  // namespace kivano
