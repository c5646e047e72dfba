#pragma once
// Customer files and loyalty on the back-office server, which owns the
// balances: files, visits, the shop's programme, credits applied once per
// `pos_ref`, merges, and the CSV import that lets a shop start.
// Refusals are RefusFidelite (status, code, French message).
#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/commun/json.h"
#include "server/src/stockage.h"

namespace kivano::backoffice {

struct RefusFidelite : std::runtime_error {
  RefusFidelite(int s, std::string c, const std::string& message, Json extra = Json::object())
      : std::runtime_error(message), statut(s), code(std::move(c)), complement(std::move(extra)) {}
  int statut;
  std::string code;
  Json complement;
};

// The trimmed fields of one CSV line ("" quoting, `sep` separated).
std::vector<std::string> champsCsv(const std::string& ligne, char sep);

// "FID-" and 7 random characters of the card alphabet.
std::string nouvelleCarte(Stockage& st);

// The shop's programme as GET loyalty-config answers it.
Json programmeDuCommerce(Stockage& st, const Commerce& c);
// Admin: `type` "points" or "tampons"; stamps per card, reward text, points per euro.
void fixerProgramme(Stockage& st, const std::string& commerce, const std::string& type, int tamponsTotal,
                    const std::string& recompense, double pointsParEuro, const Json& paliers);

// A new file from a till's body (prenom and telephone required; a phone already
// used in the shop is a 409 carrying the existing file).
Json creerClient(Stockage& st, const Commerce& c, const Json& corps, int64_t maintenant);

// Changes the fields a till sends of a file of this shop (prenom and telephone
// cannot be emptied; a phone of another file is a 409 carrying it; a merged
// file is a 409 `deja_fusionnee` with `garder`).
Json modifierClient(Stockage& st, const Commerce& c, const std::string& id, const Json& corps);

// Applies a credit once: a `pos_ref` seen before answers the same with `idempotent` true.
Json crediter(Stockage& st, const Commerce& c, const Json& corps, int64_t maintenant);

// Takes back what a refunded sale earned (`compense_pos_ref`: the sale's credit),
// once per `pos_ref`; 409 "origine_non_creditee" while the sale's credit is unknown.
Json annulerCredit(Stockage& st, const Commerce& c, const Json& corps, int64_t maintenant);

// `absorbee` merged into `garder`: balances and visits counts added up, the
// merged file marked deleted with `fusionnee_dans`.
Json fusionnerClients(Stockage& st, const std::string& garder, const std::string& absorbee,
                      int64_t maintenant);

// CSV with a header line (prenom;nom;telephone;email;barcode;nb_tampons;points_actuels, ";" or ","
// separated, any order, prenom required). Returns how many files were created; a bad line
// stops the import before anything is written, naming the line.
int importerClientsCsv(Stockage& st, const std::string& commerce, std::istream& csv, int64_t maintenant);

}  // namespace kivano::backoffice
