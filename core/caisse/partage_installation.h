#pragma once
// The split bill on the till: `checkoutSplit` on the till's completion
// (installerEncaissement must have run first).
namespace kivano {

struct Caisse;

void installerEncaissementPartage(Caisse& caisse);

}  // namespace kivano
