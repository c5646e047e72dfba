#pragma once
// The till's fiscal identity: register identifier, fiscal state (`meta` key
// `fiscalState`), key modes, the identity load at start-up (writing load in
// the main window, read-only elsewhere), creation of a new identity and the
// migration of a key still held by the database into the native key store.
//
// What the start-up journal must write (sequence breaks, migration outcome)
// comes back in ResultatChargement and is also kept, until the journal has
// written it, on the till's IdentiteFiscale (identite_fiscale.h):
//   - RuptureSequence  → SEQUENCE_BREAK {chain, persistedSeq, foundSeq, gap};
//   - IssueMigration "MIGREE"     → PARAM_CHANGE {parametre "cle_fiscale", de, a, publicKeyHex};
//   - IssueMigration "ABANDONNEE" → ANOMALY {scope "cle_fiscale", constat, raison, keyMode};
// evenementJournal() gives each as {eventType, payload}.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/commun/commandes_natives.h"
#include "core/commun/json.h"

namespace kivano {

class BaseLocale;

// "REG-" + the first 24 hex characters of SHA-256("{deviceId}#{commerceId}"),
// with "#{generation}" appended from generation 2 on.
std::string deriverRegisterId(const std::string& deviceId, const std::string& commerceId, int64_t generation);
// ^REG-[0-9a-f]{24}$, case ignored.
bool registerIdValide(const std::string& registerId);

// A new state in "NATIVE_ACTIVE": every count 0, every hash genesis, grand totals 0.
Json nouvelEtatFiscal(const std::string& registerId, const std::string& publicKeyHex);

// {eventType, payload} for the start-up journal.
struct EvenementJournal {
  std::string eventType;
  Json payload;
};

struct RuptureSequence {
  std::string chain;  // "ticket", "closure", "jet" or "jet_training"
  int64_t persistedSeq = 0;
  int64_t foundSeq = 0;
  int64_t gap = 0;
  EvenementJournal evenementJournal() const;
};

struct IssueMigration {
  std::string outcome;  // "MIGREE", "ABANDONNEE" or "IMPOSSIBLE"
  std::string reason;   // empty for "MIGREE"
  std::string publicKeyHex;
  // Only "MIGREE" and "ABANDONNEE" are journalled.
  std::optional<EvenementJournal> evenementJournal() const;
};

// {registerId}|{publicKeyHex in lowercase} pairs the key service refused as
// foreign; kept for the life of the program.
class IdentitesBloquees {
 public:
  void ajouter(const std::string& registerId, const std::string& publicKeyHex);
  void retirer(const std::string& registerId, const std::string& publicKeyHex);
  bool contient(const std::string& registerId, const std::string& publicKeyHex) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> paires_;
};
IdentitesBloquees& identitesBloquees();  // the program's set

struct ParametresChargement {
  std::string deviceId;
  std::string commerceId;  // "local" for a till never paired
  int64_t generation = 1;  // from fiscal_generation_lire (see lireGenerationNative)
  bool ecriture = true;    // main window
  // The register a commissioning switched this machine to (its witness): the
  // anchor already names it, and its state is created on the first load.
  std::string registreMisEnService;
};

struct ResultatChargement {
  Json
      etat;  // the state with its in-memory key mode (maybe "BLOCKED"); null when a read-only load found none
  std::vector<RuptureSequence> ruptures;
  std::optional<IssueMigration> migration;
  bool cree = false;  // a new identity was created
};

// The generation of the native store; nullopt (logged) when it cannot be read.
std::optional<int64_t> lireGenerationNative(CommandesNatives& natives, const std::string& commerceId);

// Loads (or, for a writing load with no state, creates) the identity of the
// open shop database. Throws ErreurMetier with the message the boot error
// screen shows.
ResultatChargement chargerIdentite(BaseLocale& base, CommandesNatives& natives, const ParametresChargement& p,
                                   IdentitesBloquees& bloquees = identitesBloquees());

// The key migration of a state not in "NATIVE_ACTIVE" (writing load only).
// Updates `etat` (stored and in memory) and returns the outcome.
IssueMigration migrerCle(BaseLocale& base, CommandesNatives& natives, Json& etat);

// "Migration made by an earlier version": the PARAM_CHANGE payload to journal
// when the state is "NATIVE_ACTIVE" and the journal shows neither a key
// change nor a native REGISTER_PAIRED opening; nullopt otherwise.
std::optional<EvenementJournal> constatMigrationAnterieure(BaseLocale& base, const Json& etat);
// "0.2.83" style comparison: dot-separated integers, missing parts read as 0.
int comparerVersions(const std::string& a, const std::string& b);

// The state as the till state shows it: without `privateKeyHex`.
Json etatFiscalPublic(const Json& etat);

}  // namespace kivano
