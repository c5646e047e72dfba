/*
 * Turns a sealed sale ticket into printer bytes. The JSON overload first builds a
 * TicketImprimable. Both then print the header with opening hours, any training, duplicate and
 * gift banners, the ticket's identity and the article lines. Next come either totals and payments
 * or the gift-receipt exchange text, then the duplicate mention and the footer. sansPrix removes
 * every price from the article lines and skips the totals block entirely.
 */
#include "core/impression/impression_ticket.h"

#include "core/impression/entete_pied.h"
#include "core/impression/texte_colonnes.h"
#include "core/vente/nombres.h"

namespace kivano {

namespace {

void lignesArticles(CommandesEscPos& c, const TicketImprimable& t, bool sansPrix, size_t cols) {
  for (const LigneImprimable& l : t.lines) {
    // Deduction lines carry only a label and a total; a gift receipt drops them altogether.
    if (l.deduction) {
      if (!sansPrix) c.ligne(deuxColonnes(l.label, l.lineTotalLabel, cols));
      continue;
    }
    const std::string article = l.qtyLabel + " x " + l.label;
    if (sansPrix) {
      c.ligne(article);
      continue;
    }
    // With a discount the article shows its gross amount here, and the discount and net follow
    // below; quantities are in thousandths, so any quantity other than exactly 1 (qtyMilli 1000)
    // gets a unit price line.
    c.ligne(deuxColonnes(article, l.discountCents > 0 ? l.brutLabel : l.lineTotalLabel, cols));
    if (l.qtyMilli != 1000)
      c.ligne("   (" + l.unitPriceLabel + " / " + (l.uniteLabel.empty() ? "unité" : l.uniteLabel) + ")");
    if (l.remiseLigneCents > 0) {
      const std::string libelle = l.remiseLigneLabel.empty() ? "Remise" : l.remiseLigneLabel;
      c.ligne(deuxColonnes("   " + libelle, "-" + formatEuros(l.remiseLigneCents), cols));
      // Net of the line discount: brut 2000 and remise 300 print "Prix remisé" as 1700 cents.
      c.ligne(deuxColonnes("   Prix remisé", formatEuros(l.brutCents - l.remiseLigneCents), cols));
    }
  }
}

void totauxEtReglements(CommandesEscPos& c, const TicketImprimable& t, int64_t renduCents, size_t cols) {
  if (t.remisesTotalCents > 0) {
    c.ligne(deuxColonnes("Sous-total", t.sousTotalLabel, cols));
    for (const RemiseGroupee& r : t.remises)
      c.ligne(deuxColonnes(r.label.empty() ? "Remise" : r.label, "-" + r.montantLabel, cols));
    // A single discount equal to the whole total would just repeat itself, so "Total des remises"
    // shows only for several discounts or when the one discount differs from the total.
    if (!(t.remises.size() == 1 && t.remises[0].cents == t.remisesTotalCents))
      c.gras(true).ligne(deuxColonnes("Total des remises", "-" + t.remisesTotalLabel, cols)).gras(false);
    c.ligne(regle(cols));
  }
  // Double-width characters take two columns each, so the TOTAL line is laid out on half the
  // columns.
  c.taille(2, 2).gras(true).ligne(deuxColonnes("TOTAL", t.totalLabel, cols / 2)).taille(1, 1).gras(false);
  if (t.ecoParticipationCents > 0)
    c.ligne(deuxColonnes("dont éco-participation", t.ecoParticipationLabel, cols));
  for (const LigneTva& v : t.vatBreakdown)
    c.ligne(deuxColonnes("TVA " + v.rateLabel + " (HT " + v.htLabel + ")", v.vatLabel, cols));
  if (t.cartesCadeauMontantLabel) {
    c.ligne(deuxColonnes("Cartes cadeau", *t.cartesCadeauMontantLabel, cols));
    for (const auto& l : couperLignes(kMentionCartesCadeau, cols)) c.ligne(l);
  }
  c.ligne(regle(cols));
  for (const PaiementImprimable& p : t.payments) {
    c.ligne(deuxColonnes(p.methodLabel, p.amountLabel, cols));
    if (!p.excedentLabel.empty()) c.ligne("  " + p.excedentLabel);
  }
  // When sealed payments exceed the total the difference is the change, e.g. 5000 paid on 4230
  // gives 770; otherwise the change passed by the caller is used.
  const int64_t rendu = t.paiementsCents > t.totalCents ? t.paiementsCents - t.totalCents : renduCents;
  if (rendu > 0) c.ligne(deuxColonnes("Rendu", formatEuros(rendu), cols));
}

}  // namespace

Octets imprimerTicket(const Json& ticketScelle, const ReglagesImpression& reglages,
                      const OptionsImpressionTicket& options) {
  // Only the fields TicketImprimable needs are passed on; the rest of the options are read by the
  // other overload.
  OptionsTicketImprimable o;
  o.duplicata = options.duplicata;
  o.prenomSeul = options.prenomSeul;
  o.prenomCaissier = options.prenomCaissier;
  return imprimerTicket(ticketImprimable(ticketScelle, o), reglages, options);
}

Octets imprimerTicket(const TicketImprimable& t, const ReglagesImpression& reglages,
                      const OptionsImpressionTicket& options) {
  const size_t cols = static_cast<size_t>(colonnesImprimees(reglages));
  CommandesEscPos c;
  c.initialiser();
  enTeteStandard(c, reglages, true);

  if (t.isTraining)
    c.aligner(Alignement::Centre).gras(true).ligne("TICKET ÉCOLE — NON FISCAL").gras(false).avancer(1);
  if (options.duplicata)
    c.aligner(Alignement::Centre)
        .taille(2, 1)
        .gras(true)
        .ligne("DUPLICATA")
        .taille(1, 1)
        .gras(false)
        .avancer(1);
  if (options.sansPrix) {
    c.aligner(Alignement::Centre).taille(2, 1).gras(true).ligne("TICKET CADEAU").taille(1, 1).gras(false);
    texteCoupe(c, "Sans prix — pour un échange", cols);
    c.avancer(1);
  }

  c.aligner(Alignement::Gauche).ligne(t.dateLabel);
  c.ligne((t.isRefund ? "Retour " : "Ticket ") + t.number);
  if (!t.origineLabel.empty()) c.ligne(t.origineLabel);
  if (!t.operatorLabel.empty()) c.ligne("Opérateur : " + t.operatorLabel);
  c.ligne(regle(cols));

  lignesArticles(c, t, options.sansPrix, cols);
  c.ligne(regle(cols));

  if (options.sansPrix) {
    c.aligner(Alignement::Centre);
    texteCoupe(c, "Échange ou avoir possible sur présentation", cols);
    texteCoupe(c, "de ce ticket, dans les conditions du magasin.", cols);
    c.avancer(1);
    texteCoupe(c, "Document non fiscal — ne vaut pas facture.", cols);
  } else {
    totauxEtReglements(c, t, options.renduCents, cols);
  }

  if (options.duplicata) {
    c.avancer(1).aligner(Alignement::Centre);
    texteCoupe(c, t.mention.empty() ? kMentionDuplicata : t.mention, cols);
  }
  piedStandard(c, reglages);
  return c.octets();
}

}  // namespace kivano
