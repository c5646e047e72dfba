#pragma once
// Credit notes and gift cards as records (`avoirs` store): code alphabet and
// reading of a typed or scanned code, display number, gift-card expiry, and
// which note a lookup finds. No storage here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

inline constexpr const char* kAlphabetCodeAvoir = "346789ABCDEFGHJKMNPQRTVWXY";
inline constexpr const char* kBonIntrouvable = "Bon introuvable, déjà utilisé ou rattaché à un autre client.";

// "BON-XXXX-XXXX" from 8 random characters of the alphabet.
std::string nouveauCodeAvoir();
// "avoir-{uuid}".
std::string nouvelIdAvoir();

// What was typed or scanned: a code (case, spaces and hyphens ignored, and
// the characters a scanner in AZERTY layout produces for digits and "-"),
// or a number ("AVR-0000012", "12"). Neither: both empty.
struct SaisieBon {
  std::optional<std::string> code;  // canonical "BON-XXXX-XXXX"
  std::optional<int64_t> numero;
};
SaisieBon lireSaisieBon(const std::string& texte);

// "AVR-0000012".
std::string numeroAvoirAffiche(int64_t numero);

bool estCarteCadeau(const Json& avoir);
// Method of a payment with this note: "gift_card" or "voucher".
std::string methodeDuBon(const Json& avoir);

// "YYYY-MM-DD" plus `mois` months, keeping the day or the last of a shorter month.
std::string ajouterMois(const std::string& date, int mois);

// 1 + the largest `numero` among `avoirs` (all of them when `registre` is empty,
// else this register's and those without register).
int64_t prochainNumeroAvoir(const std::vector<Json>& avoirs, const std::string& registre);

// The note a lookup finds among `avoirs`: active, by code or number (several
// tills sharing a number: this register's), suiting the customer (`clients`
// the sale's customer and those merged into it; empty = no customer).
std::optional<Json> trouverAvoir(const std::vector<Json>& avoirs, const SaisieBon& saisie,
                                 const std::vector<std::string>& clients, const std::string& registre);

// Refusal of a found note for payment, or nothing: expired gift card, another
// shop (`commerceId`) by scope and connection.
std::optional<std::string> refusAvoir(const Json& avoir, const std::string& commerceId,
                                      const std::string& aujourdhui, bool enLigne, bool rattacheeBoutique);

// "{euros},{cents}" without the sign.
std::string eurosVirgule(int64_t cents);

}  // namespace kivano
