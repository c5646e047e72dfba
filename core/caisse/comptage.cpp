/*
 * Turns what the cashier entered in the counting dialogue into a count in cents and decides
 * whether the drawer was really counted. Every count read goes through quantiteCoupure and
 * sansEspaces. totalGrille and normaliserGrille walk the fixed list from coupures(), so only known
 * denominations are summed or stored. evaluerComptage applies its precedence: typed total first,
 * then grid, then refusal. evaluerComptageAction feeds it from the open session and adds the
 * expected cash and the gap. grilleComptage picks the grid the dialogue starts from, reading the
 * till state, then the local sessions store, then a meta entry.
 */
#include "core/caisse/comptage.h"

#include <cmath>
#include <limits>

#include "core/caisse/session.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"

namespace kivano {

const char* const TIROIR_NON_COMPTE =
    "Le tiroir n’a pas été compté. Comptez les espèces — la caisse ne peut pas être fermée sans.";
const char* const GRILLE_NON_RETOUCHEE =
    "Les quantités affichées viennent du comptage précédent : rien n’a encore été compté. Corrigez au moins "
    "une case — même pour confirmer une quantité identique.";
const char* const MONTANT_ILLISIBLE = "Montant illisible — tapez-le en chiffres, par exemple 150 ou 152,50.";

namespace {

constexpr int64_t QUANTITE_MAX = 1'000'000'000;  // keeps denomination × count far from overflow

// Removes ASCII spaces, no-break and narrow no-break spaces (thousands separators).
std::string sansEspaces(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Tabs are dropped as well. The multi-byte checks below test i + 1 and i + 2 against the size,
    // so a sequence cut short at the end of the text is kept as it is.
    if (c == ' ' || c == '\t') continue;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        static_cast<unsigned char>(s[i + 2]) == 0xAF) {
      i += 2;
      continue;
    }
    r += s[i];
  }
  return r;
}

}  // namespace

const std::vector<Coupure>& coupures() {
  // Built once on first call. The largest-first order is the grid order and fixes the order in
  // which totalGrille and normaliserGrille visit the entries.
  static const std::vector<Coupure> liste = {
      {50000, "500 €", "billet"}, {20000, "200 €", "billet"}, {10000, "100 €", "billet"},
      {5000, "50 €", "billet"},   {2000, "20 €", "billet"},   {1000, "10 €", "billet"},
      {500, "5 €", "billet"},     {200, "2 €", "piece"},      {100, "1 €", "piece"},
      {50, "0,50 €", "piece"},    {20, "0,20 €", "piece"},    {10, "0,10 €", "piece"},
      {5, "0,05 €", "piece"},     {2, "0,02 €", "piece"},     {1, "0,01 €", "piece"},
  };
  return liste;
}

// Booleans, null, arrays, objects and unreadable text all give 0. A count of 0 is the same as no
// entry.
int64_t quantiteCoupure(const Json& v) {
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    return n > 0 && n <= QUANTITE_MAX ? n : 0;
  }
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    return n <= static_cast<uint64_t>(QUANTITE_MAX) ? static_cast<int64_t>(n) : 0;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // A float is floored after the range check: 3.7 gives 3, and 0.5 gives 0 because it is below
    // 1.
    if (!std::isfinite(d) || d < 1 || d > static_cast<double>(QUANTITE_MAX)) return 0;
    return static_cast<int64_t>(std::floor(d));
  }
  // Examples: "1 000" reads 1000 once the spaces are gone; "12,5" reads 12; "12," reads 12; "12a"
  // and "-3" read 0.
  if (v.is_string()) {
    // Typed counts: digits, optionally followed by a decimal part that is dropped.
    const std::string s = sansEspaces(v.get<std::string>());
    int64_t n = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      n = n * 10 + (s[i] - '0');
      // Checked at each digit, so a long string of digits stops at 0 before n can overflow.
      if (n > QUANTITE_MAX) return 0;
    }
    if (i == 0) return 0;
    if (i < s.size()) {
      if (s[i] != ',' && s[i] != '.') return 0;
      for (size_t j = i + 1; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9') return 0;
    }
    return n;
  }
  return 0;
}

// Keys are the cents as decimal text, e.g. "2000" for 20 €, and other keys are ignored. With at
// most 1 000 000 000 per entry, the largest term is 50000 × 10⁹ = 5 × 10¹³, far inside int64.
int64_t totalGrille(const Json& detail) {
  if (!detail.is_object()) return 0;
  int64_t total = 0;
  for (const auto& c : coupures()) {
    auto it = detail.find(std::to_string(c.cents));
    if (it != detail.end()) total += c.cents * quantiteCoupure(*it);
  }
  return total;
}

// Zero or unreadable entries are left out, and kept counts are stored as integers, so {"2000":
// "3", "7": 5} becomes {"2000": 3}.
Json normaliserGrille(const Json& detail) {
  Json r = Json::object();
  if (!detail.is_object()) return r;
  for (const auto& c : coupures()) {
    const std::string cle = std::to_string(c.cents);
    auto it = detail.find(cle);
    if (it == detail.end()) continue;
    const int64_t n = quantiteCoupure(*it);
    if (n > 0) r[cle] = n;
  }
  return r;
}

// A trailing € is removed after the spaces, so "1 234,56 €" gives "1234,56" and then 123456 cents.
// "€" alone, "12,345" and "12,5x" give nullopt.
std::optional<int64_t> lireMontantFrancais(const std::string& texte) {
  std::string s = sansEspaces(texte);
  const std::string euro = "€";
  if (s.size() >= euro.size() && s.compare(s.size() - euro.size(), euro.size(), euro) == 0)
    s.erase(s.size() - euro.size());
  if (s.empty()) return std::nullopt;
  int64_t euros = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Keeps euros × 10 + digit at or below max / 100. Then euros × 100 + 99 cannot overflow.
    if (euros > (std::numeric_limits<int64_t>::max() / 100 - 9) / 10) return std::nullopt;
    euros = euros * 10 + (s[i] - '0');
  }
  const bool entier = i > 0;
  int64_t centimes = 0;
  if (i < s.size()) {
    if (s[i] != ',' && s[i] != '.') return std::nullopt;
    const size_t chiffres = s.size() - i - 1;
    if (chiffres == 0 || chiffres > 2) return std::nullopt;
    for (size_t j = i + 1; j < s.size(); ++j) {
      if (s[j] < '0' || s[j] > '9') return std::nullopt;
      centimes = centimes * 10 + (s[j] - '0');
    }
    // One decimal digit is tenths: "152,5" gives 15200 + 50 = 15250.
    if (chiffres == 1) centimes *= 10;
  } else if (!entier) {
    return std::nullopt;
  }
  return euros * 100 + centimes;
}

// A typed total wins over the grid, even when the grid was touched. An unreadable typed total is
// refused rather than falling back to the grid.
EvaluationComptage evaluerComptage(const Json& detail, const Json& totalSaisi, bool grillePrefillee,
                                   bool touchee, bool controleIntact) {
  EvaluationComptage e;
  std::string tape;
  if (totalSaisi.is_string()) tape = sansEspaces(totalSaisi.get<std::string>());
  if (totalSaisi.is_number_integer()) tape = std::to_string(totalSaisi.get<int64_t>());
  // A total made only of spaces leaves tape empty and counts as not typed. An integer total is
  // taken in euros: 150 becomes "150", then 15000 cents.
  if (!tape.empty()) {
    // A total typed by hand is a count, "0" included.
    auto montant = lireMontantFrancais(tape);
    if (!montant) {
      e.message = MONTANT_ILLISIBLE;
      return e;
    }
    e.compte = true;
    e.countedCents = *montant;
    return e;
  }
  // An untouched grid that was not prefilled is never a count. A prefilled grid counts if it was
  // touched or if controleIntact holds.
  if (detail.is_object() && (touchee || grillePrefillee)) {
    if (grillePrefillee && !touchee && !controleIntact) {
      e.message = GRILLE_NON_RETOUCHEE;
      return e;
    }
    e.compte = true;
    e.countedCents = totalGrille(detail);
    return e;
  }
  e.message = TIROIR_NON_COMPTE;
  return e;
}

// Starting grid, in order of preference: the open session's control count ("controle", dated by
// saisiA), the last closed session that has a detail ("cloture", dated by closedAt), then the meta
// entry compositionTiroirReportee ("report", with le left null).
Json grilleComptage(Caisse& caisse) {
  Json coupuresJson = Json::array();
  for (const auto& c : coupures())
    coupuresJson.push_back({{"cents", c.cents}, {"libelle", c.libelle}, {"type", c.type}});
  Json r{{"coupures", coupuresJson}, {"detail", nullptr}, {"origine", nullptr}, {"le", nullptr}};

  const Json session = caisse.etat.champ("session");
  if (sessionOuverte(session)) {
    const Json controle = session.value("comptageEnCours", Json());
    if (controle.is_object() && controle.value("detail", Json()).is_object()) {
      r["detail"] = normaliserGrille(controle["detail"]);
      r["origine"] = "controle";
      r["le"] = controle.value("saisiA", Json());
      return r;
    }
  }
  BaseLocale& base = baseDeLaCaisse(caisse);
  int64_t plusRecente = std::numeric_limits<int64_t>::min();
  Json trouvee = nullptr;
  base.lire({magasins::SESSIONS}, [&](Transaction& t) {
    t.parcourir(magasins::SESSIONS, Plage::tout(), [&](const Json&, const Json& s) {
      if (texteDe(s, "status") != "closed" || !s.value("cashCountDetail", Json()).is_object()) return true;
      const int64_t fermee = lireIso(texteDe(s, "closedAt")).value_or(std::numeric_limits<int64_t>::min());
      // The strict > keeps the first session met when closing times tie. An unreadable closedAt
      // ranks lowest, so it is chosen only when no other session qualifies.
      if (trouvee.is_null() || fermee > plusRecente) {
        plusRecente = fermee;
        trouvee = s;
      }
      return true;
    });
  });
  if (!trouvee.is_null()) {
    r["detail"] = normaliserGrille(trouvee["cashCountDetail"]);
    r["origine"] = "cloture";
    r["le"] = trouvee.value("closedAt", Json());
    return r;
  }
  const auto reportee = metaGet(base, "compositionTiroirReportee");
  if (reportee && reportee->is_object()) {
    r["detail"] = normaliserGrille(*reportee);
    r["origine"] = "report";
  }
  return r;
}

Json evaluerComptageAction(Caisse& caisse, const Json& a) {
  const bool prefillee = a.value("grillePrefillee", false) == true;
  const bool touchee = a.value("touchee", false) == true;
  const Json session = caisse.etat.champ("session");
  bool controleIntact = false;
  // controleIntact is only worked out for a prefilled, untouched grid in an open session whose
  // control count has a readable saisiA. In every other case it stays false.
  if (prefillee && !touchee && sessionOuverte(session)) {
    const Json controle = session.value("comptageEnCours", Json());
    const auto saisiA = controle.is_object() ? lireIso(texteDe(controle, "saisiA")) : std::nullopt;
    if (saisiA) {
      bool mouvementDepuis = false;
      for (const auto& m : caisse.etat.champ("cashMovements")) {
        const auto cree = lireIso(texteDe(m, "createdAt"));
        // A movement with an unreadable createdAt is treated as made after the control count. That
        // voids the prefilled grid.
        if (!cree || *cree > *saisiA) mouvementDepuis = true;
      }
      controleIntact = !mouvementDepuis &&
                       especesDesTickets(baseDeLaCaisse(caisse), session, *saisiA).ticketsAvecEspeces == 0;
    }
  }
  const EvaluationComptage e = evaluerComptage(a.value("detail", Json()), a.value("totalSaisi", Json()),
                                               prefillee, touchee, controleIntact);
  Json r{{"compte", e.compte},
         {"countedCents", e.compte ? Json(e.countedCents) : Json(nullptr)},
         {"message", e.message.empty() ? Json(nullptr) : Json(e.message)}};
  if (sessionOuverte(session)) {
    // The gap is counted minus expected: 15250 counted against 15000 expected gives ecartCents
    // 250. It stays null when nothing was counted.
    const int64_t attendu =
        especesTheoriques(baseDeLaCaisse(caisse), session, caisse.etat.champ("cashMovements"));
    r["theoreticalCashCents"] = attendu;
    r["ecartCents"] = e.compte ? Json(e.countedCents - attendu) : Json(nullptr);
  }
  return r;
}

}  // namespace kivano
