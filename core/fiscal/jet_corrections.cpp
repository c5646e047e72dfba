/*
 * Validates and replays corrections of the payment method on sealed tickets.
 * `verifierCorrectionMoyen` checks a request against a ticket. Journalled
 * PAYMENT_METHOD_CORRECTION entries are read back through `correctionsDuJournal` and
 * `lireCorrectionMoyen`. `paiementsCorriges` and `ticketCorrige` then apply them to a copy of a
 * ticket's payments. A correction matches a ticket by its "{registerId}-{sequenceNumber}"
 * reference and a payment by method and exact amount. A replay that would change the payment count
 * or total gives back the sealed payments unchanged.
 */
#include "core/fiscal/jet_corrections.h"

#include <set>

#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/fiscal/canonique.h"

namespace kivano {
namespace {

// An amount held as a JSON integer or as its decimal text.
std::optional<int64_t> montantLu(const Json& v) {
  // An amount that lireMontant rejects becomes nullopt, which callers treat as no match or as
  // invalid.
  int64_t n = 0;
  if (!lireMontant(v, n)) return std::nullopt;
  return n;
}

const std::set<std::string>& moyens() {
  static const std::set<std::string> m = {"cash",   "card",     "voucher",      "gift_card", "check",
                                          "credit", "transfer", "meal_voucher", "meal_card", "online"};
  return m;
}

// An empty string counts as blank, since find_first_not_of then returns npos.
bool blanc(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

bool titreRestaurant(const std::string& m) { return m == "meal_voucher" || m == "meal_card"; }

// Replaces the method of the first payment matching (ancien, montant);
// false when none matches.
bool remplacer(Json& paiements, const std::string& ancien, const std::string& nouveau, int64_t montant,
               const std::optional<std::string>& avoirId) {
  // Only the first match is rewritten: with two 500-cent card payments, one card→cash correction
  // changes just one of them. instrumentRef is set only for a new "voucher" method with an
  // avoirId.
  for (auto& p : paiements) {
    if (!p.is_object() || texteDe(p, "method") != ancien) continue;
    auto m = montantLu(p.value("amountCents", Json()));
    if (!m || *m != montant) continue;
    p["method"] = nouveau;
    if (nouveau == "voucher" && avoirId) p["instrumentRef"] = *avoirId;
    return true;
  }
  return false;
}

// One payment without a readable amount makes the whole result nullopt.
std::optional<std::pair<size_t, int64_t>> compteEtSomme(const Json& paiements) {
  if (!paiements.is_array()) return std::nullopt;
  int64_t somme = 0;
  for (const auto& p : paiements) {
    auto m = p.is_object() ? montantLu(p.value("amountCents", Json())) : std::nullopt;
    if (!m) return std::nullopt;
    somme += *m;
  }
  return std::make_pair(paiements.size(), somme);
}

}  // namespace

bool moyenPaiementConnu(const std::string& methode) { return moyens().count(methode) > 0; }

// Example: register "R" and sequence 42 give "R-42".
std::string refTicketCorrection(const std::string& registerId, int64_t sequenceNumber) {
  return registerId + "-" + std::to_string(sequenceNumber);
}

void verifierCorrectionMoyen(const Json& ticket, const DemandeCorrectionMoyen& d, bool modeEcole,
                             int64_t lastClosedSequence) {
  // The order of these checks decides which refusal the cashier sees.
  if (modeEcole)
    throw ErreurMetier(
        "Correction du moyen de paiement impossible en mode école : quittez le mode école pour la faire.");
  const std::string type = texteDe(ticket, "ticketType");
  if (type == "TRAINING")
    throw ErreurMetier("Un ticket école n’a aucun effet comptable : il n’y a rien à corriger.");
  if (d.ancien == d.nouveau) throw ErreurMetier("Le nouveau moyen de paiement est identique à l’ancien.");
  if (d.ancien == "online" || d.nouveau == "online")
    throw ErreurMetier("Un paiement en ligne ne se corrige pas à la caisse.");
  for (const auto* m : {&d.ancien, &d.nouveau})
    if (!moyenPaiementConnu(*m)) throw ErreurMetier("Moyen de paiement inconnu : « " + *m + " ».");
  if (blanc(d.motif)) throw ErreurMetier("Indiquez la raison de la correction : elle est journalisée.");
  if (d.montantCents <= 0) throw ErreurMetier("Le montant à corriger doit être supérieur à zéro.");
  // A change into a voucher needs a refund paid in money whose sequence is after the last closure:
  // with a closure at 118, sequence 119 passes and 118 does not.
  if (d.nouveau == "voucher") {
    if (type != "REFUND")
      throw ErreurMetier(
          "Seul un remboursement peut être changé en avoir : une vente ne se paie pas par un bon qui "
          "n’existe pas.");
    if (d.ancien == "voucher" || d.ancien == "gift_card" || d.ancien == "credit")
      throw ErreurMetier(
          "Seul un remboursement en argent (espèces, carte, chèque, virement, titre-restaurant) peut être "
          "changé "
          "en avoir.");
    if (ticket.value("sequenceNumber", int64_t{0}) <= lastClosedSequence)
      throw ErreurMetier(
          "La journée de ce remboursement est déjà clôturée (Z scellé) : il ne peut plus être changé en "
          "avoir.");
  }
  const Json paiements = ticket.value("payments", Json::array());
  Json corriges = paiements;
  // The replacement runs on a copy so the final check can compare the list before and after.
  if (!corriges.is_array() || !remplacer(corriges, d.ancien, d.nouveau, d.montantCents, std::nullopt))
    throw ErreurMetier("Ce ticket ne porte aucun règlement de ce moyen et de ce montant : rien à corriger.");
  // When a meal voucher or card is on either side, an unreturned excess above zero on any payment
  // of the ticket refuses the correction, not only an excess on the payment being corrected.
  if (titreRestaurant(d.ancien) || titreRestaurant(d.nouveau)) {
    for (const auto& p : paiements) {
      auto e = p.is_object() ? p.find("excedentNonRenduCents") : p.end();
      if (p.is_object() && e != p.end() && montantLu(*e).value_or(0) > 0)
        throw ErreurMetier(
            "Un titre-restaurant papier de ce ticket a laissé un excédent non rendu : le moyen d’un "
            "titre-restaurant ne se corrige pas sur ce ticket.");
    }
  }
  // The method is all that `remplacer` changes, so this compares the payment count and total of
  // both lists.
  if (compteEtSomme(paiements) != compteEtSomme(corriges))
    throw ErreurMetier("Correction refusée : elle modifierait le montant du ticket.");
}

std::string droitCorrectionMoyen(const std::string& ancien, const std::string& nouveau) {
  // Any correction to or from "credit" needs the "ardoises" right; every other correction needs
  // "rembourser_annuler".
  return (ancien == "credit" || nouveau == "credit") ? "ardoises" : "rembourser_annuler";
}

std::optional<CorrectionMoyen> lireCorrectionMoyen(const Json& p) {
  if (!p.is_object()) return std::nullopt;
  CorrectionMoyen c;
  c.ticketRef = texteDe(p, "ticketRef");
  c.registerId = texteDe(p, "registerId");
  c.ancien = texteDe(p, "ancien");
  c.nouveau = texteDe(p, "nouveau");
  if (c.ticketRef.empty() || c.registerId.empty() || c.ancien.empty() || c.nouveau.empty())
    return std::nullopt;
  if (!moyenPaiementConnu(c.ancien) || !moyenPaiementConnu(c.nouveau) || c.ancien == c.nouveau)
    return std::nullopt;
  auto seq = p.find("sequenceNumber");
  if (seq == p.end()) return std::nullopt;
  // A whole float such as 42.0 is accepted as 42, while 42.5 or a text rejects the entry.
  if (seq->is_number_integer()) {
    c.sequenceNumber = seq->get<int64_t>();
  } else if (seq->is_number_float()) {
    const double d = seq->get<double>();
    if (d != static_cast<double>(static_cast<int64_t>(d))) return std::nullopt;
    c.sequenceNumber = static_cast<int64_t>(d);
  } else {
    return std::nullopt;
  }
  auto montant = montantLu(p.value("montantCents", Json()));
  if (!montant || *montant <= 0) return std::nullopt;
  c.montantCents = *montant;
  const std::string avoir = texteDe(p, "avoirId");
  // An empty avoirId stays unset, and `paiementsCorriges` then skips a voucher correction.
  if (!avoir.empty()) c.avoirId = avoir;
  return c;
}

Json paiementsCorriges(const Json& ticket, const std::vector<CorrectionMoyen>& corrections) {
  const Json scelles = ticket.value("payments", Json::array());
  if (!scelles.is_array()) return scelles;
  // A ticket lacking sequenceNumber is referenced with -1.
  const std::string ref =
      refTicketCorrection(texteDe(ticket, "registerId"), ticket.value("sequenceNumber", int64_t{-1}));
  Json resultat = scelles;
  bool touche = false;
  for (const auto& c : corrections) {
    if (c.ticketRef != ref) continue;
    if (c.nouveau == "voucher" && !c.avoirId) continue;
    // Corrections apply in list order on the running result, so a later one can match a method set
    // by an earlier one.
    touche |= remplacer(resultat, c.ancien, c.nouveau, c.montantCents, c.avoirId);
  }
  // If nothing matched, or the count or total moved, the sealed payments come back as they were.
  if (!touche || compteEtSomme(resultat) != compteEtSomme(scelles)) return scelles;
  return resultat;
}

Json ticketCorrige(const Json& ticket, const std::vector<CorrectionMoyen>& corrections) {
  Json t = ticket;
  // A non-object ticket or one without payments comes back as copied.
  if (t.is_object() && t.contains("payments")) t["payments"] = paiementsCorriges(ticket, corrections);
  return t;
}

std::vector<CorrectionMoyen> correctionsDuJournal(const std::vector<Json>& entrees) {
  std::vector<CorrectionMoyen> liste;
  for (const auto& e : entrees) {
    if (!e.is_object() || e.value("eventType", std::string()) != "PAYMENT_METHOD_CORRECTION") continue;
    const Json texteCharge = e.value("payloadCanonical", Json());
    if (!texteCharge.is_string()) continue;
    // Parsing with exceptions off turns malformed text into a discarded value, so one bad entry is
    // skipped instead of failing the whole read.
    Json charge = Json::parse(texteCharge.get<std::string>(), nullptr, false);
    if (charge.is_discarded()) continue;
    if (auto c = lireCorrectionMoyen(charge)) liste.push_back(*c);
  }
  return liste;
}

}  // namespace kivano
