#pragma once
// The signing key in full backups. A backup never carries the key inside its
// copy of `fiscalState`; a till still holding its key ("LEGACY_JS",
// "MIGRATING") seals it apart as `sealedPrivateKey` under an operator pass
// phrase (PBKDF2-SHA256, 210 000 iterations → AES-256-GCM), or the backup is
// marked `cleFiscaleExclue`. Also the guards a restore runs before replacing
// the local database.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/erreurs.h"
#include "core/commun/json.h"

namespace kivano {

inline constexpr int ITERATIONS_CLE_SAUVEGARDE = 210000;

// A backup exported without its key cannot bring this till back into service.
class SauvegardeSansCleError : public ErreurMetier {
 public:
  SauvegardeSansCleError();
};

// "Saisissez une phrase de passe.", "Phrase de passe trop courte (8 caractères minimum).",
// "Les deux saisies ne correspondent pas."
void verifierPhraseDePasse(const std::string& phrase, const std::string& confirmation);

// {v 1, alg "AES-GCM", kdf "PBKDF2-SHA256", iter 210000, salt, iv, ct} (Base64 fields).
Json scellerCle(const std::string& privateKeyHex, const std::string& phrase);
// The key's hexadecimal text; "Secret scellé illisible (format inconnu).",
// "Saisissez la phrase de passe de cette sauvegarde.", "Phrase de passe incorrecte (ou fichier altéré)."
std::string descellerCle(const Json& scelle, const std::optional<std::string>& phrase);

// What a backup carries for the fiscal identity.
struct CleDeSauvegarde {
  Json fiscalState;                      // copy of the state, never with a private key
  std::optional<Json> sealedPrivateKey;  // when the state held a key and it is not excluded
  bool cleFiscaleExclue = false;
};
// `phrase`/`confirmation` are needed only when the state holds a key and it is not excluded.
CleDeSauvegarde preparerCleDeSauvegarde(const Json& etatFiscal, bool exclureCle,
                                        const std::optional<std::string>& phrase = std::nullopt,
                                        const std::optional<std::string>& confirmation = std::nullopt);

// The `fiscalState` to write back on restore: the backup's state with its key
// unsealed, or (cleFiscaleExclue) the local key kept when the local state is
// the same register and public key; SauvegardeSansCleError otherwise.
Json etatFiscalRestaure(const Json& etatSauvegarde, const std::optional<Json>& sealedPrivateKey,
                        bool cleFiscaleExclue, const std::optional<std::string>& phrase,
                        const std::optional<Json>& etatLocal);

// One fiscal chain compared between the backup and the local database.
struct ChaineARestaurer {
  std::string magasin;  // "tickets", "closures" or "jet"
  int64_t plusHauteSauvegarde = 0;
  int64_t plusHauteLocale = 0;
  std::optional<std::string> hashLocal;                 // record at the local highest sequence
  std::optional<std::string> hashSauvegardeMemeNumero;  // the backup's record at that sequence, if any
};

struct GardesRestauration {
  bool accepterEtrangere = false;  // the operator accepts a foreign backup: every guard is skipped
  std::string deviceIdSauvegarde;
  std::string deviceIdLocal;
  std::string commerceIdSauvegarde;
  std::string commerceIdActif;
  bool baseLocaleVide = true;  // no ticket, closure, session or cash movement
  std::vector<ChaineARestaurer> chaines;
};
void verifierGardesRestauration(const GardesRestauration& g);

}  // namespace kivano
