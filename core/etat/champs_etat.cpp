/*
 * Declares the till-state fields owned by the boot and the shop, under the owner "etat": readiness
 * and boot error, the profile key, what the boot reads from the active shop, the network switch,
 * the till-replacement question and the screen gate. Every field read from the shop is in the BASE
 * group, so it returns to its initial value when the till leaves a shop; ready, bootError, online
 * and porte are in no group. The trailing TypeScript declarations are printed before the state's
 * interface, and NomPorte is the type of porte.
 */
#include "core/etat/champs_etat.h"

namespace kivano {

// The declaration is a function-local static, built on the first call, so every caller gets the
// same object.
const DeclarationEtat& champsEtat() {
  using namespace groupes;
  // The fields are filled by position, so in porte's entry the empty {} is its group list and true
  // sets derive; with no entrees, porte is recomputed after every change.
  static const DeclarationEtat d{
      "etat",
      "core/etat/champs_etat.cpp",
      {
          {"ready", false, "boolean", "The boot finished: the screens may show the till."},
          {"bootError", nullptr, "string | null", "Why the till could not start (boot error screen)."},
          {"profileKey",
           nullptr,
           "string | null",
           "Business profile of the active shop, null until chosen.",
           {BASE}},
          {"politiqueCatalogue", nullptr, "any", "Catalogue policy of the shop (meta key).", {BASE}},
          {"customers", Json::array(), "any[]", "Customer records of the shop.", {BASE}},
          {"ticketPrenomSeul", false, "boolean", "Receipts name the cashier by first name only.", {BASE}},
          {"menus", Json::array(), "any[]", "Menus of the sale pages.", {BASE}},
          {"modifierGroups", Json::array(), "any[]", "Modifier groups of the sale pages.", {BASE}},
          {"gridPages", Json::array(), "any[]", "Tile grid pages of the sale screen.", {BASE}},
          {"openTables", Json::array(), "any[]", "Restaurant tables currently open.", {BASE}},
          {"activeTable", nullptr, "any", "The open table the till works on, or null.", {BASE}},
          {"fiscalSyncStatus", nullptr, "any", "Last fiscal upload status (meta key).", {BASE}},
          {"conservationArchives", nullptr, "any", "Archive retention notice (meta key).", {BASE}},
          {"avoirEcarts", nullptr, "any", "Credit-note discrepancies found at boot (meta key).", {BASE}},
          {"refusRecompense", Json::array(), "any[]", "Rewards the server refused, to show.", {BASE}},
          {"alerteCompte", nullptr, "string | null", "Customer-account charges awaiting a retry.", {BASE}},
          {"alertesAcomptesRdv", Json::array(), "any[]", "Appointment deposit anomalies to show.", {BASE}},
          {"online", true, "boolean", "Manual network switch (false simulates a cut)."},
          {"remplacement",
           nullptr,
           "\"a_poser\" | \"a_reprendre\" | null",
           "Till-replacement question of a shop whose database never served.",
           {BASE}},
          {"remplacementOuvert", false, "boolean", "The till-replacement screen is open.", {BASE}},
          {"porte", "init", "NomPorte", "Screen gate of the main window.", {}, true},
      },
      {"/** Outcome of an action that waits for the server, followed by its numero. */\n"
       "export interface IssueServeur {\n"
       "  etat: string; // \"en_cours\", then \"pret\" / \"reussi\" or \"echec\"\n"
       "  numero?: number;\n"
       "  message?: string;\n"
       "  [cle: string]: any;\n"
       "}",
       "export type NomPorte = \"init\" | \"activation\" | \"remplacement\" | \"profile\" | \"shift\" | "
       "\"session\" | \"app\";"},
  };
  // The reference stays valid for the whole program, since it points to the static.
  return d;
}

}  // namespace kivano
