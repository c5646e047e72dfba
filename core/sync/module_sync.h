#pragma once
// The server link of one till: HTTP workers, the server client, the network
// indicator, the clock measurement, the error reporter, the signal loop and
// pairing / logout. Created by installerSync; reach it with moduleSync().
// Everything runs on the till loop unless said otherwise.
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"
#include "core/etat/caisse.h"
#include "core/sync/client_http.h"
#include "core/sync/client_kivano.h"
#include "core/sync/erreurs_serveur.h"
#include "core/sync/moteur_sync.h"
#include "core/sync/rapporteur.h"

namespace kivano {

struct OptionsSync {
  ClientKivano::Options client;
  int64_t premierSignalMs = 30'000;
  int64_t periodeSignalMs = 5 * 60'000;
  int64_t relanceSignalMs = 1'000;  // after a remote command
  int64_t limiteCommandeMs = 60'000;
  int64_t periodeIndicateurMs = 10'000;
  int filsHttp = 4;
  OptionsMoteur moteur;
};

class ModuleSync : public std::enable_shared_from_this<ModuleSync>, private LienCaisseClient {
 public:
  ModuleSync(Caisse& caisse, OptionsSync options);
  ~ModuleSync();

  ClientKivano& client() { return *client_; }
  MoteurSync& moteur() { return *moteur_; }
  const OptionsSync& options() const { return options_; }

  // ---- pairing and logout (kivanoConnect / kivanoLogout) ----
  // identifiants: {type, identifiant, password, commerce_id?, remplacer?}.
  // `fin` gets null on success, else the error (ErreurMetier with its kind:
  // "CommerceSelectionRequiredError", "AffiliationConflictError", "Error").
  void connecter(const Json& identifiants, std::function<void(std::exception_ptr)> fin);
  void deconnecter(std::function<void(std::exception_ptr)> fin);
  // Number of the latest connection attempt (`connexionKivano.numero`).
  uint64_t numeroConnexion() const { return numeroConnexion_; }

  // ---- network state ----
  void signalerReseauPlateforme(bool enLigne);
  bool plateformeEnLigne() const { return plateformeEnLigne_; }
  void evaluerReseau();
  // End of a sync pass: {skippedOffline, issue: {cle: {etat, motif}}}.
  void noterPasseSync(const Json& passe);
  // Every pass result: `dernierePasse` in the till state, the network state
  // and the signal report.
  void surResultatPasse(const Json& passe);

  // ---- server clock ----
  // Local time minus `heureServeurMs`; stores horlogeMesure / horlogeEcart,
  // journals CLOCK_DRIFT on a transition. Returns "derive", "retablie" or "".
  std::string mesurerHorloge(int64_t heureServeurMs);
  void amorcerHorloge();

  // ---- errors ----
  ErreurClassee classer(std::exception_ptr erreur) const;
  // Classifies, and hands what must be reported to the error reporter.
  ErreurClassee rapporter(const std::string& etape, std::exception_ptr erreur);
  bool noterErreur(const std::string& etape, const std::string& motif, const std::string& message);
  RapporteurErreurs& rapporteur() { return rapporteur_; }

  // ---- signal ----
  void demarrerSignal();
  void demanderSignal();
  Json corpsSignal() const;
  Json composerDiagnostic() const;
  // Hooked by the update subsystem: looks for an update, answers
  // {etat: "disponible", version} / {etat: "echec", message} / {etat: …}.
  std::function<void(std::function<void(Json)>)> chercherMiseAJour;

  void arreter();

 private:
  void sousVerrouChangement(std::function<void()> operation, std::function<void(std::exception_ptr)> apres);
  // What the client asks of the till.
  std::optional<std::string> registreId() const override;
  std::optional<std::string> operateurNouveauRegime() const override;
  std::optional<Json> derniereMesureHorloge() const override;
  void apresEchange() override;
  void surChangementSession(bool connecte) override;
  void surDroitsPerimes(bool perimes) override;
  void publierSession();
  void journaliser(const std::string& type, const Json& payload);
  void terminerConnexion(uint64_t numero, const Json& identifiants, ReponseServeur reponse,
                         std::function<void(std::exception_ptr)> fin);
  void surReponseSignal(ReponseServeur reponse, uint64_t numeroNotes,
                        std::vector<std::string> resultatsEnvoyes, bool diagnosticEnvoye);
  void executerCommande(const std::string& id, const std::string& nature);
  void enregistrerResultat(const std::string& id, const Json& resultat);
  void planifierIndicateur();
  void planifierSignal(int64_t delaiMs);
  void surEtatChange(const Json& patch);
  template <class F>
  std::function<void()> garde(F f);

  Caisse& caisse_;
  OptionsSync options_;
  std::unique_ptr<ClientHttp> http_;
  std::unique_ptr<ClientKivano> client_;
  std::shared_ptr<MoteurSync> moteur_;
  RapporteurErreurs rapporteur_;
  bool plateformeEnLigne_ = true;
  std::atomic<bool> arrete_{false};
  int jetonObservation_ = 0;

  // Signal report state.
  int64_t demarreLe_;
  std::optional<int64_t> derniereSynchroReussie_;
  std::optional<bool> derniereEnErreur_;
  Json enErreur_ = Json::object();
  bool passeTentee_ = false;
  struct ResultatCommande {
    std::string id;
    Json resultat;
    bool acquitte = false;
  };
  std::deque<ResultatCommande> commandesFaites_;
  std::deque<std::string> commandesVues_;
  Json diagnostic_ = nullptr;
  bool signalEnCours_ = false;
  bool signalDemande_ = false;
  bool signalDemarre_ = false;
  std::optional<bool> journeeOuverte_;
  uint64_t numeroConnexion_ = 0;
};

// The module of this till (nullptr before installerSync).
ModuleSync* moduleSync(Caisse& caisse);
void installerSync(Caisse& caisse, const OptionsSync& options);

}  // namespace kivano
