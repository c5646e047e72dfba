/*
 * Implements the in-memory test store: each failure switch is checked before the mutex-guarded map
 * is touched, so a non-empty failure message throws EchecMagasin at once. Writes are counted even
 * when ignorerEcritures drops them or valeurConservee replaces their text.
 */
#include "native/src/fiscal_key/magasin_memoire.h"

namespace kivano {

void MagasinMemoire::ouvrir(const EntreeSecret&) {
  if (!echecOuverture.empty()) throw EchecMagasin(echecOuverture);
}

std::optional<std::string> MagasinMemoire::lire(const EntreeSecret& entree) {
  if (!echecLecture.empty()) throw EchecMagasin(echecLecture);
  return valeur(entree.cible());
}

void MagasinMemoire::ecrire(const EntreeSecret& entree, const std::string& texte) {
  if (!echecEcriture.empty()) throw EchecMagasin(echecEcriture);
  std::lock_guard<std::mutex> g(m_);
  // The counter grows before the ignore switch is read, so ignored writes still count.
  ++ecritures_;
  if (ignorerEcritures) return;
  valeurs_[entree.cible()] = valeurConservee ? *valeurConservee : texte;
}

std::optional<std::string> MagasinMemoire::valeur(const std::string& cible) const {
  std::lock_guard<std::mutex> g(m_);
  auto it = valeurs_.find(cible);
  if (it == valeurs_.end()) return std::nullopt;
  return it->second;
}

void MagasinMemoire::poser(const std::string& cible, const std::string& texte) {
  std::lock_guard<std::mutex> g(m_);
  valeurs_[cible] = texte;
}

std::size_t MagasinMemoire::ecritures() const {
  std::lock_guard<std::mutex> g(m_);
  return ecritures_;
}

}  // namespace kivano
