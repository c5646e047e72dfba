#pragma once
// Degraded mode of the fiscal sync: after 3 failed passes in a row the till
// journals DEGRADED_MODE_START, the first success after that
// DEGRADED_MODE_END; a successful pass that empties the pending fiscal items
// journals DATA_CENTRALIZED. The sync engine feeds every pass here and writes
// the events it gets back (logJet).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

inline constexpr int PASSES_AVANT_MODE_DEGRADE = 3;

struct PasseSyncFiscale {
  bool succes = false;     // pushed fiscal records and the fiscal status is ok since the pass start
  bool horsLigne = false;  // skipped for lack of network
  Json erreur = nullptr;   // what failed, as the sync outcome reports it
  Json blocage = nullptr;
  int64_t debutMs = 0;
  int64_t finMs = 0;
  int64_t enAttente = 0;  // fiscal items still pending after the pass
};

struct EvenementDegrade {
  std::string eventType;
  Json payload;
};

class SuiviModeDegrade {
 public:
  std::vector<EvenementDegrade> apresPasse(const PasseSyncFiscale& passe);
  bool degrade() const { return degrade_; }
  int echecsDeSuite() const { return echecs_; }

 private:
  int echecs_ = 0;
  int64_t depuisMs_ = 0;
  bool degrade_ = false;
  std::optional<int64_t> enAttentePrecedent_;
};

}  // namespace kivano
