/*
 * Turns a ticket record, sealed or legacy and possibly incomplete, into a TicketImprimable whose
 * amounts are kept in cents and also preformatted as euro labels. ticketImprimable reads fields
 * through texteDe, montant and the optional integer readers. It walks the lines, then the VAT
 * rows, then the payments, adding up subtotal, discounts, gift-card value and amount paid on the
 * result. The helpers map codes to French labels, rebuild the ticket-level discount label and
 * shorten the operator name; dateTicket falls back to the raw text when the timestamp does not
 * parse.
 */
#include "core/impression/ticket_imprimable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/impression/champs_lus.h"
#include "core/vente/catalogue.h"
#include "core/vente/nombres.h"

namespace kivano {

using impression::montant;

namespace {

// Sealed records write amounts as integer texts.

std::vector<std::string> parties(const std::string& libelle) {
  // "A + B" gives "A" and "B"; empty pieces are kept, so "" gives one empty piece, which the
  // caller skips.
  std::vector<std::string> r;
  const std::string sep = " + ";
  size_t debut = 0;
  while (true) {
    const size_t fin = libelle.find(sep, debut);
    r.push_back(libelle.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut));
    if (fin == std::string::npos) break;
    debut = fin + sep.size();
  }
  return r;
}

// A line's discount label without the parts of its own discount.
std::string libelleRemiseTicket(const std::string& discountLabel, const std::string& remiseLigneLabel) {
  // With discountLabel "Promo café + Remise fidélité" and a line label "Promo café", the result is
  // "Remise fidélité"; when nothing is left, the result is "Remise".
  const std::vector<std::string> propres =
      remiseLigneLabel.empty() ? std::vector<std::string>{} : parties(remiseLigneLabel);
  std::string r;
  for (const std::string& p : parties(discountLabel)) {
    if (p.empty() || std::find(propres.begin(), propres.end(), p) != propres.end()) continue;
    if (!r.empty()) r += " + ";
    r += p;
  }
  return r.empty() ? "Remise" : r;
}

std::string libelleUniteMesure(const std::string& unit) {
  // Codes are matched exactly and "l" prints as "L"; an unknown unit gives an empty label.
  static const char* const unites[][2] = {{"kg", "kg"}, {"g", "g"},   {"l", "L"}, {"L", "L"},
                                          {"cl", "cl"}, {"ml", "ml"}, {"m", "m"}};
  for (const auto& u : unites)
    if (unit == u[0]) return u[1];
  return "";
}

std::string operateurImprime(const std::string& label, const OptionsTicketImprimable& o) {
  if (!o.prenomSeul) return label;
  // rfind at position 0 is a prefix test, so the given first name is kept only when the label
  // starts with it.
  if (!o.prenomCaissier.empty() && label.rfind(o.prenomCaissier, 0) == 0) return o.prenomCaissier;
  const size_t espace = label.find(' ');
  // Without a space, find returns npos and the whole label is kept.
  return label.substr(0, espace);
}

}  // namespace

std::string libelleMoyenPaiement(const std::string& method) {
  static const char* const libelles[][2] = {{"cash", "Espèces"},           {"card", "Carte"},
                                            {"check", "Chèque"},           {"transfer", "Virement"},
                                            {"voucher", "Avoir"},          {"gift_card", "Carte cadeau"},
                                            {"meal_voucher", "TR papier"}, {"meal_card", "TR carte"},
                                            {"credit", "Sur compte"},      {"online", "Paiement en ligne"}};
  for (const auto& l : libelles)
    if (method == l[0]) return l[1];
  // An unknown method prints its raw code.
  return method;
}

std::string dateTicket(const std::string& timestampUtc, int64_t decalageMin) {
  const std::optional<int64_t> ms = lireIso(timestampUtc);
  // A timestamp that does not parse is printed as it is.
  if (!ms) return timestampUtc;
  using namespace std::chrono;
  // Adds the offset in milliseconds: 17:05:09.120Z with 60 minutes gives 18:05, the seconds being
  // floored away; floor<days> also gives the right day before 1970.
  const sys_time<milliseconds> t{milliseconds(*ms + decalageMin * 60000)};
  const sys_days jour = floor<days>(t);
  const year_month_day ymd{jour};
  const hh_mm_ss hms{floor<minutes>(t - jour)};
  char tampon[40];
  std::snprintf(tampon, sizeof tampon, "%02u/%02u/%04d %02d:%02d", static_cast<unsigned>(ymd.day()),
                static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
  return tampon;
}

TicketImprimable ticketImprimable(const Json& t, const OptionsTicketImprimable& options) {
  TicketImprimable p;
  const std::string registre = texteDe(t, "registerId");
  p.number = numeroTicketAffiche(registre, texteDe(t, "businessDate"), montant(t, "sequenceNumber"));
  p.dateLabel = dateTicket(texteDe(t, "timestampUtc"), montant(t, "tzOffsetMin"));
  const std::string type = texteDe(t, "ticketType");
  p.isRefund = type == "REFUND";
  p.isTraining = type == "TRAINING";

  int64_t cartesCadeau = 0;
  std::vector<std::string> ordreRemises;
  const Json& lignes = valeurOuNul(t, "lines");
  if (lignes.is_array())
    for (const Json& l : lignes) {
      LigneImprimable li;
      li.label = texteDe(l, "label");
      li.qtyMilli = montant(l, "qtyMilli");
      li.qtyLabel = formatMilliemes(li.qtyMilli);
      const int64_t unitaire = montant(l, "unitPriceCents");
      const auto fin = entierOuTexteEntierOpt(l, "unitPriceMilliCents");
      li.unitPriceLabel = fin ? formatPrixFin(*fin) : formatEuros(unitaire);
      li.uniteLabel = libelleUniteMesure(texteDe(l, "unit"));
      const auto stocke = entierOuTexteEntierOpt(l, "lineTotalCents");
      // A stored total is taken as it is; otherwise 1500 × 299 / 1000 = 448,5 rounds half-even to
      // 448.
      li.brutCents =
          stocke
              ? *stocke
              : static_cast<int64_t>(roundHalfEvenDivSigne(static_cast<Large>(li.qtyMilli) * unitaire, 1000));
      li.brutLabel = formatEuros(li.brutCents);
      li.discountCents = montant(l, "discountCents");
      li.lineTotalLabel = formatEuros(li.brutCents - li.discountCents);
      li.remiseLigneCents = montant(l, "remiseLigneCents");
      li.remiseLigneLabel = texteDe(l, "remiseLigneLabel");
      li.discountLabel = texteDe(l, "discountLabel");
      const Json& acompte = valeurOuNul(l, "acompte");
      li.deduction = texteDe(acompte, "role") == "deduit";
      // Gift cards count at their net value, after the line discount.
      if (booleenOu(l, "giftCardIssue")) cartesCadeau += li.brutCents - li.discountCents;
      p.ecoParticipationCents += montant(l, "ecoTaxeCents");
      p.sousTotalCents += li.brutCents;
      p.remisesTotalCents += li.discountCents;

      // Only the part of the discount beyond the line's own discount is grouped by label, in
      // first-seen order: the café's 90 − 90 adds nothing, and the mug's 129 − 0 makes "Remise
      // fidélité".
      const int64_t partTicket = li.discountCents - li.remiseLigneCents;
      if (partTicket > 0) {
        const std::string libelle = libelleRemiseTicket(li.discountLabel, li.remiseLigneLabel);
        auto it = std::find_if(p.remises.begin(), p.remises.end(),
                               [&](const RemiseGroupee& r) { return r.label == libelle; });
        if (it == p.remises.end())
          p.remises.push_back({libelle, partTicket, ""});
        else
          it->cents += partTicket;
      }
      p.lines.push_back(std::move(li));
    }
  for (RemiseGroupee& r : p.remises) r.montantLabel = formatEuros(r.cents);
  p.sousTotalLabel = formatEuros(p.sousTotalCents);
  p.remisesTotalLabel = formatEuros(p.remisesTotalCents);
  const Json& totaux = valeurOuNul(t, "totals");
  p.totalCents =
      entierOuTexteEntierOpt(totaux, "totalCents").value_or(p.sousTotalCents - p.remisesTotalCents);
  p.totalLabel = formatEuros(p.totalCents);
  p.ecoParticipationLabel = formatEuros(p.ecoParticipationCents);

  // Gift cards are not sales: the 0 % row loses them when it holds them.
  const Json& parTaux = valeurOuNul(totaux, "byRate");
  if (parTaux.is_array())
    for (const Json& r : parTaux) {
      const int64_t taux = montant(r, "ratePpm");
      int64_t ttc = montant(r, "ttcCents"), ht = montant(r, "htCents"), tva = montant(r, "vatCents");
      // The 0 % row is cut only when it can hold every gift card; if it drops to zero, it
      // disappears.
      if (taux == 0 && cartesCadeau > 0 && ttc >= cartesCadeau) {
        ttc -= cartesCadeau;
        ht = ttc;
        tva = 0;
        if (ttc == 0) continue;
      }
      p.vatBreakdown.push_back({formatTauxPourcent(taux), formatEuros(ht), formatEuros(tva)});
    }
  if (cartesCadeau > 0) p.cartesCadeauMontantLabel = formatEuros(cartesCadeau);

  const Json& paiements = valeurOuNul(t, "payments");
  if (paiements.is_array())
    for (const Json& pa : paiements) {
      PaiementImprimable pi;
      pi.methodLabel = libelleMoyenPaiement(texteDe(pa, "method"));
      pi.amountCents = montant(pa, "amountCents");
      const int64_t excedent = montant(pa, "excedentNonRenduCents");
      // The label shows the voucher's face value: 850 paid plus 150 excess prints 10,00.
      pi.amountLabel = formatEuros(pi.amountCents + excedent);
      if (excedent > 0)
        pi.excedentLabel = p.isRefund ? "titre rendu entier, dont " + formatEuros(excedent) + " d’excédent"
                                      : "dont " + formatEuros(excedent) + " non rendu";
      // Only the amount paid counts towards paiementsCents; the excess is left out.
      p.paiementsCents += pi.amountCents;
      p.payments.push_back(std::move(pi));
    }

  if (options.duplicata) p.mention = kMentionDuplicata;
  const Json& correction = valeurOuNul(t, "correction");
  // The ACLOG register takes precedence over any correction block.
  if (registre == "ACLOG") {
    p.origineLabel = "Ancienne caisse — ticket repris, non fiscal";
  } else if (booleenOu(correction, "sansTicket")) {
    p.origineLabel = "Retour sans ticket";
    if (const std::string ref = texteDe(correction, "refAncienTicket"); !ref.empty())
      p.origineLabel += " · Réf. ancien ticket " + ref;
  }
  p.operatorLabel = operateurImprime(texteDe(t, "operatorLabel"), options);
  return p;
}

}  // namespace kivano
