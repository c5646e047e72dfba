#pragma once
// The "Catalogue" screen's actions: a page of articles with search and
// filters, a product sheet, saving a product edited at the till, creating the
// sheet of an unknown scanned barcode, and the server's refusals.
namespace kivano {

struct Caisse;

void installerEcranCatalogue(Caisse& caisse);

}  // namespace kivano
