// Printing from the till: the bytes of each printout and the command that
// sends them, the drawer after a cash sale, reprints as duplicates, the
// printer failure journalled once per run, and the stored print settings.
#include "core/caisse/impressions.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/caisse/clotures.h"
#include "core/caisse/encaissement_installation.h"
#include "core/caisse/reglages_impression_caisse.h"
#include "core/caisse/tests/session_outils.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/impression/escpos.h"

namespace kivano {
namespace {

// Drives the till's printing commands through the session fixture. Each test sells or refunds
// through checkout or refundTicket, asks preparerImpression for a printout, and inspects the
// returned command, arguments and bytes with contient. The suivi handle from that answer is then
// passed back through resultatImpression, and the reported outcome decides original versus
// duplicate, which journal events appear and whether an anomaly is recorded. The settings saved
// through reseau decide whether anything is sent at all. ligne builds a one-unit cart line at a
// 200000 ppm VAT rate whose key joins the product and variant ids.
Json ligne(const std::string& id, int64_t prixCents) {
  return Json{
      {"key", "p-" + id + ":" + id}, {"productId", "p-" + id}, {"variantId", id}, {"label", "Article " + id},
      {"unitPriceCents", prixCents}, {"vatRatePpm", 200000},   {"qtyMilli", 1000}};
}

// Pulls the printable bytes out of a preparerImpression answer; at() throws when the answer
// carries none, as with a not-configured or nothing-to-do reply.
Octets octetsDe(const Json& r) { return r.at("octets").get<Octets>(); }

// True when the text's bytes appear contiguously anywhere in the printout; the comparison is byte
// for byte, so non-ASCII characters must be given exactly as the printout encodes them.
bool contient(const Octets& o, const std::string& texte) {
  const Octets cherche(texte.begin(), texte.end());
  return std::search(o.begin(), o.end(), cherche.begin(), cherche.end()) != o.end();
}

// Fixture with cash handling and printing installed and a session opened on a zero float, so each
// cash sale adds its full amount to the drawer's expected cash.
class Impressions : public test::AvecSessionCaisse {
 protected:
  void SetUp() override {
    AvecSessionCaisse::SetUp();
    installerEncaissement(*caisse);
    installerImpression(*caisse);
    appeler("openSession", {{"openingFloatCents", 0}});
  }
  // Puts one line of the given price in the cart and pays it in full with one payment of the given
  // method, returning the new ticket's sequence number; the default 1230 cents is what the later
  // checks on 12,30 rely on.
  int64_t vendre(const std::string& methode, int64_t cents = 1230) {
    boucle.executer([&] { etat.modifier({{"cart", Json::array({ligne("v-pain", cents)})}}); });
    const Json t =
        appeler("checkout", {{"payments", Json::array({Json{{"method", methode}, {"amountCents", cents}}})}});
    return t["sequenceNumber"].get<int64_t>();
  }
  // Saves network printer settings merged with the given overrides; the host carries surrounding
  // spaces so the test can check it reaches print_tcp trimmed.
  void reseau(const Json& autres = Json::object()) {
    Json r{{"printerTransport", "network"}, {"printerHost", " 10.0.0.7 "}, {"printerPort", 9101}};
    r.update(autres);
    appeler("enregistrerReglagesImpression", {{"reglages", r}});
  }
  // Prepares a printout without sending it; the answer carries the transport command, its
  // arguments, the bytes and the suivi handle used to report the outcome.
  Json imprimer(const Json& args) { return appeler("preparerImpression", args); }
  // Reports a print outcome for the handle of an earlier answer; a handle is accepted once, as the
  // last refusal of the ticket test shows.
  void signaler(const Json& p, bool ok, const std::string& message = "") {
    appeler("resultatImpression", {{"suivi", p["suivi"]}, {"ok", ok}, {"message", message}});
  }
};

// Without a printer the reply is an ordinary answer with code not-configured, not a refusal, and
// its message depends on the transport: a blank USB printer name counts as unconfigured.
TEST_F(Impressions, SansImprimanteLeMessageDitOuLaChoisir) {
  const int64_t n = vendre("card");
  Json r = imprimer({{"document", "ticket"}, {"sequenceNumber", n}});
  EXPECT_EQ(r["code"], "not-configured");
  EXPECT_EQ(r["message"], MESSAGE_SANS_IMPRIMANTE_RESEAU);
  EXPECT_FALSE(r.contains("octets"));
  appeler("enregistrerReglagesImpression",
          {{"reglages", {{"printerTransport", "usb"}, {"printerName", "  "}}}});
  EXPECT_EQ(imprimer({{"document", "test"}})["message"], MESSAGE_SANS_IMPRIMANTE_USB);
}

TEST_F(Impressions, TicketVersLImprimanteReseauPuisDuplicata) {
  reseau();
  const int64_t n = vendre("cash");
  // The change handed back is supplied by the caller in renduCents rather than read from the
  // ticket.
  const Json r = imprimer({{"document", "ticket"}, {"sequenceNumber", n}, {"renduCents", 770}});
  EXPECT_EQ(r["commande"], "print_tcp");
  EXPECT_EQ(r["arguments"], (Json{{"host", "10.0.0.7"}, {"port", 9101}}));
  EXPECT_EQ(r["forme"], "original");
  const Octets o = octetsDe(r);
  EXPECT_TRUE(contient(o, "Rendu")) << "le rendu passé par l'encaissement s'imprime";
  EXPECT_FALSE(contient(o, "DUPLICATA"));

  // A print that failed leaves the original to print again.
  signaler(r, false, "connexion à l'imprimante impossible (10.0.0.7:9101) : délai dépassé");
  // After a failed outcome the ticket still counts as never printed, so it comes back as an
  // original with no DUPLICATA banner.
  const Json encore = imprimer({{"document", "ticket"}, {"sequenceNumber", n}});
  EXPECT_EQ(encore["forme"], "original");
  signaler(encore, true);
  // Once printed, asking for the ticket again gives a duplicate, journalled.
  const Json second = imprimer({{"document", "ticket"}, {"sequenceNumber", n}});
  EXPECT_EQ(second["forme"], "duplicata");
  EXPECT_TRUE(contient(octetsDe(second), "DUPLICATA"));
  signaler(second, true);
  // The gift form of an already printed ticket prints without amounts, and it is journalled as a
  // ticket_cadeau duplicate even though its print is then reported failed.
  const Json cadeau = imprimer({{"document", "ticket"}, {"sequenceNumber", n}, {"forme", "cadeau"}});
  EXPECT_TRUE(contient(octetsDe(cadeau), "TICKET CADEAU"));
  EXPECT_FALSE(contient(octetsDe(cadeau), "TOTAL"));
  signaler(cadeau, false, "envoi à l'imprimante échoué : Broken pipe");

  // Only reprints are journalled: the original and its retry add no DUPLICATA event, while the
  // duplicata and the gift ticket add one each, with printed following the reported outcome.
  const auto duplicatas = evenements("DUPLICATA");
  ASSERT_EQ(duplicatas.size(), 2u);
  EXPECT_EQ(duplicatas[0]["forme"], "duplicata");
  EXPECT_EQ(duplicatas[0]["support"], "thermique");
  EXPECT_EQ(duplicatas[0]["ticketSeq"], n);
  EXPECT_EQ(duplicatas[0]["printed"], true);
  EXPECT_EQ(duplicatas[1]["forme"], "ticket_cadeau");
  EXPECT_EQ(duplicatas[1]["printed"], false);

  // Unknown ticket, form or outcome: a French refusal, nothing sent.
  EXPECT_EQ(refus("preparerImpression", {{"document", "ticket"}, {"sequenceNumber", 99}}),
            "Ticket n° 99 introuvable sur cette caisse.");
  EXPECT_EQ(refus("preparerImpression", {{"document", "ticket"}, {"sequenceNumber", n}, {"forme", "a4"}}),
            "Forme de ticket inconnue : « a4 ».");
  EXPECT_EQ(refus("preparerImpression", {{"document", "inconnu"}}),
            "Document à imprimer inconnu : « inconnu ».");
  // That handle was already reported as printed, so a second report on it is refused.
  EXPECT_EQ(refus("resultatImpression", {{"suivi", second["suivi"]}, {"ok", true}}),
            "Impression inconnue ou déjà signalée.");
}

TEST_F(Impressions, LeRemboursementEtSonAvoirSImpriment) {
  reseau();
  const int64_t vente = vendre("cash", 2500);
  // Refunds the single 2500-cent line as a credit note, so both the refund ticket and a note of
  // 25,00 become printable.
  const Json r = appeler("refundTicket", {{"ticketSeq", vente},
                                          {"lines", {{{"lineId", "0"}, {"qtyMilli", 1000}}}},
                                          {"forme", "avoir"},
                                          {"nature", "RETOUR"},
                                          {"motifCode", "retour"},
                                          {"motifLibelle", "Retour client"}});
  const Octets retour =
      octetsDe(imprimer({{"document", "ticket"}, {"sequenceNumber", r["refund"]["sequenceNumber"]}}));
  EXPECT_TRUE(contient(retour, "Retour "));

  const std::string code = r["avoir"]["code"];
  const Octets bon = octetsDe(imprimer({{"document", "bon"}, {"avoirId", r["avoir"]["id"]}}));
  EXPECT_TRUE(contient(bon, "AVOIR"));
  EXPECT_TRUE(contient(bon, "25,00"));
  EXPECT_TRUE(contient(bon, code));
  EXPECT_TRUE(contient(bon, "retour du ticket"));
  EXPECT_TRUE(contient(bon, "Non remboursable"));

  // The refund lists its note for a reprint; the sale issued none.
  const Json bons = appeler("bonsDuTicket", {{"sequenceNumber", r["refund"]["sequenceNumber"]}});
  ASSERT_EQ(bons.size(), 1u);
  EXPECT_EQ(bons[0]["code"], code);
  EXPECT_EQ(appeler("bonsDuTicket", {{"sequenceNumber", vente}}), Json::array());

  // Two gift cards sold on one line: two vouchers, each of the unit price.
  Json carte = ligne("v-carte", 2000);
  carte["giftCardIssue"] = true;
  carte["qtyMilli"] = 2000;
  boucle.executer([&] { etat.modifier({{"cart", Json::array({carte})}}); });
  const Json t =
      appeler("checkout", {{"payments", Json::array({Json{{"method", "card"}, {"amountCents", 4000}}})}});
  const Json cartes = appeler("bonsDuTicket", {{"sequenceNumber", t["sequenceNumber"]}});
  ASSERT_EQ(cartes.size(), 2u);
  const Octets cadeau = octetsDe(imprimer({{"document", "bon"}, {"avoirId", cartes[1]["id"]}}));
  EXPECT_TRUE(contient(cadeau, "BON CADEAU"));
  EXPECT_TRUE(contient(cadeau, "20,00"));
  EXPECT_TRUE(contient(cadeau, "Valable jusqu'au"));

  // A goodwill note issued outside any ticket prints its reason label and its 500-cent amount as
  // 5,00.
  const Json geste = appeler("emettreAvoirGracieux", {{"montantCents", 500}, {"motif", "Attente"}});
  const Octets gracieux = octetsDe(imprimer({{"document", "bon"}, {"avoirId", geste["id"]}}));
  EXPECT_TRUE(contient(gracieux, "Geste commercial"));
  EXPECT_TRUE(contient(gracieux, "5,00"));
  EXPECT_EQ(refus("preparerImpression", {{"document", "bon"}, {"avoirId", "inconnu"}}),
            "Bon introuvable sur cette caisse : rien n'est imprimé.");
}

// 1500 milli at 480 cents per kg totals 720 cents, which the card payment matches exactly; the
// catalogue gives the variant its unit so the ticket shows the unit price per kg.
TEST_F(Impressions, UneLigneAuPoidsImprimeSonUnite) {
  reseau();
  Json riz = ligne("v-riz", 480);
  riz["qtyMilli"] = 1500;
  mettreCatalogue(Json::array(
      {Json{{"id", "p-v-riz"}, {"variants", Json::array({Json{{"id", "v-riz"}, {"unit", "kg"}}})}}}));
  boucle.executer([&] { etat.modifier({{"cart", Json::array({riz})}}); });
  const Json t =
      appeler("checkout", {{"payments", Json::array({Json{{"method", "card"}, {"amountCents", 720}}})}});
  const Octets o = octetsDe(imprimer({{"document", "ticket"}, {"sequenceNumber", t["sequenceNumber"]}}));
  EXPECT_TRUE(contient(o, "(4,80 \xd5 / kg)"));
}

// Two failures in a row journal one ANOMALY carrying the first message; a success ends the series,
// so the next failure journals a second one.
TEST_F(Impressions, UnEchecDImprimanteEstJournaliseUneFoisParSerie) {
  reseau();
  // The test page needs no sale, which keeps ticket state out of the failure journal.
  auto test = [&] { return imprimer({{"document", "test"}}); };
  signaler(test(), false, "connexion à l'imprimante impossible (10.0.0.7:9101) : refusée");
  signaler(test(), false, "encore");
  ASSERT_EQ(evenements("ANOMALY").size(), 1u);
  const Json a = evenements("ANOMALY")[0];
  EXPECT_EQ(a["scope"], "print");
  EXPECT_EQ(a["document"], "test");
  EXPECT_EQ(a["code"], "transport");
  EXPECT_EQ(a["message"], "connexion à l'imprimante impossible (10.0.0.7:9101) : refusée");
  signaler(test(), true);
  signaler(test(), false, "de nouveau");
  EXPECT_EQ(evenements("ANOMALY").size(), 2u);
}

// The drawer pulse is returned only when a printer is configured, at least one listed ticket was
// paid in cash and openDrawerOnCash is not turned off; otherwise the answer says rien.
TEST_F(Impressions, TiroirApresUneVenteEnEspecesSelonLesReglages) {
  const int64_t carte = vendre("card");
  const int64_t especes = vendre("cash");
  auto apres = [&](std::vector<int64_t> n) {
    return imprimer({{"document", "tiroir_encaissement"}, {"sequenceNumbers", n}});
  };
  // No printer: nothing to kick.
  EXPECT_EQ(apres({especes})["rien"], true);
  reseau();
  EXPECT_EQ(apres({carte})["rien"], true);
  const Json r = apres({carte, especes});
  EXPECT_EQ(octetsDe(r), impulsionTiroir());
  // The pulse is pinned to a fixed byte sequence, so any change to impulsionTiroir shows up here.
  EXPECT_EQ(octetsDe(r), (Octets{27, 64, 27, 116, 19, 27, 112, 0, 25, 250}));
  reseau({{"openDrawerOnCash", false}});
  EXPECT_EQ(apres({especes})["rien"], true);
  // By hand, under the right "ouvrir_tiroir".
  std::vector<std::string> demandes;
  // The right check is replaced so that it records which right was asked for and grants it without
  // naming an approver.
  actions.remplacer("exigerDroit", [&](const Json& a) {
    demandes.push_back(a["droit"]);
    return Json{{"autorisePar", nullptr}};
  });
  // Opening by hand needs no sale and no cash setting, only the ouvrir_tiroir right.
  EXPECT_EQ(octetsDe(appeler("ouvrirTiroir")), impulsionTiroir());
  EXPECT_EQ(demandes, std::vector<std::string>{"ouvrir_tiroir"});
}

// Stored settings are seeded first to show that a save merges: edited fields change, logoRaster is
// kept, and the answer equals a later read.
TEST_F(Impressions, ReglagesStockesVerifiesEtJournalises) {
  metaSet(db(), CLE_REGLAGES_IMPRESSION, Json{{"shopName", "Chez Lou"}, {"logoRaster", {{"widthDots", 8}}}});
  const Json lu = appeler("enregistrerReglagesImpression", {{"reglages",
                                                             {{"shopName", "Chez Lou et fils"},
                                                              {"printerHost", "192.168.1.50"},
                                                              {"paperWidthMm", 58},
                                                              {"openDrawerOnCash", false},
                                                              {"autoPrintTicket", true}}}});
  // A 58 mm paper width with no column count gives 32 columns.
  EXPECT_EQ(lu["colonnes"], 32);
  EXPECT_EQ(lu["configuree"], true);
  EXPECT_EQ(lu["autoPrintTicket"], true);
  EXPECT_EQ(appeler("reglagesImpression"), lu);
  // Fields not edited stay as stored.
  EXPECT_EQ((*metaGet(db(), CLE_REGLAGES_IMPRESSION))["logoRaster"], (Json{{"widthDots", 8}}));

  // One save journals one PARAM_CHANGE: the shop identity fields record before and after, while
  // device fields are listed by name only.
  const auto changes = evenements("PARAM_CHANGE");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["scope"], "print-settings");
  EXPECT_EQ(changes[0]["identity"],
            (Json{{"shopName", {{"before", "Chez Lou"}, {"after", "Chez Lou et fils"}}}}));
  EXPECT_EQ(changes[0]["device"], (Json{"printerHost", "paperWidthMm", "openDrawerOnCash"}));

  // Each invalid setting is refused with its own message plus a fixed suffix, and nothing of the
  // save is kept; a port given as a string is refused like a zero port, and a host over 253
  // characters is refused on length.
  const struct {
    Json reglages;
    std::string message;
  } refus_[] = {
      {{{"printerPort", 0}}, "Port de l'imprimante invalide : un nombre entier de 1 à 65535 (souvent 9100)."},
      {{{"printerPort", "9100"}},
       "Port de l'imprimante invalide : un nombre entier de 1 à 65535 (souvent 9100)."},
      {{{"paperWidthMm", 72}}, "Largeur de papier invalide : 58 ou 80 mm."},
      {{{"printerCols", 70}}, "Nombre de colonnes invalide : de 24 à 64, ou vide pour la largeur du papier."},
      {{{"printerTransport", "bluetooth"}}, "Choisissez une imprimante USB ou réseau."},
      {{{"couleur", "rouge"}}, "Réglage d'impression inconnu : « couleur »."},
      {{{"printerHost", std::string(300, 'a')}}, "Le champ « printerHost » dépasse 253 caractères."},
  };
  for (const auto& r : refus_)
    EXPECT_EQ(refus("enregistrerReglagesImpression", {{"reglages", r.reglages}}),
              r.message + " Rien n'a été enregistré.")
        << r.reglages.dump();
  // Saving the same values again journals nothing.
  appeler("enregistrerReglagesImpression", {{"reglages", {{"paperWidthMm", 58}}}});
  EXPECT_EQ(evenements("PARAM_CHANGE").size(), 1u);
}

// The end of the day on paper: the X reading journalled once sent, the
// control count, the Z by its number (and again later), the closing count;
// the next day's first sale opens a new business day for the next Z.
TEST_F(Impressions, LectureXComptageEtZImprimesPuisJourneeSuivante) {
  // Closures are installed on top of the fixture; the sales of 1230 in cash and 500 by card are
  // what the X reading, the count and the Z add up.
  installerClotures(*caisse);
  reseau();
  vendre("cash", 1230);
  vendre("card", 500);

  const Json x = imprimer({{"document", "x"}});
  EXPECT_TRUE(contient(octetsDe(x), "RAPPORT X"));
  // Preparing an X reading journals nothing; each reported outcome journals one CLOSURE_X, so a
  // failed print and then a successful one give two, both counting the two tickets.
  EXPECT_TRUE(evenements("CLOSURE_X").empty()) << "journalled with the outcome only";
  signaler(x, false, "hors ligne");
  signaler(imprimer({{"document", "x"}}), true);
  const auto lectures = evenements("CLOSURE_X");
  ASSERT_EQ(lectures.size(), 2u);
  EXPECT_EQ(lectures[0]["printed"], false);
  EXPECT_EQ(lectures[1]["printed"], true);
  EXPECT_EQ(lectures[1]["ticketCount"], 2);
  EXPECT_EQ(lectures[1]["period"], "2026-03-03");

  // The count printout needs a control count saved on the session first.
  EXPECT_EQ(refus("preparerImpression", {{"document", "comptage"}}),
            "Aucun comptage de contrôle enregistré sur cette session : comptez d'abord le tiroir.");
  // The detail counts one 1000-cent unit and one 200-cent unit, 1200 cents, printed as 12,00
  // against the 1230 expected from the zero float plus the cash sale.
  appeler("enregistrerComptageControle", {{"detail", {{"1000", 1}, {"200", 1}}}});
  // The clock moves on a minute, so the later sale and the 4000-cent deposit fall after the count
  // and stay out of its comparison.
  horloge += 60'000;
  vendre("cash", 100);  // after the count: not in what it compares with
  appeler("addCashMovement", {{"type", "apport"}, {"amountCents", 4000}});
  const Octets controle = octetsDe(imprimer({{"document", "comptage"}}));
  EXPECT_TRUE(contient(controle, "COMPTAGE TIROIR"));
  EXPECT_TRUE(contient(controle, "en cours de journ"));
  EXPECT_TRUE(contient(controle, "12,00 \xd5"));  // counted
  EXPECT_TRUE(contient(controle, "12,30 \xd5"));  // expected
  EXPECT_FALSE(contient(controle, "40,00 \xd5"));

  // No closure exists before the Z is sealed, so closure 1 is refused.
  EXPECT_EQ(refus("preparerImpression", {{"document", "z"}, {"closureSeq", 1}}), "Clôture introuvable.");
  appeler("scellerZFinDeJournee", {{"comptageSaisi", true}});
  const Json z = imprimer({{"document", "z"}, {"closureSeq", 1}});
  EXPECT_EQ(z["closureSeq"], 1);
  // The Z covers all three tickets of the day: 1230 + 500 + 100 = 1830 cents.
  for (const std::string attendu : {"--- FIN ---", "Tickets 3", "18,30 \xd5", "1 \x85 3"})
    EXPECT_TRUE(contient(octetsDe(z), attendu)) << attendu;
  signaler(z, true);
  // Once it is reported printed, reprinting the same closure number gives identical bytes.
  EXPECT_EQ(octetsDe(imprimer({{"document", "z"}, {"closureSeq", 1}})), octetsDe(z))
      << "a reprint is the same Z";
  // Printed before the drawer closes, with the count just made.
  const Octets avecCompte =
      octetsDe(imprimer({{"document", "z"},
                         {"closureSeq", 1},
                         {"comptage", {{"countedCents", 5300}, {"fondProchaineOuvertureCents", 2000}}}}));
  EXPECT_TRUE(contient(avecCompte, "53,00 \xd5"));
  EXPECT_TRUE(contient(avecCompte, "20,00 \xd5"));
  EXPECT_TRUE(contient(avecCompte, "manquant"));  // 53,30 € expected
  // A non-numeric countedCents and a count that is not an object are both refused outright.
  for (const Json& illisible : {Json{{"countedCents", "beaucoup"}}, Json("53")})
    EXPECT_EQ(refus("preparerImpression", {{"document", "z"}, {"closureSeq", 1}, {"comptage", illisible}}),
              "Comptage illisible : rien n'est imprimé.");

  // Closing with 5330 counted, exactly the expected amount, makes the closed session's count
  // printout show it as balanced.
  appeler("closeSession", {{"comptageSaisi", true}, {"countedCents", 5330}});
  const std::string sessionId = db().all(magasins::SESSIONS).front()["id"];
  // With a sessionId the count printout reads the closed session instead of the running day.
  const Octets cloture = octetsDe(imprimer({{"document", "comptage"}, {"sessionId", sessionId}}));
  EXPECT_FALSE(contient(cloture, "en cours de journ"));
  EXPECT_TRUE(contient(cloture, "(juste)"));
  EXPECT_EQ(refus("preparerImpression", {{"document", "comptage"}, {"sessionId", "S-inconnue"}}),
            "Session fermée introuvable : rien n'est imprimé.");

  // The next morning.
  horloge = test::ms("2026-03-04T08:30:00.000Z");
  boucle.executer([&] { etat.modifier({{"operator", Json{{"id", "c1"}, {"name", "Léa"}}}}); });
  appeler("openSession", {{"openingFloatCents", 1230}});
  const int64_t n = vendre("cash", 300);
  // The first sale after the jump carries the new business date, and both the X reading and the
  // next Z cover only that day, with the Z starting at that sale.
  EXPECT_EQ(db().get(magasins::TICKETS, n)->at("businessDate"), "2026-03-04");
  EXPECT_EQ(appeler("lectureX")["period"], "2026-03-04");
  const Json z2 = appeler("closeZ");
  EXPECT_EQ(z2["period"], "2026-03-04");
  EXPECT_EQ(z2["seqFrom"], n);
}

}  // namespace
}  // namespace kivano
