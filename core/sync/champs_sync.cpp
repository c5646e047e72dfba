/*
 * Declares the sync group's fields of the till state, each with a default value, a type text and a
 * description. The fields tagged BASE hold the sync engine's pass outcomes. Logout sets
 * kivanoConnected back to false and kivanoCommerceName, kivanoMotifDeconnexion and connexionKivano
 * back to null, which are the defaults declared here.
 */
#include "core/sync/champs_sync.h"

namespace kivano {

const DeclarationEtat& champsSync() {
  using namespace groupes;
  // A function-local static: it is built once on the first call, its initialisation is thread-safe
  // in C++11, and every call returns the same reference.
  static const DeclarationEtat d{
      "sync",
      "core/sync/champs_sync.cpp",
      {
          {"kivanoConnected", false, "boolean", "A server session is stored: the till is paired."},
          {"kivanoCommerceName", nullptr, "string | null", "Name of the paired shop."},
          {"kivanoMotifDeconnexion", nullptr, "string | null", "Why the till was logged out, if it was."},
          {"connexionKivano", nullptr, "IssueServeur | null",
           "Outcome of the last pairing request ({etat, numero…})."},
          {"posteDroitsPerimes", false, "boolean", "The server says this till's rights are out of date."},
          {"horlogeEcart", nullptr, "any", "Offset from the server clock, when it drifts."},
          {"reseau", nullptr, "{ etat: string; libelle: string; infobulle: string; court: string } | null",
           "Network indicator."},
          {"dernierePasse", nullptr, "any", "Outcome of the last sync pass.", {BASE}},
          {"synchroEnCours", false, "boolean", "A sync pass is running.", {BASE}},
          {"synchroGroupes", Json::array(), "any[]", "Per-group outcome of the last pass, as shown.", {BASE}},
          {"rejetsReplicaTotal", 0, "number", "Replica rejections, reported with the signal.", {BASE}},
          {"cumulActivite",
           Json{{"tentees", 0}, {"parDomaine", Json::object()}},
           "any",
           "Sync activity accumulated since start, per domain.",
           {BASE}},
      },
  };
  return d;
}

}  // namespace kivano
