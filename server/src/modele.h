#pragma once
// Records kept by the back-office server.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano::backoffice {

struct Commerce {
  std::string id;  // "com-" + 20 hex
  std::string nom;
  std::string slug;
  std::string shopLogin;  // "ESMOKE-4F2A"
  std::string motDePasseHache;
  int64_t motDePasseChangeLe = 0;  // ms; sessions issued before are refused
  bool estCentrale = false;
  Json circuitCentrale = Json::object();
  std::string typeProgramme = "points";
  int tamponsTotal = 10;
  int tamponsRecompense = 0;
  Json recompenses = Json::array();
  Json matriceDroits = Json::object();  // role -> permissions
  int64_t versionDroits = 1;            // raised when rights change
  std::string regimeDroits = "ancien";  // "ancien" (profiles) or "nouveau" (rights per person)
  bool ticketPrenomSeul = false;        // receipts name the cashier by first name only
};

struct Proprietaire {
  std::string id;
  std::string email;  // lower case
  std::string motDePasseHache;
  int64_t motDePasseChangeLe = 0;
  std::vector<std::string> commerces;
};

struct Membre {
  std::string id;  // "stf-" + hex
  std::string commerceId;
  std::string staffCode;  // upper case
  std::string prenom;
  std::optional<std::string> nom;
  std::string role = "caissier";  // caissier, manager, patron
  int niveau = 1;
  Json cheminsFermes = Json::array();
  Json blocsFermes = Json::array();
  Json permissions = Json::array();
  bool actif = true;
  std::string motDePasseHache;
  int64_t motDePasseChangeLe = 0;
  // Till code: PBKDF2-SHA-256 fingerprint (base64 salt and hash), never the code itself.
  std::optional<std::string> codeSel;
  std::optional<std::string> codeHash;
  std::optional<int64_t> codeChangeLe;  // ms
  bool doitChanger = false;
  std::optional<std::string> badgeEmpreinte;  // SHA-256 hex of the normalised badge
  Json droitsNouveau = Json::array();         // rights catalogue keys (regime "nouveau")
  bool patron = false;                        // holds every right (regime "nouveau")
};

// Screens and blocks a role closes on the tills (regime "ancien"); one per role.
struct Profil {
  std::string commerceId;
  std::string id;  // "caissier", "manager", "patron"
  std::string nom;
  int niveau = 1;
  Json cheminsFermes = Json::array();
  Json blocsFermes = Json::array();
};

// Who logged a device in.
enum class TypeIdentite { Boutique, Proprietaire, Membre };

struct Poste {
  std::string id;  // "pst-" + hex
  std::string commerceId;
  std::string jetonHache;  // SHA-256 hex of the device token
  std::optional<std::string> registerId;
  TypeIdentite identite = TypeIdentite::Boutique;
  std::string identiteId;
  int64_t creeLe = 0;
  // Password change date of the identity at login; a new password ends the device.
  int64_t versionMotDePasse = 0;
  std::optional<int64_t> revoqueLe;
  std::string motifRevocation;
  std::string appVersion;
  std::string plateforme;
  std::optional<int64_t> horlogeEcartMs;
  std::string horlogeMesureeLe;
  int64_t derniereActiviteLe = 0;
};

struct CommandeDistante {
  std::string id;  // "cmd-" + hex
  std::string commerceId;
  std::string registerId;
  std::string nature;
  int64_t creeLe = 0;
  std::optional<int64_t> remiseLe;
  std::optional<int64_t> faiteLe;
  Json resultat;  // null until the till answers
};

struct AvoirServeur {
  std::string code;  // "BON-XXXX-XXXX"
  std::string commerceId;
  int64_t majLe = 0;  // ms of the last change, for the tills' pull
  Json corps;         // the credit note as the tills know it
};

// One till refunding one sale ("{registerId}#{sequence}") until `expireLe` (ms).
struct VerrouRemboursement {
  std::string originRef;
  std::string commerceId;
  std::string registerId;
  int64_t expireLe = 0;
};

struct EssaisConnexion {
  int echecs = 0;
  int paliers = 0;
  int64_t bloqueJusqua = 0;
};

const char* texteTypeIdentite(TypeIdentite t);
std::optional<TypeIdentite> lireTypeIdentite(const std::string& texte);

struct LigneCatalogueModifiee {
  int64_t seq = 0;
  std::string genre;
  Json ligne;
};

// A sealed record a till pushed, kept as received (never re-sealed).
struct EnregistrementFiscal {
  std::string registerId;
  std::string kind;  // "ticket", "closure", "jet", "periodic"
  int64_t seq = 0;
  std::string hash;
  std::string texte;      // the item's payload, as received
  bool conforme = true;   // false: the server's own check failed (hash, signature, chain)
  std::string anomalies;  // codes of that check, comma separated
  int64_t recuLe = 0;
};

// A sealed ticket as the other tills of its shop read it back.
struct TicketBoutique {
  std::string id;  // "{registerId}#{sequence on 12 digits}"
  std::string registerId;
  int64_t seq = 0;
  int64_t recuLe = 0;
  std::string texte;  // as received
};

// Cash a web till declared handed to a till of the shop (`corps`: the record
// the tills read), or a movement a till reported without a declaration.
struct DepotCaisseWeb {
  std::string id;
  std::string commerceId;
  std::string registerId;   // the till that takes the cash
  std::string statut;       // "en_attente", "accepte", "refuse"
  std::string mouvementId;  // the drawer movement that took it in, empty before
  Json corps;
};

}  // namespace kivano::backoffice
