/*
 * For each input, records whether analyserCanonique accepts it and then cross-checks any accepted
 * text with Json::accept. It then runs verifierCanonique for each of the five domains with
 * register "R1". Each error message must start with, or equal, one of the known texts. violation
 * prints the input and aborts in three cases: any other exception type or message, a parse
 * acceptance the independent reader rejects, or an "unreadable" verdict from verifierCanonique on
 * text analyserCanonique accepted.
 */
#pragma once
// One fuzz input through the canonical-text checker of fiscal_sign: it must
// answer with one of its own texts, never crash, and accept only JSON that an
// independent reader accepts too. Aborts on a violation.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/commun/erreurs.h"
#include "core/commun/json.h"
#include "native/src/fiscal_key/canonique.h"

namespace kivano::fuzz {

// Prints at most 400 bytes. %.*s takes an explicit length, so the input needs no terminating NUL.
inline void violation(const char* quoi, std::string_view entree) {
  std::fprintf(stderr, "violation : %s\nentree (%zu octets) : %.*s\n", quoi, entree.size(),
               static_cast<int>(entree.size() > 400 ? 400 : entree.size()), entree.data());
  std::abort();
}

inline void verifierUneEntree(const uint8_t* octets, std::size_t n) {
  const std::string_view texte(reinterpret_cast<const char*>(octets), n);
  bool lisible = false;
  try {
    analyserCanonique(texte);
    lisible = true;
  } catch (const ErreurCommande& e) {
    // rfind with position 0 is a prefix test.
    if (std::string_view(e.what()).rfind("CANONIQUE_ILLISIBLE : ", 0) != 0)
      violation("texte d erreur inattendu", texte);
  } catch (...) {
    violation("exception etrangere", texte);
  }
  if (lisible && !Json::accept(texte)) violation("texte accepte mais JSON invalide", texte);

  for (auto domaine :
       {DomaineSignature::Ticket, DomaineSignature::Cloture, DomaineSignature::CloturePeriodique,
        DomaineSignature::Jet, DomaineSignature::ManifesteArchive}) {
    try {
      verifierCanonique(texte, domaine, "R1");
    } catch (const ErreurCommande& e) {
      const std::string_view m = e.what();
      const bool connu = m.rfind("CANONIQUE_ILLISIBLE : ", 0) == 0 ||
                         m.rfind("CANONIQUE_INCOMPATIBLE_AVEC_LE_DOMAINE : ", 0) == 0 ||
                         m == "REGISTRE_NON_LIE : le canonique ne porte pas ce registerId" ||
                         m == "CANONIQUE_TROP_GRAND";
      if (!connu) violation("texte d erreur inattendu", texte);
      // The lone analysis accepted this text, yet verification found it unreadable, so the two
      // parses disagree.
      if (lisible && m.rfind("CANONIQUE_ILLISIBLE", 0) == 0) violation("lecture instable", texte);
    } catch (...) {
      violation("exception etrangere", texte);
    }
  }
}

}  // namespace kivano::fuzz
