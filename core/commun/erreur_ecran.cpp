/*
 * Turns any failure into what the screen receives. A business refusal without a log detail passes
 * through unchanged. A refusal with a detail, and any other exception, is logged under a random
 * eight-character reference, and the screen text cites that reference. versJson shapes the result
 * for an answer, leaving out empty parts.
 */
#include "core/commun/erreur_ecran.h"

#include <random>

#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/json_borne.h"

namespace kivano {

Json ErreurEcran::versJson() const {
  Json corps{{"error", message}, {"kind", kind}};
  // Details are left out when null, and the reference when empty.
  if (!details.is_null()) corps["details"] = details;
  if (!reference.empty()) corps["reference"] = reference;
  return corps;
}

std::string nouvelleReference() {
  // One generator per thread, seeded once, so concurrent callers need no lock.
  static thread_local std::mt19937 alea{std::random_device{}()};
  static const char* const kHex = "0123456789ABCDEF";
  const uint32_t n = alea();
  std::string r(8, '0');
  // The 32 random bits are written high nibble first, 4 bits per character.
  for (int i = 0; i < 8; ++i) r[static_cast<size_t>(i)] = kHex[(n >> (28 - 4 * i)) & 0xF];
  return r;
}

std::string messageErreurTechnique(const std::string& reference) {
  return "Erreur technique : l'opération n'a pas abouti. Référence " + reference +
         " à donner à l'assistance.";
}

std::string journaliserAvecReference(std::string_view tag, std::string_view contexte,
                                     std::string_view detail) {
  std::string reference = nouvelleReference();
  consoleErreur(tag, "[réf. " + reference + "] " + std::string(contexte) + " : " + std::string(detail));
  return reference;
}

std::string detailTechnique(const std::exception& e) {
  if (const auto* j = dynamic_cast<const ErreurJson*>(&e))
    return std::string(e.what()) + " (" + j->detail() + ")";
  if (const auto* m = dynamic_cast<const ErreurMetier*>(&e); m && !m->detailJournal().empty())
    return std::string(e.what()) + " (" + m->detailJournal() + ")";
  return e.what();
}

ErreurEcran erreurPourEcran(std::string_view tag, std::string_view contexte, std::exception_ptr erreur) {
  try {
    // A null erreur is not rethrown, so it falls through to the generic entry at the end.
    if (erreur) std::rethrow_exception(erreur);
  } catch (const ErreurMetier& e) {
    // A plain refusal is neither logged nor given a reference.
    if (e.detailJournal().empty()) return {e.what(), e.kind(), e.details(), {}};
    // Its French text stays useful (a damaged store, a refused file); the detail does not.
    std::string reference = journaliserAvecReference(tag, contexte, detailTechnique(e));
    // The refusal's own French text is kept, with the reference appended.
    return {std::string(e.what()) + " Référence " + reference + " à donner à l'assistance.", e.kind(),
            e.details(), reference};
  } catch (const std::exception& e) {
    std::string reference = journaliserAvecReference(tag, contexte, detailTechnique(e));
    return {messageErreurTechnique(reference), kKindErreurTechnique, nullptr, reference};
  } catch (...) {
  }
  // Reached for a non-standard exception or a null erreur.
  std::string reference = journaliserAvecReference(tag, contexte, "exception sans description");
  return {messageErreurTechnique(reference), kKindErreurTechnique, nullptr, reference};
}

std::string messagePourEcran(std::string_view tag, std::string_view contexte, std::exception_ptr erreur) {
  return erreurPourEcran(tag, contexte, std::move(erreur)).message;
}

}  // namespace kivano
