/*
 * Checks, totals and assembles an unsealed ticket before it is sealed. assemblerTicket runs the
 * checks in a fixed order, and the first failing rule is the one reported. The order is:
 * verifierQualification on a refund's correction, then verifierTicketAvantTotaux on payments and
 * raw lines, then the totals on lines whose amount texts became integers, then
 * verifierLignesCalculees on the computed lines. It then requires the payments to add up to the
 * total and fills in the chain fields from the fiscal state. scellerTicket refuses a blocked
 * identity first, then hands the assembled record to scellerEnregistrement. Failures throw
 * ErreurMetier prefixed "Qualification refusée :" or "Ticket refusé :", or ReglementsIncoherents.
 */
#include "core/fiscal/scellement_ticket.h"

#include <set>

#include "core/commun/json_acces.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/enregistrements.h"
#include "core/fiscal/scellement.h"
#include "core/vente/totaux.h"

namespace kivano {

// The gap is payments minus total and may be negative: 1000 c paid on a 1150 c ticket reads "écart
// de -150 c".
ReglementsIncoherents::ReglementsIncoherents(int64_t regle, int64_t total)
    : ErreurMetier(
          "Ticket refusé : les règlements (" + std::to_string(regle) +
              " c) ne valent pas le total du ticket (" + std::to_string(total) + " c), écart de " +
              std::to_string(regle - total) +
              " c. Un ticket se scelle réglé : le rendu monnaie n'est pas un encaissement, et une vente à "
              "crédit se règle par le mode « ardoise ».",
          "ReglementsIncoherents"),
      regle_(regle),
      total_(total) {}

namespace {

// A value as it reads inside a message.
std::string affiche(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  // Strings appear unquoted, null or discarded values as "undefined", and anything else as its
  // JSON text, so 12 reads "12" and true reads "true".
  if (v.is_null() || v.is_discarded()) return "undefined";
  return v.dump();
}

std::string sansEspaces(const std::string& s) {
  // Reports whether the byte at i starts a blank and sets n to its byte length: 1 for space or tab
  // through carriage return, 2 for the UTF-8 no-break space C2 A0.
  auto espace = [&](size_t i, size_t& n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return n = 1, true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) return n = 2, true;
    return false;
  };
  size_t debut = 0, n = 0;
  while (debut < s.size() && espace(debut, n)) debut += n;
  size_t fin = s.size();
  while (fin > debut) {
    // A one-byte blank just before fin is dropped. The n == 1 test rejects a C2 A0 match starting
    // at fin-1, whose second byte would lie past fin. For bytes 61 C2 A0, fin 3 fails on A0 alone,
    // then the pair at 1 sets fin to 1, leaving "a".
    if (espace(fin - 1, n) && n == 1) {
      --fin;
    } else if (fin >= 2 && espace(fin - 2, n) && n == 2) {
      fin -= 2;
    } else {
      break;
    }
  }
  // When everything is blank, debut reaches the end, the trailing loop never runs and the result
  // is empty.
  return s.substr(debut, fin - debut);
}

// Empty or blank text; any other type reads as blank.
bool vide(const Json& v) { return !v.is_string() || sansEspaces(v.get<std::string>()).empty(); }

// Length in UTF-16 code units.
size_t longueur(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Continuation bytes are skipped. Lead bytes from F0 up start four-byte sequences, which take
    // a surrogate pair, so "é" counts 1 and an emoji counts 2.
    if ((c & 0xC0) == 0x80) continue;
    n += (c >= 0xF0) ? 2 : 1;
  }
  return n;
}

bool montant(const Json& v, int64_t& m) { return lireMontant(v, m); }

// Both helpers never return, so each check after a call can assume the earlier rule held.
[[noreturn]] void qualification(const std::string& fin) {
  throw ErreurMetier("Qualification refusée : " + fin);
}
[[noreturn]] void refus(const std::string& fin) { throw ErreurMetier("Ticket refusé : " + fin); }

// Half-even division of a non-negative amount.
int64_t arrondiPair(int64_t n, int64_t d) {
  int64_t q = n / d, r = n % d;
  // Rounds up past the half, and at exactly the half only when the quotient is odd. With d 1000:
  // 12500 gives 12, 13500 gives 14, 12501 gives 13.
  if (2 * r > d || (2 * r == d && (q % 2) != 0)) ++q;
  return q;
}

bool identifiantValide(const Json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  // The value must be a non-blank string with no blank at either end (trimming leaves it
  // unchanged) and at most 64 UTF-16 units.
  return !sansEspaces(s).empty() && sansEspaces(s) == s && longueur(s) <= 64;
}

}  // namespace

void verifierQualification(const Json& t) {
  if (!estDefini(t, "correction")) return;
  const Json& c = t.at("correction");
  const std::string type = texteDe(t, "ticketType");
  // A correction is allowed only on a REFUND ticket.
  if (type != "REFUND")
    qualification("réservée aux contre-opérations (ticketType=" + affiche(valeurOuNul(t, "ticketType")) +
                  ").");
  if (vide(valeurOuNul(t, "operatorId"))) qualification("opérateur non identifié.");
  if (vide(valeurOuNul(t, "operatorLabel"))) qualification("opérateur non nommé.");
  // sansTicket counts as given when the key is present and not discarded; any value other than
  // true is refused.
  const bool aSansTicket = c.is_object() && c.contains("sansTicket") && !c.at("sansTicket").is_discarded();
  if (aSansTicket && c.at("sansTicket") != true) qualification("sansTicket vaut true ou est omis.");
  // Presence alone suffices here, since every value other than true was refused just above.
  const bool sansTicket = aSansTicket;
  // An empty-string originTicketId does not count as citing an origin.
  const bool origine =
      estDefini(t, "originTicketId") && !(valeurOuNul(t, "originTicketId").is_string() &&
                                          valeurOuNul(t, "originTicketId").get<std::string>().empty());
  if (sansTicket && origine) qualification("un retour sans ticket ne cite pas de ticket d’origine.");
  if (sansTicket && texteDe(c, "nature") != "RETOUR")
    qualification("pas d’annulation totale sans ticket — on n’annule que ce qui a été scellé.");
  if (sansTicket && valeurOuNul(c, "marchandiseRecuperee") != true)
    qualification("un retour sans ticket rend des articles — la marchandise doit être récupérée.");
  // An ordinary refund must cite its origin; a non-string value reads as blank and is refused.
  if (!sansTicket && vide(valeurOuNul(t, "originTicketId"))) qualification("ticket d’origine absent.");
  const bool aPrixRayon = estDefini(c, "prixRayonMilliCents");
  if (aPrixRayon && !sansTicket) qualification("le prix du rayon n’existe que sur un retour sans ticket.");
  if (sansTicket) {
    const Json& prix = valeurOuNul(c, "prixRayonMilliCents");
    if (!prix.is_array()) qualification("prix du rayon absent sur un retour sans ticket.");
    // Without a lines array the count is 0, so the shelf prices must then be an empty array.
    const size_t nbLignes = valeurOuNul(t, "lines").is_array() ? t.at("lines").size() : 0;
    if (prix.size() != nbLignes) qualification("un prix du rayon par ligne, ni plus ni moins.");
    for (const auto& p : prix) {
      int64_t m = 0;
      if (!montant(p, m) || m < 0) qualification("prix du rayon négatif ou illisible.");
    }
  }
  const bool aRef = c.is_object() && c.contains("refAncienTicket") && !c.at("refAncienTicket").is_discarded();
  if (aRef && !sansTicket) qualification("la Réf. ancien ticket n’existe que sur un retour sans ticket.");
  if (aRef) {
    const Json& ref = c.at("refAncienTicket");
    if (vide(ref)) qualification("Réf. ancien ticket vide — l’omettre plutôt que la sceller vide.");
    // get<std::string> cannot fail here, because vide refused any non-string on the line before.
    if (longueur(ref.get<std::string>()) > 60) qualification("Réf. ancien ticket de plus de 60 caractères.");
  }
  if (vide(valeurOuNul(c, "motifCode"))) qualification("motif absent.");
  if (vide(valeurOuNul(c, "motifLibelle"))) qualification("libellé du motif absent.");
  // motifLibre is optional, but when present it must not be blank.
  if (c.is_object() && c.contains("motifLibre") && !c.at("motifLibre").is_discarded() &&
      vide(c.at("motifLibre")))
    qualification("commentaire vide — l’omettre plutôt que le sceller vide.");
  // Checked last, so a ticketless return has already been held to marchandiseRecuperee == true.
  if (!valeurOuNul(c, "marchandiseRecuperee").is_boolean())
    qualification("la marchandise récupérée ou non n’a pas été renseignée.");
}

namespace {

// A refund that pays back, off line, a deposit received on line.
bool remboursementAcompteHorsLigne(const Json& t) {
  if (texteDe(t, "ticketType") != "REFUND" || !estDefini(t, "correction")) return false;
  const Json& c = t.at("correction");
  static const std::set<std::string> modes = {"cash", "card", "check", "transfer"};
  const Json& reglements = valeurOuNul(t, "payments");
  return texteDe(c, "nature") == "RETOUR" && texteDe(c, "motifCode") == "ACOMPTE_REMBOURSE_HORS_LIGNE" &&
         valeurOuNul(c, "marchandiseRecuperee") == false && !estDefini(c, "sansTicket") &&
         !vide(valeurOuNul(t, "originTicketId")) && reglements.is_array() && reglements.size() == 1 &&
         modes.count(texteDe(reglements[0], "method"));
}

// Checks a deposit line. The caller only routes lines carrying acompte here, so at() finds it.
void verifierAcompte(const Json& t, const Json& l) {
  const std::string label = texteDe(l, "label");
  const Json& a = l.at("acompte");
  if (!a.is_object()) refus("acompte mal formé sur « " + label + " ».");
  // Only acompteId, mouvementId and role may appear in the deposit object.
  for (auto it = a.begin(); it != a.end(); ++it)
    if (it.key() != "acompteId" && it.key() != "mouvementId" && it.key() != "role")
      refus("champ « " + it.key() + " » inconnu dans l'acompte de « " + label + " ».");
  const std::string role = texteDe(a, "role");
  if (role != "recu" && role != "deduit" && role != "indemnite")
    refus("rôle d'acompte « " + affiche(valeurOuNul(a, "role")) + " » inconnu sur « " + label + " ».");
  // "indemnite" is a known role but is refused on every ticket.
  if (role == "indemnite")
    refus("une indemnité versée n'est jamais un ticket (« " + label +
          " ») : c'est une sortie d'argent hors chiffre d'affaires, journalisée à part (D102).");
  if (!identifiantValide(valeurOuNul(a, "acompteId")))
    refus("identifiant d'acompte vide ou de plus de 64 caractères sur « " + label + " ».");
  // A null mouvementId counts as absent; any other value must be a valid identifier.
  const bool aMouvement = a.contains("mouvementId") && !a.at("mouvementId").is_null();
  if (aMouvement && !identifiantValide(a.at("mouvementId")))
    refus("identifiant de mouvement vide ou de plus de 64 caractères sur « " + label +
          " » — l'omettre plutôt que le sceller vide.");
  const std::string type = texteDe(t, "ticketType");
  if (type == "TRAINING") refus("aucun acompte en mode école (« " + label + " »).");
  if (estDefini(l, "variantId"))
    refus("une ligne d'acompte ne vend aucun article (« " + label + " » porte l'article " +
          affiche(l.at("variantId")) + ").");
  int64_t qty = 0;
  // A deposit line is exactly one unit: qtyMilli 1000.
  if (!montant(valeurOuNul(l, "qtyMilli"), qty) || qty != 1000)
    refus("une ligne d'acompte vaut une unité, pas " + affiche(valeurOuNul(l, "qtyMilli")) +
          " millièmes (« " + label + " »).");
  for (const char* k :
       {"discountCents", "discountLabel", "remiseLigneCents", "remiseLigneLabel", "giftCardIssue",
        "costCents", "ecoTaxeCents", "formatId", "qtyBaseMilli", "unitPriceMilliCents"})
    if (l.contains(k) && !l.at(k).is_discarded())
      refus("une ligne d'acompte ne porte pas de « " + std::string(k) + " » (« " + label + " »).");
  int64_t prix = 0;
  const bool prixLisible = montant(valeurOuNul(l, "unitPriceCents"), prix);
  const std::string prixTexte = affiche(valeurOuNul(l, "unitPriceCents"));
  // A deduction exists only on a SALE and carries a strictly negative price, the one place a
  // negative unitPriceCents is accepted.
  if (role == "deduit" && type != "SALE")
    refus("la déduction d'un acompte n'existe que sur une vente (« " + label + " », ticketType=" + type +
          ").");
  if (role == "deduit" && !(prixLisible && prix < 0))
    refus("la déduction d'acompte « " + label + " » doit avoir un prix strictement négatif, pas " +
          prixTexte + " c.");
  if (role == "recu") {
    if (!(prixLisible && prix > 0))
      refus("l'acompte « " + label + " » (" + role + ") doit avoir un prix strictement positif, pas " +
            prixTexte + " c.");
    if (!aMouvement) refus("mouvement d'acompte absent sur « " + label + " » (" + role + ").");
    // Every payment of a ticket carrying a received deposit must be "online", unless the ticket is
    // the offline refund of a deposit.
    if (!remboursementAcompteHorsLigne(t) && valeurOuNul(t, "payments").is_array())
      for (const auto& p : t.at("payments"))
        if (texteDe(p, "method") != "online")
          refus("l'acompte « " + label + " » (" + role +
                ") se règle uniquement en paiement en ligne, pas en « " + affiche(valeurOuNul(p, "method")) +
                " ».");
  }
}

}  // namespace

void verifierTicketAvantTotaux(const Json& t) {
  const Json& reglements = valeurOuNul(t, "payments");
  const Json& lignes = valeurOuNul(t, "lines");
  if (reglements.is_array()) {
    for (const auto& p : reglements) {
      const std::string methode = affiche(valeurOuNul(p, "method"));
      // A null instrumentRef counts as absent. Otherwise it must be non-blank and may sit only on
      // voucher or gift_card payments.
      if (p.is_object() && p.contains("instrumentRef") && !p.at("instrumentRef").is_null()) {
        const Json& ref = p.at("instrumentRef");
        if (vide(ref))
          refus("instrument de règlement vide sur « " + methode +
                " » — l'omettre plutôt que le sceller vide.");
        if (methode != "voucher" && methode != "gift_card")
          refus("un règlement « " + methode + " » ne décompte aucun instrument (instrumentRef « " +
                affiche(ref) + " »).");
      }
    }
    for (const auto& p : reglements) {
      // excedentNonRenduCents, when present and non-null, is allowed only on meal_voucher and must
      // be a readable amount above 0.
      if (!p.is_object() || !p.contains("excedentNonRenduCents") || p.at("excedentNonRenduCents").is_null())
        continue;
      const std::string methode = affiche(valeurOuNul(p, "method"));
      if (methode != "meal_voucher")
        refus("excédent non rendu sur un règlement « " + methode +
              " » ; seul un titre-restaurant papier en porte un.");
      int64_t m = 0;
      if (!montant(p.at("excedentNonRenduCents"), m) || m <= 0)
        refus("excédent non rendu de " + affiche(p.at("excedentNonRenduCents")) +
              " c — l'omettre plutôt que le sceller nul.");
    }
  }
  if (!lignes.is_array()) return;
  for (const auto& l : lignes) {
    // Deposit lines take their own checks and skip the negative-price rule below.
    if (estDefini(l, "acompte") || (l.is_object() && l.contains("acompte") && !l.at("acompte").is_null())) {
      verifierAcompte(t, l);
      continue;
    }
    int64_t prix = 0;
    // An unreadable unitPriceCents is not refused here; only a readable negative one is.
    if (montant(valeurOuNul(l, "unitPriceCents"), prix) && prix < 0)
      refus("prix négatif sur « " + texteDe(l, "label") +
            " » — seule la déduction d'un acompte porte un prix négatif.");
  }
  for (const auto& l : lignes) {
    if (!estDefini(l, "unitPriceMilliCents")) continue;
    const Json& v = l.at("unitPriceMilliCents");
    const std::string label = texteDe(l, "label");
    int64_t fin = 0;
    if (!montant(v, fin) || fin < 0)
      refus("prix fin de " + affiche(v) + " sur « " + label + " » — prix négatif ou mal formé.");
    // A fine price that is a whole number of cents adds nothing to unitPriceCents, so it must be
    // omitted.
    if (fin % 1000 == 0)
      refus("le prix fin " + affiche(v) + " sur « " + label +
            " » tombe au centime — l'omettre plutôt que le sceller.");
    int64_t cents = 0;
    // unitPriceCents must equal the fine price rounded half-even to cents. 12345 gives 12 c, and
    // 13500 gives 14 c.
    if (!montant(valeurOuNul(l, "unitPriceCents"), cents) || arrondiPair(fin, 1000) != cents)
      refus("prix arrondi " + affiche(valeurOuNul(l, "unitPriceCents")) + " c incohérent avec le prix fin " +
            affiche(v) + " sur « " + label + " ».");
  }
}

// Runs on the lines the totals computation returned, after the raw-line checks.
void verifierLignesCalculees(const Json& lignes) {
  for (const auto& l : lignes) {
    if (!estDefini(l, "ecoTaxeCents")) continue;
    const std::string label = texteDe(l, "label");
    int64_t eco = 0, total = 0;
    const Json& v = l.at("ecoTaxeCents");
    if (!montant(v, eco) || eco <= 0)
      refus("éco-participation de " + affiche(v) + " c sur « " + label +
            " » — l'omettre plutôt que la sceller nulle.");
    // The return value is ignored, so an unreadable total stays 0 and any positive
    // eco-participation is then refused as above the total.
    montant(valeurOuNul(l, "lineTotalCents"), total);
    if (eco > total)
      refus("éco-participation de " + affiche(v) + " c supérieure au total " + std::to_string(total) +
            " c de la ligne « " + label + " ».");
  }
  for (const auto& l : lignes) {
    const std::string label = texteDe(l, "label");
    // formatId and qtyBaseMilli are optional; null counts as absent, but a present value must be
    // non-blank or a positive amount.
    if (l.contains("formatId") && !l.at("formatId").is_null() && vide(l.at("formatId")))
      refus("format vide sur « " + label + " » — l'omettre plutôt que le sceller vide.");
    if (l.contains("qtyBaseMilli") && !l.at("qtyBaseMilli").is_null()) {
      int64_t q = 0;
      if (!montant(l.at("qtyBaseMilli"), q) || q <= 0)
        refus("quantité de base de " + affiche(l.at("qtyBaseMilli")) + " sur « " + label +
              " » — l'omettre plutôt que la sceller nulle.");
    }
  }
}

// Copies the value recursively. A string under an amount name (estNomMontant) that lireMontant
// reads becomes an integer, so {"unitPriceCents":"250"} gives 250. An unreadable string stays
// text, and non-containers are returned unchanged.
Json montantsEnEntiers(const Json& valeur) {
  if (valeur.is_array()) {
    Json r = Json::array();
    for (const auto& e : valeur) r.push_back(montantsEnEntiers(e));
    return r;
  }
  if (!valeur.is_object()) return valeur;
  Json r = Json::object();
  for (auto it = valeur.begin(); it != valeur.end(); ++it) {
    int64_t m = 0;
    if (estNomMontant(it.key()) && it.value().is_string() && lireMontant(it.value(), m))
      r[it.key()] = m;
    else
      r[it.key()] = montantsEnEntiers(it.value());
  }
  return r;
}

Json assemblerTicket(const Json& t, const Json& etat) {
  // A non-object is refused before any check touches its fields.
  if (!t.is_object()) refus("ticket illisible.");
  verifierQualification(t);
  verifierTicketAvantTotaux(t);
  // Missing lines give an empty array, so the totals run on no lines.
  const Json lignes = valeurOuNul(t, "lines").is_array() ? montantsEnEntiers(t.at("lines")) : Json::array();
  const ResultatTotaux calcul = computeTicketTotals(lignes);
  verifierLignesCalculees(calcul.lignes);

  int64_t regle = 0;
  if (valeurOuNul(t, "payments").is_array())
    for (const auto& p : t.at("payments")) {
      int64_t m = 0;
      // An unreadable amount is refused rather than counted as 0.
      if (!montant(valeurOuNul(p, "amountCents"), m))
        refus("montant de règlement illisible sur « " + affiche(valeurOuNul(p, "method")) + " ».");
      regle += m;
    }
  // The sum must match exactly: payments of 500, 500 and 150 against a total of 1150 pass, but
  // 1200 throws with both figures.
  if (regle != calcul.totaux.totalCents) throw ReglementsIncoherents(regle, calcul.totaux.totalCents);

  Json r = t;
  // A hash or signature carried by the input never survives into the record that is about to be
  // sealed.
  r.erase("hash");
  r.erase("signature");
  r["lines"] = calcul.lignes;
  r["totals"] = versJson(calcul.totaux);
  r["registerId"] = texteDe(etat, "registerId");
  const Json& derniere = valeurOuNul(etat, "lastSequence");
  // A missing or non-integer lastSequence gives sequence 1; otherwise lastSequence + 1.
  r["sequenceNumber"] = (derniere.is_number_integer() ? derniere.get<int64_t>() : 0) + 1;
  if (!estDefini(t, "customerId")) r["customerId"] = nullptr;
  if (!estDefini(t, "originTicketId")) r["originTicketId"] = nullptr;
  // With no headHash, the record chains to the genesis hash.
  r["prevHash"] = estDefini(etat, "headHash") ? etat.at("headHash") : Json(hashGenese());
  r["softwareVersion"] = std::string(VERSION_LOGICIEL);
  // Stored as hashed: only the canonical fields, absent ones left out rather than null.
  return champsCanoniquesTicket(normaliserMontants(r));
}

Json scellerTicket(const Json& t, const Json& etat, CommandesNatives& natives) {
  // A blocked identity refuses before anything else is computed.
  if (texteDe(etat, "keyMode") == MODE_BLOQUE) throw IdentiteCaisseIndisponible("MODE_BLOCKED");
  // The assembly and every check run only after the key mode is known not to be blocked.
  return scellerEnregistrement(DOMAINE_TICKET, assemblerTicket(t, etat), etat, natives);
}

}  // namespace kivano
