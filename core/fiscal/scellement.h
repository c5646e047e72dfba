#pragma once
// Sealing a fiscal record through the till's key mode:
//   "NATIVE_ACTIVE"           → the native key service (`fiscal_sign`);
//   "LEGACY_JS" / "MIGRATING" → here, with the state's privateKeyHex;
//   "BLOCKED"                 → refused (IdentiteCaisseIndisponible "MODE_BLOCKED").
// The fiscal state is the `fiscalState` record of the local database (with
// "BLOCKED" possible in memory).
#include <string>
#include <string_view>

#include "core/commun/commandes_natives.h"
#include "core/commun/erreurs.h"
#include "core/commun/json.h"

namespace kivano {

inline constexpr std::string_view MODE_NATIF = "NATIVE_ACTIVE";
inline constexpr std::string_view MODE_LEGACY = "LEGACY_JS";
inline constexpr std::string_view MODE_MIGRATION = "MIGRATING";
inline constexpr std::string_view MODE_BLOQUE = "BLOCKED";

// Shows "Identité sécurisée de cette caisse indisponible."; the technical code
// ("MODE_BLOCKED", "HASH_DIVERGENT", "PUBLIC_KEY_MISMATCH" or the first 120
// characters of the key service's message) is kept apart for diagnostics.
class IdentiteCaisseIndisponible : public ErreurMetier {
 public:
  explicit IdentiteCaisseIndisponible(std::string codeTechnique)
      : ErreurMetier("Identité sécurisée de cette caisse indisponible.", "IdentiteCaisseIndisponible"),
        code_(std::move(codeTechnique)) {}
  const std::string& codeTechnique() const { return code_; }

 private:
  std::string code_;
};

// Seals an assembled record of the given domain ("TICKET", "JET", "CLOSURE",
// "PERIODIC_CLOSURE", "ARCHIVE_MANIFEST"): returns it with `hash` (manifest:
// `manifestHash`) and `signature`. Nothing is written anywhere.
Json scellerEnregistrement(std::string_view domaine, const Json& enregistrement, const Json& etatFiscal,
                           CommandesNatives& natives);

// First `n` characters of a text (UTF-8 aware).
std::string premiersCaracteres(std::string_view texte, size_t n);

}  // namespace kivano
