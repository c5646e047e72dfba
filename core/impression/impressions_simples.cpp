/*
 * Prints the test ticket used to set the column count, and the gift voucher or credit note
 * printout. The test ticket shows accented text, a two-column line and a ruler built by
 * regleDeColonnes, so the user can see where the paper wraps. imprimerBon prints the amount, then
 * the code or a fallback number, and the validity. When a code exists it adds a bar code, then the
 * usage conditions.
 */
#include "core/impression/impressions_simples.h"

#include <cstdio>
#include <stdexcept>

#include "core/impression/entete_pied.h"
#include "core/impression/texte_colonnes.h"
#include "core/vente/nombres.h"

namespace kivano {

namespace {

// "2026-09-30" as "30/09/2026"; anything else as given.
std::string dateCourte(const std::string& iso) {
  // Only an exact ten-character ISO date is rewritten, so one with a time part stays as given.
  if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return iso;
  return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
}

}  // namespace

std::string regleDeColonnes(size_t colonnes) {
  std::string r(colonnes, '.');
  // Every fifth column gets "+", and each tenth gets its number ending at that column: for 32
  // columns, "+" at 5, 15 and 25, "10" in columns 9 and 10, then "20" and "30", with dots in 31
  // and 32.
  for (size_t n = 5; n <= colonnes; n += 5) {
    if (n % 10 != 0) {
      r[n - 1] = '+';
      continue;
    }
    const std::string chiffres = std::to_string(n);
    r.replace(n - chiffres.size(), chiffres.size(), chiffres);
  }
  return r;
}

Octets imprimerTest(const ReglagesImpression& reglages) {
  const size_t cols = static_cast<size_t>(colonnesImprimees(reglages));
  CommandesEscPos c;
  c.initialiser();
  enTeteStandard(c, reglages, true);
  c.aligner(Alignement::Centre)
      .taille(2, 1)
      .gras(true)
      .ligne("TICKET DE TEST")
      .taille(1, 1)
      .gras(false)
      .avancer(1);
  // The narrow no-break space in the amount checks that the encoder substitutes a plain space for
  // it.
  c.aligner(Alignement::Gauche).ligne("Accents : àéèêçûô ÀÉÈÇ € 1\u202F234,56 €");
  c.ligne(deuxColonnes("Colonne gauche", "Droite", cols));
  c.ligne(regle(cols));
  c.gras(true).ligne("Règle — colonnes réellement imprimées").gras(false);
  c.ligne(regleDeColonnes(cols));
  const std::string nombre = std::to_string(cols);
  // Padded so the count ends in the last column, under the end of the ruler.
  c.ligne(std::string(cols > nombre.size() ? cols - nombre.size() : 0, ' ') + nombre);
  c.ligne("Réglage actuel : " + nombre + " colonnes");
  c.ligne("Si cette règle passe à la ligne, réduisez ce nombre");
  c.ligne("dans Réglages jusqu’à ce qu’elle tienne sur une ligne.");
  c.ligne(regle(cols));
  piedStandard(c, reglages);
  return c.octets();
}

Octets imprimerBon(const BonImprimable& bon, const ReglagesImpression& reglages) {
  const size_t cols = static_cast<size_t>(colonnesImprimees(reglages));
  CommandesEscPos c;
  c.initialiser();
  enTeteStandard(c, reglages, true);
  // Any nature other than "cadeau" prints as a credit note.
  c.aligner(Alignement::Centre).gras(true).ligne(bon.nature == "cadeau" ? "BON CADEAU" : "AVOIR").gras(false);
  c.avancer(1)
      .taille(2, 2)
      .gras(true)
      .ligne(formatEuros(bon.montantCents))
      .taille(1, 1)
      .gras(false)
      .avancer(1);
  char numero[32];
  // The fallback number is zero-padded to seven digits, so 42 prints "AVR-0000042"; it is used
  // only when no code is stored.
  std::snprintf(numero, sizeof numero, "AVR-%07lld", static_cast<long long>(bon.numero));
  c.ligne(bon.code.empty() ? std::string(numero) : bon.code);
  if (!bon.origineLabel.empty()) texteCoupe(c, bon.origineLabel, cols);
  if (!bon.emisLe.empty()) c.ligne("Émis le " + bon.emisLe);
  if (!bon.valableJusquau.empty())
    c.gras(true).ligne("Valable jusqu'au " + dateCourte(bon.valableJusquau)).gras(false);
  c.avancer(1);
  if (!bon.code.empty()) {
    try {
      // codeBarres throws before appending anything, so a rejected code leaves the stream
      // unchanged and also skips this feed.
      c.codeBarres(bon.code).avancer(1);
    } catch (const std::invalid_argument&) {
      // A code too long for a bar code stays printed as text above.
    }
  }
  c.aligner(Alignement::Gauche).ligne(regle(cols)).aligner(Alignement::Centre);
  if (bon.nominatif) texteCoupe(c, "Bon nominatif : utilisable par son titulaire uniquement.", cols);
  if (bon.portee == "boutique")
    texteCoupe(c,
               bon.nomBoutique.empty() ? "Valable uniquement dans la boutique qui l’a émis."
                                       : "Valable uniquement à " + bon.nomBoutique + ".",
               cols);
  else
    texteCoupe(c, "Valable dans toutes les boutiques de l’enseigne.", cols);
  texteCoupe(c, "Non remboursable en espèces.", cols);
  texteCoupe(c, "À présenter en caisse. Ce bon n’est pas un justificatif fiscal.", cols);
  piedStandard(c, reglages);
  return c.octets();
}

}  // namespace kivano
