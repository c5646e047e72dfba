/*
 * Implements the till's closures: the manual Z, the end-of-chain run that seals every day still
 * open, the X reading of the unclosed day, and the paged list and detail of sealed Z closures for
 * display and printing. installerClotures registers these as till actions. A Z goes through
 * zSansDroit, which seals the day via cloturerZDetail, and then through apresZ, which runs the
 * periodic closures and, outside training mode, rectifies late business days. Every path that
 * changes the fiscal identity republishes its public state into the "fiscal" field. The X reading
 * and the closure figures only read tickets, sessions and the account ledger; journaliserLectureX
 * is the one that writes, and what it writes is a CLOSURE_X jet entry.
 */
#include "core/caisse/clotures.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "core/caisse/comptage.h"
#include "core/caisse/jour_commercial.h"
#include "core/caisse/mouvements.h"
#include "core/caisse/session.h"
#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/etat/droit_requis.h"
#include "core/fiscal/agregation_z.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/clotures_periodiques.h"
#include "core/fiscal/identite.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/jet.h"
#include "core/fiscal/jet_demarrage.h"
#include "core/fiscal/rectification_journee.h"
#include "core/fiscal/scellement.h"

namespace kivano {

namespace {

// Caps the number of Z runs in one end-of-chain closure. Once the cap is reached,
// cloturerFinDeChaine throws instead of looping on.
inline constexpr int MAX_Z_FIN_DE_CHAINE = 1000;

// Training mode is on only when the field is exactly true; null or any other value counts as off.
bool modeEcole(Caisse& caisse) { return caisse.etat.champ("trainingMode") == true; }

// The start-up pass may run off the till loop: the state only changes on it.
void publierEtatFiscal(Caisse& caisse) {
  // The lambda captures a pointer so that it can be posted and run later, which means the Caisse
  // must still exist when the posted task runs.
  Caisse* c = &caisse;
  // The identity's state is read when the lambda runs, not when it is posted, so a posted
  // publication shows the state at that later moment.
  auto publier = [c] { c->etat.modifier({{"fiscal", etatFiscalPublic(identiteFiscale(*c).etat())}}); };
  if (caisse.boucle.surLaBoucle())
    publier();
  else
    caisse.boucle.poster(publier);
}

// Outstanding balances and advances of the shop's customer accounts:
// {encours, avances}; an entry cancelled by another is left out with it.
std::pair<int64_t, int64_t> soldesComptes(const std::vector<Json>& ledger) {
  // An entry that carries annuleEntryId puts both its own id and its target's id into the set, so
  // neither the cancelling entry nor the cancelled one counts.
  std::set<std::string> annulees;
  for (const Json& e : ledger)
    if (!texteDe(e, "annuleEntryId").empty()) {
      annulees.insert(texteDe(e, "annuleEntryId"));
      annulees.insert(texteDe(e, "id"));
    }
  std::map<std::string, int64_t> soldes;
  for (const Json& e : ledger) {
    if (annulees.count(texteDe(e, "id"))) continue;
    const std::string type = texteDe(e, "type");
    const int64_t m = montantDe(e, "amountCents");
    // The types charge and rendu_avance raise a customer's balance and every other type lowers it.
    // For example, a charge of 5000 followed by a payment of 3000 leaves 2000.
    soldes[texteDe(e, "clientId")] += (type == "charge" || type == "rendu_avance") ? m : -m;
  }
  int64_t encours = 0, avances = 0;
  // Positive balances add to encours and negative ones add their absolute value to avances; a
  // balance of zero adds nothing. For example, customer balances of +2000 and -500 give {2000,
  // 500}.
  for (const auto& [client, solde] : soldes) (solde > 0 ? encours : avances) += solde > 0 ? solde : -solde;
  return {encours, avances};
}

// Periodic closures, then late business days (never in training mode).
void apresZ(Caisse& caisse, bool finDeChaine) {
  // Periodic closures are assured first, and late-day rectification runs only after them.
  ContexteCloture c = contexteCloture(caisse);
  assurerCloturesPeriodiques(c, finDeChaine);
  if (!modeEcole(caisse)) rectifierJourneesTardives(c);
}

// The gift-card amount taken out of the 0 % row when it holds at least that much.
Json tauxSansCartes(const Json& lignes, int64_t cartes) {
  if (!lignes.is_array()) return Json::array();
  Json r = Json::array();
  for (const Json& l : lignes) {
    // Every 0 % row holding at least the gift-card total is reduced by that total, and a smaller 0
    // % row is copied unchanged. For example, a 0 % row with ttc 12000 and 2000 of cards becomes
    // ttc 10000, ht 10000, vat 0.
    if (cartes > 0 && montantDe(l, "ratePpm") == 0 && montantDe(l, "ttcCents") >= cartes) {
      const int64_t reste = montantDe(l, "ttcCents") - cartes;
      // A 0 % row that drops to exactly zero is left out of the result.
      if (reste == 0) continue;
      r.push_back(Json{{"ratePpm", 0}, {"ttcCents", reste}, {"htCents", reste}, {"vatCents", 0}});
      continue;
    }
    // Rows are rebuilt with the four amount fields only, so any other keys on them are dropped.
    r.push_back(Json{{"ratePpm", montantDe(l, "ratePpm")},
                     {"ttcCents", montantDe(l, "ttcCents")},
                     {"htCents", montantDe(l, "htCents")},
                     {"vatCents", montantDe(l, "vatCents")}});
  }
  return r;
}

std::optional<Json> dernierZ(BaseLocale& base) {
  // Reads a single closure row with the last argument set to true, the same flag pageClotures uses
  // when it pages down from its cursor; if there are no closures, the result is nullopt.
  auto r = base.all(magasins::CLOSURES, {}, 1, true);
  if (r.empty()) return std::nullopt;
  return r.front();
}

// Payments per method with their number, net of refunds, over real tickets.
Json paiementsAvecNombre(const std::vector<Json>& tickets, int64_t& excedent) {
  // excedent is added to, never reset, so the caller must start it at zero. A SALE adds each
  // payment and any other ticket type subtracts it, while the count goes up for both. For example,
  // a card sale of 3000 and a card refund of 1000 give card 2000 over 2 transactions. The std::map
  // sorts the output by method name.
  std::map<std::string, std::pair<int64_t, int64_t>> moyens;
  for (const Json& t : tickets) {
    if (!ticketReel(t)) continue;
    const bool vente = texteDe(t, "ticketType") == "SALE";
    const Json& ps = valeurOuNul(t, "payments");
    if (!ps.is_array()) continue;
    for (const Json& p : ps) {
      auto& m = moyens[texteDe(p, "method")];
      m.first += vente ? montantDe(p, "amountCents") : -montantDe(p, "amountCents");
      ++m.second;
      excedent += montantDe(p, "excedentNonRenduCents");
    }
  }
  Json r = Json::array();
  for (const auto& [methode, m] : moyens)
    r.push_back(Json{{"method", methode}, {"amountCents", m.first}, {"transactions", m.second}});
  return r;
}

Json indemnitesDepuisDernierZ(BaseLocale& base, const Json& etat, const std::optional<Json>& z) {
  // Without a previous Z, the journal is read from sequence 0.
  const int64_t depuis = z ? entierOu(*z, "jetHeadSeq", 0) : 0;
  return indemnitesDuJournal(jetEntriesAfterSeq(base, depuis), texteDe(etat, "registerId"), depuis,
                             entierOu(etat, "lastJetSeq", 0));
}

}  // namespace

ContexteCloture contexteCloture(Caisse& caisse) {
  Caisse* c = &caisse;
  // The context bundles the fiscal identity, the local base, the natives, the clock, a jet logger
  // bound to this till and the business-day function.
  return ContexteCloture{identiteFiscale(caisse),
                         baseDeLaCaisse(caisse),
                         caisse.natives,
                         [] { return maintenantMs(); },
                         [c](const std::string& type, const Json& payload) { logJet(*c, type, payload); },
                         [](int64_t ms) { return jourCommercial(ms); }};
}

std::string jourParDefautCloture(Caisse& caisse) {
  // The default day is the business date of an open session when it has one; otherwise it is the
  // business day of the current time.
  const Json session = caisse.etat.champ("session");
  if (sessionOuverte(session) && !texteDe(session, "businessDate").empty())
    return texteDe(session, "businessDate");
  return jourCommercial(maintenantMs());
}

namespace {
ResultatZ zSansDroit(Caisse& caisse, bool finDeChaine) {
  BaseLocale& base = baseDeLaCaisse(caisse);
  // Outside the end-of-chain run, a pending commissioning of this register blocks the Z with
  // MISE_EN_SERVICE_EN_COURS.
  if (!finDeChaine && miseEnServiceEnAttente(base, texteDe(identiteFiscale(caisse).etat(), "registerId")))
    throw ErreurMetier(MISE_EN_SERVICE_EN_COURS);
  ContexteCloture c = contexteCloture(caisse);
  ResultatZ r;
  try {
    r = cloturerZDetail(c, jourParDefautCloture(caisse));
  } catch (...) {
    publierEtatFiscal(caisse);
    throw;
  }
  publierEtatFiscal(caisse);
  return r;
}
}  // namespace

Json cloturerZManuel(Caisse& caisse, const Json&) {
  // The right is checked before anything is sealed. The state is published again after apresZ,
  // because the periodic closures can change the identity after zSansDroit has already published.
  exigerDroitInstalle(caisse, "cloturer_caisse");
  Json z = zSansDroit(caisse, false).cloture;
  apresZ(caisse, false);
  publierEtatFiscal(caisse);
  return z;
}

void ensurePeriodicClosures(Caisse& caisse, bool finDeChaine) {
  // Errors here go to the console and are not rethrown, so the start-up steps carry on.
  try {
    apresZ(caisse, finDeChaine);
    publierEtatFiscal(caisse);
  } catch (const std::exception& e) {
    consoleErreur("fiscal", std::string("clôtures après démarrage : ") + e.what());
  }
}

Json cloturerFinDeChaine(Caisse& caisse) {
  // Each round reads the last closed ticket sequence and looks for a real ticket past it, and the
  // loop ends when there is none. Otherwise it runs one Z and requires that the bound moved
  // forward; a Z that leaves the bound where it was throws, since repeating it would loop forever.
  for (int n = 0;; ++n) {
    const int64_t avant = entierOu(identiteFiscale(caisse).etat(), "lastClosedSequence", 0);
    bool reste = false;
    for (const Json& t : ticketsAfterSeq(baseDeLaCaisse(caisse), avant))
      if (ticketReel(t)) {
        reste = true;
        break;
      }
    if (!reste) break;
    if (n >= MAX_Z_FIN_DE_CHAINE)
      throw ErreurMetier("Clôture de fin de chaîne : trop de journées ouvertes, arrêt par sûreté.");
    zSansDroit(caisse, true);
    if (entierOu(identiteFiscale(caisse).etat(), "lastClosedSequence", 0) <= avant)
      throw ErreurMetier(
          "Clôture de fin de chaîne : un Z n’a pas avancé la borne des tickets clôturés, arrêt par sûreté.");
  }
  ContexteCloture c = contexteCloture(caisse);
  // The periodic closures are forced with finDeChaine true. Any that remain unsealed are reported
  // in the error thrown below, and that error comes only after the state has been published.
  const BilanPeriodiques bilan = assurerCloturesPeriodiques(c, true);
  if (!modeEcole(caisse)) rectifierJourneesTardives(c);
  publierEtatFiscal(caisse);
  if (!bilan.restantes.empty()) {
    std::string liste;
    for (const auto& r : bilan.restantes) liste += (liste.empty() ? "" : ", ") + r;
    throw ErreurMetier("Clôture de fin de chaîne : " + std::to_string(bilan.restantes.size()) +
                       " clôture(s) périodique(s) n’ont pas pu être scellées (" + liste + "). Réessayez.");
  }
  const Json etat = identiteFiscale(caisse).etat();
  // Returns the sequence of the last Z and the sequence of the last ticket, both read from the
  // identity after every step has run.
  return Json{{"dernierZSeq", entierOu(etat, "lastClosureSeq", 0)},
              {"dernierTicketSeq", entierOu(etat, "lastSequence", 0)}};
}

Json lectureX(Caisse& caisse) {
  BaseLocale& base = baseDeLaCaisse(caisse);
  const Json etat = identiteFiscale(caisse).etat();
  const std::string registre = texteDe(etat, "registerId");
  // The day read is the one selectionnerJournee picks from the unclosed tickets, given the default
  // closing day.
  const JourneeAClore jour = selectionnerJournee(
      ticketsNonClos(base, entierOu(etat, "lastClosedSequence", 0)), jourParDefautCloture(caisse));
  std::vector<Json> reels;
  for (const Json& t : jour.tickets)
    if (ticketReel(t)) reels.push_back(t);
  Json x = agregerTickets(reels, registre);

  // Each rate keeps [ttc, ht, vat], and refund lines subtract from it. For example, a 20 % rate
  // with ttc 12000 in sales and 1200 in refunds nets to 10800.
  std::map<int64_t, std::array<int64_t, 3>> net;
  ajouterLignesTaux(net, x["byRate"]);
  if (x.contains("byRateRefunds"))
    for (const Json& l : x["byRateRefunds"]) {
      auto& c = net[montantDe(l, "ratePpm")];
      c[0] -= montantDe(l, "ttcCents");
      c[1] -= montantDe(l, "htCents");
      c[2] -= montantDe(l, "vatCents");
    }
  int64_t excedent = 0;
  Json vendeurs = Json::array();
  std::map<std::string, std::pair<int64_t, int64_t>> parVendeur;
  for (const Json& t : reels)
    if (texteDe(t, "ticketType") == "SALE") {
      // Sellers are taken from sales only, and a seller with no operatorLabel is named by
      // operatorId. The stable sort puts the largest sales first and keeps name order among equal
      // amounts.
      std::string nom = texteDe(t, "operatorLabel");
      if (nom.empty()) nom = texteDe(t, "operatorId");
      auto& v = parVendeur[nom];
      v.first += montantDe(valeurOuNul(t, "totals"), "totalCents");
      ++v.second;
    }
  for (const auto& [nom, v] : parVendeur)
    vendeurs.push_back(Json{{"operator", nom}, {"salesTtcCents", v.first}, {"ticketCount", v.second}});
  std::stable_sort(vendeurs.begin(), vendeurs.end(),
                   [](const Json& a, const Json& b) { return a["salesTtcCents"] > b["salesTtcCents"]; });

  const std::optional<Json> precedent = dernierZ(base);
  const Json ind = indemnitesDepuisDernierZ(base, etat, precedent);
  const Json session = caisse.etat.champ("session");
  const Json mouvements = caisse.etat.champ("cashMovements");
  // theoreticalCashCents and countedCashCents stay null unless a session is open.
  Json r{
      {"period", jour.periode},
      {"registerId", registre},
      {"ticketCount", x["ticketCount"]},
      {"refundCount", x["refundCount"]},
      {"seqFrom", x["seqFrom"]},
      {"seqTo", x["seqTo"]},
      {"byRate", lignesTaux(net)},
      {"byPayment", paiementsAvecNombre(reels, excedent)},
      {"salesTtcCents", x["salesTtcCents"]},
      {"refundsTtcCents", x["refundsTtcCents"]},
      {"cartesCadeauVenduesTtcCents", x["cartesCadeauVenduesTtcCents"]},
      {"cartesCadeauRembourseesTtcCents", x["cartesCadeauRembourseesTtcCents"]},
      {"bySeller", vendeurs},
      {"excedentNonRenduCents", excedent},
      {"indemnites", ind["verses"]},
      {"indemnitesAnnulees", ind["annules"]},
      {"compteClient", compteClientDuRegistre(base.all(magasins::ARDOISE_LEDGER), registre,
                                              precedent ? texteDe(*precedent, "createdAtUtc") : std::string(),
                                              isoUtc(maintenantMs()))},
      {"movements", mouvements.is_array() ? mouvements : Json::array()},
      {"movementsDeltaCents", mouvements.is_array() ? sommeSigneeMouvements(mouvements) : 0},
      {"theoreticalCashCents", nullptr},
      {"countedCashCents", nullptr}};
  if (sessionOuverte(session)) {
    r["openedAtLabel"] = texteDe(session, "openedAt");
    r["theoreticalCashCents"] = especesTheoriques(base, session, r["movements"]);
    const Json& compte = valeurOuNul(session, "comptageEnCours");
    // The counted cash is filled only when a count in progress carries a detail grid.
    if (compte.is_object() && compte.contains("detail"))
      r["countedCashCents"] = totalGrille(compte["detail"]);
  }
  return r;
}

void journaliserLectureX(Caisse& caisse, const Json& x, bool imprime) {
  // The jet entry copies the headline figures of the X reading and records whether it was printed.
  logJet(caisse, "CLOSURE_X",
         Json{{"period", valeurOuNul(x, "period")},
              {"ticketCount", valeurOuNul(x, "ticketCount")},
              {"refundCount", valeurOuNul(x, "refundCount")},
              {"salesTtcCents", valeurOuNul(x, "salesTtcCents")},
              {"refundsTtcCents", valeurOuNul(x, "refundsTtcCents")},
              {"seqFrom", valeurOuNul(x, "seqFrom")},
              {"seqTo", valeurOuNul(x, "seqTo")},
              {"printed", imprime}});
}

Json figuresCloture(const Json& z, const Json& rectification) {
  const int64_t cartesV = montantDe(z, "cartesCadeauVenduesTtcCents");
  const int64_t cartesR = montantDe(z, "cartesCadeauRembourseesTtcCents");
  // The net figures leave gift cards out of sales and refunds, and the rate tables lose the same
  // amounts from their 0 % rows. For example, sales of 50000 including 2000 of cards, with refunds
  // of 3000 and no cards, give 48000 − 3000 = 45000 net.
  const int64_t ventesNet = montantDe(z, "salesTtcCents") - cartesV;
  const int64_t retoursNet = montantDe(z, "refundsTtcCents") - cartesR;
  Json f{{"closureSeq", valeurOuNul(z, "closureSeq")},
         {"period", valeurOuNul(z, "period")},
         {"createdAtUtc", valeurOuNul(z, "createdAtUtc")},
         {"ticketCount", valeurOuNul(z, "ticketCount")},
         {"refundCount", valeurOuNul(z, "refundCount")},
         {"seqFrom", valeurOuNul(z, "seqFrom")},
         {"seqTo", valeurOuNul(z, "seqTo")},
         {"ventesNetCents", ventesNet},
         {"retoursNetCents", retoursNet},
         {"netCents", ventesNet - retoursNet},
         {"cartesCadeauVenduesTtcCents", cartesV},
         {"cartesCadeauRembourseesTtcCents", cartesR},
         {"byRate", tauxSansCartes(valeurOuNul(z, "byRate"), cartesV)},
         {"byRateRefunds", tauxSansCartes(valeurOuNul(z, "byRateRefunds"), cartesR)},
         {"byPayment", valeurOuNul(z, "byPayment").is_array() ? z["byPayment"] : Json::array()},
         {"grandTotalSalesCents", montantDe(z, "grandTotalSalesCents")},
         {"grandTotalRefundsCents", montantDe(z, "grandTotalRefundsCents")},
         {"hashDebut", premiersCaracteres(texteDe(z, "hash"), 16)},
         {"signatureDebut", premiersCaracteres(texteDe(z, "signature"), 16)},
         {"registerId", valeurOuNul(z, "registerId")},
         {"softwareVersion", valeurOuNul(z, "softwareVersion")},
         {"journeeFiscale", valeurOuNul(z, "period")},
         {"rectification", nullptr}};
  // For a rectified day, journeeFiscale becomes the new day, while the sealed period is kept under
  // rectification together with the reason and time.
  if (rectification.is_object()) {
    f["journeeFiscale"] = valeurOuNul(rectification, "nouvelle");
    Json r = Json::object();
    r["journeeScellee"] = valeurOuNul(z, "period");
    r["motif"] = valeurOuNul(rectification, "motif");
    r["le"] = valeurOuNul(rectification, "occurredAtUtc");
    f["rectification"] = r;
  }
  return f;
}

Json pageClotures(Caisse& caisse, std::optional<int64_t> avant, size_t taille) {
  BaseLocale& base = baseDeLaCaisse(caisse);
  const Plage plage = avant ? Plage::auDessous(Json(*avant)) : Plage::tout();
  // One row more than the page size is read to learn whether more rows follow, and that extra row
  // is dropped. suivant is the closureSeq of the last row kept, to be passed back as avant.
  std::vector<Json> zs = base.all(magasins::CLOSURES, plage, taille + 1, true);
  const bool plus = zs.size() > taille;
  if (plus) zs.pop_back();
  const Json rect = rectificationsDuJournal(base);
  Json liste = Json::array();
  for (const Json& z : zs) {
    // Rectifications are keyed by the closure sequence written as text.
    const std::string cle = valeurEnTexteDe(z, "closureSeq");
    liste.push_back(figuresCloture(z, rect.contains(cle) ? rect[cle] : Json(nullptr)));
  }
  return Json{{"closures", liste},
              {"suivant", plus && !zs.empty() ? zs.back()["closureSeq"] : Json(nullptr)}};
}

Json detailCloture(Caisse& caisse, const Json& a) {
  BaseLocale& base = baseDeLaCaisse(caisse);
  const Json& seq = valeurOuNul(a, "closureSeq");
  // A closureSeq that is not an integer and one that matches no closure both give the same error.
  if (!seq.is_number_integer()) throw ErreurMetier("Clôture introuvable.");
  const auto z = base.get(magasins::CLOSURES, seq);
  if (!z) throw ErreurMetier("Clôture introuvable.");
  const Json rect = rectificationsDuJournal(base);
  const std::string cle = valeurEnTexteDe(*z, "closureSeq");
  Json f = figuresCloture(*z, rect.contains(cle) ? rect[cle] : Json(nullptr));

  Json options = Json::object();
  Json transactions = Json::object();
  int64_t excedent = 0;
  if (const auto de = entierOpt(*z, "seqFrom"), a2 = entierOpt(*z, "seqTo"); de && a2) {
    std::vector<Json> tickets;
    // Collects the tickets from seqFrom through seqTo. The break stops at the first ticket past
    // seqTo, which relies on the tickets coming in sequence order.
    for (Json& t : ticketsNonClos(base, *de - 1)) {
      if (entierOu(t, "sequenceNumber", 0) > *a2) break;
      tickets.push_back(std::move(t));
    }
    for (const Json& p : paiementsAvecNombre(tickets, excedent))
      transactions[p["method"].get<std::string>()] = p["transactions"];
  }
  options["transactions"] = transactions;
  options["excedentNonRenduCents"] = excedent;
  options["jourLabel"] = f["journeeFiscale"];
  // These balances cover the whole ledger, not only the day of the Z.
  const auto [encours, avances] = soldesComptes(base.all(magasins::ARDOISE_LEDGER));
  options["encoursBoutiqueCents"] = encours;
  options["avancesBoutiqueCents"] = avances;
  // The drawer of that day, when a session of that day is known.
  for (const Json& s : base.all(magasins::SESSIONS))
    if (texteDe(s, "businessDate") == texteDe(*z, "period") && texteDe(s, "status") == "closed") {
      // Each closed session of the Z's day writes these keys, so when several sessions match, the
      // last one read wins.
      options["fondMatinCents"] = valeurOuNul(s, "openingFloatCents");
      options["fondSoirCents"] = valeurOuNul(s, "closingCountedCents");
      options["theoriqueCents"] = valeurOuNul(s, "theoreticalCashCents");
      // The next-opening float is set only when the session defines it.
      if (estDefini(s, "fondProchaineOuvertureCents"))
        options["fondLendemainCents"] = s["fondProchaineOuvertureCents"];
      options["mouvements"] = Json(mouvementsDeSession(base, texteDe(s, "id")));
    }
  f["transactions"] = transactions;
  return Json{{"figures", f}, {"cloture", *z}, {"impression", options}};
}

namespace {

Json scellerZFinDeJournee(Caisse& caisse, const Json& a) {
  // The Z is refused unless comptageSaisi is exactly true.
  if (valeurOuNul(a, "comptageSaisi") != true) throw ErreurMetier(FERMETURE_SANS_COMPTAGE);
  return cloturerZManuel(caisse, a);
}

}  // namespace

void installerClotures(Caisse& caisse) {
  Caisse* c = &caisse;
  caisse.actions.enregistrer("closeZ", [c](const Json& a) { return cloturerZManuel(*c, a); });
  caisse.actions.enregistrer("scellerZFinDeJournee",
                             [c](const Json& a) { return scellerZFinDeJournee(*c, a); });
  caisse.actions.enregistrer("lectureX", [c](const Json&) { return lectureX(*c); });
  caisse.actions.enregistrer("listeClotures", [c](const Json& a) {
    const Json& avant = valeurOuNul(a, "avant");
    // avant is ignored unless it is an integer, and the page size is left to the default parameter
    // declared in the header.
    return pageClotures(
        *c, avant.is_number_integer() ? std::optional<int64_t>(avant.get<int64_t>()) : std::nullopt);
  });
  caisse.actions.enregistrer("detailCloture", [c](const Json& a) { return detailCloture(*c, a); });
  // After the jet start-up steps, the periodic closures run with the default finDeChaine, and
  // their failures are only logged.
  etapesDemarrageJet(caisse).ensuite.push_back([](Caisse& k) { ensurePeriodicClosures(k); });
}

}  // namespace kivano
