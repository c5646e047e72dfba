#pragma once
// The catalogue's steps of the sync pass: the push of local edits by batches
// ("catalogue.push": the server's refusals kept with their reasons, the push
// cursor moved only past whole batches), the pull by slices after its cursor
// ("catalogue.pull": merged row by row, locally edited columns surviving), and
// the shop prices ("prix.push", "prix.pull").
#include <string>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;

void installerSyncCatalogue(Caisse& caisse);

// A product edited at the till (`produit`: the whole local record): rows whose
// content changed are stamped, their columns recorded as touched, the author
// noted, and the product written; a sync soon is asked. Returns the record written.
Json enregistrerEditionCatalogue(Caisse& caisse, Json produit, const std::string& auteur);

}  // namespace kivano
