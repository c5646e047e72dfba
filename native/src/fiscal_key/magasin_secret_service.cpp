/*
 * Implements the Secret Service store through libsecret's synchronous password calls. Entries go
 * to the default collection with the attributes service (namespace), username (account) and target
 * (the target name, also used as label), and are looked up by service and username only.
 * siDisponible returns a store only after a session bus address is set, the service connects and a
 * probe lookup answers without error; the probe's result is ignored, so a missing probe item still
 * counts as available.
 */
#include "native/src/fiscal_key/magasin_secret_service.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>

namespace kivano {
namespace {

// One static schema is shared by every call; the nullptr entry ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {"kivano.pos.CleFiscale",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Takes ownership of the error and frees it, so callers must not use it afterwards; a null error
// gives "erreur inconnue".
std::string messageEt(GError* erreur) {
  std::string m = erreur != nullptr && erreur->message != nullptr ? erreur->message : "erreur inconnue";
  if (erreur != nullptr) g_error_free(erreur);
  return m;
}

}  // namespace

std::shared_ptr<MagasinSecretService> MagasinSecretService::siDisponible() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') return nullptr;
  GError* erreur = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &erreur);
  if (service == nullptr || erreur != nullptr) {
    if (erreur != nullptr) g_error_free(erreur);
    if (service != nullptr) g_object_unref(service);
    return nullptr;
  }
  // The service object only tests the connection and is released at once.
  g_object_unref(service);
  gchar* sonde = secret_password_lookup_sync(schema(), nullptr, &erreur, "service", "kivano.pos.sonde",
                                             "username", "__sonde__", nullptr);
  if (sonde != nullptr) secret_password_free(sonde);
  // A lookup that finds nothing returns null with no error, so only an error makes the store
  // unavailable.
  if (erreur != nullptr) {
    g_error_free(erreur);
    return nullptr;
  }
  return std::make_shared<MagasinSecretService>();
}

void MagasinSecretService::ouvrir(const EntreeSecret& entree) {
  // Only checks that both names are non-empty; the keyring is not contacted until lire or ecrire.
  if (entree.espace.empty() || entree.compte.empty()) throw EchecMagasin("entree de trousseau sans nom");
}

std::optional<std::string> MagasinSecretService::lire(const EntreeSecret& entree) {
  GError* erreur = nullptr;
  gchar* texte = secret_password_lookup_sync(schema(), nullptr, &erreur, "service", entree.espace.c_str(),
                                             "username", entree.compte.c_str(), nullptr);
  if (erreur != nullptr) {
    if (texte != nullptr) secret_password_free(texte);
    throw EchecMagasin(messageEt(erreur));
  }
  // No error and no text means no matching item, reported as an absent entry.
  if (texte == nullptr) return std::nullopt;
  std::string r(texte);
  secret_password_free(texte);  // wipes the buffer
  return r;
}

void MagasinSecretService::ecrire(const EntreeSecret& entree, const std::string& texte) {
  GError* erreur = nullptr;
  const std::string cible = entree.cible();
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, cible.c_str(), texte.c_str(),
                                           nullptr, &erreur, "service", entree.espace.c_str(), "username",
                                           entree.compte.c_str(), "target", cible.c_str(), nullptr);
  // A false result with no error still throws, with the "erreur inconnue" text from messageEt.
  if (!ok || erreur != nullptr) throw EchecMagasin(messageEt(erreur));
}

}  // namespace kivano
