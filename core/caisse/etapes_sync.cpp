#include "core/caisse/etapes_sync.h"

#include "core/caisse/avoirs_sync.h"
#include "core/caisse/caissiers_tirage.h"
#include "core/caisse/catalogue_sync.h"
#include "core/caisse/depot_archives_caisse.h"
#include "core/caisse/depots_caisse_web.h"
#include "core/caisse/pousse_fiscale.h"
#include "core/caisse/recus_email.h"
#include "core/caisse/stock_sync.h"
#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/etat/caisse.h"
#include "core/sync/issues_sync.h"
#include "core/sync/module_sync.h"

namespace kivano {
namespace {

std::string motifDe(std::exception_ptr erreur) {
  try {
    std::rethrow_exception(erreur);
  } catch (const ErreurMetier& e) {
    if (e.details().is_object() && e.details().value("motif", Json()).is_string())
      return e.details()["motif"].get<std::string>();
  } catch (...) {
  }
  return "autre";
}

void tirerEquipe(Caisse& caisse, FinEtape fin) {
  tirerCaissiers(caisse, [fin](const Json& resume, std::exception_ptr erreur) {
    if (erreur) return fin(issueErreur(motifDe(erreur)), nullptr);
    fin(issueTerminee(resume.value("modifie", Json(false)) == true ? "observee" : "aucune"),
        Json{{"pinsAppliques", resume.value("codesChanges", Json(0))}});
  });
}

// The deposit exchange's stop reason in the common vocabulary.
std::string motifDepots(const Json& bilan, bool plateformeEnLigne) {
  const std::string motif = texteDe(bilan, "motif");
  if (motif == "non_connecte") return "non_appairee";
  if (motif == "bascule") return "abandon_bascule";
  if (motif == "hors_ligne") return plateformeEnLigne ? "reseau" : "hors_ligne";
  if (motif == "technique") return "persistance_locale";
  const int64_t statut = entierOu(bilan, "statut");
  if (statut == 404) return "non_disponible";
  if (statut == 401 || statut == 403) return "auth";
  return statut ? "http" : "autre";
}

void echangerDepots(Caisse& caisse, const ContexteEtape& ctx, FinEtape fin) {
  echangerDepotsCaisseWeb(caisse, ctx.valide, [&caisse, fin](const Json& bilan) {
    const auto nombre = [&](const char* cle) { return entierOu(bilan, cle); };
    const bool circule = nombre("envoyes") + nombre("definitifs") + nombre("depots") > 0;
    if (bilan.value("arrete", Json(false)) != true)
      return fin(issueTerminee(circule ? "observee" : "aucune"), nullptr);
    ModuleSync* m = moduleSync(caisse);
    const std::string motif = motifDepots(bilan, !m || m->plateformeEnLigne());
    if (motif == "non_appairee") return fin(issueNonTentee(motif), nullptr);
    fin(circule ? issueTerminee("observee", true, motif) : issueErreur(motif), nullptr);
  });
}

}  // namespace

void installerEtapesSync(Caisse& caisse) {
  installerAvoirsSync(caisse);
  installerSyncCatalogue(caisse);
  installerDepotArchives(caisse);
  installerPousseFiscale(caisse);
  installerSyncStock(caisse);
  installerRecusEmail(caisse);
  ModuleSync* m = moduleSync(caisse);
  if (!m) return;
  Caisse* c = &caisse;
  m->moteur().ajouterEtape({"caissiers.pull", "caissiers", "caissiers",
                            [c](const ContexteEtape&, FinEtape fin) { tirerEquipe(*c, fin); }});
  m->moteur().ajouterEtape({"caisse_web", "caisse_web", "caisse_web",
                            [c](const ContexteEtape& ctx, FinEtape fin) { echangerDepots(*c, ctx, fin); }});
}

}  // namespace kivano
