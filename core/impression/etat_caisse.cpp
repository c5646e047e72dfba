/*
 * Prints the cash state report for one day or a period from an already computed JSON summary. It
 * covers counts and the sequence range, VAT breakdown, payments by method and cash movements. Then
 * come the per-day detail, totals, gift cards and the open drawer. Each array section is read with
 * valeurOuNul, so a missing or empty one prints a fallback line or drops its section.
 */
#include "core/impression/etat_caisse.h"

#include "core/commun/json_acces.h"
#include "core/impression/champs_lus.h"
#include "core/impression/entete_pied.h"
#include "core/impression/section_ventes.h"
#include "core/impression/texte_colonnes.h"
#include "core/impression/ticket_imprimable.h"
#include "core/vente/nombres.h"

namespace kivano {

using impression::montant;

namespace {

// Keeps only the date part, so "2026-03-14T09:30" also becomes "14/03/2026"; text shorter than ten
// characters or without dashes at positions 4 and 7 is returned unchanged.
std::string jourCourt(const std::string& iso) {
  if (iso.size() < 10 || iso[4] != '-' || iso[7] != '-') return iso;
  return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
}

}  // namespace

Octets imprimerEtatCaisse(const Json& e, const ReglagesImpression& reglages) {
  const size_t cols = static_cast<size_t>(colonnesImprimees(reglages));
  CommandesEscPos c;
  c.initialiser();
  enTeteStandard(c, reglages, false);
  c.aligner(Alignement::Centre).taille(2, 1).gras(true).ligne("ÉTAT DE CAISSE").taille(1, 1).gras(false);
  const std::string du = texteDe(e, "du"), au = texteDe(e, "au");
  // An empty `au`, or one equal to `du`, means a single business day.
  c.ligne(du == au || au.empty() ? "Journée " + jourCourt(du)
                                 : "Du " + jourCourt(du) + " au " + jourCourt(au));
  texteCoupe(c, "Document de gestion — non fiscal", cols);
  c.avancer(1).aligner(Alignement::Gauche).ligne(regle(cols));
  c.ligne(deuxColonnes("Tickets de vente", std::to_string(montant(e, "tickets")), cols));
  c.ligne(deuxColonnes("Retours", std::to_string(montant(e, "retours")), cols));
  const std::string de = texteOuEntierDe(e, "seqFrom"), a = texteOuEntierDe(e, "seqTo");
  // The range line appears when at least one bound is known; a missing bound shows as "-".
  if (!de.empty() || !a.empty())
    c.ligne(deuxColonnes("Séquences", (de.empty() ? "-" : de) + " à " + (a.empty() ? "-" : a), cols));
  c.ligne(deuxColonnes("Panier moyen", formatEuros(montant(e, "panierMoyenCents")), cols));
  c.ligne(regle(cols));
  const Json& taux = valeurOuNul(e, "byRate");
  // byRate missing, not an array or empty all mean no sales, and the VAT block becomes a single
  // line.
  if (taux.is_array() && !taux.empty()) {
    c.gras(true).ligne("Ventilation TVA (nette)").gras(false);
    lignesVentilationTva(c, taux, cols);
  } else {
    c.ligne("Aucune vente sur la période");
  }
  c.ligne(regle(cols)).gras(true).ligne("Encaissements par mode (net)").gras(false);
  const Json& modes = valeurOuNul(e, "byPayment");
  if (modes.is_array() && !modes.empty())
    for (const Json& m : modes)
      c.ligne(deuxColonnes(libelleMoyenPaiement(texteDe(m, "method")) + " (" +
                               std::to_string(montant(m, "transactions")) + ")",
                           formatEuros(montant(m, "montantCents")), cols));
  else
    c.ligne("Aucun encaissement");
  c.ligne(regle(cols));
  if (const Json& m = valeurOuNul(e, "mouvements"); m.is_array() && !m.empty()) {
    c.gras(true).ligne("Mouvements d'espèces").gras(false);
    c.ligne(deuxColonnes(std::to_string(m.size()) + " mouvement(s)",
                         formatEuros(montant(e, "mouvementsCents")), cols));
    c.ligne(regle(cols));
  }
  // The per-day detail appears only when more than one day is listed.
  if (const Json& jours = valeurOuNul(e, "parJour"); jours.is_array() && jours.size() > 1) {
    c.gras(true).ligne("Détail par journée").gras(false);
    for (const Json& j : jours)
      c.ligne(deuxColonnes(
          jourCourt(texteDe(j, "businessDate")) + " (" + std::to_string(montant(j, "tickets")) + ")",
          formatEuros(montant(j, "ventesTtcCents") - montant(j, "retoursTtcCents")), cols));
    c.ligne(regle(cols));
  }
  c.ligne(deuxColonnes("Ventes TTC", formatEuros(montant(e, "ventesTtcCents")), cols));
  c.ligne(deuxColonnes("Retours", formatEuros(montant(e, "retoursTtcCents")), cols));
  c.gras(true)
      .ligne(deuxColonnes("Chiffre d'affaires", formatEuros(montant(e, "netTtcCents")), cols))
      .gras(false);
  c.ligne(deuxColonnes("Espèces encaissées (net)", formatEuros(montant(e, "especesCents")), cols));
  lignesCartesCadeau(c, montant(e, "cartesCadeauVenduesTtcCents"),
                     montant(e, "cartesCadeauRembourseesTtcCents"), cols);
  // The drawer block shows only for an open session; without a count there is no gap to print, as
  // its last line says.
  if (const Json& tiroir = valeurOuNul(e, "tiroir"); tiroir.is_object()) {
    c.ligne(regle(cols)).gras(true).ligne("Tiroir (session en cours)").gras(false);
    c.ligne(deuxColonnes("Fond de caisse", formatEuros(montant(tiroir, "fondOuvertureCents")), cols));
    c.ligne(deuxColonnes("Espèces théoriques", formatEuros(montant(tiroir, "theoriqueCents")), cols));
    texteCoupe(c, "Aucun écart tant que le tiroir n’est pas compté.", cols);
  }
  piedStandard(c, reglages);
  return c.octets();
}

}  // namespace kivano
