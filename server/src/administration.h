#pragma once
// Back-office administration: shops, owners, staff, devices, remote commands.
// Refusals are ErreurMetier with the French text to show.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/src/securite.h"
#include "server/src/stockage.h"

namespace kivano::backoffice {

struct IdentifiantsDemo {
  std::string motDePasse;  // same password for every demo account
  // Shop 1: shop login, one owner, two staff members.
  std::string commerceId, commerceNom, shopLogin;
  // Shop 2: same owner (so the owner login asks to choose a shop).
  std::string commerce2Id, commerce2Nom, shopLogin2;
  std::string email;                    // owner of both shops
  std::string staffCode, staffId;       // manager of shop 1
  std::string staffCode2, staffId2;     // cashier of shop 1
  std::string codeCaisse, codeCaisse2;  // till codes of the two staff members (drawn at each run)
};

// Till codes of the demo staff, drawn and fingerprinted once; tests share them
// across fixtures since a fingerprint costs a fifth of a second.
struct CodesDemo {
  std::string code, code2;
  EmpreinteCode empreinte, empreinte2;
};
CodesDemo tirerCodesDemo();

// Rights catalogue of the regime "nouveau" (keys).
const std::vector<std::string>& catalogueDroits();
bool estDroitConnu(const std::string& cle);

// The shop's three role profiles, stored or default (nothing closed).
std::vector<Profil> profilsDuCommerce(Stockage& st, const std::string& commerceId);
// Closed screens and blocks of a member, as its profile says.
void appliquerProfil(Stockage& st, Membre& m);

// Upper-cased, spaces removed; nullopt unless 4 to 32 of A-Z, 0-9, "-" with at least one "-".
std::optional<std::string> normaliserShopLogin(const std::string& brut);
// Upper-cased, trimmed; nullopt unless 2 to 32 of A-Z, 0-9 (no "-", so tills read it as a staff code).
std::optional<std::string> normaliserStaffCode(const std::string& brut);
std::optional<std::string> normaliserEmail(const std::string& brut);
bool estRegisterId(const std::string& texte);  // "REG-" + 24 hex
void verifierMotDePasseNouveau(const std::string& motDePasse);
// Random password for an account created without one.
std::string motDePasseAleatoire();

Commerce creerCommerce(Stockage& st, const std::string& nom, const std::optional<std::string>& shopLogin,
                       const std::string& motDePasse, bool estCentrale, int64_t maintenant);
Proprietaire creerProprietaire(Stockage& st, const std::string& email, const std::string& motDePasse,
                               const std::vector<std::string>& commerces, int64_t maintenant);
void rattacherProprietaire(Stockage& st, const std::string& email, const std::string& commerce);
Membre creerMembre(Stockage& st, const std::string& commerce, const std::string& staffCode,
                   const std::string& prenom, const std::optional<std::string>& nom, const std::string& role,
                   const std::string& motDePasse, int64_t maintenant);
void changerRoleMembre(Stockage& st, const std::string& staffId, const std::string& role);
void activerMembre(Stockage& st, const std::string& staffId, bool actif);

// `commerce`: id or shop login.
void changerMotDePasseCommerce(Stockage& st, const std::string& commerce, const std::string& motDePasse,
                               int64_t maintenant);
void changerMotDePasseProprietaire(Stockage& st, const std::string& email, const std::string& motDePasse,
                                   int64_t maintenant);
void changerMotDePasseMembre(Stockage& st, const std::string& staffId, const std::string& motDePasse,
                             int64_t maintenant);

// Revokes the device with this id, or every active device of a till ("REG-…"). Returns how many.
int revoquerPostes(Stockage& st, const std::string& posteOuRegistre, const std::string& motif,
                   int64_t maintenant);
// Tills of the shop must renew their session before their next call goes through.
void perimerDroits(Stockage& st, const std::string& commerce);
// Queues a command for the till's next signal; returns the command id.
std::string ajouterCommandeDistante(Stockage& st, const std::string& registerId, const std::string& nature,
                                    int64_t maintenant);

// Till code (4 or 6 digits) of a member; `doitChanger`: to be replaced at the next online shift.
void poserCodeMembre(Stockage& st, const std::string& staffId, const std::string& code, bool doitChanger,
                     int64_t maintenant);
void poserEmpreinteMembre(Stockage& st, const std::string& staffId, const EmpreinteCode& empreinte,
                          bool doitChanger, int64_t maintenant);
void retirerCodeMembre(Stockage& st, const std::string& staffId, int64_t maintenant);
// nullopt removes the badge.
void poserBadgeMembre(Stockage& st, const std::string& staffId, const std::optional<std::string>& badge);
// Comma-separated keys of the rights catalogue ("" for none).
void fixerDroitsMembre(Stockage& st, const std::string& staffId, const std::string& droits);
void fixerPatronMembre(Stockage& st, const std::string& staffId, bool patron);
void fixerRegimeCommerce(Stockage& st, const std::string& commerce, const std::string& regime);
void fixerTicketPrenomSeul(Stockage& st, const std::string& commerce, bool prenomSeul);

// Creates the demo data when missing and resets the demo passwords; safe to run again.
// The demo staff get new till codes at each run (`codes`: drawn here when absent).
IdentifiantsDemo installerDemo(Stockage& st, int64_t maintenant, const CodesDemo* codes = nullptr);

Commerce commerceExistant(Stockage& st, const std::string& idOuShopLogin);

// A web till of the shop declares `montantCents` handed to the till `registerIdPoste`.
DepotCaisseWeb declarerDepotCaisseWeb(Stockage& st, const std::string& commerceId,
                                      const std::string& registerIdPoste, int64_t montantCents);

}  // namespace kivano::backoffice
