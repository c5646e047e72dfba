/*
 * Checks a register's fiscal closure records against themselves and against the tickets and
 * journal entries they summarise. Each inconsistency is appended to a ResultatIntegrite with a
 * kind, a French detail and a chain name. VerificateurClotures indexes tickets and journal entries
 * by sequence number, then receives daily Z closures one by one through suivante. It carries
 * running state between calls (grand totals, next uncovered ticket, last journal head, whether
 * refund VAT or gift cards were already sealed), so calls are expected in closure order. Free
 * functions check periodic closures against the Z set and indemnity cancellations within a
 * journal.
 */
#include "core/fiscal/verification_clotures.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "core/commun/json_acces.h"

namespace kivano {
namespace {

// Amounts may be stored as integers or integer strings; m0 turns an absent or unreadable amount
// into zero.
std::optional<int64_t> montant(const Json& o, const char* cle) { return entierOuTexteEntierOpt(o, cle); }
int64_t m0(const Json& o, const char* cle) { return montant(o, cle).value_or(0); }
// Formats cents for messages, e.g. 1250 gives "1250 c".
std::string c(int64_t v) { return std::to_string(v) + " c"; }

// n is the closure or entry number as JSON and may be null.
void ajouter(ResultatIntegrite& r, const Json& n, const char* kind, std::string detail, const char* chaine) {
  r.anomalies.push_back({n, kind, std::move(detail), chaine});
}

using Ligne = LigneTaux;

// Sums per-rate rows by ratePpm, so rows sharing a rate merge; a missing or non-array field gives
// an empty map. Example: rows at 200000 with TTC 120 and 60 give one entry at 200000 with TTC 180.
ParTaux lignesTaux(const Json& o, const char* cle) {
  ParTaux t;
  const Json* a = champDefini(o, cle);
  if (!a || !a->is_array()) return t;
  for (const auto& e : *a) {
    Ligne& l = t[m0(e, "ratePpm")];
    l.ttc += m0(e, "ttcCents");
    l.ht += m0(e, "htCents");
    l.tva += m0(e, "vatCents");
  }
  return t;
}
// Adds each rate's TTC, HT and VAT into dans, creating rates that dans did not have yet.
void cumuler(ParTaux& dans, const ParTaux& de) {
  for (const auto& [taux, l] : de) {
    dans[taux].ttc += l.ttc;
    dans[taux].ht += l.ht;
    dans[taux].tva += l.tva;
  }
}

// No separator is put before the first piece; an empty vector gives an empty string.
std::string joindre(const std::vector<std::string>& v, const char* sep) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : sep) + x;
  return s;
}

// Rows whose HT + VAT is not their TTC; each row as stored, not merged by rate.
std::vector<std::string> lignesIncoherentes(const Json& o, const char* cle) {
  std::vector<std::string> lignes;
  const Json* a = champDefini(o, cle);
  if (!a || !a->is_array()) return lignes;
  // Checked row by row, so a wrong row is reported even if merging rows at the same rate would
  // balance.
  for (const auto& e : *a)
    if (m0(e, "htCents") + m0(e, "vatCents") != m0(e, "ttcCents"))
      lignes.push_back("taux " + texteTaux(m0(e, "ratePpm")) + " : HT " + c(m0(e, "htCents")) + " + TVA " +
                       c(m0(e, "vatCents")) + " ≠ TTC " + c(m0(e, "ttcCents")));
  return lignes;
}

int64_t sommeTtc(const ParTaux& t) {
  int64_t s = 0;
  for (const auto& [_, l] : t) s += l.ttc;
  return s;
}

// Declared rows against computed ones, by rate descending; empty when equal.
std::vector<std::string> ecartsTaux(const ParTaux& declare, const ParTaux& reel, const char* reelMot) {
  // Union of both sides' rates, in descending order thanks to std::greater, so a rate present on
  // only one side still yields a line.
  std::set<int64_t, std::greater<>> taux;
  for (const auto& [t, _] : declare) taux.insert(t);
  for (const auto& [t, _] : reel) taux.insert(t);
  std::vector<std::string> lignes;
  for (int64_t t : taux) {
    const auto d = declare.find(t);
    const auto v = reel.find(t);
    const std::string tete = "taux " + texteTaux(t) + " : ";
    // Here the rate comes only from reel, so v is valid; in the next branch, likewise, only d is.
    if (d == declare.end()) {
      lignes.push_back(tete + "absent de la clôture, " + c(v->second.ttc) + " TTC " + reelMot);
    } else if (v == reel.end()) {
      lignes.push_back(tete + c(d->second.ttc) + " TTC déclarés, aucun réel");
    } else if (!(d->second == v->second)) {
      std::vector<std::string> p;
      auto comparer = [&](const char* nom, int64_t x, int64_t y) {
        if (x != y) p.push_back(std::string(nom) + " " + c(x) + " pour " + c(y) + " " + reelMot);
      };
      comparer("TTC", d->second.ttc, v->second.ttc);
      comparer("HT", d->second.ht, v->second.ht);
      comparer("TVA", d->second.tva, v->second.tva);
      lignes.push_back(tete + joindre(p, ", "));
    }
  }
  return lignes;
}

// Index 0 must stay the sold field: coverage code picks the sold or refunded aggregate by
// comparing with kChampsCartes[0].
const std::vector<std::string> kChampsCartes = {"cartesCadeauVenduesTtcCents",
                                                "cartesCadeauRembourseesTtcCents"};
// Any field other than the sold one is labelled as refunded.
const char* quoiCartes(const std::string& champ) {
  return champ == "cartesCadeauVenduesTtcCents" ? "vendues" : "remboursées";
}

// Indemnity list: {moyen, amountCents}; nullopt when an amount is unreadable or not positive.
using Indemnites = std::vector<std::pair<std::string, int64_t>>;
// An absent field gives an empty list, while a present non-array gives nullopt; a single
// unreadable or non-positive amount rejects the whole list.
std::optional<Indemnites> indemnitesLues(const Json& o, const char* cle) {
  Indemnites v;
  const Json* a = champDefini(o, cle);
  if (!a) return v;
  if (!a->is_array()) return std::nullopt;
  for (const auto& e : *a) {
    const auto m = montant(e, "amountCents");
    if (!m || *m <= 0) return std::nullopt;
    v.push_back({texteDe(e, "moyen"), *m});
  }
  return v;
}
// Fixed display order of moyens: especes, virement, cheque, then every other value.
int rangMoyen(const std::string& m) {
  return m == "especes" ? 0 : m == "virement" ? 1 : m == "cheque" ? 2 : 3;
}
// Builds the expected indemnity list from per-moyen sums, dropping zero sums. stable_sort on the
// rank keeps the map's alphabetical order among moyens of equal rank. Indemnites are compared
// element by element, so a sealed list must follow this same order to compare equal.
Indemnites ordonner(const std::map<std::string, int64_t>& sommes) {
  Indemnites v;
  for (const auto& [m, s] : sommes)
    if (s != 0) v.push_back({m, s});
  std::stable_sort(v.begin(), v.end(),
                   [](const auto& a, const auto& b) { return rangMoyen(a.first) < rangMoyen(b.first); });
  return v;
}
// Gives "aucune" when empty, otherwise e.g. "especes 500 c, cheque 200 c".
std::string texteIndemnites(const Indemnites& v) {
  if (v.empty()) return "aucune";
  std::vector<std::string> p;
  for (const auto& [m, s] : v) p.push_back(m + " " + c(s));
  return joindre(p, ", ");
}

// Parses the canonical payload without throwing; text that does not parse gives an empty object,
// so later field reads find nothing.
Json chargeDe(const Json& entree) {
  const std::string t = texteDe(entree, "payloadCanonical");
  Json p = Json::parse(t, nullptr, false);
  return p.is_discarded() ? Json::object() : p;
}

// Only integer elements are kept; other elements are dropped silently, and a missing field gives
// an empty list.
std::vector<int64_t> listeZ(const Json& o, const char* cle) {
  std::vector<int64_t> v;
  const Json* a = champDefini(o, cle);
  if (a && a->is_array())
    for (const auto& e : *a)
      if (e.is_number_integer()) v.push_back(e.get<int64_t>());
  return v;
}

// Empty means not an object, no keys, or every value an empty array; any value that is not an
// array makes it non-empty.
bool compteVide(const Json& cc) {
  if (!cc.is_object() || cc.empty()) return true;
  for (const auto& [_, v] : cc.items())
    if (!v.is_array() || !v.empty()) return false;
  return true;
}

using Compte = std::map<std::pair<std::string, std::string>, int64_t>;
// Sums amountCents per pair of list name and method across the array values; non-object input adds
// nothing.
void cumulerCompte(Compte& dans, const Json& cc) {
  if (!cc.is_object()) return;
  for (const auto& [liste, v] : cc.items())
    if (v.is_array())
      for (const auto& e : v) dans[{liste, texteDe(e, "method")}] += m0(e, "amountCents");
}

std::string textePeriodique(bool mensuelle) { return mensuelle ? "mensuelle" : "annuelle"; }

}  // namespace

// Formats parts per million as a French percentage: 200000 gives "20 %"; 55000 gives 5 plus
// remainder 5000, padded to "5000", trimmed to "5", hence "5,5 %". Negative values and values that
// are not multiples of 100 stay in ppm; the multiple-of-100 rule also limits the output to two
// decimals.
std::string texteTaux(int64_t ppm) {
  if (ppm < 0 || ppm % 100 != 0) return std::to_string(ppm) + " ppm";
  std::string s = std::to_string(ppm / 10000);
  int64_t reste = ppm % 10000;
  if (reste) {
    std::string dec = std::to_string(reste);
    dec = std::string(4 - dec.size(), '0') + dec;
    while (!dec.empty() && dec.back() == '0') dec.pop_back();
    s += "," + dec;
  }
  return s + " %";
}

// A positive difference gets an explicit plus, a negative one keeps its minus, and zero prints as
// 0.
std::string texteEcart(int64_t d) { return (d > 0 ? "+" : "") + std::to_string(d); }

// Collapses runs of consecutive numbers, e.g. {3,4,5,8} gives "3–5, 8". Only an adjacent step of
// exactly one extends a run, so unsorted input is printed piece by piece in its given order.
std::string texteSuites(const std::vector<int64_t>& numeros) {
  std::vector<std::string> suites;
  for (size_t i = 0; i < numeros.size();) {
    size_t j = i;
    while (j + 1 < numeros.size() && numeros[j + 1] == numeros[j] + 1) ++j;
    suites.push_back(j == i ? std::to_string(numeros[i])
                            : std::to_string(numeros[i]) + "–" + std::to_string(numeros[j]));
    i = j + 1;
  }
  return joindre(suites, ", ");
}

// French labels for payment method codes; an unknown code prints as mode « code ».
std::string libelleMoyen(const std::string& m) {
  static const std::map<std::string, std::string> noms = {{"cash", "espèces"},
                                                          {"card", "carte"},
                                                          {"voucher", "avoir"},
                                                          {"gift_card", "carte cadeau"},
                                                          {"check", "chèque"},
                                                          {"transfer", "virement"},
                                                          {"credit", "ardoise (compte client)"},
                                                          {"meal_voucher", "TR papier"},
                                                          {"meal_card", "TR carte"},
                                                          {"online", "paiement en ligne"}};
  auto it = noms.find(m);
  return it != noms.end() ? it->second : "mode « " + m + " »";
}

// Walks one journal in list order, remembering each INDEMNITE_VERSEE by sequence number, and
// checks each INDEMNITE_ANNULEE against the payment it names. The payload needs a positive
// indemniteSeq, a positive amount and a movement id. The named payment must appear earlier, carry
// the same movement, amount and moyen, and not be cancelled already.
void verifierIndemnitesJournal(ResultatIntegrite& r, const std::vector<Json>& jet, const std::string& j,
                               const char* chaine) {
  std::map<int64_t, const Json*> versees;
  std::map<int64_t, int64_t> annulees;  // indemnity number -> cancelling entry
  // Payments are recorded as the loop meets them, so a cancellation that precedes its payment in
  // jet is reported as orphan.
  for (const auto& e : jet) {
    // Entries without a sequence number are stored under 0.
    const int64_t seq = entierOu(e, "sequenceNumber", 0);
    const std::string type = texteDe(e, "eventType");
    if (type == "INDEMNITE_VERSEE") {
      versees[seq] = &e;
      continue;
    }
    if (type != "INDEMNITE_ANNULEE") continue;
    const Json n = valeurOuNul(e, "sequenceNumber");
    const Json p = chargeDe(e);
    const auto numero = entierOpt(p, "indemniteSeq");
    const auto m = montant(p, "montantCents");
    const std::string mouvement = texteDe(p, "mouvementId");
    if (!numero || *numero < 1 || !m || *m <= 0 || mouvement.empty()) {
      ajouter(r, n, "amount_mismatch",
              j + " : annulation d’indemnité illisible (indemnité, montant ou mouvement)", chaine);
      continue;
    }
    const std::string num = std::to_string(*numero);
    auto v = versees.find(*numero);
    if (v == versees.end()) {
      ajouter(r, n, "cross_chain_mismatch",
              j + " : annulation d’indemnité orpheline : aucune indemnité versée au n° " + num +
                  " avant elle dans ce journal",
              chaine);
      continue;
    }
    const Json pv = chargeDe(*v->second);
    if (texteDe(pv, "mouvementId") != mouvement || montant(pv, "montantCents") != m ||
        valeurEnTexteDe(pv, "moyen") != valeurEnTexteDe(p, "moyen")) {
      ajouter(r, n, "cross_chain_mismatch",
              j + " : annulation d’indemnité qui ne reprend pas en entier l’indemnité n° " + num +
                  " (mouvement, montant ou moyen)",
              chaine);
      continue;
    }
    auto deja = annulees.find(*numero);
    if (deja != annulees.end()) {
      ajouter(r, n, "cross_chain_mismatch",
              j + " : annulation d’indemnité en double : l’indemnité n° " + num +
                  " est déjà annulée par l’entrée n° " + std::to_string(deja->second),
              chaine);
      continue;
    }
    // Only a cancellation that passed every check is recorded, so a rejected one cannot make a
    // later valid one look duplicated.
    annulees[*numero] = seq;
  }
}

// ---- daily closures ----

VerificateurClotures::VerificateurClotures(const std::vector<Json>& tickets, const std::vector<Json>& jet) {
  // Stores pointers into the caller's vectors, which must therefore outlive this object; entries
  // without a number are ignored, and for a repeated number the last entry wins.
  for (const auto& t : tickets)
    if (auto n = entierOpt(t, "sequenceNumber")) tickets_[*n] = &t;
  for (const auto& e : jet)
    if (auto n = entierOpt(e, "sequenceNumber")) jetParNumero_[*n] = &e;
}

namespace {

// Only sales and refunds count as real tickets for coverage and aggregation.
bool reel(const Json& t) {
  const std::string type = texteDe(t, "ticketType");
  return type == "SALE" || type == "REFUND";
}

// Totals recomputed from the tickets a closure covers: sales and refunds kept apart, net amounts
// per payment method and gift card totals.
struct Agregat {
  int64_t ventes = 0, retours = 0, nbVentes = 0, nbRetours = 0, cartesVendues = 0, cartesRemboursees = 0;
  ParTaux taux, tauxRetours;
  std::map<std::string, int64_t> moyens;
};

// Adds one real ticket: a refund goes to the refund side for total, count and VAT rows, and its
// payments are subtracted per method. Example: a 1000 c card sale and a 300 c card refund give
// moyens[card] = 700. Gift card issuance counts the line total minus its discount.
void agreger(Agregat& a, const Json& t) {
  const bool retour = texteDe(t, "ticketType") == "REFUND";
  const Json& totaux = valeurOuNul(t, "totals");
  (retour ? a.retours : a.ventes) += m0(totaux, "totalCents");
  ++(retour ? a.nbRetours : a.nbVentes);
  cumuler(retour ? a.tauxRetours : a.taux, lignesTaux(totaux, "byRate"));
  if (const Json* p = champDefini(t, "payments"); p && p->is_array())
    for (const auto& r : *p) a.moyens[texteDe(r, "method")] += (retour ? -1 : 1) * m0(r, "amountCents");
  if (const Json* l = champDefini(t, "lines"); l && l->is_array())
    for (const auto& x : *l)
      if (booleenOu(x, "giftCardIssue"))
        (retour ? a.cartesRemboursees : a.cartesVendues) += m0(x, "lineTotalCents") - m0(x, "discountCents");
}

}  // namespace

// Checks one daily closure and advances the running state. Grand totals, coverage, journal head
// and the sealed flags all carry over from the previous call, so closures must come in register
// order.
void VerificateurClotures::suivante(ResultatIntegrite& r, const Json& z) {
  const Json n = valeurOuNul(z, "closureSeq");
  const char* ch = "closures";
  // The comparison of indemnities with the journal runs only if the first closure seen has
  // closureSeq 1.
  if (premiere_) {
    commenceAUn_ = entierOpt(z, "closureSeq") == 1;
    premiere_ = false;
  }
  const int64_t ventes = m0(z, "salesTtcCents"), retours = m0(z, "refundsTtcCents");

  // 1. Perpetual grand totals.
  if (m0(z, "grandTotalSalesCents") != grandVentes_ + ventes ||
      m0(z, "grandTotalRefundsCents") != grandRetours_ + retours)
    ajouter(r, n, "grand_total_mismatch", "clôture : grand total perpétuel incohérent", ch);
  // The running totals take the closure's own values even when they were wrong, so a bad closure
  // raises one anomaly instead of shifting all later ones. Example: previous 10000, sales 500,
  // declared 10600 flags this closure, and the next one starts from 10600.
  grandVentes_ = m0(z, "grandTotalSalesCents");
  grandRetours_ = m0(z, "grandTotalRefundsCents");

  // 2. The closure against itself.
  const ParTaux taux = lignesTaux(z, "byRate");
  // Declared sales TTC must equal the TTC summed over the byRate rows.
  if (sommeTtc(taux) != ventes)
    ajouter(r, n, "amount_mismatch",
            "clôture : total des ventes " + c(ventes) + " ≠ somme des ventilations par taux " +
                c(sommeTtc(taux)) + " (écart " + texteEcart(ventes - sommeTtc(taux)) + " c)",
            ch);
  if (auto l = lignesIncoherentes(z, "byRate"); !l.empty())
    ajouter(r, n, "amount_mismatch",
            "clôture : ventilation TVA incohérente avec elle-même — " + joindre(l, " ; "), ch);
  // Once any closure carries byRateRefunds, a later closure with refunds but without it is
  // flagged; before that, its absence is accepted.
  const bool aTvaRetours = estDefini(z, "byRateRefunds");
  const int64_t nbRetours = m0(z, "refundCount");
  if (!aTvaRetours && nbRetours > 0 && tvaRetoursScellee_)
    ajouter(r, n, "amount_mismatch",
            "clôture : " + std::to_string(nbRetours) +
                " retour(s) sans byRateRefunds alors qu'une clôture antérieure du registre la scelle déjà",
            ch);
  if (aTvaRetours) {
    const Json& br = z.at("byRateRefunds");
    const ParTaux tr = lignesTaux(z, "byRateRefunds");
    // A present byRateRefunds must be a non-empty array; if it is empty, its sum is not checked.
    if (!br.is_array() || br.empty())
      ajouter(r, n, "amount_mismatch", "clôture : byRateRefunds scellé vide — un Z sans retour omet le champ",
              ch);
    else if (sommeTtc(tr) != retours)
      ajouter(r, n, "amount_mismatch",
              "clôture : total des retours " + c(retours) +
                  " ≠ somme des ventilations des retours par taux " + c(sommeTtc(tr)) + " (écart " +
                  texteEcart(retours - sommeTtc(tr)) + " c)",
              ch);
    if (auto l = lignesIncoherentes(z, "byRateRefunds"); !l.empty())
      ajouter(r, n, "amount_mismatch",
              "clôture : ventilation TVA des retours incohérente avec elle-même — " + joindre(l, " ; "), ch);
    // Set on presence alone, even when the field was malformed, so every later closure with
    // refunds must carry it.
    tvaRetoursScellee_ = true;
  }
  // A present compteClient must not be empty, and every amount in its arrays must be strictly
  // positive; an unreadable amount counts as zero and is flagged.
  if (const Json* cc = champDefini(z, "compteClient")) {
    if (compteVide(*cc)) {
      ajouter(r, n, "amount_mismatch",
              "clôture : compteClient scellé vide — une journée sans opération de compte omet le champ", ch);
    } else {
      bool negatif = !cc->is_object();
      if (cc->is_object())
        for (const auto& [_, v] : cc->items())
          if (v.is_array())
            for (const auto& e : v) negatif = negatif || montant(e, "amountCents").value_or(0) <= 0;
      if (negatif)
        ajouter(r, n, "amount_mismatch", "clôture : compteClient porte un montant nul ou négatif", ch);
    }
  }
  // Indemnity lists are absent when there are none; a present list must be non-empty and hold only
  // readable positive amounts.
  for (const char* champ : {"indemnitesVersees", "indemnitesAnnulees"}) {
    const Json* v = champDefini(z, champ);
    if (!v) continue;
    if (v->is_array() && v->empty())
      ajouter(r, n, "amount_mismatch",
              std::string("clôture : ") + champ + " scellé vide — une période qui n'en a pas omet le champ",
              ch);
    else if (!indemnitesLues(z, champ))
      ajouter(r, n, "amount_mismatch",
              std::string("clôture : ") + champ + " porte un montant nul, négatif ou illisible", ch);
  }
  // Gift card totals express zero by absence, so a present value of zero or below is flagged.
  for (const auto& champ : kChampsCartes)
    if (estDefini(z, champ.c_str()) && m0(z, champ.c_str()) <= 0)
      ajouter(r, n, "amount_mismatch",
              "clôture : " + champ + " scellé à " + std::to_string(m0(z, champ.c_str())) +
                  " c — zéro s'écrit par l'absence du champ (cartes cadeau)",
              ch);
  // The byPayment rows must sum to sales minus refunds; e.g. 5000 c of sales and 800 c of refunds
  // need 4200 c across methods. Per-method sums are kept for the coverage check.
  int64_t encaisse = 0;
  std::map<std::string, int64_t> moyensDeclares;
  if (const Json* p = champDefini(z, "byPayment"); p && p->is_array())
    for (const auto& e : *p) {
      encaisse += m0(e, "amountCents");
      moyensDeclares[texteDe(e, "method")] += m0(e, "amountCents");
    }
  if (encaisse != ventes - retours)
    ajouter(r, n, "amount_mismatch",
            "clôture : total encaissé par mode " + c(encaisse) + " ≠ ventes − retours " +
                c(ventes - retours) + " (écart " + texteEcart(encaisse - (ventes - retours)) + " c)",
            ch);

  // 3. Coverage of the tickets.
  couverture(r, z, taux, moyensDeclares);

  // 4. Indemnities against the journal.
  if (commenceAUn_) indemnites(r, z);
  // Raised after couverture, so it only affects later closures: from then on, nonzero covered gift
  // card amounts with no sealed field are flagged.
  if (estDefini(z, "cartesCadeauVenduesTtcCents") || estDefini(z, "cartesCadeauRembourseesTtcCents"))
    cartesScellees_ = true;
}

// Compares the seqFrom–seqTo range a closure claims with the real tickets in it. It also tracks
// the next ticket not yet covered, to detect overlaps and skipped real tickets. A closure with
// neither bound gets no coverage check.
void VerificateurClotures::couverture(ResultatIntegrite& r, const Json& z, const ParTaux& tauxDeclares,
                                      const std::map<std::string, int64_t>& moyensDeclares) {
  const Json n = valeurOuNul(z, "closureSeq");
  const char* ch = "closures";
  const auto de = entierOpt(z, "seqFrom"), a = entierOpt(z, "seqTo");
  if (de.has_value() != a.has_value()) {
    ajouter(r, n, "coverage_gap", "clôture : une seule des deux bornes de séquence est renseignée", ch);
    return;
  }
  if (!de) return;
  const std::string sa = std::to_string(*de), sb = std::to_string(*a);
  if (*a < *de) {
    ajouter(r, n, "coverage_gap", "clôture : bornes de séquence inversées (" + sa + " → " + sb + ")", ch);
    return;
  }
  // Overlap and gap exclude each other; a gap is reported only when it holds real tickets, so
  // skipped numbers of other ticket types pass.
  if (*de < prochainTicket_) {
    ajouter(r, n, "coverage_gap",
            "clôture : recouvrement — reprend au ticket n° " + sa +
                " alors que la couverture allait déjà jusqu'au n° " + std::to_string(prochainTicket_ - 1),
            ch);
  } else if (*de > prochainTicket_) {
    std::vector<int64_t> oublies;
    for (auto it = tickets_.lower_bound(prochainTicket_); it != tickets_.end() && it->first < *de; ++it)
      if (reel(*it->second)) oublies.push_back(it->first);
    if (!oublies.empty()) {
      // The plural wording is chosen when the list holds a comma or a range dash.
      const std::string suites = texteSuites(oublies);
      ajouter(
          r, n, "coverage_gap",
          "clôture : " + std::to_string(oublies.size()) + " ticket(s) réel(s) qu'aucune clôture ne couvre (" +
              (suites.find(',') != std::string::npos || suites.find("–") != std::string::npos ? "séquences "
                                                                                              : "séquence ") +
              suites + ")",
          ch);
    }
  }
  // max keeps coverage from moving back after an overlap. Example: covered up to 50, then a
  // closure 40–45 leaves the next expected ticket at 51.
  prochainTicket_ = std::max(prochainTicket_, *a + 1);

  // Re-aggregates every real ticket in the claimed range, both bounds included.
  Agregat ag;
  for (auto it = tickets_.lower_bound(*de); it != tickets_.end() && it->first <= *a; ++it)
    if (reel(*it->second)) agreger(ag, *it->second);
  const std::string bornes = " tickets couverts n° " + sa + " à " + sb;
  const int64_t nbReels = ag.nbVentes + ag.nbRetours;
  // ticketCount plus refundCount must equal the number of real tickets in the range.
  const int64_t nbAgreges = m0(z, "ticketCount") + m0(z, "refundCount");
  if (nbReels != nbAgreges)
    ajouter(r, n, "coverage_gap",
            "clôture : annonce couvrir les tickets n° " + sa + " à " + sb + " — l'intervalle en compte " +
                std::to_string(nbReels) + " de réels, la clôture en a agrégé " + std::to_string(nbAgreges),
            ch);
  std::vector<std::string> parts;
  const int64_t ventes = m0(z, "salesTtcCents"), retours = m0(z, "refundsTtcCents");
  if (ventes != ag.ventes)
    parts.push_back("ventes déclarées " + c(ventes) + " pour " + c(ag.ventes) + " réels (écart " +
                    texteEcart(ventes - ag.ventes) + " c)");
  if (retours != ag.retours)
    parts.push_back("retours déclarés " + c(retours) + " pour " + c(ag.retours) + " réels (écart " +
                    texteEcart(retours - ag.retours) + " c)");
  if (!parts.empty())
    ajouter(r, n, "coverage_gap", "clôture : montants ≠" + bornes + " — " + joindre(parts, " ; "), ch);
  // Sales VAT rows are compared with sale tickets; refund rows are compared only when the closure
  // carries byRateRefunds.
  if (auto l = ecartsTaux(tauxDeclares, ag.taux, "réels"); !l.empty())
    ajouter(r, n, "coverage_gap", "clôture : ventilation TVA ≠" + bornes + " — " + joindre(l, ", "), ch);
  if (estDefini(z, "byRateRefunds"))
    if (auto l = ecartsTaux(lignesTaux(z, "byRateRefunds"), ag.tauxRetours, "réels"); !l.empty())
      ajouter(r, n, "coverage_gap",
              "clôture : ventilation TVA des retours ≠" + bornes + " — " + joindre(l, ", "), ch);
  // Omitting a gift card field is flagged only when the covered tickets hold a nonzero amount and
  // an earlier closure sealed gift cards; a present value must match the tickets exactly.
  for (const auto& champ : kChampsCartes) {
    const int64_t reelCartes = champ == kChampsCartes[0] ? ag.cartesVendues : ag.cartesRemboursees;
    const bool present = estDefini(z, champ.c_str());
    const int64_t declare = m0(z, champ.c_str());
    if (!present && reelCartes != 0 && cartesScellees_) {
      ajouter(r, n, "amount_mismatch",
              std::string("clôture : cartes cadeau ") + quoiCartes(champ) + " (" + c(reelCartes) +
                  " sur les tickets couverts) non scellées alors qu'une clôture antérieure du registre les "
                  "scelle déjà",
              ch);
    } else if (present && declare != reelCartes) {
      ajouter(r, n, "coverage_gap",
              std::string("clôture : cartes cadeau ") + quoiCartes(champ) + " déclarées " + c(declare) +
                  " pour " + c(reelCartes) + " réels sur les" + bornes + " (écart " +
                  texteEcart(declare - reelCartes) + " c)",
              ch);
    }
  }
  // Compares methods over the union of declared and recomputed ones, reporting any method missing
  // on one side or differing in amount.
  std::set<std::string> methodes;
  for (const auto& [m, _] : moyensDeclares) methodes.insert(m);
  for (const auto& [m, _] : ag.moyens) methodes.insert(m);
  std::vector<std::string> lignes;
  for (const auto& m : methodes) {
    const auto d = moyensDeclares.find(m);
    const auto v = ag.moyens.find(m);
    const std::string nom = libelleMoyen(m) + " : ";
    if (d == moyensDeclares.end())
      lignes.push_back(nom + "absent de la clôture, " + c(v->second) + " réels");
    else if (v == ag.moyens.end())
      lignes.push_back(nom + c(d->second) + " déclarés, aucun réel");
    else if (d->second != v->second)
      lignes.push_back(nom + c(d->second) + " déclarés pour " + c(v->second) + " réels (écart " +
                       texteEcart(d->second - v->second) + " c)");
  }
  if (!lignes.empty())
    ajouter(r, n, "coverage_gap",
            "clôture : encaissements par mode ≠" + bornes + " — " + joindre(lignes, " ; "), ch);
}

// Compares the closure's sealed indemnity lists with the journal entries of this register from
// just after the previous closure's jetHeadSeq up to this one's. Example: previous head 40 and
// head 55 check entries 41–55.
void VerificateurClotures::indemnites(ResultatIntegrite& r, const Json& z) {
  const auto tete = entierOpt(z, "jetHeadSeq");
  if (!tete) return;
  // The start moves forward before any early return, so the next closure always starts after this
  // head.
  const int64_t de = jetPrecedent_.value_or(0) + 1;
  jetPrecedent_ = *tete;
  // If any entry in the range is missing, the comparison is skipped without raising an anomaly.
  for (int64_t i = de; i <= *tete; ++i)
    if (!jetParNumero_.count(i)) return;
  const std::string registre = texteDe(z, "registerId");
  std::map<std::string, int64_t> versees, annulees;
  for (int64_t i = de; i <= *tete; ++i) {
    const Json& e = *jetParNumero_.at(i);
    const std::string type = texteDe(e, "eventType");
    if ((type != "INDEMNITE_VERSEE" && type != "INDEMNITE_ANNULEE") || texteDe(e, "registerId") != registre)
      continue;
    const Json p = chargeDe(e);
    const auto m = montant(p, "montantCents");
    // Entries with an unreadable or non-positive amount or no movement id are left out of the
    // expected sums.
    if (!m || *m <= 0 || texteDe(p, "mouvementId").empty()) continue;
    (type == "INDEMNITE_VERSEE" ? versees : annulees)[texteDe(p, "moyen")] += *m;
  }
  for (const auto& [champ, quoi, journal] : {std::tuple{"indemnitesVersees", "versées", &versees},
                                             std::tuple{"indemnitesAnnulees", "annulées", &annulees}}) {
    // An unreadable sealed list compares as empty; both lists must be in ordonner's order to
    // compare equal.
    const Indemnites scelle = indemnitesLues(z, champ).value_or(Indemnites{});
    const Indemnites attendu = ordonner(*journal);
    if (scelle != attendu)
      ajouter(r, valeurOuNul(z, "closureSeq"), "amount_mismatch",
              std::string("clôture : indemnités ") + quoi + " scellées (" + texteIndemnites(scelle) +
                  ") ≠ journal n° " + std::to_string(de) + " à " + std::to_string(*tete) + " (" +
                  texteIndemnites(attendu) + ")",
              "closures");
  }
}

// ---- periodic closures ----

namespace {

// True only when both closures have both bounds and z's range lies within p's; a closure without
// bounds never matches.
bool dansBornes(const Json& z, const Json& p) {
  const auto zd = entierOpt(z, "seqFrom"), za = entierOpt(z, "seqTo");
  const auto pd = entierOpt(p, "seqFrom"), pa = entierOpt(p, "seqTo");
  return zd && za && pd && pa && *zd >= *pd && *za <= *pa;
}

// Indemnity sums per moyen from several records' lists.
std::map<std::string, int64_t> sommeIndemnites(const std::vector<const Json*>& zs, const char* champ) {
  std::map<std::string, int64_t> s;
  // Lists that cannot be read add nothing.
  for (const Json* z : zs)
    for (const auto& [m, v] : indemnitesLues(*z, champ).value_or(Indemnites{})) s[m] += v;
  return s;
}

}  // namespace

// Checks one periodic closure: first its internal consistency, then its totals, VAT rows, gift
// cards and grand totals against the same-register Z closures whose bounded ranges it contains.
// Its customer account and indemnity lists are then checked against the Z closures it names by
// closureSeq. An unbounded Z is matched through those name lists and the period prefix, not by
// range.
void verifierContenuPeriodique(ResultatIntegrite& r, const Json& p, const std::vector<Json>& clotures,
                               const std::vector<Json>& periodiques) {
  const Json n = valeurOuNul(p, "closureSeq");
  const char* ch = "periodic";
  const std::string pre = "clôture périodique : ";
  const int64_t ventes = m0(p, "salesTtcCents"), retours = m0(p, "refundsTtcCents");
  const ParTaux taux = lignesTaux(p, "byRate");
  if (sommeTtc(taux) != ventes)
    ajouter(r, n, "amount_mismatch",
            pre + "total des ventes " + c(ventes) + " ≠ somme des ventilations par taux " +
                c(sommeTtc(taux)) + " (écart " + texteEcart(ventes - sommeTtc(taux)) + " c)",
            ch);
  if (auto l = lignesIncoherentes(p, "byRate"); !l.empty())
    ajouter(r, n, "amount_mismatch",
            pre + "ventilation TVA incohérente avec elle-même — " + joindre(l, " ; "), ch);
  // byRateRefunds and zAvecTvaRetours must be both present or both absent, and the count must be
  // at least 1.
  const bool porte = estDefini(p, "byRateRefunds");
  const auto zRetours = entierOpt(p, "zAvecTvaRetours");
  if (porte != zRetours.has_value() || (zRetours && *zRetours < 1))
    ajouter(r, n, "amount_mismatch",
            pre + "byRateRefunds " + (porte ? "porté" : "absent") +
                " et zAvecTvaRetours = " + (zRetours ? std::to_string(*zRetours) : "absent") +
                " — les deux vont ensemble, et « porté » exige au moins un Z",
            ch);
  if (auto l = lignesIncoherentes(p, "byRateRefunds"); !l.empty())
    ajouter(r, n, "amount_mismatch",
            pre + "ventilation TVA des retours incohérente avec elle-même — " + joindre(l, " ; "), ch);
  // compteClient and zAvecCompteClient go together; when present, the list must hold at least one
  // integer and the account must not be empty.
  const bool aCompte = estDefini(p, "compteClient");
  const auto zCompte = listeZ(p, "zAvecCompteClient");
  if (aCompte != estDefini(p, "zAvecCompteClient") ||
      (aCompte && (zCompte.empty() || compteVide(p.at("compteClient")))))
    ajouter(r, n, "amount_mismatch",
            pre + "compte client et liste des Z qui le portent vont ensemble, et la liste n’est jamais vide",
            ch);
  // The same pairing rule applies to each indemnity field and its Z list; amounts are read only
  // when the pairing holds.
  for (const auto& [champ, liste, quoi] :
       {std::tuple{"indemnitesVersees", "zAvecIndemnites", "versées"},
        std::tuple{"indemnitesAnnulees", "zAvecIndemnitesAnnulees", "annulées"}}) {
    const bool a = estDefini(p, champ);
    const bool aListe = estDefini(p, liste);
    if (a != aListe || (a && (listeZ(p, liste).empty() || !p.at(champ).is_array() || p.at(champ).empty())))
      ajouter(r, n, "amount_mismatch",
              pre + "indemnités " + quoi +
                  " et liste des Z qui les portent vont ensemble, et ni l’une ni l’autre n’est jamais vide",
              ch);
    else if (a && !indemnitesLues(p, champ))
      ajouter(r, n, "amount_mismatch", pre + "indemnités " + quoi + " : un montant nul, négatif ou illisible",
              ch);
  }
  for (const auto& champ : kChampsCartes)
    if (estDefini(p, champ.c_str()) && m0(p, champ.c_str()) <= 0)
      ajouter(r, n, "amount_mismatch",
              pre + champ + " scellé à " + std::to_string(m0(p, champ.c_str())) +
                  " c — zéro s'écrit par l'absence du champ (cartes cadeau)",
              ch);

  // Against the Z it covers.
  const std::string registre = texteDe(p, "registerId");
  // Covered Z closures are those of the same register whose bounds lie within this periodic
  // closure's bounds.
  std::vector<const Json*> couverts;
  for (const auto& z : clotures)
    if (texteDe(z, "registerId") == registre && dansBornes(z, p)) couverts.push_back(&z);
  // With no covered Z, every check below is skipped, including the customer account and indemnity
  // ones.
  if (couverts.empty()) return;
  int64_t zv = 0, zr = 0, zt = 0, zrc = 0, zCartesV = 0, zCartesR = 0, nbTvaRetours = 0;
  ParTaux zTaux, zTauxRetours;
  for (const Json* z : couverts) {
    zv += m0(*z, "salesTtcCents");
    zr += m0(*z, "refundsTtcCents");
    zt += m0(*z, "ticketCount");
    zrc += m0(*z, "refundCount");
    zCartesV += m0(*z, "cartesCadeauVenduesTtcCents");
    zCartesR += m0(*z, "cartesCadeauRembourseesTtcCents");
    cumuler(zTaux, lignesTaux(*z, "byRate"));
    // Counts the covered Z carrying refund VAT, to compare with zAvecTvaRetours.
    if (estDefini(*z, "byRateRefunds")) {
      ++nbTvaRetours;
      cumuler(zTauxRetours, lignesTaux(*z, "byRateRefunds"));
    }
  }
  std::vector<std::string> parts;
  if (ventes != zv)
    parts.push_back("ventes déclarées " + c(ventes) + " pour " + c(zv) + " dans les Z (écart " +
                    texteEcart(ventes - zv) + " c)");
  if (retours != zr)
    parts.push_back("retours déclarés " + c(retours) + " pour " + c(zr) + " dans les Z (écart " +
                    texteEcart(retours - zr) + " c)");
  if (m0(p, "ticketCount") != zt)
    parts.push_back(std::to_string(m0(p, "ticketCount")) + " ticket(s) déclaré(s) pour " +
                    std::to_string(zt) + " dans les Z");
  if (m0(p, "refundCount") != zrc)
    parts.push_back(std::to_string(m0(p, "refundCount")) + " retour(s) déclaré(s) pour " +
                    std::to_string(zrc) + " dans les Z");
  if (!parts.empty())
    ajouter(r, n, "amount_mismatch",
            pre + "agrégats ≠ " + std::to_string(couverts.size()) + " clôture(s) Z couverte(s) — " +
                joindre(parts, " ; "),
            ch);
  if (auto l = ecartsTaux(taux, zTaux, "dans les Z"); !l.empty())
    ajouter(r, n, "amount_mismatch", pre + "ventilation TVA ≠ clôtures Z couvertes — " + joindre(l, ", "),
            ch);
  // Also runs when the periodic closure lacks byRateRefunds: then the covered Z must carry none
  // either, since the count must be zero.
  const auto l = ecartsTaux(lignesTaux(p, "byRateRefunds"), zTauxRetours, "dans les Z");
  if (!l.empty() || nbTvaRetours != zRetours.value_or(0))
    ajouter(r, n, "amount_mismatch",
            pre + "TVA des retours ≠ clôtures Z couvertes (" + std::to_string(nbTvaRetours) +
                " Z la portent, " + std::to_string(zRetours.value_or(0)) + " déclarés) — " + joindre(l, ", "),
            ch);
  for (const auto& champ : kChampsCartes) {
    const int64_t y = champ == kChampsCartes[0] ? zCartesV : zCartesR;
    const int64_t x = m0(p, champ.c_str());
    if (x != y)
      ajouter(r, n, "amount_mismatch",
              pre + "cartes cadeau " + quoiCartes(champ) + " déclarées " + c(x) + " pour " + c(y) +
                  " dans les Z couverts (écart " + texteEcart(x - y) + " c)",
              ch);
  }
  // The grand totals must equal those of the last covered Z in clotures order, which is not
  // necessarily the highest number.
  const Json& dernier = *couverts.back();
  if (m0(p, "grandTotalSalesCents") != m0(dernier, "grandTotalSalesCents") ||
      m0(p, "grandTotalRefundsCents") != m0(dernier, "grandTotalRefundsCents"))
    ajouter(r, n, "grand_total_mismatch",
            pre + "grand total perpétuel (" + c(m0(p, "grandTotalSalesCents")) + " / " +
                c(m0(p, "grandTotalRefundsCents")) + ") ≠ celui du dernier Z couvert n° " +
                valeurEnTexteDe(dernier, "closureSeq") + " (" + c(m0(dernier, "grandTotalSalesCents")) +
                " / " + c(m0(dernier, "grandTotalRefundsCents")) + ")",
            ch);

  // Customer accounts.
  std::map<int64_t, const Json*> zParNumero;
  // Indexes every Z of the register by closureSeq, bounded or not, to resolve the numbers listed
  // in the periodic closure.
  for (const auto& z : clotures)
    if (texteDe(z, "registerId") == registre)
      if (auto k = entierOpt(z, "closureSeq")) zParNumero[*k] = &z;
  const std::set<int64_t> listesCompte(zCompte.begin(), zCompte.end());
  std::vector<int64_t> nonRepris;
  // Every covered Z that carries a customer account must appear in zAvecCompteClient.
  for (const Json* z : couverts)
    if (estDefini(*z, "compteClient") && !listesCompte.count(m0(*z, "closureSeq")))
      nonRepris.push_back(m0(*z, "closureSeq"));
  if (!nonRepris.empty())
    ajouter(r, n, "amount_mismatch", pre + "compte client des Z " + texteSuites(nonRepris) + " non repris",
            ch);
  // The cumulative check runs only when every listed Z exists. Each listed Z must carry
  // compteClient, and sums per list and method are compared after zero totals are dropped on both
  // sides.
  if (aCompte && !zCompte.empty() &&
      std::all_of(zCompte.begin(), zCompte.end(), [&](int64_t k) { return zParNumero.count(k); })) {
    Compte somme, declare;
    std::vector<int64_t> sans;
    for (int64_t k : zCompte) {
      if (!estDefini(*zParNumero[k], "compteClient"))
        sans.push_back(k);
      else
        cumulerCompte(somme, zParNumero[k]->at("compteClient"));
    }
    cumulerCompte(declare, p.at("compteClient"));
    std::erase_if(somme, [](const auto& e) { return e.second == 0; });
    std::erase_if(declare, [](const auto& e) { return e.second == 0; });
    if (somme != declare || !sans.empty())
      ajouter(r, n, "amount_mismatch",
              pre + "cumul du compte client ≠ Z déclarés (" + texteSuites(zCompte) + ")" +
                  (sans.empty() ? "" : " ; Z sans compte client : " + texteSuites(sans)),
              ch);
  }

  // Indemnities: covered Z plus the unbounded Z of the period that no other periodic closure lists.
  const std::string periode = texteDe(p, "period");
  // For each indemnity kind, the Z to inspect are the covered ones plus unbounded Z of this
  // register. Those must lie strictly between the lowest and highest of the covered and listed
  // numbers, have a period starting with this period, and be listed by no other periodic closure.
  // Any of them carrying the field but missing from this list is reported.
  for (const auto& [champ, liste, quoi] :
       {std::tuple{"indemnitesVersees", "zAvecIndemnites", "versées"},
        std::tuple{"indemnitesAnnulees", "zAvecIndemnitesAnnulees", "annulées"}}) {
    const auto listes = listeZ(p, liste);
    std::set<int64_t> considerees;
    for (const Json* z : couverts) considerees.insert(m0(*z, "closureSeq"));
    std::set<int64_t> bornes(considerees.begin(), considerees.end());
    bornes.insert(listes.begin(), listes.end());
    std::set<int64_t> autres;
    // A periodic closure with this closure's closureSeq is left out of the others even when it is
    // a distinct object.
    for (const auto& q : periodiques)
      if (&q != &p && valeurOuNul(q, "closureSeq") != n)
        for (int64_t k : listeZ(q, liste)) autres.insert(k);
    if (!bornes.empty())
      for (const auto& [k, z] : zParNumero)
        if (k > *bornes.begin() && k < *bornes.rbegin() && !entierOpt(*z, "seqFrom") &&
            !entierOpt(*z, "seqTo") && texteDe(*z, "period").rfind(periode, 0) == 0 && !autres.count(k))
          considerees.insert(k);
    const std::set<int64_t> listees(listes.begin(), listes.end());
    std::vector<int64_t> oubliees;
    for (int64_t k : considerees)
      if (zParNumero.count(k) && estDefini(*zParNumero[k], champ) && !listees.count(k)) oubliees.push_back(k);
    if (!oubliees.empty())
      ajouter(r, n, "amount_mismatch",
              pre + "indemnités " + quoi + " des Z " + texteSuites(oubliees) + " non reprises", ch);
    // The cumulative comparison needs a non-empty list in which every Z exists; the sums are
    // ordered like the sealed list before comparing.
    if (listes.empty() ||
        !std::all_of(listes.begin(), listes.end(), [&](int64_t k) { return zParNumero.count(k); }))
      continue;
    std::vector<const Json*> zs;
    std::vector<int64_t> sans;
    for (int64_t k : listes) {
      zs.push_back(zParNumero[k]);
      if (!estDefini(*zParNumero[k], champ)) sans.push_back(k);
    }
    const auto declare = indemnitesLues(p, champ).value_or(Indemnites{});
    if (ordonner(sommeIndemnites(zs, champ)) != declare || !sans.empty())
      ajouter(r, n, "amount_mismatch",
              pre + "cumul des indemnités " + quoi + " ≠ Z déclarés (" + texteSuites(listes) + ")" +
                  (sans.empty() ? "" : " ; Z sans indemnité : " + texteSuites(sans)),
              ch);
  }
}

// For each Z whose period has at least seven characters, checks its month and year prefixes when
// they fall before the current month or year. A gap is reported when a periodic closure of that
// kind, period and register exists but none takes in the Z; a period with no periodic closure at
// all raises nothing.
void verifierCouverturePeriodique(ResultatIntegrite& r, const std::vector<Json>& clotures,
                                  const std::vector<Json>& periodiques, const std::string& moisCourant) {
  for (const auto& z : clotures) {
    const std::string periode = texteDe(z, "period");
    if (periode.size() < 7) continue;
    for (bool mensuelle : {true, false}) {
      const std::string p = periode.substr(0, mensuelle ? 7 : 4);
      // Plain string comparison, so both periods must share one zero-padded format; a Z from an
      // earlier month of the current year is checked monthly only.
      if (p >= moisCourant.substr(0, mensuelle ? 7 : 4)) continue;
      const char* kind = mensuelle ? "MONTHLY" : "YEARLY";
      bool existe = false, couvert = false;
      for (const auto& q : periodiques) {
        if (texteDe(q, "kind") != kind || texteDe(q, "period") != p ||
            texteDe(q, "registerId") != texteDe(z, "registerId"))
          continue;
        existe = true;
        // A bounded Z is covered by range. An unbounded Z is covered by being listed in each name
        // list whose field it carries, so one carrying none of those fields is covered by any
        // matching periodic closure.
        const bool bornee = entierOpt(z, "seqFrom") && entierOpt(z, "seqTo");
        if (bornee) {
          couvert = couvert || dansBornes(z, q);
        } else {
          const int64_t k = m0(z, "closureSeq");
          auto liste = [&](const char* champZ, const char* champListe) {
            if (!estDefini(z, champZ)) return true;
            const auto l = listeZ(q, champListe);
            return std::find(l.begin(), l.end(), k) != l.end();
          };
          couvert = couvert || (liste("compteClient", "zAvecCompteClient") &&
                                liste("indemnitesVersees", "zAvecIndemnites") &&
                                liste("indemnitesAnnulees", "zAvecIndemnitesAnnulees"));
        }
      }
      if (existe && !couvert)
        ajouter(
            r, valeurOuNul(z, "closureSeq"), "coverage_gap",
            "aucune clôture " + textePeriodique(mensuelle) + " " + p + " ne reprend ce Z (journée " +
                periode + ", " + c(m0(z, "salesTtcCents")) +
                " de ventes) : son montant n'entre dans aucune clôture périodique. La caisse produira une "
                "clôture complémentaire au prochain démarrage ou au prochain Z.",
            "closures");
    }
  }
}

}  // namespace kivano
