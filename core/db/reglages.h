#pragma once
// Per-machine settings keys: small text values shared by every window and
// process of the till on this machine (one SQLite file in the data folder),
// surviving restarts. Unreadable values read as absent; failed writes are
// ignored. Every change is told to the observers (the UI channel turns them
// into events for every window); changes made by another process are picked
// up by `relireChangementsExternes` (or the watch started by `surveiller`).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/commun/json.h"

struct sqlite3;

namespace kivano {

inline constexpr const char* REGLAGE_SESSION = "kivano-pos-session";
inline constexpr const char* REGLAGE_DEVICE = "kivano-pos-device";
inline constexpr const char* REGLAGE_DEVICE_ID = "kivano-pos-device-id";
inline constexpr const char* REGLAGE_MOTIF_DECONNEXION = "kivano-pos-motif-deconnexion";
inline constexpr const char* REGLAGE_AFFILIATION = "kivano-pos-affiliation";
inline constexpr const char* REGLAGE_CLIENT_DISPLAY = "kivano-pos-client-display";
inline constexpr const char* REGLAGE_KDS = "kivano-pos-kds";
inline constexpr const char* REGLAGE_IMPRIMANTE_WEB = "kivano-caisse-web-imprimante";
inline constexpr const char* REGLAGE_TICKET_LARGEUR = "kivano-pos-ticket-largeur";
inline constexpr const char* REGLAGE_TICKET_LIGNES = "kivano-pos-ticket-lignes";
inline constexpr const char* REGLAGE_MENU_ACTIF = "kivano-pos-menu-actif";
inline constexpr const char* REGLAGE_THEME = "kivano-pos-theme";
inline constexpr const char* REGLAGE_APPARENCE = "kivano-pos-apparence";
inline constexpr const char* REGLAGE_APPARENCE_CSS = "kivano-pos-apparence-css";
inline constexpr const char* REGLAGE_THEME_POSTE = "kivano-pos-theme-poste";
inline constexpr const char* REGLAGE_APPARENCE_RELIRE = "kivano-pos-apparence-relire";
inline constexpr const char* REGLAGE_APPARENCE_ABSENTE = "kivano-pos-apparence-absente";
inline constexpr const char* REGLAGE_ANNONCE_VUE = "kivano-pos-annonce-vue";
inline constexpr const char* REGLAGE_MAJ_CHECK = "kivano-pos-maj-check";
inline constexpr const char* REGLAGE_MAJ_TENTEE = "kivano-pos-maj-tentee";
inline constexpr const char* REGLAGE_DIAGNOSTIC_DEFILEMENT = "kivano-pos-diagnostic-defilement";
// Keys holding credentials (the server session with its token, the device
// token): never handed to the windows.
bool regleSecrete(const std::string& cle);
// The event that tells the windows a key changed; nothing for a secret key.
std::optional<Json> evenementReglage(const std::string& cle, const std::optional<std::string>& valeur);

// "kivano-pos:generation:{commerceId}" and "kivano-pos:mise-en-service:{commerceId}".
std::string regleGeneration(const std::string& commerceId);
std::string regleMiseEnService(const std::string& commerceId);

class CoffreReglages;

class Reglages {
 public:
  using Observateur = std::function<void(const std::string& cle, const std::optional<std::string>& valeur)>;

  // Opens `{dossier}/reglages.sqlite`, creating it only on a fresh install (no
  // file and no sealed history in the folder). Never throws: a file that is
  // damaged (empty, not a database, truncated, missing its table) or missing
  // after sales is left untouched, reads everything as absent, ignores writes,
  // and `erreurOuverture` gives the French message that stops the boot.
  explicit Reglages(const std::filesystem::path& dossierDonnees);
  ~Reglages();
  Reglages(const Reglages&) = delete;
  Reglages& operator=(const Reglages&) = delete;

  std::optional<std::string> lire(const std::string& cle);
  void ecrire(const std::string& cle, const std::string& valeur);  // failures ignored
  void supprimer(const std::string& cle);
  // JSON values: malformed reads as absent.
  std::optional<Json> lireJson(const std::string& cle);
  void ecrireJson(const std::string& cle, const Json& valeur);

  int observer(Observateur observateur);
  void oublier(int jeton);
  // Compares with what this process last saw and notifies the changes made
  // by another process. `surveiller` does it on a thread every `periodeMs`.
  void relireChangementsExternes();
  void surveiller(int periodeMs);
  bool disponible() const { return db_ != nullptr; }
  const std::optional<std::string>& erreurOuverture() const { return erreurOuverture_; }

  // From now on the credential keys (regleSecrete) are sealed at rest by
  // `coffre`; values still stored in clear are sealed at once. A sealed value
  // that does not open reads as absent and stays stored as it is.
  void proteger(std::shared_ptr<CoffreReglages> coffre);

  // Typed readers with the defaults and validation of each key.
  std::optional<Json> session();                  // JSON record
  std::optional<std::string> jetonAppareil();     // 64 lower-case hex characters
  std::optional<std::string> identifiantPoste();  // UUID, as stored
  std::string identifiantPosteOuNouveau();        // generated and stored on first need
  std::optional<std::string> motifDeconnexion();
  std::optional<std::string> affiliation();
  std::optional<std::string> commerceDeLaSession();  // `commerce.id` of the stored session
  // Generation of a shop on this machine: missing, unreadable, non-integer or below 1 reads as 1.
  int64_t generation(const std::string& commerceId);
  // Refuses a non-integer or a value below 1 ("génération invalide : {n}") and
  // a lower value than the stored one ("la génération ne redescend pas").
  void ecrireGeneration(const std::string& commerceId, const Json& n);
  std::optional<Json> miseEnService(const std::string& commerceId);
  std::optional<Json> affichageClient();
  std::optional<Json> kds();
  int64_t largeurTicket();  // 520 by default, clamped to 340..900
  std::optional<int64_t> hauteurLignesTicket();
  std::optional<std::string> menuActif();
  std::string theme();  // "clair", "sombre" or "systeme" (default)
  Json apparence();     // {theme, impose, couleur, annonce}; default theme "kivano", not imposed
  std::optional<std::string> themePoste();
  std::optional<int64_t> derniereVerificationMaj();  // epoch ms
  std::optional<Json> derniereTentativeMaj();        // {version, quand}

 private:
  void notifier(const std::string& cle, const std::optional<std::string>& valeur);
  void ecrireBrut(const std::string& cle, const std::string& stocke, bool avecNotification,
                  const std::string& valeurNotifiee);
  std::optional<std::string> ouvrirSecret(const std::string& cle, const std::string& stocke);
  std::map<std::string, std::string> toutLire();

  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::mutex mutexObservateurs_;
  std::map<int, Observateur> observateurs_;
  int prochainJeton_ = 1;
  std::map<std::string, std::string> vu_;  // last known content, for external changes
  int64_t versionDonnees_ = -1;
  std::thread veille_;
  std::atomic<bool> arret_{false};
  std::shared_ptr<CoffreReglages> coffre_;
  std::set<std::string> illisiblesSignales_;
  std::optional<std::string> erreurOuverture_;
};

}  // namespace kivano
