#pragma once
// Per shop and machine, beside the signing keys: the anchor (the register this
// machine is), the generation and the anchor history, and the step-by-step
// switch to a new register.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native/src/fiscal_key/service_cle.h"

namespace kivano {

class ServiceGenerations {
 public:
  explicit ServiceGenerations(ServiceCleFiscale& cles) : cles_(cles) {}

  std::optional<std::string> lireAncre(const std::string& commerceId);
  std::string poserAncre(const std::string& commerceId, const std::string& registerId);
  std::string historique(const std::string& commerceId);
  std::string remplacerAncre(const std::string& commerceId, const std::string& ancien,
                             const std::string& nouveau, const std::string& quand);
  uint32_t lireGeneration(const std::string& commerceId);
  uint32_t poserGeneration(const std::string& commerceId, uint32_t ancienne, uint32_t nouvelle);
  std::vector<std::string> planBascule(const std::string& commerceId, const std::string& ancien,
                                       const std::string& nouveau, uint32_t ancienne, uint32_t nouvelle);
  std::vector<std::string> basculer(const std::string& commerceId, const std::string& ancien,
                                    const std::string& nouveau, uint32_t ancienne, uint32_t nouvelle,
                                    const std::string& quand);

 private:
  enum class Genre { Ancre, Generation, Historique };
  EntreeSecret entree(const std::string& commerceIdRogne, Genre genre);
  std::optional<std::string> lire(const std::string& commerceIdRogne, Genre genre);
  void ecrire(const std::string& commerceIdRogne, Genre genre, const std::string& texte);
  void ajouterHistorique(const std::string& c, const std::string& de, const std::string& vers,
                         const std::string& quand, bool saufSiPresente);
  uint32_t generationDe(const std::optional<std::string>& texte);

  ServiceCleFiscale& cles_;
};

// Trimmed commerceId, or "commerceId invalide".
std::string commerceIdValide(const std::string& commerceId);
// Parses a stored generation: decimal u32, optional leading "+".
std::optional<uint32_t> lireNombreGeneration(const std::string& texte);

}  // namespace kivano
