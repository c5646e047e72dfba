#pragma once
// The till state: one observable record of fields. Read and changed only on
// the till loop; every change is published to observers as the patch of
// top-level fields, and to the UI channel with list fields reduced to the
// lines that changed.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/commun/boucle.h"
#include "core/commun/json.h"
#include "core/etat/champs.h"

namespace kivano {

class EtatCaisse {
 public:
  using Observateur = std::function<void(const Json& patch, uint64_t version)>;
  // The same change for the windows: {"patch": fields sent whole, "lignes":
  // {field: span}} where a list field is reduced to the span that changed
  // (core/etat/difference_lignes.h).
  using ObservateurDifferences = std::function<void(const Json& difference, uint64_t version)>;

  // Starts with the state's own fields (core/etat/champs_etat.cpp); the
  // subsystems declare theirs when installed.
  explicit EtatCaisse(Boucle& boucle);

  // Adds the fields of one owner with their initial values (no notification:
  // at start, before the screens read the state). Declaring the same owner
  // again is a no-op; a field another owner declared is a std::logic_error.
  void declarer(const DeclarationEtat& declaration);
  const std::vector<DeclarationEtat>& declarations() const { return declarations_; }
  bool declare(const std::string& champ) const { return champs_.count(champ) > 0; }
  // Patches putting fields back to their initial values: the named ones (all
  // declared, else std::logic_error), or every declared field of a group.
  Json patchInitial(const std::vector<std::string>& champs) const;
  Json patchGroupe(const std::string& groupe) const;

  Boucle& boucle() { return boucle_; }
  // The live record; only on the till loop.
  const Json& lire() const;
  const Json& champ(const std::string& nom) const { return lire().at(nom); }
  // Merges the top-level fields of `patch` at once (one notification), then
  // recomputes the derived fields whose inputs changed into the same notification.
  void modifier(const Json& patch);
  // The computation of a field declared derived (`porte`, `recapPanier`),
  // run at once and then when one of its declared inputs changes (replaces
  // an earlier one for the same field); only on the loop.
  void definirDerivation(const std::string& champ, std::function<Json(const Json& etat)> calcul);
  // Thread-safe copy for readers outside the loop (UI channel).
  Json instantane() const;
  uint64_t version() const;

  int observer(Observateur observateur);
  int observerDifferences(ObservateurDifferences observateur);
  void oublier(int jeton);

 private:
  Boucle& boucle_;
  struct Derivation {
    std::string champ;
    std::vector<std::string> entrees;  // empty: every change
    std::function<Json(const Json&)> calcul;
  };
  bool aRecalculer(const Derivation& d, const Json& change) const;

  Json etat_;
  std::vector<DeclarationEtat> declarations_;
  std::map<std::string, std::string> champs_;  // field → owner
  Json initiaux_ = Json::object();
  std::vector<Derivation> derivations_;
  mutable std::mutex verrouCopie_;
  Json copie_;
  uint64_t version_ = 0;
  std::map<int, Observateur> observateurs_;
  std::map<int, ObservateurDifferences> observateursDifferences_;
  int prochainJeton_ = 1;
  mutable std::mutex verrouObservateurs_;
};

}  // namespace kivano
