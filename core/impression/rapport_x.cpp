#include "core/impression/rapport_x.h"

#include "core/commun/json_acces.h"
#include "core/impression/champs_lus.h"
#include "core/impression/comptage_tiroir.h"
#include "core/impression/entete_pied.h"
#include "core/impression/section_ventes.h"
#include "core/impression/texte_colonnes.h"
#include "core/vente/nombres.h"

namespace kivano {

using impression::borne;
using impression::montant;

// Builds the ESC/POS bytes of the X reading from a JSON summary of the open day. It prints the
// standard header, the title and session lines, the counts and the VAT breakdown. It then prints
// the shared sales section, fed from a FiguresVentes filled here, followed by the optional
// per-seller and cash-movement blocks, the closing totals and the standard footer. Every width
// comes from colonnesImprimees.
Octets imprimerRapportX(const Json& x, const ReglagesImpression& reglages) {
  // This column count drives every two-column line and every rule below.
  const size_t cols = static_cast<size_t>(colonnesImprimees(reglages));
  CommandesEscPos c;
  c.initialiser();
  enTeteStandard(c, reglages, false);
  // The title prints double width and bold, and both are reset at once so the lines that follow
  // print at normal size.
  c.aligner(Alignement::Centre).taille(2, 1).gras(true).ligne("RAPPORT X").taille(1, 1).gras(false);
  c.ligne("Journée " + texteDe(x, "period"));
  if (const std::string r = texteDe(x, "registerId"); !r.empty()) c.ligne("Caisse " + r);
  if (const std::string o = texteDe(x, "openedAtLabel"); !o.empty()) c.ligne("Session ouverte le " + o);
  texteCoupe(c, "Lecture intermédiaire — sans clôture", cols);
  c.avancer(1).aligner(Alignement::Gauche).ligne(regle(cols));
  c.ligne(deuxColonnes("Tickets", std::to_string(montant(x, "ticketCount")), cols));
  c.ligne(deuxColonnes("Retours", std::to_string(montant(x, "refundCount")), cols));
  c.ligne(deuxColonnes("Séquences", borne(x, "seqFrom") + " à " + borne(x, "seqTo"), cols));
  c.ligne(regle(cols)).gras(true).ligne("Ventilation TVA (nette)").gras(false);
  // A byRate that is not an array prints nothing, because lignesVentilationTva returns early.
  lignesVentilationTva(c, valeurOuNul(x, "byRate"), cols);
  // The sales section opens with its own rule.

  FiguresVentes f;
  // f.transactions is left empty, so a payment count appears only when a byPayment row carries its
  // own transactions field.
  f.byPayment = valeurOuNul(x, "byPayment");
  f.excedentNonRenduCents = montant(x, "excedentNonRenduCents");
  f.cartesVenduesCents = montant(x, "cartesCadeauVenduesTtcCents");
  f.cartesRembourseesCents = montant(x, "cartesCadeauRembourseesTtcCents");
  f.compteClient = valeurOuNul(x, "compteClient");
  f.compteClientIllisible = booleenOu(x, "compteClientIllisible");
  f.indemnitesVersees = valeurOuNul(x, "indemnites");
  f.indemnitesAnnulees = valeurOuNul(x, "indemnitesAnnulees");
  // sectionVentes prints its own rule and title first, which is why no rule follows the VAT lines.
  sectionVentes(c, f, cols);

  // This block is skipped when bySeller is missing, not an array or empty. Each line reads "name
  // (tickets)" against that seller's TTC sales.
  if (const Json& vendeurs = valeurOuNul(x, "bySeller"); vendeurs.is_array() && !vendeurs.empty()) {
    c.gras(true).ligne("Ventes par vendeur").gras(false);
    for (const Json& v : vendeurs)
      c.ligne(deuxColonnes(texteDe(v, "operator") + " (" + std::to_string(montant(v, "ticketCount")) + ")",
                           formatEuros(montant(v, "salesTtcCents")), cols));
    c.ligne(regle(cols));
  }
  if (const Json& mouvements = valeurOuNul(x, "movements"); mouvements.is_array() && !mouvements.empty()) {
    c.gras(true).ligne("Mouvements d'espèces").gras(false);
    for (const Json& m : mouvements) {
      std::string libelle = libelleMouvementImprime(m);
      if (const std::string motif = texteDe(m, "motif"); !motif.empty()) libelle += " (" + motif + ")";
      // The sign comes from the movement type, and the amount is printed as given.
      c.ligne(deuxColonnes(
          libelle, signeMouvementImprime(texteDe(m, "type")) + formatEuros(montant(m, "amountCents")), cols));
    }
    // The total is read from movementsDeltaCents, not summed from the rows shown above.
    c.ligne(deuxColonnes("Total mouvements", formatEuros(montant(x, "movementsDeltaCents")), cols));
    c.ligne(regle(cols));
  }
  c.ligne(deuxColonnes("Ventes du jour (TTC)", formatEuros(montant(x, "salesTtcCents")), cols));
  c.ligne(deuxColonnes("Retours du jour", formatEuros(montant(x, "refundsTtcCents")), cols));
  // These lines reuse the gift-card values already copied into f, so they match the figures inside
  // the sales section.
  lignesCartesCadeau(c, f.cartesVenduesCents, f.cartesRembourseesCents, cols);
  // Theoretical and counted cash print only when their keys yield a value.
  if (const auto t = entierOuTexteEntierOpt(x, "theoreticalCashCents"))
    c.ligne(deuxColonnes("Espèces théoriques", formatEuros(*t), cols));
  if (const auto compte = entierOuTexteEntierOpt(x, "countedCashCents"))
    c.ligne(deuxColonnes("Espèces comptées", formatEuros(*compte), cols));
  piedStandard(c, reglages);
  return c.octets();
}

}  // namespace kivano
