#pragma once
// Structural checks of a canonical record text before it is signed. The text
// is parsed once, strictly (repeated keys and trailing content refused), only
// for the presence of top-level keys and the values of `kind` and `registerId`;
// it is never re-serialised.
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kivano {

enum class DomaineSignature { Ticket, Cloture, CloturePeriodique, Jet, ManifesteArchive };

inline constexpr std::size_t tailleMaxCanonique = 1'000'000;

// "TICKET", "CLOSURE", "PERIODIC_CLOSURE", "JET", "ARCHIVE_MANIFEST".
std::optional<DomaineSignature> domaineDepuisNom(std::string_view nom);

struct ValeurRacine {
  std::string json;  // the value in JSON form ("\"Z\"", "1")
  bool estTexte = false;
  std::string texte;  // decoded, when estTexte
};

struct AnalyseCanonique {
  std::set<std::string> cles;  // top-level keys
  std::optional<ValeurRacine> kind;
  std::optional<ValeurRacine> registerId;
};

// Throws ErreurCommande "CANONIQUE_ILLISIBLE : {raison}".
AnalyseCanonique analyserCanonique(std::string_view texte);

// Checks 1 to 7 of signing, in order; throws ErreurCommande with the text of
// the first failure.
void verifierCanonique(std::string_view canonique, DomaineSignature domaine, std::string_view registerId);

}  // namespace kivano
