/*
 * Seals the fiscal signing key for full backups, opens it again on restore, and checks whether a
 * backup may replace the local database. preparerCleDeSauvegarde strips the key from the exported
 * state and, unless it is excluded, seals it with scellerCle. etatFiscalRestaure puts the key back
 * through descellerCle or keeps the local key. verifierGardesRestauration refuses a backup from
 * another device or business, one older than the local chains, or one whose chains diverge.
 */
#include "core/fiscal/cle_sauvegarde.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "core/commun/chiffrement.h"
#include "core/commun/json_acces.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/scellement.h"

namespace kivano {

SauvegardeSansCleError::SauvegardeSansCleError()
    : ErreurMetier(
          "Cette sauvegarde a été exportée sans la clé de signature : elle ne peut pas remettre en service "
          "cette "
          "caisse. Utilisez une sauvegarde faite depuis Réglages.",
          "SauvegardeSansCleError") {}

namespace {

// Raised for each structural failure of a seal, before any decryption is tried.
const char* const kIllisible = "Secret scellé illisible (format inconnu).";

// Counts UTF-16 code units in UTF-8 text so the 8-character minimum is measured in UTF-16.
// Continuation bytes are skipped, a lead byte of 0xF0 or more (a four-byte sequence) counts 2, and
// any other byte counts 1. "é" (two bytes) counts 1 and a four-byte emoji counts 2.
size_t longueurUtf16(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

// Returns nothing for a non-string or empty-string field, so a missing salt, nonce or ciphertext
// reads as absent; otherwise the text goes to the shared decoder.
std::optional<std::vector<uint8_t>> deBase64(const Json& v) {
  if (!v.is_string() || v.get_ref<const std::string&>().empty()) return std::nullopt;
  return kivano::deBase64(v.get_ref<const std::string&>());
}

// Stretches the pass phrase with PBKDF2-HMAC-SHA256 over ITERATIONS_CLE_SAUVEGARDE rounds into a
// 32-byte AES-256 key; the callers wipe the returned key.
std::vector<uint8_t> deriver(const std::string& phrase, const std::vector<uint8_t>& sel) {
  std::vector<uint8_t> cle(32);
  if (PKCS5_PBKDF2_HMAC(phrase.data(), static_cast<int>(phrase.size()), sel.data(),
                        static_cast<int>(sel.size()), ITERATIONS_CLE_SAUVEGARDE, EVP_sha256(),
                        static_cast<int>(cle.size()), cle.data()) != 1)
    throw std::runtime_error("dérivation de la phrase de passe impossible");
  return cle;
}

// Tells whether the key mode is one that still holds the private key. A state without keyMode is
// read as MODE_LEGACY; a non-object state is compared with an empty mode.
bool estEtatAvecCle(const Json& etat) {
  const std::string mode = etat.is_object() ? etat.value("keyMode", std::string(MODE_LEGACY)) : "";
  return mode == MODE_LEGACY || mode == MODE_MIGRATION;
}

}  // namespace

// The checks run in this order, so an empty phrase reports a missing entry rather than a short
// one, and a mismatch is reported only for a phrase that is long enough.
void verifierPhraseDePasse(const std::string& phrase, const std::string& confirmation) {
  if (phrase.empty()) throw ErreurMetier("Saisissez une phrase de passe.");
  if (longueurUtf16(phrase) < 8) throw ErreurMetier("Phrase de passe trop courte (8 caractères minimum).");
  if (phrase != confirmation) throw ErreurMetier("Les deux saisies ne correspondent pas.");
}

Json scellerCle(const std::string& privateKeyHex, const std::string& phrase) {
  // A fresh random salt and nonce are drawn for each seal, so sealing the same key twice under the
  // same phrase gives different ciphertext.
  const auto sel = octetsAleatoires(16);
  const auto iv = octetsAleatoires(12);
  auto cle = deriver(phrase, sel);
  std::vector<uint8_t> ct;
  try {
    ct = chiffrerAesGcm(cle.data(), iv, privateKeyHex);
  } catch (const std::exception&) {
    // The derived key is wiped on the failure path as well before the error is raised, so neither
    // path leaves it in the vector.
    OPENSSL_cleanse(cle.data(), cle.size());
    throw std::runtime_error("chiffrement de la clé impossible");
  }
  OPENSSL_cleanse(cle.data(), cle.size());
  // These field names and values are exactly the ones descellerCle requires; changing any of them
  // makes existing backups unreadable to it.
  return Json{{"v", 1},
              {"alg", "AES-GCM"},
              {"kdf", "PBKDF2-SHA256"},
              {"iter", ITERATIONS_CLE_SAUVEGARDE},
              {"salt", base64(sel)},
              {"iv", base64(iv)},
              {"ct", base64(ct)}};
}

std::string descellerCle(const Json& s, const std::optional<std::string>& phrase) {
  // The format is checked before the phrase, so a malformed seal is reported as unreadable even
  // when no phrase was entered.
  if (!s.is_object() || s.value("v", Json()) != 1 || s.value("alg", Json()) != "AES-GCM" ||
      s.value("kdf", Json()) != "PBKDF2-SHA256" || s.value("iter", Json()) != ITERATIONS_CLE_SAUVEGARDE)
    throw ErreurMetier(kIllisible);
  auto sel = deBase64(s.value("salt", Json()));
  auto iv = deBase64(s.value("iv", Json()));
  auto ct = deBase64(s.value("ct", Json()));
  // A salt other than 16 bytes, a nonce other than 12, or a ciphertext under 16 bytes is treated
  // as unreadable; these are the sizes scellerCle writes.
  if (!sel || !iv || !ct || sel->size() != 16 || iv->size() != 12 || ct->size() < 16)
    throw ErreurMetier(kIllisible);
  if (!phrase || phrase->empty()) throw ErreurMetier("Saisissez la phrase de passe de cette sauvegarde.");
  auto cle = deriver(*phrase, *sel);
  // A wrong phrase and altered ciphertext both end as an empty result here and cannot be told
  // apart, hence one message for both.
  auto clair = dechiffrerAesGcm(cle.data(), *iv, *ct);
  OPENSSL_cleanse(cle.data(), cle.size());
  if (!clair) throw ErreurMetier("Phrase de passe incorrecte (ou fichier altéré).");
  return *clair;
}

CleDeSauvegarde preparerCleDeSauvegarde(const Json& etat, bool exclureCle,
                                        const std::optional<std::string>& phrase,
                                        const std::optional<std::string>& confirmation) {
  CleDeSauvegarde r;
  r.fiscalState = etat;
  // The copy never keeps privateKeyHex, whichever path returns below; the key itself is read from
  // the original state.
  if (r.fiscalState.is_object()) r.fiscalState.erase("privateKeyHex");
  const std::string cle = texteDe(etat, "privateKeyHex");
  // A state whose mode holds no key, or whose key text is empty, gives a backup with neither a
  // seal nor the exclusion flag.
  if (!estEtatAvecCle(etat) || cle.empty()) return r;
  if (exclureCle) {
    r.cleFiscaleExclue = true;
    return r;
  }
  // An absent phrase becomes empty and is refused here. The dereference below therefore runs only
  // with a phrase of at least 8 UTF-16 units that equals its confirmation.
  verifierPhraseDePasse(phrase.value_or(""), confirmation.value_or(""));
  r.sealedPrivateKey = scellerCle(cle, *phrase);
  return r;
}

Json etatFiscalRestaure(const Json& etatSauvegarde, const std::optional<Json>& scelle, bool exclue,
                        const std::optional<std::string>& phrase, const std::optional<Json>& etatLocal) {
  Json etat = etatSauvegarde;
  // A seal takes precedence over the exclusion flag, and its key replaces whatever the state
  // holds.
  if (scelle) {
    etat["privateKeyHex"] = descellerCle(*scelle, phrase);
    return etat;
  }
  if (exclue && estEtatAvecCle(etatSauvegarde)) {
    // The local key is kept only when three things hold: the local state is the same register, it
    // has the same public key ignoring hex case, and its private key passes estHexa with length
    // 64.
    const bool garde = etatLocal &&
                       texteDe(*etatLocal, "registerId") == texteDe(etatSauvegarde, "registerId") &&
                       enMinuscules(texteDe(*etatLocal, "publicKeyHex")) ==
                           enMinuscules(texteDe(etatSauvegarde, "publicKeyHex")) &&
                       estHexa(texteDe(*etatLocal, "privateKeyHex"), 64);
    if (!garde) throw SauvegardeSansCleError();
    etat["privateKeyHex"] = texteDe(*etatLocal, "privateKeyHex");
  }
  // With neither a seal nor an exclusion, or for a mode that holds no key, the backup's state is
  // returned as it stands.
  return etat;
}

void verifierGardesRestauration(const GardesRestauration& g) {
  // The guards run in order and the first failure throws: device, then business, then lost
  // sequences, then diverging content. Accepting a foreign backup skips all of them.
  if (g.accepterEtrangere) return;
  // Another device's backup is refused only when the local base holds data; on an empty base it is
  // let through.
  if (g.deviceIdSauvegarde != g.deviceIdLocal && !g.baseLocaleVide)
    throw ErreurMetier(
        "Cette sauvegarde provient d'un AUTRE poste : la restaurer remplacerait l'identité fiscale de ce "
        "poste "
        "(risque de doublon de tickets).");
  // A different business is refused even on an empty base.
  if (g.commerceIdSauvegarde != g.commerceIdActif)
    throw ErreurMetier(
        "Cette sauvegarde provient d'un AUTRE commerce que le commerce actif (incohérence d'identité "
        "fiscale).");
  // An empty local base has nothing to lose, so the chain checks are skipped.
  if (g.baseLocaleVide) return;

  std::string pertes;
  for (const auto& c : g.chaines) {
    // Counts the records the local chain has beyond the backup. Local tickets up to 120 against a
    // backup ending at 117 give n = 3, shown as "3 tickets (n° 118 à 120)". Local 120 against
    // backup 119 gives "1 ticket (n° 120)".
    if (c.plusHauteSauvegarde >= c.plusHauteLocale) continue;
    const int64_t n = c.plusHauteLocale - c.plusHauteSauvegarde;
    std::string nom;
    if (c.magasin == "tickets")
      nom = n > 1 ? "tickets" : "ticket";
    else if (c.magasin == "closures")
      nom = n > 1 ? "clôtures" : "clôture";
    else
      nom = n > 1 ? "entrées du journal (JET)" : "entrée du journal (JET)";
    const int64_t de = c.plusHauteSauvegarde + 1;
    std::string plage = n == 1 ? "n° " + std::to_string(de)
                               : "n° " + std::to_string(de) + " à " + std::to_string(c.plusHauteLocale);
    if (!pertes.empty()) pertes += ", ";
    pertes += std::to_string(n) + " " + nom + " (" + plage + ")";
  }
  if (!pertes.empty())
    throw ErreurMetier(
        "Cette sauvegarde est PLUS ANCIENNE que ce poste : la restaurer effacerait " + pertes +
        ", déjà scellés — la caisse reprendrait ensuite des numéros déjà utilisés (fork de la chaîne "
        "fiscale). Restauration refusée. Pour repartir d’une base abîmée, faites une nouvelle mise en "
        "service du poste.");
  // This is reached only when every chain in the backup reaches at least the local highest
  // sequence. Each chain with local records must then have, in the backup, a record at that
  // sequence with the same hash; otherwise it is listed, as in "tickets n° 120".
  std::string liste;
  for (const auto& c : g.chaines) {
    // A chain with no local record has nothing to prolong.
    if (c.plusHauteLocale <= 0) continue;
    if (c.hashSauvegardeMemeNumero && c.hashLocal && *c.hashSauvegardeMemeNumero == *c.hashLocal) continue;
    if (!liste.empty()) liste += ", ";
    liste += c.magasin + " n° " + std::to_string(c.plusHauteLocale);
  }
  if (!liste.empty())
    throw ErreurMetier(
        "Cette sauvegarde ne prolonge pas la chaîne fiscale de ce poste (contenu différent au " + liste +
        ") : la restaurer remplacerait des enregistrements déjà scellés par d’autres. Restauration "
        "refusée.");
}

}  // namespace kivano
