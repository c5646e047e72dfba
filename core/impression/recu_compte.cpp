#include "core/impression/recu_compte.h"

#include "core/commun/json_acces.h"
#include "core/commun/texte.h"
#include "core/impression/champs_lus.h"
#include "core/impression/entete_pied.h"
#include "core/impression/texte_colonnes.h"
#include "core/impression/ticket_imprimable.h"
#include "core/vente/nombres.h"

namespace kivano {

using impression::montant;

namespace {

// A positive balance is a debt and a negative one an advance: 1250 prints as "vous devez 12,50 €",
// -500 as "votre avance 5,00 €", and 0 as the bare amount.
std::string solde(int64_t cents) {
  if (cents > 0) return "vous devez " + formatEuros(cents);
  if (cents < 0) return "votre avance " + formatEuros(-cents);
  return formatEuros(0);
}

// Anything not shaped like YYYY-MM-DD in its first 10 characters is returned untouched. Otherwise
// only those 10 characters are used, reordered as DD/MM/YYYY, and any time part is dropped.
std::string jourCourt(const std::string& iso) {
  if (iso.size() < 10 || iso[4] != '-' || iso[7] != '-') return iso;
  return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
}

// Keeps the first four and the last four characters around an ellipsis: "abcdefghij" becomes
// "abcd…ghij", and 8 characters or fewer print whole.
std::string signatureAbregee(const std::string& s) {
  if (s.size() <= 8) return s;
  return s.substr(0, 4) + "…" + s.substr(s.size() - 4);
}

// Any operation other than depot or rendu_avance, including an empty one, is titled as a
// settlement.
const char* titreOperation(const std::string& operation) {
  if (operation == "depot") return "DÉPÔT D'AVANCE";
  if (operation == "rendu_avance") return "AVANCE RENDUE";
  return "RÈGLEMENT D'ARDOISE";
}

}  // namespace

// Prints the customer-account receipt for a settlement, a deposit or a returned advance. It prints
// the header, the identity lines, the operation title, each part with a total, the balances before
// and after, the sales settled, the two notes and a shortened signature. The local helpers turn
// cents into owed-or-advance wording, ISO days into day/month/year and long signatures into a head
// and a tail.
Octets imprimerRecuCompte(const Json& recu, int64_t decalageMin, const ReglagesImpression& reglages) {
  const size_t cols = static_cast<size_t>(colonnesImprimees(reglages));
  // A copy is taken so the fallback shop name never changes the caller's settings.
  ReglagesImpression r = reglages;
  // When the configured shop name is empty after rogner, the receipt's own boutique field is used
  // in the header.
  if (rogner(r.shopName).empty()) r.shopName = texteDe(recu, "boutique");
  CommandesEscPos c;
  c.initialiser();
  enTeteStandard(c, r, true);
  c.aligner(Alignement::Centre);
  if (booleenOu(recu, "duplicata")) c.gras(true).ligne("*** DUPLICATA ***").gras(false);
  c.gras(true).ligne("REÇU DE COMPTE CLIENT").gras(false);
  c.ligne(texteOuEntierDe(recu, "numero"));
  c.avancer(1).aligner(Alignement::Gauche);
  c.ligne(deuxColonnes("Date", dateTicket(texteDe(recu, "dateIso"), decalageMin), cols));
  const Json& client = valeurOuNul(recu, "client");
  // Each identity line prints only when its value is non-empty.
  const std::pair<const char*, std::string> entetes[] = {{"Caisse", texteDe(recu, "caisse")},
                                                         {"Caissier", texteDe(recu, "caissier")},
                                                         {"Client", texteDe(client, "nom")},
                                                         {"Tél.", texteDe(client, "telMasque")}};
  for (const auto& [titre, valeur] : entetes)
    if (!valeur.empty()) c.ligne(deuxColonnes(titre, valeur, cols));
  c.ligne(regle(cols));
  c.aligner(Alignement::Centre).taille(1, 2).gras(true).ligne(titreOperation(texteDe(recu, "operation")));
  c.taille(1, 1).gras(false).aligner(Alignement::Gauche);
  const Json& parts = valeurOuNul(recu, "parts");
  int64_t total = 0;
  size_t nombre = 0;
  // Parts that are not an array print nothing and leave the total at 0.
  if (parts.is_array())
    for (const Json& p : parts) {
      c.ligne(deuxColonnes(texteDe(p, "libelle"), formatEuros(montant(p, "amountCents")), cols));
      total += montant(p, "amountCents");
      ++nombre;
    }
  // TOTAL appears only with two or more parts, since a single part is already its own total.
  if (nombre > 1) c.gras(true).ligne(deuxColonnes("TOTAL", formatEuros(total), cols)).gras(false);
  c.ligne(regle(cols));
  c.ligne(deuxColonnes("Solde avant", solde(montant(recu, "soldeAvantCents")), cols));
  c.gras(true).ligne(deuxColonnes("Solde après", solde(montant(recu, "soldeApresCents")), cols)).gras(false);
  const Json& ventes = valeurOuNul(recu, "ventesSoldees");
  if (ventes.is_array() && !ventes.empty()) {
    c.ligne(regle(cols)).ligne("Ventes soldées");
    for (const Json& v : ventes) {
      const std::string jour = jourCourt(texteDe(v, "date"));
      const std::string seq = texteOuEntierDe(v, "ticketSeq");
      // Without a ticket number, the line reads "vente du" followed by the day.
      c.ligne(deuxColonnes(seq.empty() ? "vente du " + jour : "ticket n° " + seq + " du " + jour,
                           formatEuros(montant(v, "amountCents")), cols));
    }
  }
  c.ligne(regle(cols)).aligner(Alignement::Centre);
  texteCoupe(c, "Ce reçu n'est pas une facture.", cols);
  texteCoupe(c, "Opération hors chiffre d'affaires.", cols);
  // This line prints even when signatureCourte is empty, leaving only the label.
  c.ligne("Signature : " + signatureAbregee(texteDe(recu, "signatureCourte")));
  piedStandard(c, r);
  return c.octets();
}

}  // namespace kivano
