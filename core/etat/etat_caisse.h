#pragma once
// The till state: one observable record of fields. Read and changed only on
// the till loop; every change is published to observers (the UI channel
// turns them into server-sent events) as the patch of top-level fields.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "core/commun/boucle.h"
#include "core/commun/json.h"

namespace kivano {

// Every field of the till state with its initial value.
Json etatInitial();
// A patch putting these fields back to their initial values.
Json patchInitial(const std::vector<std::string>& champs);

class EtatCaisse {
 public:
  using Observateur = std::function<void(const Json& patch, uint64_t version)>;

  explicit EtatCaisse(Boucle& boucle);

  Boucle& boucle() { return boucle_; }
  // The live record; only on the till loop.
  const Json& lire() const;
  const Json& champ(const std::string& nom) const { return lire().at(nom); }
  // Merges the top-level fields of `patch` at once (one notification), then
  // recomputes the derived fields (`porte`) into the same notification.
  void modifier(const Json& patch);
  // Fields computed from the others after every change (the screen gate).
  // The function returns a patch of derived fields; only on the loop.
  void definirDerivation(std::function<Json(const Json& etat)> derivation);
  // Thread-safe copy for readers outside the loop (UI channel).
  Json instantane() const;
  uint64_t version() const;

  int observer(Observateur observateur);
  void oublier(int jeton);

 private:
  Boucle& boucle_;
  Json etat_;
  std::function<Json(const Json&)> derivation_;
  mutable std::mutex verrouCopie_;
  Json copie_;
  uint64_t version_ = 0;
  std::map<int, Observateur> observateurs_;
  int prochainJeton_ = 1;
  mutable std::mutex verrouObservateurs_;
};

}  // namespace kivano
