/*
 * Declares the "caisse" part of the till state: the person on shift and what hangs on that person,
 * the shop's roster and rights regime, the cash session and its movements, and the outcomes of
 * cashier requests to the server. Each entry gives a field name, its default value, a type text
 * and a one-line description, and most also carry group tags. The declaration also holds the
 * interface texts for Operateur and ChangementCode, which some of the field type texts name.
 */
#include "core/caisse/champs_caisse.h"

namespace kivano {

// Every call returns the same object. It is built on the first call as a function-local static,
// and C++ runs that initialisation only once, even when callers arrive concurrently.
const DeclarationEtat& champsCaisse() {
  using namespace groupes;
  // The declaration holds the state slice name, the path of this source file, the field entries
  // and then the interface texts. Of the field entries, four are tagged PERSONNE and BASE:
  // operator, activeCashierId, codeAChanger and accordEnAttente. Five carry no tag at all:
  // versionOperateur, changementCode, tirageCaissiers, profilsDroits and reglageProfilDroits.
  static const DeclarationEtat d{
      "caisse",
      "core/caisse/champs_caisse.cpp",
      {
          {"operator",
           nullptr,
           "Operateur | null",
           "Person on shift ({id, name, initials, role, pin}), or null.",
           {PERSONNE, BASE}},
          {"activeCashierId", nullptr, "string | null", "Id of the person on shift.", {PERSONNE, BASE}},
          {"codeAChanger", nullptr, "any", "Forced code change of the person on shift.", {PERSONNE, BASE}},
          {"accordEnAttente",
           nullptr,
           "any",
           "A colleague's authorisation awaiting its action.",
           {PERSONNE, BASE}},
          {"versionOperateur", 0, "number", "Counts shift changes; a rights context is valid for one."},
          {"cashiers", Json::array(), "any[]", "Cashier roster of the shop.", {BASE}},
          {"regimeDroits", "ancien", "\"ancien\" | \"nouveau\"", "Rights regime of the shop.", {BASE}},
          {"session", nullptr, "any", "Cash session, or null.", {BASE}},
          {"miseEnService",
           nullptr,
           "any",
           "Commissioning of a new register chain: {enCours, etape, faites, total, registreAncien, "
           "registreNouveau, generation, erreur}, or null.",
           {BASE}},
          {"cashMovements", Json::array(), "any[]", "Cash movements of the session.", {BASE}},
          {"changementCode", nullptr, "ChangementCode | null",
           "Outcome of the last own-code change request."},
          {"tirageCaissiers", nullptr, "IssueServeur | null", "Outcome of the last roster pull."},
          {"profilsDroits", nullptr, "IssueServeur | null", "Outcome of the last rights-profile read."},
          {"reglageProfilDroits", nullptr, "IssueServeur | null", "Outcome of the last rights-profile save."},
          {"annulationCartes",
           nullptr,
           "IssueServeur | null",
           "Outcome of the last cancellation of gift cards given back.",
           {BASE}},
          {"verrouRemboursement",
           nullptr,
           "IssueServeur | null",
           "Outcome of the last refund-lock request (accorde, refuse, sans_verrou).",
           {BASE}},
          {"consultationAvoir",
           nullptr,
           "IssueServeur | null",
           "Outcome of the last credit-note lookup on the server (bon when found).",
           {BASE}},
          {"rechercheTicketBoutique",
           nullptr,
           "IssueServeur | null",
           "Outcome of the last search of a ticket number in the shop's server archive.",
           {BASE}},
      },
      {"export interface Operateur {\n"
       "  id: string;\n"
       "  name: string;\n"
       "  initials: string;\n"
       "  role: \"manager\" | \"cashier\";\n"
       "  pin: string;\n"
       "  staffId?: string | null;\n"
       "}",
       "export interface ChangementCode extends IssueServeur {\n"
       "  etat: \"en_cours\" | \"echec\" | \"reussi\";\n"
       "  numero: number;\n"
       "  injoignable?: boolean;\n"
       "}"},
  };
  return d;
}

}  // namespace kivano
