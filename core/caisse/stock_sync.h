#pragma once
// Stock with the server: the "stock.push" step sends this shop's movements
// not yet known as sent (generic outbox, kind "stock") and the minimum
// thresholds changed here (`meta` seuilsEnAttente); the "stock.pull" step
// brings the server's levels back (`meta` lastStockSyncAt).
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/commun/json.h"
#include "core/sync/moteur_sync.h"
#include "core/sync/outbox.h"

namespace kivano {

class BaseLocale;
class Transaction;
struct Caisse;

inline constexpr size_t TAILLE_LOT_STOCK = 500;
inline constexpr int LOTS_STOCK_PAR_PASSE = 4;
inline constexpr const char* CLE_SEUILS_EN_ATTENTE = "seuilsEnAttente";

// A local movement as the server reads it (type mapped, delta in units).
Json mouvementStockSurLeFil(const Json& mouvement);
// Thousandths written as a number with up to three decimals, and back
// (a number or a decimal text; nullopt when unreadable).
Json milliEnNombre(int64_t milli);
std::optional<int64_t> nombreEnMilli(const Json& v);

// Queues a threshold change made here for the server, with a fresh token.
void inscrireSeuilAEnvoyer(Transaction& t, const std::string& variantId, std::optional<int64_t> seuilMilli);

// Writes the server's levels (one transaction) and the cursor; the threshold
// of a variant whose change waits to be sent stays local. Returns the count.
int64_t appliquerNiveauxStock(BaseLocale& base, const std::string& commerceId, const Json& niveaux,
                              const Json& prochainSeq);

// What the push tells the pull of the same pass: the pull also runs when
// movements or thresholds went, whatever the server's stock version.
struct EtatSyncStock {
  bool envoyeCettePasse = false;
};
void pousserStock(Caisse& c, const ContexteEtape& ctx, const std::shared_ptr<EtatSyncStock>& etat,
                  FinEtape fin);
void tirerStock(Caisse& c, const ContexteEtape& ctx, const std::shared_ptr<EtatSyncStock>& etat,
                FinEtape fin);

// The "stock.push" and "stock.pull" steps.
void installerSyncStock(Caisse& caisse);

}  // namespace kivano
