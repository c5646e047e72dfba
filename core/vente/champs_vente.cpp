/*
 * Declares the part of the till state that the sale owns as one DeclarationEtat, built on the
 * first call and returned by reference afterwards. Each entry gives a field name, its initial
 * value, a type written as text, a description and the groups it belongs to. The last entry,
 * recapPanier, has no group, sets a flag and lists the fields it is computed from. A raw string at
 * the end declares the LigneRecap and RecapPanier interfaces that its type refers to.
 */
#include "core/vente/champs_vente.h"

namespace kivano {

// Returns the same object on every call, so callers may keep the reference.
const DeclarationEtat& champsVente() {
  using namespace groupes;
  // A function-local static is initialised once, even when several threads make the first call
  // together. Group lists differ per field: some leave out ATTENTE, the two draft fields add
  // BROUILLON, and several belong to BASE alone.
  static const DeclarationEtat d{
      "vente",
      "core/vente/champs_vente.cpp",
      {
          {"cart", Json::array(), "any[]", "Lines of the cart.", {VENTE_EN_COURS, ATTENTE, BASE}},
          {"formatsChoisis",
           Json::object(),
           "Record<string, string>",
           "Sale format chosen per variant id.",
           {VENTE_EN_COURS, ATTENTE, BASE}},
          {"cartDiscounts", Json::array(), "any[]", "Ticket discounts.", {VENTE_EN_COURS, ATTENTE, BASE}},
          {"lineDiscounts",
           Json::object(),
           "Record<string, any>",
           "Line discounts by line key.",
           {VENTE_EN_COURS, ATTENTE, BASE}},
          {"remisesAppliquees",
           Json::array(),
           "any[]",
           "Reward discounts applied to the ticket.",
           {VENTE_EN_COURS, ATTENTE, BASE}},
          {"remisePalierRetiree",
           false,
           "boolean",
           "The cashier removed the customer's tier discount.",
           {VENTE_EN_COURS, ATTENTE, BASE}},
          {"remisePalierPosee",
           nullptr,
           "any",
           "Tier discount put on the ticket, or null.",
           {VENTE_EN_COURS, ATTENTE, BASE}},
          {"remisePalierCumulable",
           false,
           "boolean",
           "The tier discount adds to the rewards.",
           {VENTE_EN_COURS, BASE}},
          {"draftOnSite",
           nullptr,
           "boolean | null",
           "Consumption mode of a recalled ticket, over onSite.",
           {VENTE_EN_COURS, ATTENTE, BROUILLON, BASE}},
          {"draftTrainingMode",
           nullptr,
           "boolean | null",
           "Training mode of a recalled ticket.",
           {VENTE_EN_COURS, ATTENTE, BROUILLON, BASE}},
          {"onSite", true, "boolean", "Consumption mode: on site (true) or take-away.", {BASE}},
          {"promotions", Json::array(), "any[]", "Promotions of the shop.", {BASE}},
          {"remisesPredefinies", Json::array(), "any[]", "Ready-made discounts, by position.", {BASE}},
          {"catalogueVersion",
           0,
           "number",
           "Bumped on every catalogue change: windows ask again for the page, search or scan they show.",
           {BASE}},
          {"surchargesPrix", Json::object(), "Record<string, any>", "Usable shop prices by key.", {BASE}},
          {"surchargesReseau", Json::array(), "any[]", "Network price records.", {BASE}},
          {"parkedCarts", Json::array(), "any[]", "Parked tickets.", {BASE}},
          {"lastSale", nullptr, "any", "The last ticket sold, until the next line is added.", {BASE}},
          {"avoirConsumeFailures",
           Json::array(),
           "string[]",
           "Credit notes of the last sale that could not be debited.",
           {BASE}},
          {"avoirsReemis", Json::array(), "any[]", "Remainder notes reissued after the last sale.", {BASE}},
          {"cartesEmises", Json::array(), "any[]", "Gift cards issued by the last sale.", {BASE}},
          {"customer", nullptr, "any", "Customer of the ticket, or null.", {VENTE_EN_COURS, ATTENTE, BASE}},
          {"customerMethod",
           nullptr,
           "string | null",
           "How the customer was identified.",
           {VENTE_EN_COURS, ATTENTE, BASE}},
          {"stampsManuels", nullptr, "any", "Loyalty stamps typed by hand.", {VENTE_EN_COURS, ATTENTE, BASE}},
          {"recompensesEnAttente",
           nullptr,
           "any",
           "Rewards chosen, redeemed at payment.",
           {VENTE_EN_COURS, ATTENTE, BASE}},
          {"remisesOffertes",
           nullptr,
           "any",
           "Offered-discount claims held by the cart.",
           {VENTE_EN_COURS, BASE}},
          {"autorisationCompte",
           nullptr,
           "any",
           "Customer-account authorisation of the ticket.",
           {VENTE_EN_COURS, ATTENTE, BASE}},
          {"commandeEnCours", nullptr, "any", "Order being cashed, or null.", {VENTE_EN_COURS, BASE}},
          {"devisEnCours",
           nullptr,
           "any",
           "Quote being cashed (no promotions), or null.",
           {VENTE_EN_COURS, BASE}},
          {"rdvEnCours",
           nullptr,
           "any",
           "Appointment being cashed, or null.",
           {VENTE_EN_COURS, ATTENTE, BASE}},
          {"recapPanier",
           nullptr,
           "RecapPanier | null",
           "Totals, VAT per rate and promotions of the cart.",
           {},
           true,
           {"cart", "lineDiscounts", "cartDiscounts", "onSite", "draftOnSite", "promotions", "devisEnCours"}},
      },
      {R"(export interface LigneRecap {
  genre: string;
  libelle: string;
  montantCents: number;
  sansEffet?: boolean;
}

export interface RecapPanier {
  recap: LigneRecap[];
  totals: { totalCents: number; [cle: string]: any };
  lignes: { key: string; lineTotalCents: number }[];
  pricing: {
    perLineCents: Record<string, number>;
    matchedKeys: string[];
    perLineLabels: Record<string, string[]>;
    manualByIndex: number[];
    [cle: string]: any;
  };
  surPlace: boolean;
  [cle: string]: any;
})"},
  };
  // The reference stays valid for the whole program run, since it points at the static.
  return d;
}

}  // namespace kivano
