#pragma once
// A till started without screens nor server on a data folder, its signing key
// kept in a file store inside that folder so that it survives a restart: the
// start-up of the checkout's crash driver and of its bench. The rights check
// is a stand-in that grants everything; a cashier is on shift and a cash
// session is open (reopened from the database after a restart).
#include <filesystem>
#include <memory>

#include "core/commun/boucle.h"
#include "core/commun/json.h"
#include "core/etat/actions.h"
#include "core/etat/caisse.h"
#include "core/etat/etat_caisse.h"

namespace kivano {

class CaisseAutonome {
 public:
  // `ouvrirSession` false: no cash session is opened (one left open is still reloaded).
  explicit CaisseAutonome(const std::filesystem::path& dossier, bool ouvrirSession = true);
  ~CaisseAutonome();
  CaisseAutonome(const CaisseAutonome&) = delete;
  CaisseAutonome& operator=(const CaisseAutonome&) = delete;

  Caisse& caisse();
  Actions& actions();
  // Puts `lignes` in the cart, on the till loop.
  void panier(const Json& lignes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A cart line of a sample product ({key, productId, variantId, label, prices, rate, quantity}).
Json ligneExemple(int rang, int64_t prixCents, int64_t qtyMilli = 1000);

}  // namespace kivano
