#pragma once
// The till's client of the back-office server: every call goes through
// here. It adds the address, the headers and the time-out, records the
// network state, and handles the session: the stored session and device
// token, renewal (single-flight), 401, the 409 "poste_pas_a_jour_droits"
// replay and the 403 "poste_inconnu" renewal. Lives on the till loop: call
// it only there; answers come back there too.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/boucle.h"
#include "core/commun/json.h"
#include "core/sync/client_http.h"

namespace kivano {

class Reglages;

struct RequeteServeur {
  std::string methode = "POST";
  std::string chemin;         // "/api/pos/…"
  std::optional<Json> corps;  // sent as JSON
  // Sent as is instead (`typeCorps`: its Content-Type), such as a file upload.
  std::optional<std::string> corpsBrut;
  std::string typeCorps = "application/octet-stream";
  int64_t delaiMs = 0;       // 0: the client's usual time-out
  bool avecSession = true;   // carries the bearer token
  bool interactive = false;  // 12 s instead of 30 s
  AnnulationPtr annulation;  // the caller's own cancellation: no time-out then
  std::vector<std::pair<std::string, std::string>> entetes;
  bool porteRegistre = false;  // carries this till's register id (403 "poste_inconnu" renewal)
};

struct ReponseServeur {
  ReponseHttp http;
  Json corps;  // the JSON body, null when absent or unreadable
  bool ok() const { return http.ok(); }
  bool repondu() const { return http.repondu(); }
  int status() const { return static_cast<int>(http.status); }
  std::string code() const;
  // The failure as an error to classify or rethrow: ErreurReseau without an
  // answer, ErreurServeur otherwise (`repli`: fallback message).
  std::exception_ptr erreur(const std::string& repli) const;
};

// What the client asks of the till it serves, given at construction (the
// server link's module).
class LienCaisseClient {
 public:
  virtual ~LienCaisseClient() = default;
  virtual std::optional<std::string> registreId() const = 0;
  // Staff id of the operator on shift when the rights regime is "nouveau".
  virtual std::optional<std::string> operateurNouveauRegime() const = 0;
  // Last clock measurement {ms, le} sent with a renewal.
  virtual std::optional<Json> derniereMesureHorloge() const = 0;
  virtual void apresEchange() = 0;                       // network indicator
  virtual void surChangementSession(bool connecte) = 0;  // stored or removed
  virtual void surDroitsPerimes(bool perimes) = 0;       // "Mettez la caisse à jour…" flag
};

class ClientKivano {
 public:
  struct Options {
    int64_t delaiInteractifMs = 12'000;
    int64_t delaiNormalMs = 30'000;
    int64_t intervalleRenouvellementMs = 60'000;  // after a 401, after a 403 "poste_inconnu"
  };

  // `lien` outlives the client.
  ClientKivano(Boucle& boucle, ClientHttp& http, Reglages& reglages, LienCaisseClient& lien,
               std::string adresseBase);
  ClientKivano(Boucle& boucle, ClientHttp& http, Reglages& reglages, LienCaisseClient& lien,
               std::string adresseBase, Options options);

  void appeler(RequeteServeur requete, std::function<void(ReponseServeur)> suite);

  // The cancellation group of the work running now: every request sent
  // while it is set joins it, and so do the requests sent from their
  // answers (the sync engine cancels a whole pass this way).
  const AnnulationPtr& portee() const { return portee_; }
  class Portee {
   public:
    Portee(ClientKivano& client, AnnulationPtr groupe) : client_(client), avant_(client.portee_) {
      client_.portee_ = std::move(groupe);
    }
    ~Portee() { client_.portee_ = avant_; }
    Portee(const Portee&) = delete;
    Portee& operator=(const Portee&) = delete;

   private:
    ClientKivano& client_;
    AnnulationPtr avant_;
  };

  // POST /api/pos/login (no session); answers as is.
  void connecter(const Json& corps, std::function<void(ReponseServeur)> suite);

  // Session renewal with the device token, one at a time: a renewal asked
  // while one runs shares its result.
  void renouveler(std::function<void(bool)> suite);
  // Proactive rule (start of each sync pass).
  bool renouvellementProactifDu(int64_t maintenant) const;
  void renouvelerSiNecessaire(std::function<void(bool)> suite);

  // The stored session (settings key and memory).
  const std::optional<Json>& session() const { return session_; }
  std::optional<std::string> jeton() const;
  bool connecte() const { return jeton().has_value(); }
  void enregistrerSession(const Json& session);  // also clears the disconnection reason
  // Removes the session (and the device token when asked); stores the reason when given.
  void oublierSession(const std::optional<std::string>& motif, bool avecJetonAppareil);
  void recharger();

  std::optional<int64_t> succesLe() const { return succesLe_; }
  std::optional<int64_t> echecLe() const { return echecLe_; }
  void noterEchange(bool succes, int64_t quand);
  bool droitsPerimes() const { return droitsPerimes_; }
  const std::string& adresseBase() const { return adresseBase_; }
  Reglages& reglages() { return reglages_; }

 private:
  void envoyer(const RequeteServeur& requete, std::function<void(ReponseServeur)> suite);
  void terminerRenouvellement(bool resultat);
  void fixerDroitsPerimes(bool perimes);

  Boucle& boucle_;
  ClientHttp& http_;
  Reglages& reglages_;
  LienCaisseClient& lien_;
  std::string adresseBase_;
  Options options_;
  std::optional<Json> session_;
  AnnulationPtr portee_;
  std::optional<int64_t> succesLe_, echecLe_;
  bool droitsPerimes_ = false;

  bool renouvellementEnCours_ = false;
  uint64_t epoqueSession_ = 0;  // bumped whenever the stored session is replaced or removed
  std::vector<std::function<void(bool)>> attenteRenouvellement_;
  std::optional<int64_t> dernierRenouvellementReussiLe_;
  std::optional<int64_t> dernierRenouvellementApres401Le_;
  std::optional<int64_t> dernierRenouvellementPosteInconnuLe_;
};

}  // namespace kivano
