/*
 * Keeps the till record for the loop and a mutex-guarded copy for other threads, and sends each
 * change to two kinds of observers. Owners declare their fields once through declarer. modifier
 * merges a patch, reruns the derived fields whose inputs it touched, bumps the version and
 * notifies. definirDerivation registers those derived computations. A value equal to the current
 * one does not count as a change, so a patch that repeats the record publishes nothing.
 */
#include "core/etat/etat_caisse.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/etat/champs_etat.h"
#include "core/etat/difference_lignes.h"

namespace kivano {

EtatCaisse::EtatCaisse(Boucle& boucle) : boucle_(boucle), etat_(Json::object()), copie_(Json::object()) {
  declarer(champsEtat());
}

void EtatCaisse::declarer(const DeclarationEtat& declaration) {
  boucle_.executer([&] {
    for (const auto& deja : declarations_)
      if (deja.proprietaire == declaration.proprietaire) return;
    // Every check runs before any write, so a duplicate field or an unknown group throws with the
    // record and the maps untouched.
    for (const auto& champ : declaration.champs) {
      auto it = champs_.find(champ.nom);
      if (it != champs_.end())
        throw std::logic_error("champ d'état déclaré deux fois : " + champ.nom + " (" + it->second + " et " +
                               declaration.proprietaire + ")");
      for (const auto& g : champ.groupes)
        if (!groupeConnu(g))
          throw std::logic_error("groupe inconnu pour le champ d'état " + champ.nom + " : " + g);
    }
    Json ajout = Json::object();
    for (const auto& champ : declaration.champs) {
      champs_[champ.nom] = declaration.proprietaire;
      initiaux_[champ.nom] = champ.initial;
      // A value already in the record is kept; the declared initial still goes to initiaux_ for
      // later resets.
      if (!etat_.contains(champ.nom)) ajout[champ.nom] = champ.initial;
    }
    declarations_.push_back(declaration);
    etat_.update(ajout);
    std::lock_guard<std::mutex> garde(verrouCopie_);
    copie_.update(ajout);
  });
}

Json EtatCaisse::patchInitial(const std::vector<std::string>& champs) const {
  Json patch = Json::object();
  for (const auto& champ : champs) {
    auto it = initiaux_.find(champ);
    if (it == initiaux_.end()) throw std::logic_error("champ d'état non déclaré : " + champ);
    patch[champ] = *it;
  }
  return patch;
}

Json EtatCaisse::patchGroupe(const std::string& groupe) const {
  if (!groupeConnu(groupe)) throw std::logic_error("groupe de champs d'état inconnu : " + groupe);
  Json patch = Json::object();
  // Fields are unique across owners, so merging the per-owner patches never overwrites one with
  // another.
  for (const auto& d : declarations_) patch.update(patchDuGroupe(d, groupe));
  return patch;
}

const Json& EtatCaisse::lire() const { return etat_; }

void EtatCaisse::modifier(const Json& patch) {
  assert(patch.is_object());
  bool differences;
  {
    std::lock_guard<std::mutex> garde(verrouObservateurs_);
    // Read once per change: with no difference observers, no spans are computed and entiers and
    // lignes stay empty.
    differences = !observateursDifferences_.empty();
  }
  Json reel = Json::object();
  Json entiers = Json::object();
  Json lignes = Json::object();
  auto poser = [&](const std::string& cle, Json valeur) {
    auto actuel = etat_.find(cle);
    // An unchanged value is dropped here, so it never reaches reel, the version or any observer.
    if (actuel != etat_.end() && *actuel == valeur) return;
    std::optional<Json> span;
    // A field set twice in one change goes whole: the windows hold its value before the change.
    if (differences && actuel != etat_.end() && !reel.contains(cle)) span = differenceLignes(*actuel, valeur);
    if (span) {
      lignes[cle] = std::move(*span);
      // Erasing the key from the other map keeps each field in only one of entiers and lignes.
      // Example: [a,b,c] becoming [a,x,c] gives lignes {debut 1, retires 1, ajouts [x]}.
      entiers.erase(cle);
    } else if (differences) {
      entiers[cle] = valeur;
      lignes.erase(cle);
    }
    etat_[cle] = valeur;
    reel[cle] = std::move(valeur);
  };
  for (auto it = patch.begin(); it != patch.end(); ++it) poser(it.key(), it.value());
  // Frozen before the derivations run, so each derivation is tested only against fields the patch
  // itself changed. Its calcul still reads the record with the derived values already applied
  // earlier in this pass.
  const Json change = reel;
  for (const auto& d : derivations_) {
    if (!aRecalculer(d, change)) continue;
    poser(d.champ, d.calcul(etat_));
  }
  // With no effective change there is no version bump and no notification.
  if (reel.empty()) return;
  uint64_t version;
  {
    std::lock_guard<std::mutex> garde(verrouCopie_);
    for (auto it = reel.begin(); it != reel.end(); ++it) copie_[it.key()] = it.value();
    // Bumped under the same lock as copie_, so instantane and version move together.
    version = ++version_;
  }
  std::vector<Observateur> aPrevenir;
  std::vector<ObservateurDifferences> aPrevenirDifferences;
  {
    std::lock_guard<std::mutex> garde(verrouObservateurs_);
    // Callbacks are copied under the lock and called after it is released, so an observer may
    // itself call observer or oublier.
    for (auto& [jeton, obs] : observateurs_) aPrevenir.push_back(obs);
    for (auto& [jeton, obs] : observateursDifferences_) aPrevenirDifferences.push_back(obs);
  }
  for (auto& obs : aPrevenir) obs(reel, version);
  if (aPrevenirDifferences.empty()) return;
  Json difference = {{"patch", std::move(entiers)}};
  if (!lignes.empty()) difference["lignes"] = std::move(lignes);
  for (auto& obs : aPrevenirDifferences) obs(difference, version);
}

bool EtatCaisse::aRecalculer(const Derivation& d, const Json& change) const {
  // A derivation with no declared inputs is recomputed on every modifier call, even one that
  // changed nothing.
  if (d.entrees.empty()) return true;
  for (const auto& entree : d.entrees)
    if (change.contains(entree)) return true;
  return false;
}

void EtatCaisse::definirDerivation(const std::string& champ, std::function<Json(const Json&)> calcul) {
  const ChampEtat* declaration = nullptr;
  for (const auto& d : declarations_)
    for (const auto& c : d.champs)
      if (c.nom == champ) declaration = &c;
  if (!declaration || !declaration->derive)
    throw std::logic_error("champ d'état non déclaré dérivé : " + champ);
  // The first value is computed before the old derivation is removed, so a throwing calcul leaves
  // the registered one in place; modifier then publishes that first value.
  Json premier = calcul(etat_);
  derivations_.erase(std::remove_if(derivations_.begin(), derivations_.end(),
                                    [&](const Derivation& d) { return d.champ == champ; }),
                     derivations_.end());
  derivations_.push_back({champ, declaration->entrees, std::move(calcul)});
  modifier(Json{{champ, std::move(premier)}});
}

Json EtatCaisse::instantane() const {
  std::lock_guard<std::mutex> garde(verrouCopie_);
  return copie_;
}

uint64_t EtatCaisse::version() const {
  std::lock_guard<std::mutex> garde(verrouCopie_);
  return version_;
}

int EtatCaisse::observer(Observateur observateur) {
  std::lock_guard<std::mutex> garde(verrouObservateurs_);
  const int jeton = prochainJeton_++;
  observateurs_[jeton] = std::move(observateur);
  return jeton;
}

int EtatCaisse::observerDifferences(ObservateurDifferences observateur) {
  std::lock_guard<std::mutex> garde(verrouObservateurs_);
  const int jeton = prochainJeton_++;
  observateursDifferences_[jeton] = std::move(observateur);
  return jeton;
}

void EtatCaisse::oublier(int jeton) {
  std::lock_guard<std::mutex> garde(verrouObservateurs_);
  observateurs_.erase(jeton);
  observateursDifferences_.erase(jeton);
}

}  // namespace kivano
