#pragma once
// The process-wide fiscal namespace: unset until initialiser_service() runs at
// start-up, then fixed for the life of the process.
#include <optional>
#include <string>
#include <string_view>

namespace kivano {

// Derives the namespace from the built-in application identifier and fixes it.
// Writes the "[fiscal]" console line; throws ErreurCommande with the text.
void initialiser_service();
// Same, from a given identifier against a given built-in namespace.
void initialiser_service(std::string_view identifiant, std::string_view espaceIntegre);

std::optional<std::string> espaceFiscal();
// The namespace, or ErreurCommande "ESPACE_FISCAL_NON_INITIALISE : …".
std::string espaceFiscalRequis();

// Tests only: back to the unset state.
void oublierEspaceFiscalPourTests();

}  // namespace kivano
