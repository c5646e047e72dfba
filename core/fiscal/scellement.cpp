/*
 * Seals a record: strips any old hash and signature, builds the canonical text, checks that the
 * stored form reads back to the same text, then hashes and signs according to the state's keyMode.
 * Legacy and migration modes sign with the local private key, and native mode sends the canonical
 * text to the fiscal_sign native command. The result is a copy with hash and signature set, and
 * the input is left as it was. Every failure throws before anything is returned, so the caller has
 * nothing to write.
 */
#include "core/fiscal/scellement.h"

#include "core/commun/console.h"
#include "core/commun/json_acces.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/enregistrements.h"

namespace kivano {

// Counts UTF-8 characters: after each lead byte it skips the continuation bytes (10xxxxxx), so a
// cut never splits a character. "éa" with n = 1 gives the two bytes of "é".
std::string premiersCaracteres(std::string_view texte, size_t n) {
  size_t i = 0, vus = 0;
  while (i < texte.size() && vus < n) {
    ++i;
    while (i < texte.size() && (static_cast<unsigned char>(texte[i]) & 0xC0) == 0x80) ++i;
    ++vus;
  }
  return std::string(texte.substr(0, i));
}

namespace {

// The record as it will be stored (hash and signature aside) must give back,
// read again and taken as it stands, the very text that is hashed: a verifier written from the rules
// sees nothing else.
void verifierRelecture(std::string_view domaine, const Json& enregistrement, const std::string& canonique) {
  // The dump-then-parse round trip reproduces the stored form. Manifests use the Archive refusal
  // style. A read error becomes a text that cannot equal the canonical one, so it is refused too.
  std::string relue;
  try {
    const Json relu = Json::parse(enregistrement.dump());
    relue =
        texteCanonique(relu, domaine == DOMAINE_MANIFESTE ? StyleRefus::Archive : StyleRefus::Enregistrement);
  } catch (const std::exception& e) {
    relue = std::string("(illisible : ") + e.what() + ")";
  }
  if (relue == canonique) return;
  consoleErreur("fiscal", "scellement " + std::string(domaine) +
                              " refusé, relu : " + premiersCaracteres(relue, 400) +
                              " ; signé : " + premiersCaracteres(canonique, 400));
  throw ErreurMetier(
      "Scellement refusé : l'enregistrement tel qu'il serait conservé ne redonne pas le texte signé. Rien "
      "n'a "
      "été écrit.",
      "ScellementIncoherent");
}

}  // namespace

Json scellerEnregistrement(std::string_view domaine, const Json& enregistrement, const Json& etatFiscal,
                           CommandesNatives& natives) {
  const std::string mode = texteDe(etatFiscal, "keyMode");
  if (mode == MODE_BLOQUE) throw IdentiteCaisseIndisponible("MODE_BLOCKED");

  Json r = enregistrement;
  const char* nomHash = champHash(domaine);
  // The hash field name depends on the domain. Removing the old hash and signature keeps them out
  // of the signed text, so sealing again gives the same hash.
  r.erase(nomHash);
  r.erase("signature");
  const std::string canonique = texteCanoniqueDe(domaine, r);
  verifierRelecture(domaine, r, canonique);
  const std::string hash = sha256Hex(canonique);

  if (mode == MODE_LEGACY || mode == MODE_MIGRATION) {
    std::string signature;
    try {
      // Only invalid_argument, an unreadable key, is turned into CLE_LOCALE_ILLISIBLE. Other
      // exceptions pass through.
      signature = signerHash(hash, texteDe(etatFiscal, "privateKeyHex"));
    } catch (const std::invalid_argument&) {
      throw IdentiteCaisseIndisponible("CLE_LOCALE_ILLISIBLE");
    }
    r[nomHash] = hash;
    r["signature"] = signature;
    return r;
  }
  if (mode != MODE_NATIF) throw IdentiteCaisseIndisponible("MODE_INCONNU");

  Json reponse;
  try {
    // The native side signs the canonical text. Its reply is accepted only when its hash equals
    // the one computed here and its public key matches the state's, ignoring case.
    reponse = natives.appelerJson("fiscal_sign", Json{{"registerId", texteDe(etatFiscal, "registerId")},
                                                      {"domain", std::string(domaine)},
                                                      {"canonical", canonique}});
  } catch (const std::exception& e) {
    // The native error message is cut to 120 characters.
    throw IdentiteCaisseIndisponible(premiersCaracteres(e.what(), 120));
  }
  if (texteDe(reponse, "hash") != hash) throw IdentiteCaisseIndisponible("HASH_DIVERGENT");
  if (enMinuscules(texteDe(reponse, "public_key_hex")) != enMinuscules(texteDe(etatFiscal, "publicKeyHex")))
    throw IdentiteCaisseIndisponible("PUBLIC_KEY_MISMATCH");
  r[nomHash] = hash;
  r["signature"] = texteDe(reponse, "signature");
  return r;
}

}  // namespace kivano
