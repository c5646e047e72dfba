/*
 * Holds each register's Ed25519 seed in a credential store and runs the key commands: status,
 * first creation, migration of an existing seed, signing and verification. Commands that touch the
 * store go through ouvrirEntree (identifier rule, namespace, store open), then charger, which
 * sorts the stored text into loaded, absent, unreadable or corrupt. Writes go through ecrireGraine
 * and are followed by a reload whose public key must equal the one written. Decoded bytes and hex
 * texts holding a seed are wiped once used, and replies carry the public key and its identifier
 * but never the seed.
 */
#include "native/src/fiscal_key/service_cle.h"

#include <openssl/crypto.h>

#include "core/commun/erreurs.h"
#include "native/src/lib/espace_fiscal.h"
#include "native/src/lib/octets.h"

namespace kivano {

// Accepts 1 to 128 bytes; the "__" prefix is refused only beyond one byte, so "_" passes while
// "__" and "__x" fail. The identifier is not trimmed: " R " is a valid, distinct register.
void verifierRegisterIdCle(const std::string& registerId) {
  if (registerId.empty() || registerId.size() > 128 ||
      (registerId.size() > 1 && registerId.rfind("__", 0) == 0)) {
    throw ErreurCommande("registerId invalide");
  }
}

// Hashes the 64-character lowercase hex text of the public key, not its 32 raw bytes, and keeps
// the first 16 hex characters of that digest.
std::string identifiantCle(const ed25519::ClePublique& publique) {
  return sha256Hex(hexMinuscule(publique.data(), publique.size())).substr(0, 16);
}

ServiceCleFiscale::ServiceCleFiscale(std::shared_ptr<MagasinSecrets> magasin,
                                     std::function<std::string()> espace)
    : magasin_(std::move(magasin)),
      espace_(espace ? std::move(espace) : std::function<std::string()>(espaceFiscalRequis)) {}

EntreeSecret ServiceCleFiscale::ouvrirEntree(const std::string& registerId) {
  verifierRegisterIdCle(registerId);
  // The namespace is fetched on every call, so a namespace error surfaces here before the store is
  // opened.
  EntreeSecret entree{espace_(), registerId};
  try {
    magasin_->ouvrir(entree);
  } catch (const EchecMagasin& e) {
    // Open failures become command errors naming the namespace and the store, e.g. "trousseau
    // indisponible (espace kivano.pos.fiscal, magasin MEMOIRE) : trousseau verrouille".
    throw ErreurCommande("trousseau indisponible (espace " + entree.espace + ", magasin " + magasin_->nom() +
                         ") : " + e.what());
  }
  return entree;
}

ServiceCleFiscale::Resultat ServiceCleFiscale::charger(const EntreeSecret& entree, ed25519::Paire& paire) {
  std::optional<std::string> texte;
  try {
    texte = magasin_->lire(entree);
  } catch (const EchecMagasin& e) {
    // A read failure is returned, not thrown, so each command decides: status reports no key,
    // while creation and migration refuse to write.
    return {Chargement::EchecLecture, e.what()};
  }
  if (!texte) return {Chargement::Absente, {}};
  // Surrounding ASCII space is trimmed and upper-case hex is accepted; only exactly 32 decoded
  // bytes count as a seed. For example 62 hex characters decode to 31 bytes and give Corrompue.
  auto octets = decoderHex(rognerAscii(*texte));
  effacerSecret(*texte);
  const bool valide = octets && octets->size() == 32;
  if (valide) std::copy(octets->begin(), octets->end(), paire.graine.begin());
  // The decoded bytes are wiped whether valid or not, after the copy into the seed.
  if (octets) OPENSSL_cleanse(octets->data(), octets->size());
  if (!valide) return {Chargement::Corrompue, {}};
  // The public key is derived from the seed, so the store only ever holds the seed text.
  ed25519::deriver(paire.graine.data(), paire);
  return {Chargement::Chargee, {}};
}

void ServiceCleFiscale::leverSiNonChargee(const Resultat& r, const std::string& registerId,
                                          const std::string& espace) {
  switch (r.etat) {
    case Chargement::Chargee:
      return;
    case Chargement::Corrompue:
      throw ErreurCommande("CLE_CORROMPUE");
    case Chargement::Absente:
    // An unreadable store is reported like an absent key, with the register, namespace and store
    // name.
    case Chargement::EchecLecture:
      throw ErreurCommande("CLE_ABSENTE : aucune cle fiscale pour le registre " + registerId +
                           " dans l espace " + espace + " (magasin " + magasin_->nom() + ")");
  }
}

void ServiceCleFiscale::chargerCle(const std::string& registerId, ed25519::Paire& paire) {
  const EntreeSecret entree = ouvrirEntree(registerId);
  leverSiNonChargee(charger(entree, paire), registerId, entree.espace);
}

Json ServiceCleFiscale::enregistrementStatut(const std::string& registerId, const ed25519::Paire* paire,
                                             const char* outcome) {
  Json r = Json::object();
  r["present"] = paire != nullptr;
  r["outcome"] = outcome;
  r["register_id"] = registerId;
  r["public_key_hex"] = paire ? Json(hexMinuscule(paire->publique.data(), 32)) : Json(nullptr);
  r["key_id"] = paire ? Json(identifiantCle(paire->publique)) : Json(nullptr);
  r["algorithm"] = "Ed25519";
  r["storage"] = magasin_->nom();
  // The namespace is read again for the reply; a failure here is written into the reply rather
  // than thrown.
  try {
    r["service"] = espace_();
  } catch (const std::exception& e) {
    r["service"] = std::string("(indisponible : ") + e.what() + ")";
  }
  return r;
}

void ServiceCleFiscale::ecrireGraine(const EntreeSecret& entree, const ed25519::Paire& paire) {
  // The seed goes to the store as 64 lowercase hex characters; the text is wiped on both the
  // failure and the success path.
  std::string texte = hexMinuscule(paire.graine.data(), 32);
  try {
    magasin_->ecrire(entree, texte);
  } catch (const EchecMagasin& e) {
    effacerSecret(texte);
    throw ErreurCommande(std::string("ecriture trousseau impossible : ") + e.what());
  }
  effacerSecret(texte);
}

Json ServiceCleFiscale::statut(const std::string& registerId) {
  const EntreeSecret entree = ouvrirEntree(registerId);
  ed25519::Paire paire;
  // Corrupt and unreadable entries both report NONE, like a missing key; only a loaded key reports
  // ALREADY_INITIALIZED.
  if (charger(entree, paire).etat == Chargement::Chargee) {
    return enregistrementStatut(registerId, &paire, "ALREADY_INITIALIZED");
  }
  return enregistrementStatut(registerId, nullptr, "NONE");
}

Json ServiceCleFiscale::initialiser(const std::string& registerId, bool registreNeuf) {
  const EntreeSecret entree = ouvrirEntree(registerId);
  {
    ed25519::Paire existante;
    // A key already loaded is returned unchanged, so repeated creation never writes.
    const Resultat r = charger(entree, existante);
    if (r.etat == Chargement::Chargee)
      return enregistrementStatut(registerId, &existante, "ALREADY_INITIALIZED");
    // For a register that is not new, any state other than loaded is refused before a key is
    // generated.
    if (!registreNeuf) {
      throw ErreurCommande(
          "EXISTING_REGISTER_KEY_MISSING : ce registre a deja une identite fiscale mais aucun secret local. "
          "Generer "
          "ici creerait une seconde identite et rendrait l historique invérifiable. Passer par un "
          "remplacement de "
          "poste controle.");
    }
    // A store that cannot be read may still hold a key: never write over it.
    if (r.etat == Chargement::EchecLecture) {
      throw ErreurCommande("trousseau indisponible (espace " + entree.espace + ", magasin " +
                           magasin_->nom() + ") : " + r.message);
    }
  }
  // Only an absent or corrupt entry of a new register gets here; a corrupt value is overwritten by
  // the new seed.
  ed25519::Paire nouvelle;
  try {
    // A failing random source becomes a command error before anything is written.
    ed25519::aleaSysteme(nouvelle.graine.data(), nouvelle.graine.size());
  } catch (const std::exception& e) {
    throw ErreurCommande(std::string("source d alea systeme indisponible : ") + e.what());
  }
  ed25519::deriver(nouvelle.graine.data(), nouvelle);
  ecrireGraine(entree, nouvelle);

  ed25519::Paire relue;
  // The key is reloaded from the store rather than taken from memory: a store that drops the write
  // gives CLE_ABSENTE, one that keeps another value gives RELECTURE_INCOHERENTE.
  leverSiNonChargee(charger(entree, relue), registerId, entree.espace);
  if (relue.publique != nouvelle.publique) {
    throw ErreurCommande("RELECTURE_INCOHERENTE : le magasin n a pas conserve la cle");
  }
  return enregistrementStatut(registerId, &relue, "CREATED");
}

Json ServiceCleFiscale::migrer(const std::string& registerId, std::string privateKeyHex,
                               const std::string& expectedPublicKeyHex) {
  ed25519::Paire importee;
  {
    // The private key is decoded and checked against the announced public key before the store is
    // opened, so a bad import never touches the store; the input text is wiped right after
    // decoding.
    auto octets = decoderHex(rognerAscii(privateKeyHex));
    effacerSecret(privateKeyHex);
    const bool valide = octets && octets->size() == 32;
    if (valide) std::copy(octets->begin(), octets->end(), importee.graine.begin());
    if (octets) OPENSSL_cleanse(octets->data(), octets->size());
    if (!valide) throw ErreurCommande("CLE_SOURCE_INVALIDE");
  }
  ed25519::deriver(importee.graine.data(), importee);
  // The expected key is trimmed and ASCII-lowercased so spaces and upper-case digits cause no
  // mismatch with the lowercase hex.
  std::string attendue(rognerAscii(expectedPublicKeyHex));
  for (char& c : attendue) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (hexMinuscule(importee.publique.data(), 32) != attendue) {
    throw ErreurCommande("PUBLIC_KEY_MISMATCH : la cle privee ne correspond pas a l identite annoncee");
  }

  const EntreeSecret entree = ouvrirEntree(registerId);
  {
    ed25519::Paire existante;
    const Resultat r = charger(entree, existante);
    if (r.etat == Chargement::Chargee) {
      // Migrating the same key twice is idempotent; a different stored key is never replaced.
      if (existante.publique == importee.publique) {
        return enregistrementStatut(registerId, &existante, "ALREADY_INITIALIZED");
      }
      throw ErreurCommande("CLE_DIFFERENTE_DEJA_PRESENTE : rotation silencieuse refusee");
    }
    if (r.etat == Chargement::EchecLecture) {
      throw ErreurCommande("trousseau indisponible (espace " + entree.espace + ", magasin " +
                           magasin_->nom() + ") : " + r.message);
    }
  }
  // Reached only for an absent or corrupt entry, which is then overwritten.
  ecrireGraine(entree, importee);
  ed25519::Paire relue;
  leverSiNonChargee(charger(entree, relue), registerId, entree.espace);
  if (relue.publique != importee.publique) {
    throw ErreurCommande("RELECTURE_INCOHERENTE : migration non confirmee");
  }
  return enregistrementStatut(registerId, &relue, "MIGRATED");
}

Json ServiceCleFiscale::signer(const std::string& registerId, DomaineSignature domaine,
                               std::string_view canonique) {
  // The canonical text is checked before the key is loaded, so a malformed text fails with its own
  // error even when no key exists.
  verifierCanonique(canonique, domaine, registerId);
  ed25519::Paire paire;
  chargerCle(registerId, paire);
  // What gets signed is the hex text of the SHA-256 digest, not the 32 raw digest bytes; a
  // verifier must pass the same text.
  const std::string hash = sha256Hex(canonique);
  const ed25519::Signature sig = ed25519::signer(paire, hash);
  Json r = Json::object();
  r["hash"] = hash;
  r["signature"] = hexMinuscule(sig.data(), sig.size());
  r["public_key_hex"] = hexMinuscule(paire.publique.data(), 32);
  r["key_id"] = identifiantCle(paire.publique);
  return r;
}

bool ServiceCleFiscale::verifier(std::string_view hashHex, std::string_view signatureHex,
                                 std::string_view publicKeyHex) {
  auto publique = decoderHex(publicKeyHex);
  auto signature = decoderHex(signatureHex);
  // Hex that fails to decode or has the wrong length gives false rather than an error; the hash
  // text is passed unchanged, so its letter case matters.
  if (!publique || publique->size() != 32 || !signature || signature->size() != 64) return false;
  return ed25519::verifier(publique->data(), signature->data(), hashHex);
}

}  // namespace kivano
