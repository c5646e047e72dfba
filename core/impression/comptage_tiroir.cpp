/*
 * Builds the drawer count printout, plus the movement label and sign helpers that other printouts
 * reuse. imprimerComptage prints the header and title, then the opening float and one line per
 * cash movement. It then prints theoretical cash against counted cash, the gap between them, and
 * the footer. Whether the figures come from an in-day control or from the closed session depends
 * only on whether `controle` is a JSON object.
 */
#include "core/impression/comptage_tiroir.h"

#include "core/commun/json_acces.h"
#include "core/impression/champs_lus.h"
#include "core/impression/entete_pied.h"
#include "core/impression/libelles_mouvements.h"
#include "core/impression/texte_colonnes.h"
#include "core/vente/nombres.h"

namespace kivano {

using impression::montant;

// An empty reason label falls back to the type's label, so a movement with an unknown or missing
// reason still prints something readable.
std::string libelleMouvementImprime(const Json& m) {
  const std::string raison = libelleRaisonMouvement(texteDe(m, "reason"));
  return raison.empty() ? libelleTypeMouvementImprime(texteDe(m, "type")) : raison;
}

// Only these four types count as money entering the drawer; every other type, an unknown one
// included, prints with "-".
const char* signeMouvementImprime(const std::string& type) {
  return type == "apport" || type == "reglement_ardoise" || type == "depot_avance" || type == "depot_refuse"
             ? "+"
             : "-";
}

Octets imprimerComptage(const Json& session, const Json& mouvements, const std::string& operateur,
                        const Json& controle, const ReglagesImpression& reglages) {
  const size_t cols = static_cast<size_t>(colonnesImprimees(reglages));
  // Any non-object `controle`, null included, means a closing count read from the session.
  const bool enCours = controle.is_object();
  CommandesEscPos c;
  c.initialiser();
  enTeteStandard(c, reglages, false);
  c.aligner(Alignement::Centre).taille(2, 1).gras(true).ligne("COMPTAGE TIROIR").taille(1, 1).gras(false);
  c.ligne("Journée " + texteDe(session, "businessDate"));
  if (!operateur.empty()) c.ligne("Opérateur : " + operateur);
  if (enCours) texteCoupe(c, "Contrôle en cours de journée — sans clôture", cols);
  c.avancer(1).aligner(Alignement::Gauche).ligne(regle(cols));
  c.ligne(deuxColonnes("Fond de caisse", formatEuros(montant(session, "openingFloatCents")), cols));
  if (mouvements.is_array())
    for (const Json& m : mouvements) {
      std::string libelle = libelleMouvementImprime(m);
      if (const std::string motif = texteDe(m, "motif"); !motif.empty()) libelle += " (" + motif + ")";
      c.ligne(deuxColonnes(
          libelle, signeMouvementImprime(texteDe(m, "type")) + formatEuros(montant(m, "amountCents")), cols));
    }
  c.ligne(regle(cols));
  const int64_t theorique =
      enCours ? montant(controle, "theoriqueCents") : montant(session, "theoreticalCashCents");
  const int64_t compte = enCours ? montant(controle, "compteCents") : montant(session, "closingCountedCents");
  c.ligne(deuxColonnes("Espèces théoriques", formatEuros(theorique), cols));
  c.ligne(deuxColonnes("Espèces comptées", formatEuros(compte), cols));
  // Positive means more cash than expected; e.g. theoretical 15000 and counted 14850 give -150,
  // printed as 150 cents under "Écart (manquant)".
  const int64_t ecart = compte - theorique;
  const char* titre = ecart == 0 ? "Écart (juste)" : ecart > 0 ? "Écart (excédent)" : "Écart (manquant)";
  c.gras(true).ligne(deuxColonnes(titre, formatEuros(ecart < 0 ? -ecart : ecart), cols)).gras(false);
  c.avancer(1).aligner(Alignement::Centre).ligne("Contrôle interne — non fiscal");
  piedStandard(c, reglages);
  return c.octets();
}

}  // namespace kivano
