// Refunds, returns without ticket, credit notes and gift cards on a till with
// a real shop database, the real fiscal identity and journal, and an open session.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/caisse/encaissement_installation.h"
#include "core/caisse/retours_interne.h"
#include "core/caisse/tests/session_outils.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/demarrage.h"
#include "core/fiscal/identite.h"
#include "core/fiscal/verification_integrite.h"

namespace kivano {
namespace {

// Builds a cart line: qtyMilli counts thousandths of a unit (1000 = one item), VAT is in parts per
// million (200000 = 20 %), and the key joins product and variant.
Json ligne(const std::string& id, int64_t prixCents, int64_t qtyMilli = 1000) {
  return Json{{"key", "p-" + id + ":" + id}, {"productId", "p-" + id},      {"variantId", id},
              {"label", "Article " + id},    {"unitPriceCents", prixCents}, {"vatRatePpm", 200000},
              {"qtyMilli", qtyMilli}};
}
// Wraps the given payment entries in the `{"payments": [...]}` shape that "checkout" and the
// refund requests take.
Json payer(const std::vector<Json>& entrees) {
  Json r = {{"payments", Json::array()}};
  for (const Json& e : entrees) r["payments"].push_back(e);
  return r;
}
Json liquide(int64_t c) { return Json{{"method", "cash"}, {"amountCents", c}}; }
// Amounts may come back as JSON integers or as decimal strings; "1000" and 1000 both give 1000.
int64_t montant(const Json& v) { return v.is_string() ? std::stoll(v.get<std::string>()) : v.get<int64_t>(); }

class Retours : public test::AvecSessionCaisse {
 protected:
  // The order matters: the base fixture first, then the payment handlers are installed, then a
  // session opens with a 100,00 € float that every sale and refund below needs.
  void SetUp() override {
    AvecSessionCaisse::SetUp();
    installerEncaissement(*caisse);
    appeler("openSession", {{"openingFloatCents", 10000}});
  }
  // Sets the cart through the state on the loop, then checks out; returns the sealed sale ticket
  // with its sequenceNumber.
  Json vendre(const Json& lignes, const std::vector<Json>& paiements) {
    boucle.executer([&] { etat.modifier({{"cart", lignes}}); });
    return appeler("checkout", payer(paiements));
  }
  // Builds a refund request that defaults to a cash refund of nature RETOUR with reason "retour";
  // tests change single fields to reach each refusal.
  Json demande(int64_t seq, const Json& lignes, const std::string& forme = "especes") {
    return Json{{"ticketSeq", seq},   {"lines", lignes},       {"forme", forme},
                {"nature", "RETOUR"}, {"motifCode", "retour"}, {"motifLibelle", "Retour client"}};
  }
  // lineId is the line's index in the original ticket, as a string, so choix(7, ...) names a line
  // the ticket does not have.
  static Json choix(int idx, int64_t q) { return Json{{"lineId", std::to_string(idx)}, {"qtyMilli", q}}; }
  // Dereferences without a check: the credit note must exist in AVOIRS.
  Json avoir(const std::string& id) { return *db().get(magasins::AVOIRS, id); }
  // The chains hold, and the refunds read right to a verifier written from the published rules alone.
  void chainesIntactes() {
    const Json r = verifierIntegrite(db(), identiteFiscale(*caisse).etat()).versJson();
    EXPECT_TRUE(r["ok"]) << r.dump();
    const Json donnees{{"publicKeyHex", identiteFiscale(*caisse).etat()["publicKeyHex"]},
                       {"tickets", allTickets(db())},
                       {"jet", allJetEntries(db())}};
    auto [statut, sortie] = test::verificateurIndependant(dossier_, donnees);
    EXPECT_EQ(statut, 0) << sortie;
  }
};

TEST_F(Retours, RetourEnAvoirPuisAnnulationTotaleRefusee) {
  // Two bowls at 10,00 plus a cup at 5,00 give 25,00, paid exactly in cash.
  const Json vente =
      vendre(Json::array({ligne("v-bol", 1000, 2000), ligne("v-tasse", 500)}), {liquide(2500)});
  const int64_t seq = vente["sequenceNumber"];
  // One of the two bowls is refunded as a credit note, so 10,00 goes onto a voucher.
  const Json r = appeler("refundTicket", demande(seq, Json::array({choix(0, 1000)}), "avoir"));

  const Json& t = r["refund"];
  EXPECT_EQ(t["ticketType"], "REFUND");
  // The origin is written as "<register>#<sequence>".
  EXPECT_EQ(t["originTicketId"], registre() + "#" + std::to_string(seq));
  EXPECT_EQ(t["correction"]["nature"], "RETOUR");
  EXPECT_EQ(montant(t["totals"]["totalCents"]), 1000);
  ASSERT_EQ(t["payments"].size(), 1u);
  EXPECT_EQ(t["payments"][0]["method"], "voucher");
  // The credit note was written with the ticket, and the goods went to damaged stock ("retour" = souffrance).
  const Json a = avoir(r["avoir"]["id"]);
  // The voucher payment points at the credit note stored in the same step.
  EXPECT_EQ(t["payments"][0]["instrumentRef"], a["id"]);
  EXPECT_EQ(a["montantCents"], 1000);
  EXPECT_EQ(a["statut"], "actif");
  EXPECT_EQ(a["origine"]["type"], "retour");
  EXPECT_EQ(db().count(magasins::SOUFFRANCE), 1);
  // Two movements means only the sale's two lines moved stock: with reason "retour" the bowl goes
  // to damaged goods and gets no stock movement.
  EXPECT_EQ(db().count(magasins::STOCK_MOVEMENTS), 2);  // the sale's only

  // The rest of the line and the other one remain; a total cancellation no longer.
  const Json reste = appeler("lignesRemboursables", {{"ticketSeq", seq}});
  // 1000 of the bowl line's 2000 thousandths have already been refunded.
  EXPECT_EQ(reste["lignes"][0]["refundedQtyMilli"], 1000);
  // A total cancellation is refused once any part of the sale has been refunded.
  Json annulation = demande(seq, Json::array({choix(0, 1000), choix(1, 1000)}));
  annulation["nature"] = "ANNULATION_TOTALE";
  EXPECT_NE(refus("refundTicket", annulation).find("déjà fait l’objet d’un remboursement"),
            std::string::npos);
  EXPECT_NE(
      refus("refundTicket", demande(seq, Json::array({choix(0, 2000)}))).find("Sur-remboursement interdit"),
      std::string::npos);
  EXPECT_EQ(refus("refundTicket", demande(seq, Json::array({choix(7, 1000)}))),
            "Ligne introuvable dans le ticket : 7.");
  EXPECT_EQ(refus("refundTicket", demande(seq, Json::array())), "Aucune ligne sélectionnée à rembourser.");
  // The refund ticket's own number is refused as an origin: only a sale can be refunded.
  EXPECT_EQ(refus("refundTicket", demande(r["refund"]["sequenceNumber"], Json::array({choix(0, 1000)}))),
            "Seule une vente se rembourse. Un retour ou une opération de formation n’a rien à rendre.");
  chainesIntactes();

  // The history finds the sale by number, amount or article, and the refund too.
  const Json jour = appeler("historiqueTickets", {{"recherche", "bol"}});
  // "bol" matches the article label on both the sale and its refund, and the newest comes first.
  ASSERT_EQ(jour["total"], 2);
  EXPECT_EQ(jour["tickets"][0]["ticketType"], "REFUND");  // newest first
  // The amount can be searched in French notation, so "25,00" finds the 25,00 € sale.
  EXPECT_EQ(appeler("historiqueTickets", {{"recherche", "25,00"}})["tickets"][0]["sequenceNumber"], seq);
  EXPECT_EQ(appeler("historiqueTickets", {{"recherche", std::to_string(seq)}})["total"], 1);
  // The test sales are not dated 2026-03-02, so that day lists nothing.
  EXPECT_EQ(appeler("historiqueTickets", {{"jour", "2026-03-02"}})["total"], 0);
}

TEST_F(Retours, AnnulationTotaleEtErreurDeCaisseRemettentEnStock) {
  // One bowl at 10,00 and two cups at 5,00 give 20,00.
  const Json vente =
      vendre(Json::array({ligne("v-bol", 1000), ligne("v-tasse", 500, 2000)}), {liquide(2000)});
  const int64_t seq = vente["sequenceNumber"];
  // A total cancellation that covers only half a unit of one line is refused; every line must be
  // included in full.
  Json d = demande(seq, Json::array({choix(0, 500)}));
  d["nature"] = "ANNULATION_TOTALE";
  EXPECT_NE(refus("refundTicket", d).find("TOUTES les lignes"), std::string::npos);
  d["lines"] = Json::array({choix(0, 1000), choix(1, 2000)});
  d["motifCode"] = "erreur_caisse";
  d["motifLibelle"] = "Erreur de caisse";
  // A till error with the goods recovered puts the items straight back into stock rather than into
  // damaged goods.
  d["marchandiseRecuperee"] = true;
  const Json r = appeler("refundTicket", d);
  EXPECT_EQ(montant(r["refund"]["totals"]["totalCents"]), 2000);
  EXPECT_EQ(r["refund"]["payments"][0]["method"], "cash");
  // A sale that did not happen: straight back to stock, never damaged goods.
  EXPECT_EQ(db().count(magasins::SOUFFRANCE), 0);
  // Each of the two lines must produce one "retour" movement with a positive quantity.
  int retours = 0;
  for (const Json& m : db().all(magasins::STOCK_MOVEMENTS))
    if (m["type"] == "retour") {
      ++retours;
      EXPECT_GT(m["deltaMilli"].get<int64_t>(), 0);
    }
  EXPECT_EQ(retours, 2);
  // The cancellation is journaled once, with the full 20,00.
  ASSERT_EQ(evenements("TICKET_CANCELLED").size(), 1u);
  EXPECT_EQ(montant(evenements("TICKET_CANCELLED")[0]["montantCents"]), 2000);
  chainesIntactes();
}

TEST_F(Retours, VenteDejaRembourseeSurUneAutreCaisse) {
  const Json vente = vendre(Json::array({ligne("v-bol", 1000)}), {liquide(1000)});
  // dump() of the number gives its digits, so the reference reads "<register>#<n>", the same form
  // a refund stores as its origin.
  const std::string ref = registre() + "#" + vente["sequenceNumber"].dump();
  // A refund sealed on another till is stored in the shop-wide ticket store under key
  // "R-AUTRE#41"; its quantities and prices are strings here, as they may arrive from another
  // till.
  Json autre = {{"ticketType", "REFUND"},
                {"registerId", "R-AUTRE"},
                {"sequenceNumber", 41},
                {"originTicketId", ref},
                {"lines", Json::array({Json{{"variantId", "v-bol"},
                                            {"label", "Article v-bol"},
                                            {"qtyMilli", "1000"},
                                            {"unitPriceCents", "1000"},
                                            {"vatRatePpm", 200000}}})}};
  db().put(magasins::TICKETS_BOUTIQUE, Json{{"cle", "R-AUTRE#41"},
                                            {"registerId", "R-AUTRE"},
                                            {"sequenceNumber", 41},
                                            {"businessDate", "2026-03-03"},
                                            {"timestampUtc", "2026-03-03T08:00:00.000Z"},
                                            {"source", "caisse"},
                                            {"ticket", autre}});
  // The message shows the other till's ticket as "R-AUTRE-41".
  EXPECT_EQ(refus("refundTicket", demande(vente["sequenceNumber"], Json::array({choix(0, 1000)}))),
            "Cette vente a déjà été remboursée sur une autre caisse de la boutique (ticket n° R-AUTRE-41) : "
            "rien ne "
            "reste à rendre.");
  // Only the sale is in the local tickets: the refused refund sealed nothing.
  EXPECT_EQ(db().count(magasins::TICKETS), 1);
}

TEST_F(Retours, CarteCadeauVendueParUniteEtJamaisRendueEnAvoir) {
  // Two units of a gift-card line at 25,00, with card validity set to 3 months in META.
  Json carte = ligne("v-carte", 2500, 2000);
  carte["giftCardIssue"] = true;
  db().put(META, Json(3), Json("validite_cartes_mois"));
  // 5000 pays for both cards.
  const Json vente = vendre(Json::array({carte}), {liquide(5000)});
  const Json cartes = champ("cartesEmises");
  // One card is issued per unit, so a quantity of 2000 gives two cards with distinct numbers.
  ASSERT_EQ(cartes.size(), 2u);
  for (const Json& c : cartes) {
    EXPECT_EQ(c["montantCents"], 2500);
    EXPECT_EQ(c["carteCadeau"], true);
    // The expiry date follows from the 3-month validity set above.
    EXPECT_EQ(c["expireLe"], "2026-06-03");
    EXPECT_EQ(c["origine"]["type"], "carte_cadeau");
  }
  EXPECT_NE(cartes[0]["numero"], cartes[1]["numero"]);
  // A gift card cannot be refunded as a credit note; its return has to cancel the card.
  EXPECT_EQ(refus("refundTicket", demande(vente["sequenceNumber"], Json::array({choix(0, 1000)}), "avoir")),
            "Une carte cadeau ne se rend pas en avoir : son retour l’annule et rend l’argent en espèces ou "
            "par carte "
            "bancaire.");
  // In cash, the cards must first be cancelled by the server, which this till without a link cannot reach.
  EXPECT_EQ(refus("refundTicket", demande(vente["sequenceNumber"], Json::array({choix(0, 1000)}))),
            "Annuler une carte demande la connexion : la carte n’a pas pu être annulée, rien n’a été rendu. "
            "Reconnectez la caisse puis recommencez.");
  // Cancelling the cards alone fails the same way, because this till has no link to the server.
  EXPECT_EQ(refus("annulerCartesRetour",
                  {{"ticketSeq", vente["sequenceNumber"]}, {"lines", Json::array({choix(0, 1000)})}}),
            "Annuler une carte demande la connexion : la carte n’a pas pu être annulée, rien n’a été rendu. "
            "Reconnectez la caisse puis recommencez.");
  // The card found by its code pays as a gift card.
  const Json trouve = appeler("consulterAvoir", {{"code", cartes[0]["code"]}});
  // Looked up by its code, the card reads as a gift card with its full 25,00 usable.
  EXPECT_EQ(trouve["carteCadeau"], true);
  EXPECT_EQ(trouve["soldeUtilisableCents"], 2500);
}

TEST_F(Retours, AvoirDe30EurosUtilisePour12AvecReliquatDe18) {
  // A reason made only of spaces counts as empty and is refused.
  EXPECT_EQ(refus("emettreAvoirGracieux", {{"montantCents", 3000}, {"motif", "  "}}),
            "Indiquez la raison de l’avoir : elle est journalisée.");
  // Only a manager may set the ceiling, and this session is not one.
  EXPECT_EQ(refus("setPlafondAvoirGracieux", {{"plafondCents", 2000}}),
            "Action réservée au responsable. Demandez à un responsable de prendre le poste.");
  // A 20,00 ceiling written straight into META refuses a 30,00 note; removing the key lifts the
  // ceiling for the next call.
  db().put(META, Json(2000), Json(PLAFOND_AVOIR_GRACIEUX_KEY));
  EXPECT_EQ(refus("emettreAvoirGracieux", {{"montantCents", 3000}, {"motif", "Geste"}}),
            "Avoir gracieux refusé : 30,00 € dépasse le plafond de 20,00 € réglé pour l’enseigne.");
  db().remove(META, Json(PLAFOND_AVOIR_GRACIEUX_KEY));
  const Json a = appeler("emettreAvoirGracieux", {{"montantCents", 3000}, {"motif", "Colis abîmé"}});
  EXPECT_EQ(a["statut"], "actif");
  // Issuing the note journals exactly one AVOIR_GRACIEUX event.
  ASSERT_EQ(evenements("AVOIR_GRACIEUX").size(), 1u);

  // Typed as scanned by an AZERTY scanner.
  std::string scanne = a["code"].get<std::string>();
  // An AZERTY scanner types ')' where the code has '-'; the lookup must still find the note.
  for (char& ch : scanne)
    if (ch == '-') ch = ')';
  const Json bon = appeler("consulterAvoir", {{"code", scanne}});
  EXPECT_EQ(bon["avoirId"], a["id"]);
  EXPECT_EQ(bon["soldeUtilisableCents"], 3000);

  boucle.executer([&] { etat.modifier({{"cart", Json::array({ligne("v-bol", 1200)})}}); });
  // refus returns "(accepté)" when the call succeeds, so this checks that checkout goes through.
  const std::string trop =
      refus("checkout", payer({Json{{"method", "voucher"}, {"amountCents", 1200}, {"avoirId", a["id"]}}}));
  EXPECT_EQ(trop, "(accepté)");
  const Json ancien = avoir(a["id"]);
  // Paying 12,00 from 30,00 uses up the old note; the 18,00 left comes back as a new note with
  // origin "reste", a higher number and a new code.
  EXPECT_EQ(ancien["statut"], "utilise");
  EXPECT_EQ(ancien["soldeCents"], 0);
  const Json reemis = champ("avoirsReemis");
  ASSERT_EQ(reemis.size(), 1u);
  EXPECT_EQ(reemis[0]["montantCents"], 1800);
  EXPECT_EQ(reemis[0]["origine"]["type"], "reste");
  EXPECT_EQ(reemis[0]["origine"]["avoirCode"], a["code"]);
  EXPECT_GT(reemis[0]["numero"].get<int64_t>(), a["numero"].get<int64_t>());
  EXPECT_NE(reemis[0]["code"], a["code"]);
  // The old code no longer finds anything once the note is used.
  EXPECT_EQ(refus("consulterAvoir", {{"code", a["code"]}}),
            "Bon introuvable, déjà utilisé ou rattaché à un autre client.");

  // More than the balance is refused before sealing.
  boucle.executer([&] { etat.modifier({{"cart", Json::array({ligne("v-bol", 2000)})}}); });
  // 20,00 against an 18,00 balance is refused before sealing.
  EXPECT_NE(refus("checkout",
                  payer({Json{{"method", "voucher"}, {"amountCents", 2000}, {"avoirId", reemis[0]["id"]}}}))
                .find("Avoir insuffisant"),
            std::string::npos);
  chainesIntactes();
}

TEST_F(Retours, AvoirVouluDifferentDuRemboursement) {
  // 12,00 plus 8,00 gives a 20,00 sale.
  const Json vente = vendre(Json::array({ligne("v-a", 1200), ligne("v-b", 800)}), {liquide(2000)});
  const int64_t seq = vente["sequenceNumber"];
  // 25 € wanted for a 20 € return: 20 € refunded plus a 5 € gracious note.
  Json d = demande(seq, Json::array({choix(0, 1000), choix(1, 1000)}), "avoir");
  // Asking for 25,00 on a 20,00 return needs a journaled reason; with one, the refund note stays
  // at 20,00 and a separate 5,00 gracious note is issued.
  d["avoirVouluCents"] = 2500;
  EXPECT_EQ(refus("refundTicket", d), "Indiquez la raison de l’avoir : elle est journalisée.");
  d["avoirMotif"] = "Attente en caisse";
  const Json r = appeler("refundTicket", d);
  EXPECT_EQ(r["avoir"]["montantCents"], 2000);
  EXPECT_EQ(r["avoirGeste"]["montantCents"], 500);
  EXPECT_EQ(avoir(r["avoirGeste"]["id"])["statut"], "actif");

  // 15 € wanted for a 20 € return: 5 € withheld over the lines.
  const Json v2 = vendre(Json::array({ligne("v-a", 1200), ligne("v-b", 800)}), {liquide(2000)});
  Json d2 = demande(v2["sequenceNumber"], Json::array({choix(0, 1000), choix(1, 1000)}), "avoir");
  // Asking for 15,00 on a 20,00 return lowers the total to 15,00, spreading 5,00 of discount
  // labelled "Retenue" across the lines.
  d2["avoirVouluCents"] = 1500;
  const Json r2 = appeler("refundTicket", d2);
  EXPECT_EQ(montant(r2["refund"]["totals"]["totalCents"]), 1500);
  EXPECT_EQ(
      montant(r2["refund"]["lines"][0]["discountCents"]) + montant(r2["refund"]["lines"][1]["discountCents"]),
      500);
  EXPECT_EQ(r2["refund"]["lines"][0]["discountLabel"], "Retenue");
  chainesIntactes();
}

TEST_F(Retours, MotifsDeLaBoutique) {
  boucle.executer([&] {
    // The code is derived from the label: "Casse à l'étal" becomes "casse_a_l_etal", and the
    // reason gets ordre 6.
    BaseLocale& b = db();
    ajouterMotifRetour(b, {{"libelle", "Casse à l'étal"}, {"effet", "sortie_seche"}});
    const Json m = motifDuCode(b, "casse_a_l_etal");
    EXPECT_EQ(m["libelle"], "Casse à l'étal");
    EXPECT_EQ(m["ordre"], 6);
    auto refus = [&](const Json& a) {
      try {
        ajouterMotifRetour(b, a);
      } catch (const ErreurMetier& e) {
        return std::string(e.what());
      }
      return std::string("(accepté)");
    };
    // A label that already exists, a blank label, and a shop-created reason with effect
    // "aucun_mouvement" are each refused.
    EXPECT_EQ(refus({{"libelle", "Casse à l'étal"}}), "Le motif « Casse à l'étal » existe déjà");
    EXPECT_EQ(refus({{"libelle", "  "}}), "Libellé de motif vide");
    EXPECT_EQ(
        refus({{"libelle", "Vente fictive"}, {"effet", "aucun_mouvement"}}),
        "Un motif créé en boutique ne peut pas porter la règle « Erreur de caisse » (vente qui n’a pas eu "
        "lieu)");
    // A system reason is only deactivated; a shop reason goes.
    retirerMotifRetour(b, {{"code", "sav"}});
    retirerMotifRetour(b, {{"code", "casse_a_l_etal"}});
    // The system reason "sav" is kept but marked inactive, while the shop reason "casse_a_l_etal"
    // no longer carries an effect.
    EXPECT_EQ(motifDuCode(b, "sav")["actif"], false);
    EXPECT_EQ(motifDuCode(b, "casse_a_l_etal")["effet"], "");
  });
  // Inactive reasons are left out of the list the till shows.
  for (const Json& m : appeler("motifsRetour")) EXPECT_NE(m["code"], "sav");
}

TEST_F(Retours, RetourSansTicket) {
  // The entered price is 1 234 500 milli-cents (12,345 €) against a shelf price of 15,00 €; the
  // quantity is in thousandths.
  auto sansTicket = [](int64_t qty) {
    return Json{{"lignes", Json::array({Json{{"variantId", "v-lampe"},
                                             {"label", "Lampe"},
                                             {"qtyMilli", qty},
                                             {"prixSaisiMilliCents", 1234500},
                                             {"prixRayonMilliCents", 1500000},
                                             {"vatRatePpm", 200000}}})},
                {"motifCode", "defectueux"},
                {"motifLibelle", "Défectueux"},
                {"refAncienTicket", "T-123"}};
  };
  // 1500 is one and a half units, so it is refused; 1000000 is 1000 units, one more than the limit
  // of 999.
  EXPECT_EQ(refus("retourSansTicket", sansTicket(1500)), "« Lampe » : quantité entière attendue.");
  EXPECT_EQ(
      refus("retourSansTicket", sansTicket(1000000)),
      "« Lampe » : 999 au plus par ligne — un code scanné dans la case Quantité ? Corrigez la quantité.");
  Json sansMotif = sansTicket(1000);
  sansMotif["motifCode"] = "";
  EXPECT_EQ(refus("retourSansTicket", sansMotif), "Choisissez le motif du retour.");
  const Json r = appeler("retourSansTicket", sansTicket(2000));
  // 2 × 1 234 500 milli-cents = 2 469 000 milli-cents, which is 2469 cents.
  EXPECT_EQ(montant(r["refund"]["totals"]["totalCents"]), 2469);
  EXPECT_EQ(r["refund"]["correction"]["sansTicket"], true);
  EXPECT_EQ(r["refund"]["correction"]["refAncienTicket"], "T-123");
  // With no form given, the return without a ticket is paid as a credit note of the same 2469.
  EXPECT_EQ(r["avoir"]["montantCents"], 2469);
  EXPECT_EQ(avoir(r["avoir"]["id"])["statut"], "actif");
  // With reason "defectueux", the goods go to damaged stock.
  EXPECT_EQ(db().count(magasins::SOUFFRANCE), 1);
  chainesIntactes();
}

TEST_F(Retours, AvoirGracieuxEnAttenteActiveAuDemarrageSansBloquerLaBoucle) {
  const Json a = appeler("emettreAvoirGracieux", {{"montantCents", 500}, {"motif", "Colis abîmé"}});
  // The till stopped between the journal entry and the activation; the
  // second note never reached the journal.
  Json attente = avoir(a["id"]);
  // This recreates a stop after journaling: the real note is put back to "en_attente", and an
  // orphan copy with another id, numbered 1000 higher, never had a journal entry.
  attente["statut"] = "en_attente";
  Json orpheline = attente;
  orpheline["id"] = "sans-journal";
  orpheline["numero"] = attente["numero"].get<int64_t>() + 1000;
  boucle.executer([&] {
    db().put(magasins::AVOIRS, attente);
    db().put(magasins::AVOIRS, orpheline);
  });
  // Start tracking and a background worker on the loop must exist before the background tasks are
  // started.
  caisse->suiviDemarrage = std::make_shared<SuiviDemarrage>();
  caisse->suiviDemarrage->travaux = std::make_shared<TravauxDeFond>(boucle);
  boucle.executer([&] { caisse->crochets.demarrerTachesFond(*caisse); });
  std::string statut;
  // Polls up to 500 times at 10 ms intervals, each read going through the loop; the loop keeps
  // answering while activation runs in the background.
  for (int i = 0; i < 500 && statut != "actif"; ++i) {
    statut = boucle.executer([&] { return avoir(a["id"])["statut"].get<std::string>(); });
    if (statut != "actif") std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(statut, "actif");
  // A pending note with no journal entry is not activated.
  EXPECT_EQ(boucle.executer([&] { return avoir("sans-journal")["statut"]; }), "en_attente");
}

}  // namespace
}  // namespace kivano
