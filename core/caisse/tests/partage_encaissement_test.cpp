// The split bill sealed on a till with a real shop database, the real fiscal
// identity and journal, and an open cash session.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/caisse/encaissement_installation.h"
#include "core/caisse/partage_installation.h"
#include "core/caisse/tests/session_outils.h"
#include "core/db/magasins.h"
#include "core/fiscal/verification_integrite.h"
#include "core/vente/panier.h"
#include "core/vente/partage.h"
#include "core/vente/tarification.h"

namespace kivano {
namespace {

// Builds a cart line whose key is "p-<id>:<id>", with VAT at 100000 ppm and quantity in
// thousandths (1000 means one unit). Example: `ligne("v-vin", 450, 2000)` is two units at 4,50 €.
Json ligne(const std::string& id, int64_t prixCents, int64_t qtyMilli = 1000) {
  return Json{{"key", "p-" + id + ":" + id}, {"productId", "p-" + id},      {"variantId", id},
              {"label", "Article " + id},    {"unitPriceCents", prixCents}, {"vatRatePpm", 100000},
              {"qtyMilli", qtyMilli}};
}

// Stored tickets write their amounts as decimal text.
int64_t entier(const Json& v) { return v.is_string() ? std::stoll(v.get<std::string>()) : v.get<int64_t>(); }

// Each test has split checkout installed and a cash session opened with a 100 € float.
class Partages : public test::AvecSessionCaisse {
 protected:
  void SetUp() override {
    AvecSessionCaisse::SetUp();
    installerEncaissement(*caisse);
    installerEncaissementPartage(*caisse);
    appeler("openSession", {{"openingFloatCents", 10000}});
  }
  // Writes the cart and any extra state fields in a single patch on the event loop.
  void panier(const Json& lignes, const Json& autres = Json::object()) {
    boucle.executer([&] {
      Json patch = autres;
      patch["cart"] = lignes;
      etat.modifier(patch);
    });
  }
  // The cart in n equal parts, each paid in cash at its total.
  Json partsEgalesPayees(int n) {
    // Reads a state snapshot, totals it, splits the shareable lines into `n` equal sub-carts and
    // prices each against the cart total. Each part is then paid in cash at exactly its price, so
    // no part is refused for its amount.
    const Json e = etat.instantane();
    const TotauxPanier t = totauxCourants(e);
    const auto lignes = lignesAPartager(t);
    const auto sous = partsEgales(lignes, n);
    const auto prix = chiffrerParts(lignes, sous, t.resultat.totaux.totalCents);
    Json args = {{"parts", Json::array()}, {"payments", Json::array()}};
    for (size_t k = 0; k < sous.size(); ++k) {
      Json part = Json::array();
      for (const QuantitePart& q : sous[k]) part.push_back({{"key", q.key}, {"qtyMilli", q.qtyMilli}});
      args["parts"].push_back(part);
      args["payments"].push_back(Json::array({{{"method", "cash"}, {"amountCents", prix[k].totalCents}}}));
    }
    return args;
  }
  int64_t nombreTickets() { return db().count(magasins::TICKETS); }
};

// The cart is 10 € plus 2 × 4,50 €, with 1 € off the wine line and 10% off the ticket. That gives
// (1000 + 900 − 100) × 9/10 = 1620 cents, split as three tickets of 540.
TEST_F(Partages, TroisPartsEgalesScelleesALaSuite) {
  panier(Json::array({ligne("v-plat", 1000), ligne("v-vin", 450, 2000)}),
         {{"lineDiscounts", {{"p-v-vin:v-vin", {{"type", "eur"}, {"valeur", 100}}}}},
          {"cartDiscounts", Json::array({{{"type", "pct"}, {"valeur", 100000}, {"motif", "Fidèle"}}})}});
  const Json r = appeler("checkoutSplit", partsEgalesPayees(3));
  const Json& tickets = r["tickets"];
  ASSERT_EQ(tickets.size(), 3u);
  int64_t total = 0;
  for (size_t k = 0; k < 3; ++k) {
    const Json& t = tickets[k];
    // The parts take consecutive sequence numbers from 1, and each returned ticket matches the
    // stored one.
    EXPECT_EQ(t["sequenceNumber"], k + 1);
    EXPECT_EQ(db().get(magasins::TICKETS, static_cast<int64_t>(k + 1)), t);
    if (k > 0) {
      // Timestamps never go backwards from one part to the next.
      EXPECT_GE(t["timestampUtc"].get<std::string>(), tickets[k - 1]["timestampUtc"].get<std::string>());
    }
    total += entier(t["totals"]["totalCents"]);
    // Every line had a discount (its own or its share of the ticket's): each piece carries its part of it.
    for (const Json& l : t["lines"]) {
      EXPECT_GT(entier(l["discountCents"]), 0) << l.dump();
      EXPECT_EQ(l["discountLabel"], "Remise") << l.dump();
      // Sealed lines carry a single `discountCents`; the separate line-discount field is not kept.
      EXPECT_FALSE(l.contains("remiseLigneCents")) << l.dump();
    }
  }
  EXPECT_EQ(total, (1000 + 900 - 100) * 9 / 10);
  for (const Json& t : tickets) EXPECT_EQ(entier(t["totals"]["totalCents"]), 540) << t["lines"].dump();

  // One sale: reset once, stock moved for the whole cart under the first part's number.
  EXPECT_EQ(champ("cart"), Json::array());
  EXPECT_EQ(champ("lastSale")["totalCents"], 1620);
  EXPECT_EQ(champ("fiscal")["lastSequence"], 3);
  std::map<std::string, int64_t> sorties;
  for (const Json& m : db().all(magasins::STOCK_MOVEMENTS)) {
    // Every stock movement refers to the first part's ticket.
    EXPECT_EQ(m["ticketRef"], registre() + "#1");
    sorties[m["variantId"]] += m["deltaMilli"].get<int64_t>();
  }
  // Stock moved by the full quantities, not per part.
  EXPECT_EQ(sorties, (std::map<std::string, int64_t>{{"v-plat", -1000}, {"v-vin", -2000}}));

  // Two halves of a 0,15 € item round to 0,08 € each: the cent too many is a split rounding.
  panier(Json::array({ligne("v-the", 15)}));
  const Json moities = appeler(
      "checkoutSplit",
      {{"parts",
        {{{{"key", "p-v-the:v-the"}, {"qtyMilli", 500}}}, {{{"key", "p-v-the:v-the"}, {"qtyMilli", 500}}}}},
       {"payments",
        {{{{"method", "card"}, {"amountCents", 7}}},
         {{{"method", "card"}, {"amountCents", 8}}}}}})["tickets"];
  ASSERT_EQ(moities.size(), 2u);
  // Numbering continues from the earlier split.
  EXPECT_EQ(moities[0]["sequenceNumber"], 4);
  EXPECT_EQ(entier(moities[0]["lines"][0]["discountCents"]), 1);
  EXPECT_EQ(moities[0]["lines"][0]["discountLabel"], "Arrondi de partage");
  EXPECT_FALSE(moities[1]["lines"][0].contains("discountCents"));

  // The whole chain, both splits included, must pass the integrity check.
  const Json verif = verifierIntegrite(db(), identiteFiscale(*caisse).etat()).versJson();
  EXPECT_TRUE(verif["ok"]) << verif.dump();
}

// A 30 € voucher pays the 25 € gift card in part 2. The 5 € left is reissued, and both the reissue
// and the issued card point to part 2's ticket.
TEST_F(Partages, AvoirsEtCartesCadeauSousLeNumeroDeLeurPart) {
  const Json bon = appeler("emettreAvoirGracieux", {{"montantCents", 3000}, {"motif", "Geste"}});
  Json carte = ligne("v-carte", 2500);
  carte["giftCardIssue"] = true;
  panier(Json::array({ligne("v-plat", 1000), carte}));
  // Part 1 the dish in cash, part 2 the gift card paid with 25 € of the 30 € note.
  const Json tickets =
      appeler("checkoutSplit",
              {{"parts",
                {{{{"key", "p-v-plat:v-plat"}, {"qtyMilli", 1000}}},
                 {{{"key", "p-v-carte:v-carte"}, {"qtyMilli", 1000}}}}},
               {"payments",
                {{{{"method", "cash"}, {"amountCents", 1000}}},
                 {{{"method", "voucher"}, {"amountCents", 2500}, {"avoirId", bon["id"]}}}}}})["tickets"];
  ASSERT_EQ(tickets.size(), 2u);
  // Ticket references use the form "<register>#<sequence>".
  const std::string seconde = registre() + "#" + tickets[1]["sequenceNumber"].dump();
  const Json reste = champ("avoirsReemis");
  ASSERT_EQ(reste.size(), 1u);
  EXPECT_EQ(reste[0]["soldeCents"], 500);
  EXPECT_EQ(reste[0]["origine"]["ticketRef"], seconde);
  const Json cartes = champ("cartesEmises");
  ASSERT_EQ(cartes.size(), 1u);
  EXPECT_EQ(cartes[0]["origine"]["ticketRef"], seconde);
  // `refTicketId` uses "-" as separator, not "#".
  EXPECT_EQ(cartes[0]["refTicketId"], registre() + "-" + tickets[1]["sequenceNumber"].dump());
}

TEST_F(Partages, HorlogeQuiReculeEntreDeuxParts) {
  panier(Json::array({ligne("v-plat", 1000)}));
  const Json args = partsEgalesPayees(3);
  // The clock goes back an hour once the first part is signed.
  bool recule = false;
  // Wraps the real signing so the clock moves back one hour, once, right after the first part is
  // signed.
  natives.remplacements["fiscal_sign"] = [&](const Json& a, CommandesNatives& reel) -> Json {
    Json r = reel.appelerJson("fiscal_sign", a);
    if (!recule) horloge -= 3'600'000;
    recule = true;
    return r;
  };
  const Json tickets = appeler("checkoutSplit", args)["tickets"];
  // Later calls go back to the real signing.
  natives.remplacements.erase("fiscal_sign");
  ASSERT_EQ(tickets.size(), 3u);
  // All three parts carry the same timestamp: the later two are held at the last ticket's time
  // instead of following the clock back.
  for (const Json& t : tickets) EXPECT_EQ(t["timestampUtc"], "2026-03-03T08:00:00.000Z");
  const auto derive = evenements("CLOCK_DRIFT");
  ASSERT_EQ(derive.size(), 1u);
  EXPECT_EQ(derive[0]["source"], "dernier_ticket");
  EXPECT_EQ(derive[0]["retardMs"], 3600000);
  // The drift is journalled once, naming the two parts stamped while the clock was behind.
  EXPECT_EQ(derive[0]["tickets"], Json::array({2, 3}));
}

// Every refusal here happens before any sealing. At the end no ticket exists and the cart is
// untouched.
TEST_F(Partages, RefusAvantScellementNEcriventRien) {
  panier(Json::array({ligne("v-plat", 1000)}));
  Json args = partsEgalesPayees(2);
  Json sansPaiement = args;
  sansPaiement["payments"].erase(1);
  Json mauvaisMontant = args;
  // Each half of 10 € costs 500 cents, so 499 falls short.
  mauvaisMontant["payments"][1][0]["amountCents"] = 499;
  Json moyenInconnu = args;
  moyenInconnu["payments"][0][0]["method"] = "bitcoin";
  Json ligneInconnue = args;
  ligneInconnue["parts"][1][0]["key"] = "p-x:x";
  struct Cas {
    Json arguments;
    std::string message;
  };
  const std::vector<Cas> cas = {
      {Json::object(), "aucune part à encaisser"},
      {{{"parts", Json::array()}, {"payments", Json::array()}}, "aucune part à encaisser"},
      {sansPaiement, "paiements manquants pour certaines parts"},
      {mauvaisMontant,
       "Part 2 — Encaissement refusé : les paiements (4,99 €) ne soldent pas le total du ticket (5,00 €). "
       "Rien n’a "
       "été "
       "encaissé."},
      {moyenInconnu, "Part 1 — Encaissement refusé : moyen de paiement inconnu « bitcoin »."},
      {ligneInconnue, "split : ligne inconnue « p-x:x » dans les sous-paniers"},
  };
  // The whole split is checked before any part is sealed, so each case fails on its own fault
  // alone.
  for (const Cas& c : cas) EXPECT_EQ(refus("checkoutSplit", c.arguments), c.message) << c.arguments.dump();
  // A refused split consumes the account authorisation given for this sale.
  panier(Json::array({ligne("v-plat", 1000)}), {{"autorisationCompte", {{"autorisePar", "m1"}}}});
  // `rfind` with position 0 checks that the message starts with the part prefix.
  EXPECT_EQ(refus("checkoutSplit", mauvaisMontant).rfind("Part 2 — ", 0), 0u);
  // The account authorisation given for this sale is used up even though the split was refused.
  EXPECT_TRUE(champ("autorisationCompte").is_null());

  Json acompte = ligne("rdv", -300);
  // A line that deducts a deposit paid online makes the whole ticket unsplittable, whatever parts
  // are asked for.
  acompte["acompteDeduit"] = {{"acompteId", "ac-1"}, {"payeLe", "2026-03-01"}};
  panier(Json::array({ligne("v-plat", 1000), acompte}));
  EXPECT_EQ(refus("checkoutSplit", args),
            "Un ticket qui déduit un acompte payé en ligne ne se partage pas : encaissez-le en une fois.");
  EXPECT_EQ(nombreTickets(), 0);
  EXPECT_EQ(champ("cart").size(), 2u);
}

// The second and later signatures fail. The first part stays sealed, and the message warns against
// redoing the whole split.
TEST_F(Partages, EchecDeLaDeuxiemePartLaisseLaPremiereScellee) {
  panier(Json::array({ligne("v-plat", 1000)}));
  const Json args = partsEgalesPayees(3);
  int signatures = 0;
  natives.remplacements["fiscal_sign"] = [&](const Json& a, CommandesNatives& reel) -> Json {
    // The counter lets the first call reach the real signing, so part 1 is sealed for real.
    if (++signatures > 1) throw ErreurCommande("CLE_ABSENTE : aucune cle fiscale pour ce registre");
    return reel.appelerJson("fiscal_sign", a);
  };
  EXPECT_EQ(
      refus("checkoutSplit", args),
      "Le partage a été interrompu. 1 part(s) sur 3 ont DÉJÀ été encaissées et scellées définitivement (" +
          registre() +
          "#1 — 3,34 €). NE REFAITES PAS le partage entier : vous encaisseriez ces parts une seconde fois. "
          "Encaissez uniquement les parts restantes, puis vérifiez le total de la table.");
  natives.remplacements.erase("fiscal_sign");
  EXPECT_EQ(nombreTickets(), 1);
  // 10 € in three parts: the first part is 334 cents.
  EXPECT_EQ(entier(db().get(magasins::TICKETS, 1).value()["totals"]["totalCents"]), 334);
  EXPECT_EQ(champ("fiscal")["lastSequence"], 1);
  // The cart still holds its one line: only the unsealed parts remain to be paid.
  EXPECT_EQ(champ("cart").size(), 1u);
  // What was sealed moved the stock; the rest of the cart did not.
  const auto mouvements = db().all(magasins::STOCK_MOVEMENTS);
  ASSERT_EQ(mouvements.size(), 1u);
  // Stock moved only for the sealed third, 334 thousandths of a unit.
  EXPECT_EQ(mouvements[0]["deltaMilli"], -334);
  EXPECT_EQ(mouvements[0]["ticketRef"], registre() + "#1");

  // The first part failing gives its own error, and nothing is sealed.
  natives.remplacements["fiscal_sign"] = [](const Json&, CommandesNatives&) -> Json {
    throw ErreurCommande("CLE_ABSENTE : aucune cle fiscale pour ce registre");
  };
  std::string premier;
  try {
    appeler("checkoutSplit", args);
  } catch (const std::exception& e) {
    premier = e.what();
  }
  EXPECT_FALSE(premier.empty());
  EXPECT_EQ(premier.find("Le partage a été interrompu"), std::string::npos) << premier;
  // The count stays at the one ticket sealed earlier.
  EXPECT_EQ(nombreTickets(), 1);
}

}  // namespace
}  // namespace kivano
