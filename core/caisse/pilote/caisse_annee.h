#pragma once
// A till with a year of history written into a data folder through the
// project's own sealing: tickets day after day, each day closed by its Z,
// journal entries spread over the days, the monthly and yearly closures, a
// catalogue and the shop's customers. The folder is then started like any
// till (CaisseAutonome). Sizes are parameters so that tests can build a small one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace kivano {

struct TailleAnnee {
  int64_t tickets = 500000;
  int jours = 300;
  int64_t entreesJournal = 200000;
  int64_t articles = 50000;
  int64_t codesBarres = 60000;
  int64_t clients = 20000;
};

struct BilanAnnee {
  int64_t tickets = 0;
  int64_t clotures = 0;
  int64_t periodiques = 0;
  int64_t entreesJournal = 0;  // chain `jet`, genesis and session entries included
  int64_t articles = 0;
  int64_t clients = 0;
};

// Writes into `dossier` (created, must hold no till yet). `progres` gets a
// French line now and then.
BilanAnnee ecrireCaisseAnnee(const std::filesystem::path& dossier, const TailleAnnee& taille,
                             const std::function<void(const std::string&)>& progres = nullptr);

// The primary barcode of article `rang` (the second ones are those of 10 000 000 + rang).
std::string codeArticleAnnee(int64_t rang);

}  // namespace kivano
