#pragma once
// Plain rules of the server link: the stored session's shape, the login
// body, the credential kind guessed from one identifier, the network
// indicator and the clock offset wording.
#include <cstdint>
#include <optional>
#include <string>

#include "core/commun/json.h"

namespace kivano {

inline constexpr const char* VERSION_APPLICATION = "0.2.292";
inline constexpr int64_t SEUIL_ECART_HORLOGE_MS = 5 * 60 * 1000;

// "windows", "darwin" or "linux"; empty when unknown.
std::string plateformeCourante();

// Payload of a signed token (middle part, base64url JSON), read without
// checking the signature; null when unreadable.
Json lirePayloadJeton(const std::string& jeton);

// `staff` of the stored session from the server's `staff` record.
// `precedent` keeps its `droits` when the server omits them.
Json staffDepuisServeur(const Json& staffServeur, const Json& precedent = nullptr);

// "REG-" + 24 hexadecimal characters (any case).
bool estRegisterId(const std::string& id);

// Login body. `identifiants`: {type: "boutique"|"commerce"|"equipier",
// identifiant, password, commerce_id?}. Throws ErreurMetier on an empty field.
// `commerceAffilie`: the shop this machine is bound to, unless the user chose
// to replace it; the server then refuses another shop without pairing.
Json corpsConnexion(const Json& identifiants, const std::optional<std::string>& registerId,
                    const std::optional<std::string>& commerceAffilie = std::nullopt);

// The kind guessed from a single identifier field (reconnection banner).
std::string devinerTypeIdentifiant(const std::string& identifiant);

// Network indicator: {etat, libelle, infobulle, court}.
Json evaluerIndicateurReseau(std::optional<int64_t> succesLe, std::optional<int64_t> echecLe,
                             bool plateformeEnLigne, int64_t maintenant);

// "1 h 5 min", "2 h", "6 min" (rounded to the minute).
std::string dureeEcart(int64_t ecartMs);
// "L’horloge de ce poste a 6 min de retard sur le serveur." / "… d’avance …"
std::string decrireEcartHorloge(int64_t ecartMs);

// "HH:MM:SS" in the till's local time.
std::string heureLocale(int64_t epochMs);

}  // namespace kivano
