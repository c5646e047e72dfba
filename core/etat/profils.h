#pragma once
// Business profiles chosen at first start: what kind of shop this till serves,
// which modules it suggests and the few articles it starts with.
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

struct ModulesProfil {
  bool onSitePickup = false;  // eat-in / take-away switch and kitchen display
  bool weighing = false;
  bool ageCheck = false;
  bool ecoFee = false;
  bool services = false;
  bool stampsSuggested = false;
};

struct ProfilCommerce {
  std::string cle;
  std::string libelle;
  std::string emoji;
  std::string accroche;
  ModulesProfil modules;
  bool onSiteParDefaut = true;
  Json catalogue;  // product records (variants embedded), as the `catalogue` store holds them
};

// The nine profiles, in the order the first-start screen shows them.
const std::vector<ProfilCommerce>& profilsCommerce();
bool profilConnu(const std::string& cle);
// Unknown keys read as "generic".
const ProfilCommerce& profilCommerce(const std::string& cle);

// {cle, libelle, emoji, accroche, modules{…}, onSite} (no catalogue).
Json descriptionProfil(const ProfilCommerce& profil);

}  // namespace kivano
