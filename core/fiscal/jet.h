#pragma once
// The technical event journal (JET): every event that is not a sale, sealed,
// chained and signed like a ticket, in one of two journals (`jet`, and
// `jet_training` which holds only its genesis entry in this version).
//
// logJet writes one entry through the fiscal queue of the till's identity
// and returns it, or nothing when it was not written. A failed write never
// undoes the act that asked for it: it is logged, counted in the `meta`
// record `jetWriteError` (never cleared, also in the till state) and the call
// returns nothing, unless `relancer` asks for the error. Callers for which
// the entry is the proof of the act refuse the act when nothing came back.
#include <functional>
#include <optional>
#include <string>

#include "core/commun/commandes_natives.h"
#include "core/commun/json.h"
#include "core/fiscal/jet_evenements.h"

namespace kivano {

class BaseLocale;
class IdentiteFiscale;
struct Caisse;

struct OptionsJet {
  // Test on the fiscal state at writing time; false: nothing is written.
  std::function<bool(const Json& etatFiscal)> guard;
  // Computes the payload from the fiscal state at writing time.
  std::function<Json(const Json& etatFiscal)> build;
  std::string chain = kJet;
  // Set: overrides the signed-in cashier (a text, or null).
  std::optional<Json> operatorId;
  // Commits the entry together with other stores of the same transaction;
  // returns the new fiscal state. Default: commitJetEntry.
  std::function<Json(BaseLocale& base, const Json& entree, const Json& etatEnMemoire)> commit;
  // True: the error is raised to the caller instead of being swallowed.
  std::function<bool(const std::exception& erreur)> relancer;
};

// What the writer needs from its surroundings; logJet(Caisse&…) builds it
// from the till context.
struct ContexteJet {
  IdentiteFiscale& identite;
  BaseLocale& base;
  CommandesNatives& natives;
  // Identifier of the cashier on shift, or null.
  std::function<Json()> operateur;
  // Called with the updated `jetWriteError` record after a failure.
  std::function<void(const Json& jetWriteError)> surEchec;
};

std::optional<Json> ecrireEntreeJet(ContexteJet& contexte, const std::string& eventType, const Json& payload,
                                    const OptionsJet& options = {});

// The till's writer. Waits for the start-up journal work of this till
// context when it is running on another thread.
std::optional<Json> logJet(Caisse& caisse, const std::string& eventType, const Json& payload = Json::object(),
                           const OptionsJet& options = {});

// "Journal sécurisé indisponible : {suite}" — for callers whose act needs its entry.
std::string journalIndisponible(const std::string& suite);

// Records one failure in `jetWriteError` (count + 1) and returns the record.
Json enregistrerEchecJet(BaseLocale* base, const std::string& eventType, const std::string& chain,
                         const std::string& erreur);

}  // namespace kivano
