/*
 * Pure computations behind a daily Z closure over tickets, journal entries and ledger entries
 * already loaded. selectionnerJournee picks one business date's tickets, verifierPerimetre checks
 * their numbering follows the last closed sequence, and agregerTickets sums them by type, rate and
 * payment method. indemnitesDuJournal and compteClientDuRegistre sum indemnities and
 * customer-account movements per method. Amounts go through montantDe, so a missing or unreadable
 * one counts as zero.
 */
#include "core/fiscal/agregation_z.h"

#include <algorithm>

#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/fiscal/canonique.h"

namespace kivano {

namespace {

// Any value of giftCardIssue other than null or false marks the line as a gift card.
bool porteCarteCadeau(const Json& ligne) {
  const Json& g = valeurOuNul(ligne, "giftCardIssue");
  return !(g.is_null() || g == false);
}

// Rows follow the map's ascending method order; garderZeros keeps methods whose sum cancelled out,
// such as a 500 cash sale and a 500 cash refund.
Json lignesMoyens(const std::map<std::string, int64_t>& sommes, bool garderZeros) {
  Json r = Json::array();
  for (const auto& [methode, montant] : sommes)
    if (garderZeros || montant != 0) r.push_back(Json{{"method", methode}, {"amountCents", montant}});
  return r;
}

}  // namespace

int64_t montantDe(const Json& o, const char* cle) {
  int64_t m = 0;
  if (o.is_object() && o.contains(cle) && lireMontant(o.at(cle), m)) return m;
  return 0;
}

bool ticketReel(const Json& t) {
  const std::string type = texteDe(t, "ticketType");
  return type == "SALE" || type == "REFUND";
}

// The first pass finds the first real ticket's date; the second takes tickets in order until a
// real ticket of another date sets resteReel. Example: [training, SALE d1, SALE d1, SALE d2,
// training] keeps the first three. Without any real ticket every ticket is taken under
// jourParDefaut.
JourneeAClore selectionnerJournee(const std::vector<Json>& auDessus, const std::string& jourParDefaut) {
  JourneeAClore j;
  for (const Json& t : auDessus)
    if (ticketReel(t)) {
      j.periode = texteDe(t, "businessDate");
      break;
    }
  const bool aucunReel = j.periode.empty();
  if (aucunReel) j.periode = jourParDefaut;
  for (const Json& t : auDessus) {
    if (ticketReel(t) && !aucunReel && texteDe(t, "businessDate") != j.periode) {
      j.resteReel = true;
      break;
    }
    j.tickets.push_back(t);
  }
  return j;
}

// With lastClosedSequence 41 the selection must be numbered 42, 43, 44 in that order; a gap or a
// repeat throws, and an empty selection passes.
void verifierPerimetre(const std::vector<Json>& selection, int64_t lastClosedSequence) {
  int64_t attendu = lastClosedSequence + 1;
  for (const Json& t : selection) {
    if (entierOpt(t, "sequenceNumber") != attendu) throw ErreurMetier(CLOTURE_SAUTERAIT_TICKETS);
    ++attendu;
  }
}

// Each array holds ttc, ht and vat in that order; a row without ratePpm accumulates under rate 0.
void ajouterLignesTaux(std::map<int64_t, std::array<int64_t, 3>>& cumul, const Json& lignes) {
  if (!lignes.is_array()) return;
  for (const Json& l : lignes) {
    auto& c = cumul[montantDe(l, "ratePpm")];
    c[0] += montantDe(l, "ttcCents");
    c[1] += montantDe(l, "htCents");
    c[2] += montantDe(l, "vatCents");
  }
}

Json lignesTaux(const std::map<int64_t, std::array<int64_t, 3>>& cumul) {
  Json r = Json::array();
  // Reverse iteration puts the highest rate first.
  for (auto it = cumul.rbegin(); it != cumul.rend(); ++it)
    r.push_back(Json{{"ratePpm", it->first},
                     {"ttcCents", it->second[0]},
                     {"htCents", it->second[1]},
                     {"vatCents", it->second[2]}});
  return r;
}

Json agregerTickets(const std::vector<Json>& tickets, const std::string& registerId) {
  int64_t ventes = 0, retours = 0, nbVentes = 0, nbRetours = 0, cartesVendues = 0, cartesRendues = 0;
  std::map<int64_t, std::array<int64_t, 3>> tauxVentes, tauxRetours;
  std::map<std::string, int64_t> moyens;
  Json seqFrom = nullptr, seqTo = nullptr, tete = nullptr;
  for (const Json& t : tickets) {
    // Training tickets are skipped entirely, leaving seqFrom, seqTo and headHash null when no real
    // ticket exists.
    if (!ticketReel(t)) continue;
    const std::string registre = texteDe(t, "registerId");
    if (registre != registerId)
      throw ErreurMetier("buildClosure: ticket " + valeurEnTexteDe(t, "sequenceNumber") +
                         " d'un autre registre (" + registre + ")");
    const bool vente = texteDe(t, "ticketType") == "SALE";
    const Json& totaux = valeurOuNul(t, "totals");
    (vente ? ventes : retours) += montantDe(totaux, "totalCents");
    ++(vente ? nbVentes : nbRetours);
    ajouterLignesTaux(vente ? tauxVentes : tauxRetours, valeurOuNul(totaux, "byRate"));
    const Json& paiements = valeurOuNul(t, "payments");
    if (paiements.is_array())
      for (const Json& p : paiements) {
        const int64_t m = montantDe(p, "amountCents");
        // Refund payments are subtracted, giving the net money per method.
        moyens[texteDe(p, "method")] += vente ? m : -m;
      }
    const Json& lignes = valeurOuNul(t, "lines");
    if (lignes.is_array())
      for (const Json& l : lignes)
        if (porteCarteCadeau(l))
          (vente ? cartesVendues : cartesRendues) +=
              montantDe(l, "lineTotalCents") - montantDe(l, "discountCents");
    // seqFrom keeps the first real ticket's number, while seqTo and headHash end with the last
    // one's; at throws if a real ticket has no sequenceNumber.
    if (seqFrom.is_null()) seqFrom = t.at("sequenceNumber");
    seqTo = t.at("sequenceNumber");
    tete = valeurOuNul(t, "hash");
  }
  Json r{{"salesTtcCents", ventes},
         {"refundsTtcCents", retours},
         {"byRate", lignesTaux(tauxVentes)},
         {"byPayment", lignesMoyens(moyens, true)},
         {"ticketCount", nbVentes},
         {"refundCount", nbRetours},
         {"seqFrom", seqFrom},
         {"seqTo", seqTo},
         {"headHash", tete},
         {"cartesCadeauVenduesTtcCents", cartesVendues},
         {"cartesCadeauRembourseesTtcCents", cartesRendues}};
  // byRateRefunds appears only when a refund carried rate rows, whereas byRate is always present,
  // possibly empty.
  if (!tauxRetours.empty()) r["byRateRefunds"] = lignesTaux(tauxRetours);
  return r;
}

Json listeIndemnites(const std::map<std::string, int64_t>& sommes) {
  Json r = Json::array();
  const std::vector<std::string> premiers{"especes", "virement", "cheque"};
  for (const auto& m : premiers) {
    auto it = sommes.find(m);
    // Fixed methods come first in listed order, then the map's remaining methods ascending; zero
    // sums are dropped in both passes.
    if (it != sommes.end() && it->second != 0) r.push_back(Json{{"moyen", m}, {"amountCents", it->second}});
  }
  for (const auto& [m, v] : sommes)
    if (v != 0 && std::find(premiers.begin(), premiers.end(), m) == premiers.end())
      r.push_back(Json{{"moyen", m}, {"amountCents", v}});
  return r;
}

Json indemnitesDuJournal(const std::vector<Json>& entrees, const std::string& registerId, int64_t apresSeq,
                         int64_t jusquA) {
  std::map<std::string, int64_t> verses, annules;
  for (const Json& e : entrees) {
    const std::string type = texteDe(e, "eventType");
    if (type != "INDEMNITE_VERSEE" && type != "INDEMNITE_ANNULEE") continue;
    // A missing sequence number reads as 0, which falls outside the range whenever apresSeq is 0
    // or more.
    const int64_t seq = entierOu(e, "sequenceNumber", 0);
    if (seq <= apresSeq || seq > jusquA || texteDe(e, "registerId") != registerId) continue;
    Json p;
    try {
      p = Json::parse(texteDe(e, "payloadCanonical"));
    } catch (const std::exception&) {
      continue;
    }
    const int64_t m = montantDe(p, "montantCents");
    if (m <= 0 || texteDe(p, "mouvementId").empty()) continue;
    (type == "INDEMNITE_VERSEE" ? verses : annules)[texteDe(p, "moyen")] += m;
  }
  return Json{{"verses", listeIndemnites(verses)}, {"annules", listeIndemnites(annules)}};
}

Json compteClientDuRegistre(const std::vector<Json>& ledger, const std::string& registerId,
                            const std::string& depuis, const std::string& avant) {
  // Cancelled ids are gathered first so that both the cancelling entry and the entry it cancels
  // are excluded below.
  std::vector<std::string> annulees;
  for (const Json& e : ledger)
    if (!texteDe(e, "annuleEntryId").empty()) annulees.push_back(texteDe(e, "annuleEntryId"));
  const std::map<std::string, std::string> liste{
      {"reglement", "reglements"}, {"depot", "depots"}, {"rendu_avance", "rendus"}};
  const std::map<std::string, std::string> moyens{{"especes", "cash"}, {"cb", "card"}, {"cheque", "check"}};
  std::map<std::string, std::map<std::string, int64_t>> sommes;
  for (const Json& e : ledger) {
    auto l = liste.find(texteDe(e, "type"));
    if (l == liste.end() || texteDe(e, "registerId") != registerId) continue;
    const std::string quand = texteDe(e, "createdAt");
    // Timestamps compare as text: an entry at exactly avant belongs to the next period, one at
    // depuis is kept.
    if ((!depuis.empty() && quand < depuis) || quand >= avant) continue;
    if (!texteDe(e, "annuleEntryId").empty() ||
        std::find(annulees.begin(), annulees.end(), texteDe(e, "id")) != annulees.end())
      continue;
    Json parts = valeurOuNul(e, "parts");
    // An entry without parts counts as a single part with its own method, Autre when empty, and
    // its own amount.
    if (!parts.is_array() || parts.empty()) {
      const std::string m = texteDe(e, "method");
      parts = Json::array(
          {Json{{"method", m.empty() ? "Autre" : m}, {"amountCents", montantDe(e, "amountCents")}}});
    }
    for (const Json& p : parts) {
      std::string m = texteDe(p, "method");
      if (m.empty()) m = "Autre";
      auto traduit = moyens.find(m);
      // especes, cb and cheque are renamed cash, card and check; other methods keep their names.
      sommes[l->second][traduit == moyens.end() ? m : traduit->second] += montantDe(p, "amountCents");
    }
  }
  Json r = Json::object();
  for (const auto& [nom, parMoyen] : sommes) {
    Json lignes = lignesMoyens(parMoyen, false);
    if (!lignes.empty()) r[nom] = lignes;
  }
  // Once any list is present, the missing ones are added empty, so the result has either all three
  // keys or none.
  if (!r.empty())
    for (const char* nom : {"reglements", "depots", "rendus"})
      if (!r.contains(nom)) r[nom] = Json::array();
  return r;
}

}  // namespace kivano
