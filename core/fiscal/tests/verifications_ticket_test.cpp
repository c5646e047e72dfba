/*
 * Tests the checks `assemblerTicket` runs before sealing. Each case starts from a fresh valid
 * draft: a sale, a refund, a refund without receipt, a deposit received or a deposit deducted. It
 * then breaks one rule and compares the exact refusal message, or "(accepté)". The first failing
 * check decides the message, so every expectation fixes which check runs first. The last two tests
 * check the error raised when payments do not equal the total, and the numbering, chaining and
 * text amounts of an assembled ticket.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/fiscal/canonique.h"
#include "core/fiscal/identite.h"
#include "core/fiscal/scellement_ticket.h"
#include "outils_fiscaux.h"

namespace kivano {
namespace {

// A fresh fiscal state for one register, shared and never modified. Tests that need other counters
// copy it.
const Json kEtat = nouvelEtatFiscal("REG-0123456789abcdef01234567", std::string(64, 'a'));

// A valid refund of ticket 3 of the same register, carrying the four correction fields whose
// absence is refused below.
Json retour() {
  Json t = test::brouillonVente();
  t["ticketType"] = "REFUND";
  t["originTicketId"] = "REG-0123456789abcdef01234567#3";
  t["correction"] = {{"nature", "RETOUR"},
                     {"motifCode", "CASSE"},
                     {"motifLibelle", "Article cassé"},
                     {"marchandiseRecuperee", true}};
  return t;
}

// Turns the refund into one without a receipt: no origin ticket, `sansTicket` true, and exactly
// one shelf price per line. The single line gets 115000 milli-cents, which is 115 c.
Json retourSansTicket() {
  Json t = retour();
  t.erase("originTicketId");
  t["correction"]["sansTicket"] = true;
  t["correction"]["prixRayonMilliCents"] = {115000};
  return t;
}

// A valid deposit receipt: a line with no article, one unit (1000 milli), 3000 c, role "recu" with
// a movement id, settled by one online payment of the same 3000 c.
Json acompteRecu() {
  Json t = test::brouillonVente();
  t["lines"] = {{{"variantId", nullptr},
                 {"label", "Acompte RDV"},
                 {"qtyMilli", 1000},
                 {"unitPriceCents", 3000},
                 {"vatRatePpm", 200000},
                 {"acompte", {{"acompteId", "a1"}, {"mouvementId", "m1"}, {"role", "recu"}}}}};
  t["payments"] = {{{"method", "online"}, {"amountCents", 3000}}};
  return t;
}

// A valid deduction: a 5000 c service minus a −3000 c deposit line, so the card pays 2000 c.
Json acompteDeduit() {
  Json t = test::brouillonVente();
  t["lines"] = {{{"variantId", "v-coupe"},
                 {"label", "Coupe"},
                 {"qtyMilli", 1000},
                 {"unitPriceCents", 5000},
                 {"vatRatePpm", 200000}},
                {{"variantId", nullptr},
                 {"label", "Acompte déduit"},
                 {"qtyMilli", 1000},
                 {"unitPriceCents", -3000},
                 {"vatRatePpm", 200000},
                 {"acompte", {{"acompteId", "a1"}, {"role", "deduit"}}}}};
  t["payments"] = {{{"method", "card"}, {"amountCents", 2000}}};
  return t;
}

struct Cas {
  const char* nom;
  std::function<Json()> ticket;
  std::string message;
};

// Turns the outcome into one comparable string: the message of an ErreurMetier, or "(accepté)"
// when assembly succeeds. Any other exception escapes and fails the test.
std::string refusDe(const Json& t) {
  try {
    assemblerTicket(t, kEtat);
  } catch (const ErreurMetier& e) {
    return e.what();
  }
  return "(accepté)";
}

// Captures the base and the modifier by value and returns a generator. Each call builds a new
// draft, so no case sees another's changes.
template <class F>
std::function<Json()> avec(Json (*base)(), F modifier) {
  return [base, modifier] {
    Json t = base();
    modifier(t);
    return t;
  };
}

// Qualification rules for corrections. Paired cases pin the limits, for example a 61-character
// "Réf. ancien ticket" is refused while one of 60 is accepted, so the limit of 60 is inclusive.
TEST(VerificationsTicket, QualificationDansSonOrdre) {
  const std::string q = "Qualification refusée : ";
  const std::vector<Cas> cas = {
      {"vente qualifiée", avec(retour, [](Json& t) { t["ticketType"] = "SALE"; }),
       q + "réservée aux contre-opérations (ticketType=SALE)."},
      {"opérateur blanc", avec(retour, [](Json& t) { t["operatorId"] = "  "; }),
       q + "opérateur non identifié."},
      {"opérateur sans nom", avec(retour, [](Json& t) { t["operatorLabel"] = ""; }),
       q + "opérateur non nommé."},
      {"sansTicket faux", avec(retour, [](Json& t) { t["correction"]["sansTicket"] = false; }),
       q + "sansTicket vaut true ou est omis."},
      {"sans ticket mais origine", avec(retourSansTicket, [](Json& t) { t["originTicketId"] = "REG-x#1"; }),
       q + "un retour sans ticket ne cite pas de ticket d’origine."},
      {"annulation sans ticket",
       avec(retourSansTicket, [](Json& t) { t["correction"]["nature"] = "ANNULATION"; }),
       q + "pas d’annulation totale sans ticket — on n’annule que ce qui a été scellé."},
      {"marchandise non récupérée",
       avec(retourSansTicket, [](Json& t) { t["correction"]["marchandiseRecuperee"] = false; }),
       q + "un retour sans ticket rend des articles — la marchandise doit être récupérée."},
      {"origine absente", avec(retour, [](Json& t) { t.erase("originTicketId"); }),
       q + "ticket d’origine absent."},
      {"prix rayon avec ticket", avec(retour, [](Json& t) { t["correction"]["prixRayonMilliCents"] = {1}; }),
       q + "le prix du rayon n’existe que sur un retour sans ticket."},
      {"prix rayon absent",
       avec(retourSansTicket, [](Json& t) { t["correction"].erase("prixRayonMilliCents"); }),
       q + "prix du rayon absent sur un retour sans ticket."},
      {"prix rayon en trop",
       avec(retourSansTicket,
            [](Json& t) {
              t["correction"]["prixRayonMilliCents"] = {1, 2};
            }),
       q + "un prix du rayon par ligne, ni plus ni moins."},
      {"prix rayon négatif",
       avec(retourSansTicket, [](Json& t) { t["correction"]["prixRayonMilliCents"] = {-1}; }),
       q + "prix du rayon négatif ou illisible."},
      {"réf avec ticket", avec(retour, [](Json& t) { t["correction"]["refAncienTicket"] = "T12"; }),
       q + "la Réf. ancien ticket n’existe que sur un retour sans ticket."},
      {"réf blanche", avec(retourSansTicket, [](Json& t) { t["correction"]["refAncienTicket"] = " "; }),
       q + "Réf. ancien ticket vide — l’omettre plutôt que la sceller vide."},
      {"réf longue",
       avec(retourSansTicket, [](Json& t) { t["correction"]["refAncienTicket"] = std::string(61, 'x'); }),
       q + "Réf. ancien ticket de plus de 60 caractères."},
      {"motif absent", avec(retour, [](Json& t) { t["correction"].erase("motifCode"); }),
       q + "motif absent."},
      {"libellé blanc", avec(retour, [](Json& t) { t["correction"]["motifLibelle"] = "\t"; }),
       q + "libellé du motif absent."},
      {"commentaire vide", avec(retour, [](Json& t) { t["correction"]["motifLibre"] = ""; }),
       q + "commentaire vide — l’omettre plutôt que le sceller vide."},
      {"marchandise non dite", avec(retour, [](Json& t) { t["correction"].erase("marchandiseRecuperee"); }),
       q + "la marchandise récupérée ou non n’a pas été renseignée."},
      {"réf de 60 caractères acceptée",
       avec(retourSansTicket, [](Json& t) { t["correction"]["refAncienTicket"] = std::string(60, 'x'); }),
       "(accepté)"},
  };
  // Each case's name is printed on failure, because every case shares the same loop.
  for (const auto& c : cas) EXPECT_EQ(refusDe(c.ticket()), c.message) << c.nom;
}

// Payment, price, deposit, fine-price and optional-field checks on sealing. A value that would be
// empty, blank or zero must be left out rather than sealed.
TEST(VerificationsTicket, ControlesDuTicketDansLeurOrdre) {
  const std::string r = "Ticket refusé : ";
  auto vente = test::brouillonVente;
  const std::vector<Cas> cas = {
      {"instrument vide",
       avec(vente,
            [](Json& t) {
              t["payments"][0] = {{"method", "voucher"}, {"amountCents", 115}, {"instrumentRef", ""}};
            }),
       r + "instrument de règlement vide sur « voucher » — l'omettre plutôt que le sceller vide."},
      {"instrument sur espèces", avec(vente, [](Json& t) { t["payments"][0]["instrumentRef"] = "B-12"; }),
       r + "un règlement « cash » ne décompte aucun instrument (instrumentRef « B-12 »)."},
      {"excédent sur carte",
       avec(vente,
            [](Json& t) {
              // An unreturned excess is refused on a card payment; the message allows one only on
              // a paper meal voucher.
              t["payments"][0] = {{"method", "card"}, {"amountCents", 115}, {"excedentNonRenduCents", 10}};
            }),
       r + "excédent non rendu sur un règlement « card » ; seul un titre-restaurant papier en porte un."},
      {"excédent nul",
       avec(vente,
            [](Json& t) {
              // Zero excess is refused as well: the field must then be absent.
              t["payments"][0] = {
                  {"method", "meal_voucher"}, {"amountCents", 115}, {"excedentNonRenduCents", 0}};
            }),
       r + "excédent non rendu de 0 c — l'omettre plutôt que le sceller nul."},
      {"prix négatif", avec(vente, [](Json& t) { t["lines"][0]["unitPriceCents"] = -115; }),
       r + "prix négatif sur « Pain de campagne » — seule la déduction d'un acompte porte un prix négatif."},
      {"acompte mal formé", avec(acompteRecu, [](Json& t) { t["lines"][0]["acompte"] = "a1"; }),
       r + "acompte mal formé sur « Acompte RDV »."},
      {"acompte clé inconnue", avec(acompteRecu, [](Json& t) { t["lines"][0]["acompte"]["rdv"] = "r"; }),
       r + "champ « rdv » inconnu dans l'acompte de « Acompte RDV »."},
      {"rôle inconnu", avec(acompteRecu, [](Json& t) { t["lines"][0]["acompte"]["role"] = "verse"; }),
       r + "rôle d'acompte « verse » inconnu sur « Acompte RDV »."},
      {"indemnité", avec(acompteRecu, [](Json& t) { t["lines"][0]["acompte"]["role"] = "indemnite"; }),
       r + "une indemnité versée n'est jamais un ticket (« Acompte RDV ») : c'est une sortie d'argent hors "
           "chiffre "
           "d'affaires, journalisée à part (D102)."},
      {"acompteId avec espace",
       avec(acompteRecu, [](Json& t) { t["lines"][0]["acompte"]["acompteId"] = " a1"; }),
       r + "identifiant d'acompte vide ou de plus de 64 caractères sur « Acompte RDV »."},
      {"mouvement vide", avec(acompteRecu, [](Json& t) { t["lines"][0]["acompte"]["mouvementId"] = ""; }),
       r + "identifiant de mouvement vide ou de plus de 64 caractères sur « Acompte RDV » — l'omettre plutôt "
           "que le "
           "sceller vide."},
      {"acompte en école", avec(acompteRecu, [](Json& t) { t["ticketType"] = "TRAINING"; }),
       r + "aucun acompte en mode école (« Acompte RDV »)."},
      {"acompte avec article", avec(acompteRecu, [](Json& t) { t["lines"][0]["variantId"] = "v1"; }),
       r + "une ligne d'acompte ne vend aucun article (« Acompte RDV » porte l'article v1)."},
      {"acompte deux unités", avec(acompteRecu, [](Json& t) { t["lines"][0]["qtyMilli"] = 2000; }),
       r + "une ligne d'acompte vaut une unité, pas 2000 millièmes (« Acompte RDV »)."},
      {"acompte remisé", avec(acompteRecu, [](Json& t) { t["lines"][0]["discountCents"] = 1; }),
       r + "une ligne d'acompte ne porte pas de « discountCents » (« Acompte RDV »)."},
      {"déduction sur retour", avec(acompteDeduit, [](Json& t) { t["ticketType"] = "REFUND"; }),
       r + "la déduction d'un acompte n'existe que sur une vente (« Acompte déduit », ticketType=REFUND)."},
      {"déduction positive", avec(acompteDeduit, [](Json& t) { t["lines"][1]["unitPriceCents"] = 500; }),
       r + "la déduction d'acompte « Acompte déduit » doit avoir un prix strictement négatif, pas 500 c."},
      {"acompte reçu négatif", avec(acompteRecu, [](Json& t) { t["lines"][0]["unitPriceCents"] = 0; }),
       r + "l'acompte « Acompte RDV » (recu) doit avoir un prix strictement positif, pas 0 c."},
      {"reçu sans mouvement",
       avec(acompteRecu, [](Json& t) { t["lines"][0]["acompte"].erase("mouvementId"); }),
       r + "mouvement d'acompte absent sur « Acompte RDV » (recu)."},
      {"reçu en espèces", avec(acompteRecu, [](Json& t) { t["payments"][0]["method"] = "cash"; }),
       r + "l'acompte « Acompte RDV » (recu) se règle uniquement en paiement en ligne, pas en « cash »."},
      {"prix fin illisible", avec(vente, [](Json& t) { t["lines"][0]["unitPriceMilliCents"] = "abc"; }),
       r + "prix fin de abc sur « Pain de campagne » — prix négatif ou mal formé."},
      {"prix fin au centime", avec(vente, [](Json& t) { t["lines"][0]["unitPriceMilliCents"] = 115000; }),
       r + "le prix fin 115000 sur « Pain de campagne » tombe au centime — l'omettre plutôt que le sceller."},
      {"prix fin incohérent", avec(vente, [](Json& t) { t["lines"][0]["unitPriceMilliCents"] = 114400; }),
       r + "prix arrondi 115 c incohérent avec le prix fin 114400 sur « Pain de campagne »."},
      {"éco nulle", avec(vente, [](Json& t) { t["lines"][0]["ecoTaxeCents"] = 0; }),
       r + "éco-participation de 0 c sur « Pain de campagne » — l'omettre plutôt que la sceller nulle."},
      {"éco trop forte", avec(vente, [](Json& t) { t["lines"][0]["ecoTaxeCents"] = 116; }),
       r + "éco-participation de 116 c supérieure au total 115 c de la ligne « Pain de campagne »."},
      {"format vide", avec(vente, [](Json& t) { t["lines"][0]["formatId"] = " "; }),
       r + "format vide sur « Pain de campagne » — l'omettre plutôt que le sceller vide."},
      {"quantité de base nulle", avec(vente, [](Json& t) { t["lines"][0]["qtyBaseMilli"] = 0; }),
       r + "quantité de base de 0 sur « Pain de campagne » — l'omettre plutôt que la sceller nulle."},
      // the instrument check runs before the excess check, the excess before the lines
      {"ordre",
       avec(vente,
            [](Json& t) {
              // This payment breaks the instrument rule and the excess rule, and the line has a
              // negative price. Only the instrument message comes back.
              t["payments"] = {{{"method", "card"},
                                {"amountCents", 115},
                                {"excedentNonRenduCents", 5},
                                {"instrumentRef", "x"}}};
              t["lines"][0]["unitPriceCents"] = -1;
            }),
       r + "un règlement « card » ne décompte aucun instrument (instrumentRef « x »)."},
      {"acompte reçu valide", acompteRecu, "(accepté)"},
      {"déduction valide", acompteDeduit, "(accepté)"},
      {"remboursement hors ligne d'un acompte",
       avec(acompteRecu,
            [](Json& t) {
              t["ticketType"] = "REFUND";
              t["originTicketId"] = "REG-x#4";
              t["correction"] = {{"nature", "RETOUR"},
                                 {"motifCode", "ACOMPTE_REMBOURSE_HORS_LIGNE"},
                                 {"motifLibelle", "Acompte remboursé"},
                                 {"marchandiseRecuperee", false}};
              t["payments"] = {{{"method", "cash"}, {"amountCents", 3000}}};
            }),
       "(accepté)"},
  };
  for (const auto& c : cas) EXPECT_EQ(refusDe(c.ticket()), c.message) << c.nom;
}

// 200 c of payments against a 115 c total: the specific exception carries both amounts, and its
// message gives the 85 c gap. FAIL() runs only if assembly does not throw.
TEST(VerificationsTicket, LesReglementsDoiventValoirLeTotal) {
  Json t = test::brouillonVente();
  t["payments"] = {{{"method", "cash"}, {"amountCents", 200}}};  // change given back is not a payment
  try {
    assemblerTicket(t, kEtat);
    FAIL();
  } catch (const ReglementsIncoherents& e) {
    EXPECT_EQ(e.kind(), "ReglementsIncoherents");
    EXPECT_EQ(e.regle(), 200);
    EXPECT_EQ(e.total(), 115);
    EXPECT_STREQ(
        e.what(),
        "Ticket refusé : les règlements (200 c) ne valent pas le total du ticket (115 c), écart de 85 c. Un "
        "ticket se scelle réglé : le rendu monnaie n'est pas un encaissement, et une vente à crédit se règle "
        "par le mode « ardoise ».");
  }
}

// With lastSequence 41 and headHash 64 'b', the ticket gets number 42 and chains to that head.
// Absent ids become null. 3 × 33.3 c = 99.9 c is sealed as the text "100", and the line and ticket
// totals and the pre-tax part are all strings.
TEST(VerificationsTicket, AssemblageNumeroteChaineEtEcritLesMontantsEnTexte) {
  Json etat = kEtat;
  etat["lastSequence"] = 41;
  etat["headHash"] = std::string(64, 'b');
  Json t = test::brouillonVente();
  t["ticketType"] = "TRAINING";  // a training ticket takes the next number like any sale
  t["lines"][0]["qtyMilli"] = 3000;
  t["lines"][0]["unitPriceCents"] = 33;
  t["lines"][0]["unitPriceMilliCents"] = 33300;
  t["payments"][0]["amountCents"] = 100;
  Json r = assemblerTicket(t, etat);
  EXPECT_EQ(r["sequenceNumber"], 42);
  EXPECT_EQ(r["prevHash"], std::string(64, 'b'));
  EXPECT_EQ(r["registerId"], "REG-0123456789abcdef01234567");
  EXPECT_EQ(r["customerId"], nullptr);
  EXPECT_EQ(r["originTicketId"], nullptr);
  EXPECT_EQ(r["softwareVersion"], "0.2.292");
  EXPECT_EQ(r["lines"][0]["lineTotalCents"], "100");  // 99,9 c rounds to 100
  EXPECT_EQ(r["totals"]["totalCents"], "100");
  EXPECT_EQ(r["totals"]["byRate"][0]["htCents"], "95");
}

}  // namespace
}  // namespace kivano
