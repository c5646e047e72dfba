/*
 * Holds the process-wide fiscal namespace in one mutex-guarded optional. fixer trims the
 * identifier and checks its characters. It then derives "<identifiant>.fiscal", requires that to
 * equal the namespace built into the artefact, and stores it under the lock. initialiser_service
 * wraps this with console logging and rethrows any refusal. Readers take a copy under the same
 * lock, and espaceFiscalRequis turns the unset state into an error.
 */
#include "native/src/lib/espace_fiscal.h"

#include <mutex>

#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "native/src/lib/configuration.h"

namespace kivano {
namespace {

// Guards `espace`; every read and write below takes it.
std::mutex verrou;
// Empty until the first successful fixer call; only oublierEspaceFiscalPourTests clears it again.
std::optional<std::string> espace;

bool estEspaceAscii(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view rogner(std::string_view s) {
  while (!s.empty() && estEspaceAscii(s.front())) s.remove_prefix(1);
  while (!s.empty() && estEspaceAscii(s.back())) s.remove_suffix(1);
  return s;
}

// Allowed: 1 to 100 ASCII letters, digits, '-' and '.', with no leading, trailing or doubled dot;
// "kivano.pos" passes, "kivano_pos" and "kivano..pos" fail.
bool identifiantValide(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  if (id.front() == '.' || id.back() == '.') return false;
  if (id.find("..") != std::string_view::npos) return false;
  for (char c : id) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

void fixer(std::string_view identifiantBrut, std::string_view espaceIntegre) {
  std::string_view identifiant = rogner(identifiantBrut);
  if (!identifiantValide(identifiant)) {
    throw ErreurCommande(
        "IDENTIFIANT_APPLICATION_INVALIDE : impossible d en deriver un espace de noms fiscal (" +
        std::string(identifiant) + ")");
  }
  std::string nouveau = std::string(identifiant) + ".fiscal";
  // Example: "  kivano.pos \t" trims to "kivano.pos" and gives "kivano.pos.fiscal", which matches
  // the built-in value.
  if (nouveau != espaceIntegre) {
    throw ErreurCommande("ESPACE_FISCAL_INCOHERENT : la configuration executee designe " + nouveau +
                         " alors que l artefact a ete grave pour " + std::string(espaceIntegre));
  }
  std::lock_guard<std::mutex> garde(verrou);
  // Fixing the same value again is accepted, so a repeated start-up call does not fail; only a
  // different value is refused.
  if (espace && *espace != nouveau) {
    throw ErreurCommande("ESPACE_FISCAL_DEJA_FIXE : " + *espace + " ne peut pas devenir " + nouveau +
                         " dans le meme processus");
  }
  espace = nouveau;
}

}  // namespace

void initialiser_service(std::string_view identifiant, std::string_view espaceIntegre) {
  try {
    fixer(identifiant, espaceIntegre);
  } catch (const ErreurCommande& e) {
    consoleErreur("fiscal", std::string("espace de noms indisponible : ") + e.what());
    throw;
  }
  // On success the value is read back through espaceFiscal(), under the lock.
  consoleInfo("fiscal", "espace de noms du trousseau : " + *espaceFiscal());
}

void initialiser_service() {
  initialiser_service(configuration::identifiantApplication, configuration::espaceFiscalIntegre);
}

std::optional<std::string> espaceFiscal() {
  std::lock_guard<std::mutex> garde(verrou);
  return espace;
}

std::string espaceFiscalRequis() {
  auto e = espaceFiscal();
  if (!e)
    throw ErreurCommande(
        "ESPACE_FISCAL_NON_INITIALISE : initialiser_service() n a pas ete appele au demarrage");
  return *e;
}

void oublierEspaceFiscalPourTests() {
  std::lock_guard<std::mutex> garde(verrou);
  espace.reset();
}

}  // namespace kivano
