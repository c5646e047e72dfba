#pragma once
// Reading the technical event journal for the screen "Vérification et
// journal": pages of 100 entries, newest first, with filters.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

class BaseLocale;

struct FiltresJournal {
  bool formation = false;  // the training journal instead of `jet`
  std::string eventType;   // empty: every type
  std::string du;          // "YYYY-MM-DD", on the date part of occurredAtUtc; empty: open
  std::string au;
  std::string texte;             // case-insensitive, in the payload text, the label and the type
  std::optional<int64_t> avant;  // next page: entries strictly below this number
  bool filtre() const { return !eventType.empty() || !du.empty() || !au.empty() || !texte.empty(); }
};

inline constexpr size_t JET_PAGE = 100;
inline constexpr size_t JET_LOT_LECTURE = 500;
inline constexpr size_t JET_SCAN_MAX = 4000;

// One page: {"chain", "entrees": [{sequenceNumber, eventType, libelle,
// occurredAtUtc, operatorId, payload (parsed, or null when unreadable),
// payloadCanonical, softwareVersion, hash, prevHash, signature, verifiee}],
// "suivant": number to pass as `avant` for the next page or null,
// "scannees", and without filters "manquants" (at most 10 numbers missing
// between the shown entries), "manquantsTotal" and, on the first page,
// "teteConforme" (the newest entry is the journal head of the fiscal state)}.
// `verifiee` tells whether the entry's hash and signature check against
// the state's public key.
Json lirePageJournal(BaseLocale& base, const FiltresJournal& filtres, const Json& etatFiscal);

// ASCII and Latin-1 letters lowered (enough for French searches).
std::string minusculesFrancais(const std::string& texte);

}  // namespace kivano

namespace kivano {

// Entries of one event type of the `jet` journal, in journal order
// (`inverse`: newest first), read through the type index; a database
// opened as it is without that index is scanned instead. `limite` 0 = all.
// Inside a read transaction that names `jet`, or in one of its own.
std::vector<Json> entreesJetDuType(BaseLocale& base, const std::string& eventType, size_t limite = 0,
                                   bool inverse = false);

struct CorrectionMoyen;
// Payment-method corrections of the `jet` journal, in journal order.
std::vector<CorrectionMoyen> correctionsMoyenEnregistrees(BaseLocale& base);

}  // namespace kivano
