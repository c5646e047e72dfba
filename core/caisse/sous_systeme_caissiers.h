#pragma once
// The cashiers subsystem's own object on one till
// (Caisse::sousSystemeCaissiers): what it remembers outside the till state.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/caisse/caissiers_tirage.h"
#include "core/caisse/poste.h"
#include "core/commun/json.h"

namespace kivano {

// The roster with its code and badge fingerprints, and the public view
// published as `cashiers` from it.
struct RosterEnMemoire {
  Json complet = Json::array();
  Json publie = Json::array();
};

// One roster pull at a time; callers arriving meanwhile share its outcome.
struct TirageEnCours {
  bool enCours = false;
  uint64_t numero = 0;
  std::vector<FinTirage> attente;
  std::string profil;  // the shop database the running pull was asked for
};

struct SousSystemeCaissiers {
  MemoirePoste memoire;
  std::mutex verrouRoster;
  RosterEnMemoire roster;
  std::mutex verrouTirage;
  std::shared_ptr<TirageEnCours> tirage = std::make_shared<TirageEnCours>();
};

inline constexpr const char* PIECE_SOUS_SYSTEME_CAISSIERS = "sous-système des caissiers (service et liste)";

// Created by installerCaissiers, one per till; used before it, throws
// ErreurCablage naming PIECE_SOUS_SYSTEME_CAISSIERS.
SousSystemeCaissiers& sousSystemeCaissiers(Caisse& caisse);

}  // namespace kivano
