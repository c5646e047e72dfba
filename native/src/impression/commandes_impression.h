#pragma once
// The printer commands print_tcp, print_spooler and list_printers. Their blocking
// work runs on the registry's worker pool; the caller (a channel thread) waits for
// the answer, so callers on the till loop must not use them synchronously.
#include <cstddef>

#include "native/src/lib/registre_commandes.h"

namespace kivano {

// A receipt with its logo weighs a few tens of kilobytes; more is a mistake upstream.
inline constexpr std::size_t kOctetsImpressionMax = 4u * 1024u * 1024u;

void enregistrerCommandesImpression(RegistreCommandes& registre);

}  // namespace kivano
