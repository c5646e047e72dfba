// Promotions engine and cart pricing.
#include "core/vente/tarification.h"

#include <gtest/gtest.h>

#include "core/vente/promotions.h"

namespace kivano {
namespace {

// Builds a cart line whose product, variant and label derive from `key`. Quantity is in
// thousandths, so 1000 is one unit, and a null category or brand leaves that field unset, which
// "sans_categorie" relies on.
CartLine article(const std::string& key, int64_t cents, int64_t qty = 1000, const char* categorie = "c1",
                 const char* marque = nullptr) {
  CartLine l;
  l.key = key;
  l.productId = "p-" + key;
  l.variantId = "v-" + key;
  if (categorie) l.categoryId = categorie;
  if (marque) l.marque = marque;
  l.label = key;
  l.unitPriceCents = cents;
  l.qtyMilli = qty;
  return l;
}

// The id, the name "Promo <id>" and the type come first and `champs` is merged over them, so a key
// in `champs` overrides them; the name surfaces later in perLineLabels as "Promo p".
Promotion promo(const std::string& id, const std::string& type, Json champs) {
  Json j = {{"id", id}, {"nom", "Promo " + id}, {"type", type}};
  j.update(champs);
  return j.get<Promotion>();
}

// Projects each cart line onto the engine's input, keeping both price forms so that fine prices
// reach the engine.
std::vector<EntreePromo> entrees(const std::vector<CartLine>& lignes) {
  std::vector<EntreePromo> e;
  for (const CartLine& l : lignes)
    e.push_back(
        {l.key, l.productId, l.categoryId, l.marque, l.unitPriceCents, l.unitPriceMilliCents, l.qtyMilli});
  return e;
}

// Adds up the applied amounts so each case can check that they match the per-line expectations.
int64_t montant(const ResultatPromotions& r) {
  int64_t m = 0;
  for (const Applique& a : r.applied) m += a.amountCents;
  return m;
}

TEST(Promotions, ReglesDuMoteur) {
  struct Cas {
    const char* nom;
    std::vector<CartLine> lignes;
    std::vector<Promotion> promos;
    std::map<std::string, int64_t> attendu;  // per line key
  };
  // Units: a remise_pct valeur of 100000 is 10 % (500000 is half), and remise_eur values are in
  // cents. In lot_trop_cher the lot sum of 400 is below 500, so p2's 100 c is split 50/50. In
  // egalite_par_id, "b" sorts before "z" and takes the unit, so only its 100 c applies. In
  // plafonne_a_la_cible a 1000 c discount is cut to the 600 c line. In prix_lot, 50 × 300 / 550 ≈
  // 27.3 gives 27 and the rest, 23, goes to b.
  const std::vector<Cas> cas = {
      // 3 bought + 1 offered on 9 units: 2 free, the 9th left to the next promotion (10 % of 1 €).
      {"x_pour_y",
       {article("a", 100, 9000)},
       {promo("p1", "x_pour_y", {{"buyQty", 3}, {"getQty", 1}, {"priorite", 1}}),
        promo("p2", "remise_pct", {{"valeur", 100000}, {"priorite", 2}})},
       {{"a", 210}}},
      // 2 for 5 € on 3 € + 2,50 €: 0,50 € shared 27 / 23.
      {"prix_lot",
       {article("a", 300), article("b", 250)},
       {promo("p", "prix_lot", {{"lotQty", 2}, {"lotPrixCents", 500}})},
       {{"a", 27}, {"b", 23}}},
      // Lot price above the lot sum: nothing, units left for the next one.
      {"lot_trop_cher",
       {article("a", 200), article("b", 200)},
       {promo("p1", "prix_lot", {{"lotQty", 2}, {"lotPrixCents", 500}, {"priorite", 1}}),
        promo("p2", "remise_eur", {{"valeur", 100}, {"priorite", 2}})},
       {{"a", 50}, {"b", 50}}},
      {"seuil_non_atteint",
       {article("a", 2500)},
       {promo("p", "remise_eur", {{"valeur", 1000}, {"seuilCents", 3000}})},
       {}},
      {"seuil_atteint",
       {article("a", 3500)},
       {promo("p", "remise_eur", {{"valeur", 1000}, {"seuilCents", 3000}})},
       {{"a", 1000}}},
      {"plafonne_a_la_cible",
       {article("a", 600)},
       {promo("p", "remise_eur", {{"valeur", 1000}})},
       {{"a", 600}}},
      // Equal priority: by id; the first takes the units.
      {"egalite_par_id",
       {article("a", 1000)},
       {promo("z", "remise_eur", {{"valeur", 300}}), promo("b", "remise_eur", {{"valeur", 100}})},
       {{"a", 100}}},
      // 2,5 kg: two whole units for "x_pour_y", the 0,5 kg part only for a percentage.
      {"pesee_entiers",
       {[] {
         // A weighed line of 2.5 units at 4 €: buy 1 get 1 counts only the two whole units, so one
         // unit, 400 c, is free.
         CartLine l = article("k", 400, 2500);
         l.byMeasure = true;
         return l;
       }()},
       {promo("p", "x_pour_y", {{"buyQty", 1}, {"getQty", 1}})},
       {{"k", 400}}},
      {"pesee_fraction",
       {[] {
         // The same weighed line: half of 2.5 × 400 = 1000 c gives 500, so the fraction counts
         // here.
         CartLine l = article("k", 400, 2500);
         l.byMeasure = true;
         return l;
       }()},
       {promo("p", "remise_pct", {{"valeur", 500000}})},
       {{"k", 500}}},
      // No category: reached only by "tout".
      {"sans_categorie",
       {article("libre", 1000, 1000, nullptr), article("a", 1000)},
       {promo("p", "remise_pct", {{"valeur", 100000}, {"cibleType", "categorie"}, {"cibleIds", {"c1"}}})},
       {{"a", 100}}},
      {"marque_exacte",
       {article("a", 1000, 1000, "c1", "Acme"), article("b", 1000, 1000, "c1", "acme")},
       {promo("p", "remise_eur", {{"valeur", 200}, {"cibleType", "marque"}, {"cibleMarque", "Acme"}})},
       {{"a", 200}}},
      {"inactive", {article("a", 1000)}, {promo("p", "remise_eur", {{"valeur", 200}, {"actif", false}})}, {}},
      // Fine price: 3 × 0,333 € → whole units 33/33/34 (W = 100 c).
      {"prix_fin",
       {[] {
         // Fine price of 33300 milli-cents for 3 units, with a line total of half-even(3000 ×
         // 33300 / 10^6) = 100 c. Buy 2 get 1 frees one unit, expected at 33 c.
         CartLine l = article("f", 33, 3000);
         l.unitPriceMilliCents = 33300;
         return l;
       }()},
       {promo("p", "x_pour_y", {{"buyQty", 2}, {"getQty", 1}})},
       {{"f", 33}}},
  };
  for (const Cas& c : cas) {
    const ResultatPromotions r = appliquerPromotions(entrees(c.lignes), c.promos);
    // The maps must match exactly, so a line left without a discount must be absent from
    // perLineCents rather than present with 0; seuil_non_atteint and inactive expect an empty map.
    EXPECT_EQ(r.perLineCents, c.attendu) << c.nom;
    int64_t somme = 0;
    for (const auto& [k, v] : c.attendu) somme += v;
    // The applied amounts must add up to the same sum as the per-line parts.
    EXPECT_EQ(montant(r), somme) << c.nom;
  }
}

// Each form must be rejected with exactly the listed message, and a form that gets accepted counts
// as a failure; an accepted form is then checked for how it is normalised and described.
TEST(Promotions, EditeurEtEffets) {
  struct Cas {
    Json formulaire;
    std::string erreur;
  };
  const std::vector<Cas> cas = {
      {{{"nom", " "}, {"type", "remise_eur"}, {"valeur", "5"}}, "Donnez un nom à la promotion."},
      {{{"nom", "A"}, {"type", "remise_pct"}, {"valeur", "12,345"}},
       "Pourcentage illisible — chiffres et deux décimales au plus (ex. 10 ou 12,5)."},
      {{{"nom", "A"}, {"type", "remise_pct"}, {"valeur", "100,01"}},
       "Le pourcentage doit être entre 0 et 100."},
      {{{"nom", "A"}, {"type", "remise_eur"}, {"valeur", "0"}},
       "Le montant de la remise doit être supérieur à 0."},
      {{{"nom", "A"}, {"type", "remise_eur"}, {"valeur", "5"}, {"seuil", "x"}},
       "Seuil : Montant illisible — chiffres et deux décimales au plus (ex. 20 ou 19,90)."},
      {{{"nom", "A"}, {"type", "x_pour_y"}, {"buyQty", "2"}, {"getQty", "0"}},
       "Renseignez le nombre d'articles achetés et offerts (≥ 1, nombre entier)."},
      {{{"nom", "A"}, {"type", "x_pour_y"}, {"buyQty", "1234567890"}, {"getQty", "1"}},
       "Renseignez le nombre d'articles achetés et offerts (≥ 1, nombre entier)."},
      {{{"nom", "A"}, {"type", "prix_lot"}, {"lotQty", "1"}, {"lotPrix", "5"}},
       "Le prix par quantité vaut pour 2 articles au moins (nombre entier)."},
      {{{"nom", "A"}, {"type", "prix_lot"}, {"lotQty", "2"}, {"lotPrix", ""}},
       "Renseignez le prix pour cette quantité."},
      {{{"nom", "A"}, {"type", "remise_eur"}, {"valeur", "5"}, {"cibleType", "marque"}},
       "Choisissez la marque ciblée."},
      {{{"nom", "A"},
        {"type", "remise_eur"},
        {"valeur", "5"},
        {"cibleType", "produit"},
        {"cibleIds", Json::array()}},
       "Sélectionnez au moins un produit."},
      {{{"nom", "A"}, {"type", "remise_eur"}, {"valeur", "5"}, {"cibleType", "categorie"}},
       "Sélectionnez au moins une catégorie."},
  };
  for (const Cas& c : cas) {
    try {
      promotionDepuisFormulaire(c.formulaire, 1);
      ADD_FAILURE() << "accepté : " << c.formulaire.dump();
    } catch (const std::exception& e) {
      // The comparison is on the full message text, so any change of wording in the validator
      // breaks this case.
      EXPECT_EQ(e.what(), c.erreur);
    }
  }
  // Name " Soldes " is trimmed and "19,90" becomes 1990 c. A threshold of "0" is dropped, and "
  // 2,5 " gives priority 3. cibleIds and buyQty are dropped because a brand target and remise_eur
  // use neither. The timestamp argument becomes the id suffix.
  Promotion p = promotionDepuisFormulaire({{"nom", " Soldes "},
                                           {"type", "remise_eur"},
                                           {"valeur", "19,90"},
                                           {"seuil", "0"},
                                           {"priorite", " 2,5 "},
                                           {"cibleType", "marque"},
                                           {"cibleMarque", "Acme"},
                                           {"cibleIds", {"x"}},
                                           {"buyQty", "3"}},
                                          1700000000000);
  EXPECT_EQ(p.id, "promo-1700000000000");
  EXPECT_EQ(p.nom, "Soldes");
  EXPECT_EQ(p.valeur, 1990);
  EXPECT_FALSE(p.seuilCents.has_value());  // a threshold of 0 is none
  EXPECT_EQ(p.priorite, 3);
  EXPECT_FALSE(p.cibleIds.has_value());
  EXPECT_FALSE(p.buyQty.has_value());
  EXPECT_EQ(effetPromotion(p), "− 19,90 € sur la marque Acme");
  // Empty or unreadable text falls back to priority 100; "-2,5" reads as -2 and "1.49" as 1.
  for (auto [texte, attendu] : std::vector<std::pair<std::string, int64_t>>{
           {"", 100}, {"abc", 100}, {"7", 7}, {"-2,5", -2}, {"1.49", 1}})
    EXPECT_EQ(lirePriorite(texte), attendu) << texte;
  // Percentages print with one decimal as given, euros with two; a threshold adds "dès … d'achat",
  // and a category or product target is named generically.
  EXPECT_EQ(effetPromotion(
                promotionDepuisFormulaire({{"nom", "A"}, {"type", "remise_pct"}, {"valeur", "12,5"}}, 1)),
            "− 12,5 % sur tout le panier");
  EXPECT_EQ(effetPromotion(promotionDepuisFormulaire({{"nom", "A"},
                                                      {"type", "remise_eur"},
                                                      {"valeur", "10"},
                                                      {"seuil", "30"},
                                                      {"cibleType", "categorie"},
                                                      {"cibleIds", {"c"}}},
                                                     1)),
            "− 10,00 € dès 30,00 € d'achat sur une catégorie");
  EXPECT_EQ(effetPromotion(promotionDepuisFormulaire(
                {{"nom", "A"}, {"type", "x_pour_y"}, {"buyQty", "3"}, {"getQty", "1"}}, 1)),
            "3 acheté(s), 1 offert(s) sur tout le panier");
  EXPECT_EQ(effetPromotion(promotionDepuisFormulaire({{"nom", "A"},
                                                      {"type", "prix_lot"},
                                                      {"lotQty", "2"},
                                                      {"lotPrix", "5"},
                                                      {"cibleType", "produit"},
                                                      {"cibleIds", {"p"}}},
                                                     1)),
            "2 pour 5,00 € sur un produit");
}

// A ticket discount: "eur" takes valeur in cents, "pct" uses 100000 for 10 %. The reason is "R"
// plus the value, and the tier name is set only when given.
CartDiscount remiseTicket(const std::string& type, int64_t valeur, const char* palier = nullptr) {
  CartDiscount d;
  d.type = type;
  d.valeur = valeur;
  d.motif = "R" + std::to_string(valeur);
  if (palier) d.palier = palier;
  return d;
}

TEST(Tarification, RemisesDeTicketDansLOrdre) {
  // Two 5 € discounts on a 7 € ticket: 5 € then 2 €; a percentage afterwards has no effect.
  auto p = calculerTarification(
      {article("a", 700)}, false, {},
      {remiseTicket("eur", 500), remiseTicket("eur", 500), remiseTicket("pct", 100000)}, {});
  // Discounts apply in list order on what remains: 500 of 700, then the remaining 200, and the
  // percentage finds 0 left.
  EXPECT_EQ(p.manualByIndex, (std::vector<int64_t>{500, 200, 0}));
  EXPECT_EQ(p.manualTotalCents, 700);
  EXPECT_EQ(p.perLineCents.at("a"), 700);
  const auto t =
      totauxPanier({article("a", 700)}, false, p,
                   {remiseTicket("eur", 500), remiseTicket("eur", 500), remiseTicket("pct", 100000)});
  // The entry three from the end of the recap is expected to be flagged sansEffet, and the ticket
  // total drops to 0.
  EXPECT_TRUE(t.recap[t.recap.size() - 3].sansEffet);
  EXPECT_EQ(t.resultat.totaux.totalCents, 0);

  // One cent over three equal lines goes to the first.
  p = calculerTarification({article("a", 100), article("b", 100), article("c", 100)}, false, {},
                           {remiseTicket("eur", 1)}, {});
  // One cent spread over three equal lines cannot be divided, so the whole cent goes to the first
  // line and the others get 0.
  EXPECT_EQ(p.partTicketByKey.at("a"), 1);
  EXPECT_EQ(p.partTicketByKey.at("b"), 0);
  EXPECT_EQ(p.partTicketByKey.at("c"), 0);
}

// The gift-card line has a zero VAT rate and no category; a discount tagged with a tier leaves it
// out of its base.
TEST(Tarification, PalierHorsCarteCadeau) {
  CartLine carte = article("carte", 5000, 1000, nullptr);
  carte.giftCardIssue = true;
  carte.vatRatePpm = 0;
  const std::vector<CartLine> panier = {carte, article("biens", 2000)};
  auto p = calculerTarification(panier, false, {}, {remiseTicket("pct", 100000, "Or")}, {});
  // With the "Or" tier, 10 % applies only to the 2000 c of goods, giving 200, and the card's share
  // is 0.
  EXPECT_EQ(p.manualByIndex[0], 200);
  EXPECT_EQ(p.partTicketByKey.at("carte"), 0);
  EXPECT_EQ(p.partTicketByKey.at("biens"), 200);
  p = calculerTarification(panier, false, {}, {remiseTicket("eur", 500)}, {});
  // Without a tier the card shares the discount: 500 × 5000 / 7000 ≈ 357, and the goods get the
  // remaining 143.
  EXPECT_EQ(p.partTicketByKey.at("carte"), 357);
  EXPECT_EQ(p.partTicketByKey.at("biens"), 143);
  // The tier never exceeds what remains after earlier discounts.
  // (eligible base minus what earlier ticket discounts took).
  p = calculerTarification(panier, false, {}, {remiseTicket("eur", 1500), remiseTicket("eur", 1000, "Or")},
                           {});
  // The tier base is 2000 c of goods minus the earlier 1500, so the 1000 c tier discount is cut to
  // 500.
  EXPECT_EQ(p.manualByIndex, (std::vector<int64_t>{1500, 500}));
}

TEST(Tarification, RemisesDeLigneAvecPromotions) {
  std::vector<CartLine> panier = {article("a", 1000, 2000), article("b", 500)};
  LineDiscounts remises;
  remises["a"] = LineDiscount{"pct", 500000,       std::nullopt, std::nullopt,
                              300,   std::nullopt, std::nullopt};  // capped at 3 €
  remises["b"] = LineDiscount{"eur",        900, std::nullopt, std::nullopt,
                              std::nullopt, 3,   std::nullopt};  // lowered to the base
  // Line a is 2 × 1000 = 2000 c and b is 500 c, so the 1000 c promotion splits 800/200. a has 1200
  // left, half of which is 600, capped at 300; b has 300 left. totalCents 1600 is 1000 + 300 +
  // 300, and the promotion is the first applied entry.
  auto p = calculerTarification(panier, false, {promo("p", "remise_eur", {{"valeur", 1000}})}, {}, remises);
  // Promotion 10 € over 20 € + 5 € → 8 € / 2 €; a: 50 % of 12 € capped to 3 €; b: 3 € left, 9 € asked.
  EXPECT_EQ(p.promoTotalCents, 1000);
  EXPECT_EQ(p.lineManualByKey.at("a").montantCents, 300);
  EXPECT_EQ(p.lineManualByKey.at("b").montantCents, 300);
  EXPECT_EQ(p.lineManualByKey.at("b").motif, "Remise article · 3,00 € × 3");
  EXPECT_EQ(p.perLineCents.at("a"), 1100);
  EXPECT_EQ(p.perLineCents.at("b"), 500);
  EXPECT_EQ(p.perLineLabels.at("a"), (std::vector<std::string>{"Promo p", "Remise article"}));
  EXPECT_EQ(p.totalCents, 1600);
  EXPECT_EQ(p.applied.size(), 3u);
  EXPECT_EQ(p.applied[0].source, "promo_auto");

  // "Prix / pièce" and "Prix de la ligne".
  LineDiscounts soldes;
  soldes["a"] =
      LineDiscount{"solde", 800, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  soldes["b"] =
      LineDiscount{"solde_ligne", 450, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1000};
  // "solde" at 800 per unit on a's two units saves 2 × 200 = 400; "solde_ligne" at 450 on b's 500
  // c saves 50.
  p = calculerTarification(panier, false, {}, {}, soldes);
  EXPECT_EQ(p.lineManualByKey.at("a").montantCents, 400);
  EXPECT_EQ(p.lineManualByKey.at("a").motif, "Prix soldé");
  EXPECT_EQ(p.lineManualByKey.at("b").montantCents, 50);
  EXPECT_EQ(p.lineManualByKey.at("b").motif, "Remise · 1 pour 4,50 €");
}

TEST(Tarification, AcompteDeduitPlafonneAuTauxEtRecap) {
  CartLine presta = article("presta", 2000);
  // A deposit deduction of -3000 c with no category, marked as deducted.
  CartLine acompte = article("acompte:a1:200000", -3000, 1000, nullptr);
  acompte.acompteDeduit = AcompteDeduit{"a1", "2026-12-01"};
  CartLine reduit = article("pain", 120);
  reduit.vatRatePpm = 55000;
  reduit.ecoTaxeCents = 2;
  const std::vector<CartLine> panier = {presta, acompte, reduit};
  const auto p = calculerTarification(panier, false, {}, {}, {});
  const auto t = totauxPanier(panier, false, p, {});
  ASSERT_EQ(t.lignes.size(), 3u);
  // The deduction is lowered to -2000, the amount sold at its rate, so the 20 % bucket ends at 0
  // and only the bread's 120 c is due.
  EXPECT_EQ(t.lignes[1].unitPriceCents, -2000);
  EXPECT_EQ(t.resultat.totaux.byRate[0].ttcCents, 0);
  EXPECT_EQ(t.resultat.totaux.totalCents, 120);
  std::vector<std::string> libelles;
  for (const auto& r : t.recap) libelles.push_back(r.libelle);
  // The recap lists HT lines by rate, then VAT by rate, then the eco-tax share, then the TTC
  // total.
  EXPECT_EQ(libelles, (std::vector<std::string>{"HT 20 %", "HT 5,5 %", "dont TVA 20 %", "dont TVA 5,5 %",
                                                "dont éco-participation", "Total TTC"}));
  // A deduction facing nothing at its rate is dropped.
  const std::vector<CartLine> seul = {reduit, acompte};
  // With only the reduced-rate line beside it, the deduction has nothing to offset and is dropped,
  // leaving one line.
  EXPECT_EQ(totauxPanier(seul, false, calculerTarification(seul, false, {}, {}, {}), {}).lignes.size(), 1u);
}

}  // namespace
}  // namespace kivano
