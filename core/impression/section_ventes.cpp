/*
 * Prints the sales part shared by the X and Z reports. sectionVentes walks the payment rows to
 * print each method and the turnover, then the customer-account and indemnity blocks. Along the
 * way it builds one map, aRetrouver, holding the net amount per method to be found at the end of
 * the day. The final "À RETROUVER" block prints that map with hints. lignesVentilationTva and
 * lignesCartesCadeau are separate helpers that the reports call themselves.
 */
#include "core/impression/section_ventes.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/commun/json_acces.h"
#include "core/impression/champs_lus.h"
#include "core/impression/entete_pied.h"
#include "core/impression/texte_colonnes.h"
#include "core/impression/ticket_imprimable.h"
#include "core/vente/nombres.h"

namespace kivano {

using impression::montant;

namespace {

// French and English codes give the same label; an empty code becomes "Autre", and an unknown one
// prints as is.
std::string libelleMoyenIndemnite(const std::string& moyen) {
  if (moyen == "especes" || moyen == "cash") return "Espèces";
  if (moyen == "virement" || moyen == "transfer") return "Virement";
  if (moyen == "cheque" || moyen == "check") return "Chèque";
  return moyen.empty() ? "Autre" : moyen;
}

bool moyenEspeces(const std::string& moyen) { return moyen == "especes" || moyen == "cash"; }

// Per method (or means), in code order.
std::map<std::string, int64_t> parMoyen(const Json& liste, const char* cle) {
  // Rows sharing a key are summed, and a row without the key falls under the empty string.
  // std::map keeps its keys sorted, so callers print them in code order.
  std::map<std::string, int64_t> r;
  if (liste.is_array())
    for (const Json& e : liste) r[texteDe(e, cle)] += montant(e, "amountCents");
  return r;
}

// Prints a rule, the bold title and another rule, so each section opens the same way.
void titreSection(CommandesEscPos& c, const char* titre, size_t cols) {
  c.ligne(regle(cols)).gras(true).ligne(titre).gras(false).ligne(regle(cols));
}

}  // namespace

void lignesVentilationTva(CommandesEscPos& c, const Json& byRate, size_t cols) {
  if (!byRate.is_array()) return;
  for (const Json& t : byRate) {
    // ratePpm is in parts per million: 200000 prints as "20 %", as the Z test expects.
    c.ligne(deuxColonnes("TVA " + formatTauxPourcent(montant(t, "ratePpm")) + " (HT " +
                             formatEuros(montant(t, "htCents")) + ")",
                         formatEuros(montant(t, "vatCents")), cols));
    c.ligne(deuxColonnes("   TTC", formatEuros(montant(t, "ttcCents")), cols));
  }
}

void lignesCartesCadeau(CommandesEscPos& c, int64_t vendues, int64_t remboursees, size_t cols) {
  if (vendues != 0) c.ligne(deuxColonnes("Cartes cadeau vendues (hors CA)", formatEuros(vendues), cols));
  if (remboursees != 0)
    c.ligne(deuxColonnes("Cartes cadeau remboursées (hors CA)", formatEuros(remboursees), cols));
}

void sectionVentes(CommandesEscPos& c, const FiguresVentes& f, size_t cols) {
  titreSection(c, "VENTES (chiffre d'affaires)", cols);
  // nombre stays empty when neither the row nor f.transactions gives a count, and then no "(Nb :
  // …)" is printed.
  struct Ligne {
    std::string method;
    int64_t cents;
    std::optional<int64_t> nombre;
  };
  std::vector<Ligne> lignes;
  if (f.byPayment.is_array())
    for (const Json& p : f.byPayment) {
      Ligne l{texteDe(p, "method"), montant(p, "amountCents"), entierOuTexteEntierOpt(p, "transactions")};
      // A count carried by the row wins over f.transactions.
      if (!l.nombre)
        if (auto it = f.transactions.find(l.method); it != f.transactions.end()) l.nombre = it->second;
      lignes.push_back(std::move(l));
    }
  // The unreturned excess is shown under meal vouchers. When no such row exists but the excess is
  // non-zero, a zero row is inserted before the first method that sorts after "meal_voucher": with
  // card, cash and online, it goes between cash and online.
  const bool avecTitres =
      std::any_of(lignes.begin(), lignes.end(), [](const Ligne& l) { return l.method == "meal_voucher"; });
  if (!avecTitres && f.excedentNonRenduCents != 0) {
    auto position =
        std::find_if(lignes.begin(), lignes.end(), [](const Ligne& l) { return l.method > "meal_voucher"; });
    lignes.insert(position, Ligne{"meal_voucher", 0, std::nullopt});
  }
  int64_t totalPaiements = 0, nonEncaisse = 0;
  std::map<std::string, int64_t> aRetrouver;
  for (Ligne& l : lignes) {
    // The excess is added to the meal-voucher amount: 3000 of vouchers with a 200 excess prints
    // 32,00 €, then "dont excédent non rendu 2,00 €". A negative excess prints as a returned one,
    // shown positive.
    if (l.method == "meal_voucher") l.cents += f.excedentNonRenduCents;
    std::string libelle = libelleMoyenPaiement(l.method);
    if (l.nombre) libelle += " (Nb : " + std::to_string(*l.nombre) + ")";
    c.ligne(deuxColonnes(libelle, formatEuros(l.cents), cols));
    if (l.method == "meal_voucher" && f.excedentNonRenduCents > 0)
      c.ligne(deuxColonnes("  dont excédent non rendu", formatEuros(f.excedentNonRenduCents), cols));
    if (l.method == "meal_voucher" && f.excedentNonRenduCents < 0)
      c.ligne(
          deuxColonnes("  dont excédent rendu (annulation)", formatEuros(-f.excedentNonRenduCents), cols));
    // Every method counts toward the turnover; "credit" is also tallied as not cashed and kept out
    // of the amounts to find.
    totalPaiements += l.cents;
    if (l.method == "credit") nonEncaisse += l.cents;
    if (l.method != "credit") aRetrouver[l.method] += l.cents;
  }
  if (lignes.empty()) c.ligne("Aucune vente");
  if (f.cartesVenduesCents != 0)
    c.ligne(deuxColonnes("Cartes cadeau vendues (hors CA)", "-" + formatEuros(f.cartesVenduesCents), cols));
  if (f.cartesRembourseesCents != 0)
    c.ligne(deuxColonnes("Cartes cadeau remboursées (hors CA)", "+" + formatEuros(f.cartesRembourseesCents),
                         cols));
  // The turnover removes gift cards sold and adds gift cards refunded: 15800 of payments with 5000
  // of cards sold gives 108,00 €.
  c.gras(true)
      .ligne(deuxColonnes(
          "CA TTC", formatEuros(totalPaiements - f.cartesVenduesCents + f.cartesRembourseesCents), cols))
      .gras(false);
  c.ligne(deuxColonnes("dont non encaissé", formatEuros(nonEncaisse), cols)).avancer(1);
  if (f.compteClientIllisible)
    c.ligne("Comptes clients : lecture impossible, rubrique non affichée.").avancer(1);

  if (f.compteClient.is_object()) {
    titreSection(c, "COMPTES CLIENTS (hors CA)", cols);
    const std::pair<const char*, const char*> listes[] = {
        {"reglements", "Règlements d'ardoise"}, {"depots", "Dépôts d'avance"}, {"rendus", "Avances rendues"}};
    // An empty list prints as one line at 0,00 €; otherwise its title prints, then one indented
    // line per method.
    for (const auto& [cle, titre] : listes) {
      const std::map<std::string, int64_t> m = parMoyen(valeurOuNul(f.compteClient, cle), "method");
      if (m.empty()) {
        c.ligne(deuxColonnes(titre, formatEuros(0), cols));
        continue;
      }
      c.ligne(titre);
      for (const auto& [moyen, cents] : m) {
        c.ligne(deuxColonnes("   " + libelleMoyenPaiement(moyen), formatEuros(cents), cols));
        // Returned advances subtract from what is to be found, while settlements and deposits add
        // to it; credit is never added.
        if (moyen != "credit") aRetrouver[moyen] += std::string(cle) == "rendus" ? -cents : cents;
      }
    }
    c.avancer(1);
  }

  const std::map<std::string, int64_t> versees = parMoyen(f.indemnitesVersees, "moyen");
  const std::map<std::string, int64_t> annulees = parMoyen(f.indemnitesAnnulees, "moyen");
  if (!versees.empty() || !annulees.empty()) {
    titreSection(c, "INDEMNITÉS VERSÉES (HORS CA)", cols);
    for (const auto& [moyen, cents] : versees)
      c.ligne(deuxColonnes("   " + libelleMoyenIndemnite(moyen), formatEuros(cents), cols));
    // net is the amount paid minus the amount cancelled for each means, so a means with only
    // cancellations goes negative.
    std::map<std::string, int64_t> net = versees;
    for (const auto& [moyen, cents] : annulees) net[moyen] -= cents;
    if (!annulees.empty()) {
      c.ligne("Indemnités annulées");
      for (const auto& [moyen, cents] : annulees)
        c.ligne(deuxColonnes("   " + libelleMoyenIndemnite(moyen), "-" + formatEuros(cents), cols));
      c.ligne("Net des indemnités");
      bool aucune = true;
      for (const auto& [moyen, cents] : net)
        if (cents != 0) {
          aucune = false;
          c.ligne(deuxColonnes("   " + libelleMoyenIndemnite(moyen), formatEuros(cents), cols));
        }
      // When every net amount is 0, a single "Aucune" line at 0,00 € stands in for them.
      if (aucune) c.ligne(deuxColonnes("   Aucune", formatEuros(0), cols));
    }
    // Only cash indemnities change the drawer: the net paid in "especes" or "cash" comes off the
    // "cash" entry.
    for (const auto& [moyen, cents] : net)
      if (moyenEspeces(moyen)) aRetrouver["cash"] -= cents;
    c.avancer(1);
  }

  titreSection(c, "À RETROUVER", cols);
  // Card, cash and check always print, even at 0,00 €; any other method follows in the map's
  // sorted order.
  std::vector<std::string> ordre = {"card", "cash", "check"};
  for (const auto& [moyen, cents] : aRetrouver)
    if (std::find(ordre.begin(), ordre.end(), moyen) == ordre.end()) ordre.push_back(moyen);
  const std::map<std::string, const char*> indices = {{"card", "-> télécollecte du jour"},
                                                      {"cash", "-> tiroir (hors fond)"},
                                                      {"check", "-> remise de chèques"},
                                                      {"online", "-> compte Stripe du salon"}};
  for (const std::string& moyen : ordre) {
    const auto it = aRetrouver.find(moyen);
    c.ligne(deuxColonnes(libelleMoyenPaiement(moyen), formatEuros(it == aRetrouver.end() ? 0 : it->second),
                         cols));
    if (auto indice = indices.find(moyen); indice != indices.end())
      for (const auto& l : couperLignes(indice->second, cols > 3 ? cols - 3 : 1)) c.ligne("   " + l);
  }
  c.avancer(1);
}

}  // namespace kivano
