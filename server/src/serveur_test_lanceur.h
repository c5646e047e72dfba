#pragma once
// Starts the real kivano-backoffice in the test process, on a free loopback
// port, with a temporary database holding the demo data. For the tests of any
// folder: link `kivano_serveur` and include this header.
//
//   kivano::backoffice::ServeurTestLanceur serveur;
//   serveur.adresse();            // "http://127.0.0.1:PORT"
//   serveur.demo().shopLogin;     // login of the demo shop, password demo().motDePasse
//   serveur.demo().codeCaisse;    // till code of LEA (codeCaisse2: TOM), same in every test of a process
//   serveur.arreter(); serveur.redemarrer();        // same port
//   serveur.fixerPanne(Panne::Erreur500);           // every /api/ answer is 500
//   serveur.fixerPanne(Panne::Lente, 15000);        // answers after 15 s
//   serveur.fixerDecalageHorlogeMs(-6 * 60'000);     // server clock 6 min behind
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/commun/json.h"
#include "server/src/administration.h"
#include "server/src/serveur.h"

namespace kivano::backoffice {

struct OptionsLanceur {
  // Pause after repeated wrong passwords; short by default so tests stay fast.
  int64_t pauseEssaisMs = 200;
  int64_t dureeSessionS = 30 * 24 * 3600;
};

class ServeurTestLanceur {
 public:
  explicit ServeurTestLanceur(OptionsLanceur options = {});
  ~ServeurTestLanceur();  // stops the server and removes the temporary database

  std::string adresse() const;  // "http://127.0.0.1:PORT"
  int port() const;
  const IdentifiantsDemo& demo() const;

  void arreter();
  void redemarrer();  // same port, same database

  void fixerPanne(Panne panne, int64_t delaiMs = 20'000);
  void fixerPanneApres(const std::string& chemin, int apres,
                       Panne panne);  // on that path only, after `apres` requests
  void fixerDecalageHorlogeMs(int64_t decalageMs);
  int compteurRequetes(const std::string& chemin) const;

  // Administration, as the shop's manager would do it in the back office.
  void revoquerPoste(const std::string& registerId);  // every device of that till
  void changerMotDePasseCommerce(const std::string& commerceId, const std::string& nouveau);
  void changerMotDePasseMembre(const std::string& staffId, const std::string& nouveau);
  // The tills' sessions of this shop become out of date: their calls answer 409
  // "poste_pas_a_jour_droits" until they renew.
  void perimerDroits(const std::string& commerceId);
  // Queues a remote command for the till's next signal; returns its id.
  std::string ajouterCommande(const std::string& registerId, const std::string& nature);
  // The result the till sent back for a command (null while none).
  Json resultatCommande(const std::string& commandeId) const;
  // Body of the last signal received from that till.
  std::optional<Json> dernierSignal(const std::string& registerId) const;

  Stockage& stockage();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivano::backoffice
