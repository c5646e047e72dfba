/*
 * Turns the raw `payments` argument of the checkout into PaiementSaisi entries, refusing anything
 * doubtful with an ErreurMetier that starts with "Encaissement refusé". lirePaiements bounds the
 * list and hands each entry to lireEntree, which rejects unknown keys, validates the method and
 * reads each amount field through centimes. The reader never compares amounts with the sale:
 * verifierSoldePaiements does that against the ticket total. paiementsDuTicket then keeps only the
 * method, the amount and, where relevant, the voucher code or meal-voucher excess.
 */
#include "core/vente/paiements.h"

#include <array>
#include <string_view>

#include "core/commun/erreurs.h"
#include "core/vente/nombres.h"

namespace kivano {
namespace {

// The methods lireEntree recognises; "online" is listed so that it is recognised and then refused
// with its own message.
constexpr std::array<std::string_view, 10> kMoyens = {"cash",      "card",      "check",  "transfer",
                                                      "voucher",   "gift_card", "credit", "meal_voucher",
                                                      "meal_card", "online"};

[[noreturn]] void refus(const std::string& suite) { throw ErreurMetier("Encaissement refusé : " + suite); }

bool moyenConnu(const std::string& m) {
  for (auto c : kMoyens)
    if (c == m) return true;
  return false;
}

// Whole cents only: 12.5 or "1230" are refused rather than guessed.
int64_t centimes(const Json& entree, const char* cle, const std::string& moyen, bool obligatoire) {
  // An absent or null field counts as 0 unless required; a negative value passes here and each
  // caller refuses it with a message naming the field.
  auto it = entree.find(cle);
  if (it == entree.end() || it->is_null()) {
    if (obligatoire) refus("montant manquant sur le paiement « " + moyen + " ».");
    return 0;
  }
  if (!it->is_number_integer())
    refus("montant illisible sur le paiement « " + moyen + " » : un nombre entier de centimes est attendu.");
  // Unsigned values are compared before get<int64_t>, so a number above INT64_MAX is refused
  // instead of turning into a wrapped value.
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(kPaiementMaxCents))
    refus("montant hors limite sur le paiement « " + moyen + " » (" + formatEuros(kPaiementMaxCents) +
          " au plus).");
  const int64_t v = it->get<int64_t>();
  if (v > kPaiementMaxCents)
    refus("montant hors limite sur le paiement « " + moyen + " » (" + formatEuros(kPaiementMaxCents) +
          " au plus).");
  return v;
}

// `rang` is the 1-based position of the entry, used only in messages.
PaiementSaisi lireEntree(const Json& e, size_t rang) {
  if (!e.is_object()) refus("le paiement n° " + std::to_string(rang) + " est illisible.");
  // Any key outside the five known ones refuses the payment, so a misspelled field is never
  // silently ignored.
  for (auto it = e.begin(); it != e.end(); ++it) {
    const std::string& k = it.key();
    if (k != "method" && k != "amountCents" && k != "avoirId" && k != "excedentNonRenduCents" &&
        k != "changeCents")
      refus("champ inattendu « " + k + " » sur le paiement n° " + std::to_string(rang) + ".");
  }
  PaiementSaisi p;
  auto m = e.find("method");
  if (m == e.end() || !m->is_string() || m->get<std::string>().empty())
    refus("moyen de paiement manquant sur le paiement n° " + std::to_string(rang) + ".");
  p.method = m->get<std::string>();
  if (!moyenConnu(p.method)) refus("moyen de paiement inconnu « " + p.method + " ».");
  if (p.method == "online")
    refus("un paiement en ligne n’est porté que par le rendez-vous qui l’a reçu, pas saisi à la caisse.");
  p.amountCents = centimes(e, "amountCents", p.method, true);
  if (p.amountCents <= 0) refus("le montant du paiement « " + p.method + " » doit être supérieur à zéro.");
  // Only a credit note ("voucher") or a gift card carries a code: required on those two, refused
  // on any other method, and 1 to 64 characters long.
  const bool bon = p.method == "voucher" || p.method == "gift_card";
  if (auto a = e.find("avoirId"); a != e.end() && !a->is_null()) {
    if (!bon) refus("un numéro de bon n’accompagne qu’un avoir ou une carte cadeau.");
    if (!a->is_string() || a->get<std::string>().empty() || a->get<std::string>().size() > 64)
      refus("numéro de bon illisible sur le paiement n° " + std::to_string(rang) + ".");
    p.avoirId = a->get<std::string>();
  }
  if (bon && !p.avoirId) refus("un avoir ou une carte cadeau se saisit par son code.");
  p.excedentNonRenduCents = centimes(e, "excedentNonRenduCents", p.method, false);
  if (p.excedentNonRenduCents < 0) refus("l’excédent non rendu ne peut pas être négatif.");
  if (p.excedentNonRenduCents > 0 && p.method != "meal_voucher")
    refus("seul un titre-restaurant papier laisse un excédent non rendu.");
  // Change handed back is validated but not stored in PaiementSaisi, so it never reaches the
  // ticket.
  const int64_t rendu = centimes(e, "changeCents", p.method, false);
  if (rendu < 0) refus("la monnaie rendue ne peut pas être négative.");
  if (rendu > 0 && p.method != "cash") refus("la monnaie ne se rend que sur un paiement en espèces.");
  return p;
}

}  // namespace

// The count limit is checked before any entry is decoded, and the first faulty entry aborts the
// whole list.
std::vector<PaiementSaisi> lirePaiements(const Json& arguments) {
  if (!arguments.is_object()) refus("la liste des paiements est illisible.");
  auto it = arguments.find("payments");
  if (it == arguments.end() || !it->is_array()) refus("la liste des paiements est absente ou illisible.");
  // An empty list is a zero-total ticket; any other total is refused by the balance check.
  if (it->size() > kPaiementsMax)
    refus("trop de paiements sur un ticket (" + std::to_string(kPaiementsMax) + " au plus).");
  std::vector<PaiementSaisi> r;
  r.reserve(it->size());
  for (size_t i = 0; i < it->size(); ++i) r.push_back(lireEntree((*it)[i], i + 1));
  return r;
}

// Demands exact equality, so overpaying and underpaying are both refused; with no entries the
// total must be 0.
void verifierSoldePaiements(const std::vector<PaiementSaisi>& paiements, int64_t totalCents) {
  int64_t regle = 0;
  for (const auto& p : paiements) regle += p.amountCents;  // each ≤ 10^9, at most 50: no overflow
  if (regle != totalCents)
    refus("les paiements (" + formatEuros(regle) + ") ne soldent pas le total du ticket (" +
          formatEuros(totalCents) + "). Rien n’a été encaissé.");
}

// Returns 0 when no entry uses the method.
int64_t totalDuMoyen(const std::vector<PaiementSaisi>& paiements, const std::string& method) {
  int64_t t = 0;
  for (const auto& p : paiements)
    if (p.method == method) t += p.amountCents;
  return t;
}

// The code is written only for voucher and gift_card, and the excess only for meal_voucher when
// above zero, so no empty or zero optional field appears on the ticket.
Json paiementsDuTicket(const std::vector<PaiementSaisi>& paiements) {
  Json r = Json::array();
  for (const auto& p : paiements) {
    Json j = {{"method", p.method}, {"amountCents", p.amountCents}};
    if (p.avoirId && (p.method == "voucher" || p.method == "gift_card")) j["instrumentRef"] = *p.avoirId;
    if (p.method == "meal_voucher" && p.excedentNonRenduCents > 0)
      j["excedentNonRenduCents"] = p.excedentNonRenduCents;
    r.push_back(std::move(j));
  }
  return r;
}

}  // namespace kivano
