#pragma once
// Canonical text of fiscal records, their SHA-256 hash and the Ed25519
// signature over the hash text. A record sealed here must re-verify byte for
// byte in any verifier written from the same rules, so nothing in this file
// may change its output.
//
// Value model (kivano::Json):
//   - count  = JSON number (integer, or a finite double);
//   - amount = decimal text ("-150"); builders turn 64-bit integers found
//              under amount names (…Cents, …MilliCents, …Milli, …Ppm) into
//              texts with normaliserMontants();
//   - absent = a member holding Json(value_t::discarded) (see absent()), or
//              simply no member: it is dropped from the canonical text.
//              A false boolean and null are kept.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/commun/empreintes.h"
#include "core/commun/json.h"

namespace kivano {

// Signature domains (the record kinds).
inline constexpr std::string_view DOMAINE_TICKET = "TICKET";
inline constexpr std::string_view DOMAINE_CLOTURE = "CLOSURE";
inline constexpr std::string_view DOMAINE_CLOTURE_PERIODIQUE = "PERIODIC_CLOSURE";
inline constexpr std::string_view DOMAINE_JET = "JET";
inline constexpr std::string_view DOMAINE_MANIFESTE = "ARCHIVE_MANIFEST";

// 64 "0": prevHash of the first record of every chain.
inline const std::string& hashGenese() {
  static const std::string genese(64, '0');
  return genese;
}

inline constexpr std::string_view VERSION_LOGICIEL = "0.2.292";

// Refusal of a value that has no canonical form. what() is the final text:
// "canonicalJson: nombre non fini interdit", "canonicalJson: type non supporté: {type}"
// or, for the archive builder, "canonicalJson: type non sérialisable ({type})".
class ErreurCanonique : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class StyleRefus {
  Enregistrement,  // tickets, closures, journal entries
  Archive,         // archive manifests
};

// The value that stands for "absent" inside an object under construction.
inline Json absent() { return Json(Json::value_t::discarded); }
inline bool estAbsent(const Json& v) { return v.is_discarded(); }

// Canonical text of any value (no whitespace, keys sorted by UTF-16 code units).
std::string texteCanonique(const Json& valeur, StyleRefus style = StyleRefus::Enregistrement);

// Appends one text in its canonical form (quotes, escapes). Throws
// ErreurCanonique on bytes that are not UTF-8.
void ajouterTexteCanonique(std::string& out, std::string_view texte);

// True for names whose values are amounts (…Cents, …MilliCents, …Milli, …Ppm).
bool estNomMontant(std::string_view nom);
// Deep copy where every integer (or array of integers) held under an amount
// name becomes its decimal text. Texts and other values are left as they are.
Json normaliserMontants(const Json& valeur);
// The same for one value held under the name `nom`.
Json normaliserMontantNomme(std::string_view nom, const Json& valeur);
std::string texteMontant(int64_t montant);
// Reads an amount given as an integer or as its decimal text ("-0" refused).
bool lireMontant(const Json& v, int64_t& sortie);

// Ed25519 (RFC 8032, pure) over the 64 ASCII bytes of the hash text.
// privateKeyHex is the 32-byte seed in hexadecimal (either case).
// Throws std::invalid_argument on a malformed key.
std::string signerHash(std::string_view hashHex, std::string_view privateKeyHex);
// Public key (64 lowercase hex) of a seed; throws std::invalid_argument when malformed.
std::string clePubliqueDepuisSeed(std::string_view privateKeyHex);
// False on any malformed input, never throws.
bool verifierSignature(std::string_view hashHex, std::string_view signatureHex,
                       std::string_view publicKeyHex);

// Small helpers shared by the fiscal code.
bool estHexa(std::string_view texte, size_t longueur);
std::string enMinuscules(std::string_view texte);
inline std::string hexa(const uint8_t* octets, size_t n) { return hexMinuscule(octets, n); }

}  // namespace kivano
