// Errors of the server link and of the windows, handed to the error reporter.
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/db/reglages.h"
#include "core/sync/module_sync.h"
#include "core/sync/module_sync_interne.h"

namespace kivano {

using namespace sync_interne;

// The classification depends on the platform's online flag and the stored disconnection reason; an
// empty string is passed when no reason is stored.
ErreurClassee ModuleSync::classer(std::exception_ptr erreur) const {
  ContexteClassement contexte;
  contexte.plateformeEnLigne = plateformeEnLigne_;
  contexte.motifDeconnexion = caisse_.reglages->motifDeconnexion().value_or("");
  return classerErreur(erreur, contexte);
}

// Returns the classification whether or not a note was taken, so callers can act on the category
// even when reporting is skipped.
ErreurClassee ModuleSync::rapporter(const std::string& etape, std::exception_ptr erreur) {
  ErreurClassee c = classer(erreur);
  if (c.aRapporter)
    noterErreur(etape, c.categorie, RapporteurErreurs::messageDe(nomErreur(erreur), messageErreur(erreur)));
  return c;
}

// Stamps the note with the current time; returns false when the reporter throttles it.
bool ModuleSync::noterErreur(const std::string& etape, const std::string& motif, const std::string& message) {
  return rapporteur_.noter(etape, motif, message, maintenantMs());
}

namespace sync_interne {

// Registers the "rapporterErreur" action. A missing or non-string field reads as empty, an empty
// step becomes "fenetre" and an empty name becomes "Error". The reply {notee} tells whether the
// reporter kept the note.
void installerRapportErreurs(Caisse& caisse, const AccesModule& vivant) {
  // Errors of the window (uncaught, unhandled failures) and those screens report.
  caisse.actions.enregistrer("rapporterErreur", [vivant](const Json& a) {
    auto m = vivant();
    auto texte = [&](const char* cle) {
      return a.contains(cle) && a[cle].is_string() ? a[cle].get<std::string>() : "";
    };
    const std::string etape = texte("etape").empty() ? "fenetre" : texte("etape");
    const std::string nom = texte("nom").empty() ? "Error" : texte("nom");
    // The reason follows the platform's online flag at call time, not anything carried in the
    // request.
    const std::string motif = m->plateformeEnLigne() ? "technique" : "hors_ligne";
    const bool notee =
        m->noterErreur(etape, motif, RapporteurErreurs::messageDe(nom, texte("message"), texte("pile")));
    return Json{{"notee", notee}};
  });
}

}  // namespace sync_interne

}  // namespace kivano
