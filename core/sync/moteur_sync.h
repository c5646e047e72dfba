#pragma once
// The sync engine: once a minute and on demand, a pass runs the registered
// steps (one per domain, push then pull) in their fixed order. A versions
// check first lets the pass skip the domains the server did not change
// (fast path); every `sweep_toutes_les` passes, and whenever the versions are
// unknown, every domain pulls (full sweep). A failing step never stops the
// others; each ends with an outcome from the common vocabulary (issues_sync.h).
//
// Lives on the till loop, like the steps: a step starts its exchanges and
// calls `fin` on the loop when done. One pass at a time; a pass asked while
// one runs joins it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;
class ClientKivano;

inline constexpr const char* CLE_VERSIONS_VUES = "syncVersionsVues";

// What a step knows of the pass it runs in.
struct ContexteEtape {
  bool balayage = false;      // full sweep
  Json versions;              // the server's versions, null without an accepted answer
  std::string profil;         // the shop database the pass started on
  bool retourReseau = false;  // the first pass since the platform's network came back
  // True while the pass still runs for the shop it started on: a step checks
  // it before every local write and drops what it received otherwise.
  std::function<bool()> valide;
};

// `issue`: the outcome; `compteurs`: fields added to the pass result
// (counters such as `pinsAppliques`), an object or null.
using FinEtape = std::function<void(Json issue, Json compteurs)>;

struct EtapeSync {
  std::string cle;      // outcome key, one of clesIssuesPasse()
  std::string domaine;  // one of domainesPasse()
  std::string version;  // the domain's name in the versions answer; empty: runs every pass
  std::function<void(const ContexteEtape&, FinEtape)> executer;
};

struct OptionsMoteur {
  int64_t periodeMs = 60'000;
  int64_t delaiBientotMs = 2'000;
  int64_t attenteArretMs = 5'000;  // how long a stop waits for the running pass
  // How long "sync now" waits for the running pass before cancelling its
  // requests (the pass then ends with what it got, and the new one runs).
  int64_t attenteMaintenantMs = 30'000;
};

// Whether a pass is a full sweep, and the sweep counter after it.
struct DecisionBalayage {
  bool balayage;
  int compteurApres;
};
DecisionBalayage deciderBalayage(bool reponseVersions, bool force, int compteur, int toutesLes);
// `sweep_toutes_les` of a versions answer: an integer from 2 to 1440, else 10.
int lireToutesLes(const Json& reponse);
// The versions answer when it is usable (fast path allowed, versions an
// object): {versions: {domaine: version}}, with prix_boutique, miroir and stock
// folded in; null otherwise.
Json lireVersions(const Json& reponse);

// The name of the shop database in use: a pass that sees it change stops.
std::string profilDeLaCaisse(Caisse& caisse);

class MoteurSync : public std::enable_shared_from_this<MoteurSync> {
 public:
  MoteurSync(Caisse& caisse, ClientKivano& client, OptionsMoteur options = {});

  // Steps take their place in the fixed step order (ordreEtapesPasse), whatever the call order.
  void ajouterEtape(EtapeSync etape);

  // Wired by the server link.
  std::function<bool()> plateformeEnLigne;
  // Records the clock offset; answers the transition ("derive", "retablie" or "").
  std::function<std::string(int64_t heureServeurMs)> mesurerHorloge;
  std::function<void(const Json& resultat)> surResultat;  // every pass result, on the loop
  std::function<void(bool enCours)> surActivite;          // a pass started / none runs any more

  // A pass at once, then every period. Starting twice does nothing.
  void demarrer();
  // Stops the timer and cancels the running pass's requests: its current
  // step ends with what it got (its writes are dropped, see
  // ContexteEtape::valide) and the rest are "abandon_bascule". `apres` runs
  // on the loop once that pass has ended, or after attenteArretMs at most.
  void arreter(std::function<void()> apres = {});
  bool demarre() const { return demarre_; }
  bool passeEnCours() const { return static_cast<bool>(passe_); }

  // After the running pass (if any, 30 s at most), one more pass; `fin` gets its result.
  void synchroniserMaintenant(std::function<void(const Json&)> fin);
  // A pass 2 s from now if the engine runs; a new call restarts the delay.
  void synchroniserBientot();
  // The platform's network came back: the next pass is a full sweep, now.
  void surRetourReseau();

 private:
  struct Passe;
  void planifierTic(uint64_t generation);
  void tic();
  void lancerPasse(std::function<void(const Json&)> fin);
  void apresVersions(const std::shared_ptr<Passe>& p, const Json& corps);
  void etapeSuivante(const std::shared_ptr<Passe>& p);
  void finEtape(const std::shared_ptr<Passe>& p, size_t index, Json issue, Json compteurs);
  void terminer(const std::shared_ptr<Passe>& p);
  Json resultatVide(const std::string& motif) const;
  void remettre(const Json& resultat, std::vector<std::function<void(const Json&)>> attente);
  template <class F>
  std::function<void()> garde(F f);

  Caisse& caisse_;
  ClientKivano& client_;
  OptionsMoteur options_;
  std::vector<EtapeSync> etapes_;
  bool demarre_ = false;
  uint64_t generation_ = 0;  // bumped by start/stop: stale timers do nothing
  uint64_t bientot_ = 0;     // the latest "sync soon" request
  bool balayageForce_ = true;
  bool retourReseau_ = false;
  int compteurBalayage_ = 0;
  std::shared_ptr<Passe> passe_;
  std::shared_ptr<Passe> passeArretee_;                       // the pass a stop cancelled, until it ends
  std::vector<std::function<void(const Json&)>> apresPasse_;  // "sync now" waiting for the running pass
  bool passeApresDemandee_ = false;
};

}  // namespace kivano
