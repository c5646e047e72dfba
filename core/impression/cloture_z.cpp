/*
 * Builds the ESC/POS bytes of the daily Z closure printout from the closure record `z` and the
 * printing extras `o`. The header comes first (logo, shop and address), followed by the day and
 * drawer opening amount. Next come revenue totals with VAT per rate, which leave gift cards out of
 * sales and refunds. The sales section then comes from sectionVentes, followed by customer
 * balances and the cash movements and drawer. The closing lines give the closure number, sequence
 * range, shortened seal and register. Missing fields print as 0 or "-", and sections built from
 * `o` appear only when their data is present.
 */
#include "core/impression/cloture_z.h"

#include <chrono>
#include <cstdio>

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

namespace {

struct Tva {
  int64_t ht = 0, tva = 0;
};

// HT and VAT of rate rows, the 0 % row less the gift cards when it holds them.
Tva totalTva(const Json& lignes, int64_t cartes) {
  Tva r;
  if (!lignes.is_array()) return r;
  for (const Json& l : lignes) {
    int64_t ht = montant(l, "htCents");
    if (montant(l, "ratePpm") == 0 && cartes > 0 && montant(l, "ttcCents") >= cartes)
      ht = montant(l, "ttcCents") - cartes;
    r.ht += ht;
    r.tva += montant(l, "vatCents");
  }
  return r;
}

}  // namespace

// Turns "YYYY-MM-DD" into a French weekday and date: "2026-03-14" gives "Samedi 14/03/2026". A
// wrong length, a failed parse or an impossible date such as "2026-02-30" returns the text
// unchanged. c_encoding counts from Sunday = 0, matching the array.
std::string libelleJour(const std::string& p) {
  static const char* const jours[] = {"Dimanche", "Lundi",    "Mardi", "Mercredi",
                                      "Jeudi",    "Vendredi", "Samedi"};
  int a = 0;
  unsigned m = 0, j = 0;
  if (p.size() != 10 || std::sscanf(p.c_str(), "%4d-%2u-%2u", &a, &m, &j) != 3) return p;
  const std::chrono::year_month_day ymd{std::chrono::year(a), std::chrono::month(m), std::chrono::day(j)};
  if (!ymd.ok()) return p;
  const std::chrono::weekday w{std::chrono::sys_days(ymd)};
  return std::string(jours[w.c_encoding()]) + " " + p.substr(8, 2) + "/" + p.substr(5, 2) + "/" +
         p.substr(0, 4);
}

Octets imprimerClotureZ(const Json& z, const Json& o, const ReglagesImpression& reglages) {
  const size_t cols = static_cast<size_t>(colonnesImprimees(reglages));
  CommandesEscPos c;
  c.initialiser().aligner(Alignement::Centre);
  // The logo prints only when bitsDuLogo yields bits, sized by the raster's own point dimensions.
  if (auto bits = bitsDuLogo(reglages))
    c.imageRaster(static_cast<int>(reglages.logoRaster->largeurPoints),
                  static_cast<int>(reglages.logoRaster->hauteurPoints), *bits)
        .avancer(1);
  if (!reglages.shopName.empty()) c.taille(2, 2).gras(true).ligne(reglages.shopName).taille(1, 1).gras(false);
  for (const std::string* l : {&reglages.addressLine1, &reglages.addressLine2, &reglages.phone})
    if (!l->empty()) c.ligne(*l);
  c.avancer(1);

  c.aligner(Alignement::Gauche);
  const std::string jour = texteDe(o, "jourLabel");
  // A day label supplied in `o` wins over one computed from the closure's period.
  c.ligne(jour.empty() ? libelleJour(texteDe(z, "period")) : jour);
  if (const auto fond = entierOuTexteEntierOpt(o, "fondMatinCents"))
    c.ligne("Tiroir à l'ouverture : " + formatEuros(*fond));
  c.avancer(1);

  const int64_t vendues = montant(z, "cartesCadeauVenduesTtcCents");
  const int64_t remboursees = montant(z, "cartesCadeauRembourseesTtcCents");
  const Tva ventes = totalTva(valeurOuNul(z, "byRate"), vendues);
  c.ligne(regle(cols)).gras(true).ligne("Totaux chiffre d'affaires :").gras(false).ligne(regle(cols));
  c.ligne(deuxColonnes("Ventes HT", formatEuros(ventes.ht), cols));
  c.ligne(deuxColonnes("TVA sur ventes", formatEuros(ventes.tva), cols));
  if (const Json& taux = valeurOuNul(z, "byRate"); taux.is_array())
    for (const Json& t : taux)
      c.ligne(deuxColonnes("   dont TVA " + formatTauxPourcent(montant(t, "ratePpm")) + " (ventes)",
                           formatEuros(montant(t, "vatCents")), cols));
  // Sales and refunds TTC exclude the gift cards. Example: 50000 of sales with 5000 of cards and
  // 3000 of refunds give a net of 42000.
  const int64_t ventesTtc = montant(z, "salesTtcCents") - vendues;
  const int64_t retoursTtc = montant(z, "refundsTtcCents") - remboursees;
  c.ligne(deuxColonnes("Ventes TTC", formatEuros(ventesTtc), cols));
  c.ligne(deuxColonnes("Retours TTC (" + std::to_string(montant(z, "refundCount")) + ")",
                       formatEuros(retoursTtc), cols));
  c.ligne(deuxColonnes("Net TTC", formatEuros(ventesTtc - retoursTtc), cols));
  lignesCartesCadeau(c, vendues, remboursees, cols);
  const Json& tauxRetours = valeurOuNul(z, "byRateRefunds");
  // Refund VAT and net VAT are printed only when the closure has non-empty refund rates. Otherwise
  // the printout points to the VAT report.
  if (tauxRetours.is_array() && !tauxRetours.empty()) {
    const Tva retours = totalTva(tauxRetours, remboursees);
    c.ligne(deuxColonnes("TVA sur retours", formatEuros(retours.tva), cols));
    for (const Json& t : tauxRetours)
      c.ligne(deuxColonnes("   dont TVA " + formatTauxPourcent(montant(t, "ratePpm")) + " (retours)",
                           formatEuros(montant(t, "vatCents")), cols));
    c.ligne(deuxColonnes("TVA nette", formatEuros(ventes.tva - retours.tva), cols));
  } else {
    c.ligne("TVA nette : voir rapport de TVA");
  }
  c.avancer(1);

  FiguresVentes f;
  f.byPayment = valeurOuNul(z, "byPayment");
  // Only integer counts are kept; other values for a payment key are dropped.
  if (const Json& n = valeurOuNul(o, "transactions"); n.is_object())
    for (auto it = n.begin(); it != n.end(); ++it)
      if (it.value().is_number_integer()) f.transactions[it.key()] = it.value().get<int64_t>();
  f.excedentNonRenduCents = montant(o, "excedentNonRenduCents");
  f.cartesVenduesCents = vendues;
  f.cartesRembourseesCents = remboursees;
  f.compteClient = valeurOuNul(z, "compteClient");
  f.compteClientIllisible = booleenOu(o, "compteClientIllisible");
  f.indemnitesVersees = valeurOuNul(z, "indemnitesVersees");
  f.indemnitesAnnulees = valeurOuNul(z, "indemnitesAnnulees");
  sectionVentes(c, f, cols);

  const auto encours = entierOuTexteEntierOpt(o, "encoursBoutiqueCents");
  const auto avances = entierOuTexteEntierOpt(o, "avancesBoutiqueCents");
  // If either balance is present, both lines print, with a missing one shown as 0.
  if (encours || avances) {
    c.ligne(regle(cols));
    c.ligne(deuxColonnes("Encours clients boutique", formatEuros(encours.value_or(0)), cols));
    c.ligne(deuxColonnes("Avances clients boutique", formatEuros(avances.value_or(0)), cols));
    c.avancer(1);
  }

  const Json& mouvements = valeurOuNul(o, "mouvements");
  const auto fondSoir = entierOuTexteEntierOpt(o, "fondSoirCents");
  const auto theorique = entierOuTexteEntierOpt(o, "theoriqueCents");
  const auto lendemain = entierOuTexteEntierOpt(o, "fondLendemainCents");
  // The section appears when movements are an array (an empty one prints "Aucun mouvement") or
  // when an evening or next-day drawer amount is given.
  if (mouvements.is_array() || fondSoir || lendemain) {
    c.ligne(regle(cols)).gras(true).ligne("Entrées / sorties de caisse :").gras(false).ligne(regle(cols));
    if (mouvements.is_array() && !mouvements.empty())
      for (const Json& m : mouvements)
        c.ligne(deuxColonnes(
            libelleMouvementImprime(m),
            signeMouvementImprime(texteDe(m, "type")) + formatEuros(montant(m, "amountCents")), cols));
    else
      c.ligne("Aucun mouvement");
    if (fondSoir || lendemain) c.avancer(1);
    if (fondSoir) {
      c.ligne(deuxColonnes("Tiroir à la fermeture", formatEuros(*fondSoir), cols));
      // The gap is fondSoir minus theorique. Example: 15000 counted against 15250 expected gives
      // -250, printed as a 250-cent shortfall ("manquant").
      if (theorique && *theorique != *fondSoir) {
        const int64_t ecart = *fondSoir - *theorique;
        c.ligne(deuxColonnes(ecart > 0 ? "   dont écart (excédent)" : "   dont écart (manquant)",
                             formatEuros(ecart > 0 ? ecart : -ecart), cols));
      }
    }
    if (lendemain)
      c.gras(true)
          .ligne(deuxColonnes("Fond de caisse du lendemain", formatEuros(*lendemain), cols))
          .gras(false);
    c.avancer(1);
  }

  c.aligner(Alignement::Centre).ligne("--- FIN ---").aligner(Alignement::Gauche);
  c.ligne(deuxColonnes("Clôture Z n°" + texteOuEntierDe(z, "closureSeq"),
                       "Tickets " + std::to_string(montant(z, "ticketCount")), cols));
  c.ligne(deuxColonnes("Séquences", borne(z, "seqFrom") + " à " + borne(z, "seqTo"), cols));
  // Only the first 16 characters of the hash and signature are printed; a missing field prints
  // nothing after the label.
  c.ligne("Empreinte " + texteDe(z, "hash").substr(0, 16));
  c.ligne("Signature " + texteDe(z, "signature").substr(0, 16));
  c.ligne("Caisse " + texteDe(z, "registerId") + " · v" + texteDe(z, "softwareVersion"));
  c.avancer(1).aligner(Alignement::Centre);
  if (!reglages.footerText.empty()) c.ligne(reglages.footerText);
  if (!reglages.siret.empty()) c.ligne("SIRET : " + reglages.siret);
  if (!reglages.vatNumber.empty()) c.ligne("TVA : " + reglages.vatNumber);
  // Feeds four lines before the cut.
  c.avancer(4).couper();
  return c.octets();
}

}  // namespace kivano
