#pragma once
// Shared by the files that make up ModuleSync (module_sync.cpp, appairage.cpp,
// indicateur_reseau.cpp, horloge_serveur.cpp, rapport_erreurs.cpp,
// signal_sync.cpp, commandes_distantes.cpp); not for other subsystems.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/commun/json.h"
#include "core/commun/json_acces.h"
#include "core/etat/caisse.h"
#include "core/sync/module_sync.h"

namespace kivano {

template <class F>
std::function<void()> ModuleSync::garde(F f) {
  std::weak_ptr<ModuleSync> faible = weak_from_this();
  return [faible, f = std::move(f)]() mutable {
    auto m = faible.lock();
    if (m && !m->arrete_) f();
  };
}

namespace sync_interne {

// Remote commands remembered (seen ids, results not yet acknowledged).
inline constexpr size_t kCommandesGardees = 50;

std::string nomErreur(std::exception_ptr e);
std::string messageErreur(std::exception_ptr e);

// The module while it lives; throws the French refusal once it is gone.
using AccesModule = std::function<std::shared_ptr<ModuleSync>()>;

// Each part of the module plugs its own actions and hooks; installerSync calls them.
void installerAppairage(Caisse& caisse, const AccesModule& vivant);
void installerIndicateurReseau(Caisse& caisse, const AccesModule& vivant);
void installerRapportErreurs(Caisse& caisse, const AccesModule& vivant);
void installerHorlogeServeur(Caisse& caisse, const std::weak_ptr<ModuleSync>& faible);
void installerSignal(Caisse& caisse, const std::weak_ptr<ModuleSync>& faible);

}  // namespace sync_interne
}  // namespace kivano
