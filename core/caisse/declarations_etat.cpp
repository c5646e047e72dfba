/*
 * Lists each subsystem's declaration of till-state fields and checks, once the installers ran,
 * that the owners found in the state match that list in both directions.
 */
#include "core/caisse/declarations_etat.h"

#include <set>
#include <stdexcept>
#include <string>

#include "core/caisse/champs_caisse.h"
#include "core/clients/champs_clients.h"
#include "core/etat/champs_etat.h"
#include "core/fiscal/champs_fiscal.h"
#include "core/sync/champs_sync.h"
#include "core/vente/champs_vente.h"

namespace kivano {

std::vector<const DeclarationEtat*> declarationsEtat() {
  return {&champsEtat(), &champsCaisse(), &champsVente(), &champsFiscal(), &champsSync(), &champsClients()};
}

// Owners are compared as sets, so an owner declared twice counts once. An unknown owner is
// reported before any missing one is looked for.
void verifierDeclarationsEtat(const EtatCaisse& etat) {
  std::set<std::string> attendus;
  for (const auto* d : declarationsEtat()) attendus.insert(d->proprietaire);
  std::set<std::string> presents;
  for (const auto& d : etat.declarations()) {
    if (!attendus.count(d.proprietaire))
      throw std::logic_error("champs d'état de " + d.proprietaire + " absents de declarationsEtat()");
    presents.insert(d.proprietaire);
  }
  for (const auto& p : attendus)
    if (!presents.count(p))
      throw std::logic_error("champs d'état de " + p + " non déclarés à l'installation");
}

}  // namespace kivano
