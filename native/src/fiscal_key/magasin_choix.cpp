/*
 * Picks the credential store for this machine and provides effacerSecret, which overwrites a
 * string's bytes with OPENSSL_cleanse before emptying it. On Windows the Credential Manager store
 * is always returned; elsewhere the Secret Service store is tried when built with libsecret, with
 * the per-user file store as fallback.
 */
#include <openssl/crypto.h>

#include <cstdlib>

#include "native/src/fiscal_key/magasin_secrets.h"

#if defined(_WIN32)
#include "native/src/fiscal_key/magasin_windows.h"
#else
#include "native/src/fiscal_key/magasin_fichier.h"
#if defined(KIVANO_AVEC_LIBSECRET)
#include "native/src/fiscal_key/magasin_secret_service.h"
#endif
#endif

namespace kivano {

void effacerSecret(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

std::shared_ptr<MagasinSecrets> choisirMagasinSecrets(const std::filesystem::path& dossierDonnees) {
#if defined(_WIN32)
  (void)dossierDonnees;
  return std::make_shared<MagasinWindows>();
#else
  const char* force = std::getenv("KIVANO_TROUSSEAU");
  // Only the exact value "fichier" forces the file store; any other value, or none, lets the
  // Secret Service be tried.
  const bool fichierImpose = force != nullptr && std::string(force) == "fichier";
#if defined(KIVANO_AVEC_LIBSECRET)
  if (!fichierImpose) {
    // siDisponible gives null when no bus or keyring answers, which falls through to the file
    // store.
    if (auto service = MagasinSecretService::siDisponible()) return service;
  }
#else
  (void)fichierImpose;
#endif
  return std::make_shared<MagasinFichier>(dossierDonnees / "kivano.pos" / "trousseau-fiscal");
#endif
}

}  // namespace kivano
