#pragma once
// What the verifier checks beyond seals and links: the journal's indemnity
// cancellations, each daily closure against itself, the one before it and the
// tickets it covers, each periodic closure against itself and the Z it
// covers, and the Z that no periodic closure of a past month or year takes up.
// Records are as stored (amounts as decimal texts), sorted by their number.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"
#include "core/fiscal/verification_integrite.h"

namespace kivano {

// `libelle` is "JET" or "JET école".
void verifierIndemnitesJournal(ResultatIntegrite& r, const std::vector<Json>& jet, const std::string& libelle,
                               const char* chaine);

// The daily closures, fed one by one in `closureSeq` order after each one's
// chain check: grand totals carried from the previous one, the closure
// against itself, the tickets it covers, and (when the list starts at 1) the
// indemnities of the journal window it anchors.
struct LigneTaux {
  int64_t ttc = 0, ht = 0, tva = 0;
  bool operator==(const LigneTaux&) const = default;
};
using ParTaux = std::map<int64_t, LigneTaux, std::greater<>>;

class VerificateurClotures {
 public:
  VerificateurClotures(const std::vector<Json>& tickets, const std::vector<Json>& jet);
  void suivante(ResultatIntegrite& r, const Json& z);

 private:
  void couverture(ResultatIntegrite& r, const Json& z, const ParTaux& tauxDeclares,
                  const std::map<std::string, int64_t>& moyensDeclares);
  void indemnites(ResultatIntegrite& r, const Json& z);

  std::map<int64_t, const Json*> tickets_, jetParNumero_;
  int64_t grandVentes_ = 0, grandRetours_ = 0;
  int64_t prochainTicket_ = 1;
  bool tvaRetoursScellee_ = false, cartesScellees_ = false;
  bool premiere_ = true, commenceAUn_ = false;
  std::optional<int64_t> jetPrecedent_;
};

// One periodic closure's contents against the register's Z.
void verifierContenuPeriodique(ResultatIntegrite& r, const Json& p, const std::vector<Json>& clotures,
                               const std::vector<Json>& periodiques);

// Z of a month or year before `moisCourant` ("YYYY-MM") that periodic
// closures of that period exist for but none covers.
void verifierCouverturePeriodique(ResultatIntegrite& r, const std::vector<Json>& clotures,
                                  const std::vector<Json>& periodiques, const std::string& moisCourant);

// Formats shared by the texts.
std::string texteTaux(int64_t ppm);
std::string texteEcart(int64_t d);
std::string texteSuites(const std::vector<int64_t>& numeros);
std::string libelleMoyen(const std::string& methode);

}  // namespace kivano
