/*
 * Wires this till's sync work: it runs each sub-installer, registers the "attenteSynchronisation"
 * action, and adds two engine steps, but only when the till has a server link. Each step starts an
 * asynchronous exchange and turns its result into the engine's vocabulary through FinEtape. That
 * result is an error with a reason, a finished issue ("observee" when something moved, "aucune"
 * otherwise), or a "not attempted" issue. The lambdas hold a raw Caisse pointer, so the Caisse
 * must outlive the registered actions and steps.
 */
#include "core/caisse/etapes_sync.h"

#include "core/caisse/avoirs_sync.h"
#include "core/caisse/caissiers_tirage.h"
#include "core/caisse/catalogue_sync.h"
#include "core/caisse/depot_archives_caisse.h"
#include "core/caisse/depots_caisse_web.h"
#include "core/caisse/miroir_boutique.h"
#include "core/caisse/pousse_fiscale.h"
#include "core/caisse/recus_email.h"
#include "core/caisse/sauvegarde_poste.h"
#include "core/caisse/stock_sync.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/sync/issues_sync.h"
#include "core/sync/module_sync.h"
#include "core/sync/outbox.h"

namespace kivano {
namespace {

// Only an ErreurMetier whose details object holds a string "motif" yields that string. Any other
// exception, or a missing or non-string motif, gives "autre".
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
    // The roster summary counts as "observee" only when its "modifie" is exactly true. The number
    // of changed codes (0 when absent) is reported as "pinsAppliques".
    if (erreur) return fin(issueErreur(motifDe(erreur)), nullptr);
    fin(issueTerminee(resume.value("modifie", Json(false)) == true ? "observee" : "aucune"),
        Json{{"pinsAppliques", resume.value("codesChanges", Json(0))}});
  });
}

// The deposit exchange's stop reason in the common vocabulary.
std::string motifDepots(const Json& bilan, bool plateformeEnLigne) {
  // A named stop reason wins over the HTTP status. "hors_ligne" is split by the platform's own
  // state: online gives "reseau", offline stays "hors_ligne".
  const std::string motif = texteDe(bilan, "motif");
  if (motif == "non_connecte") return "non_appairee";
  if (motif == "bascule") return "abandon_bascule";
  if (motif == "hors_ligne") return plateformeEnLigne ? "reseau" : "hors_ligne";
  if (motif == "technique") return "persistance_locale";
  // With no named reason, the status decides: 404 gives "non_disponible", 401 or 403 give "auth",
  // any other non-zero status gives "http", and 0 or absent gives "autre".
  const int64_t statut = entierOu(bilan, "statut");
  if (statut == 404) return "non_disponible";
  if (statut == 401 || statut == 403) return "auth";
  return statut ? "http" : "autre";
}

void echangerDepots(Caisse& caisse, const ContexteEtape& ctx, FinEtape fin) {
  echangerDepotsCaisseWeb(caisse, ctx.valide, [&caisse, fin](const Json& bilan) {
    const auto nombre = [&](const char* cle) { return entierOu(bilan, cle); };
    // Traffic means sent, definitive and deposit counts sum above zero; for example 0 + 0 + 2
    // makes the step "observee".
    const bool circule = nombre("envoyes") + nombre("definitifs") + nombre("depots") > 0;
    // Without "arrete" equal to true, the exchange ran to its end and no reason is attached.
    if (bilan.value("arrete", Json(false)) != true)
      return fin(issueTerminee(circule ? "observee" : "aucune"), nullptr);
    ModuleSync* m = moduleSync(caisse);
    // With no sync module, the platform is treated as online, so a "hors_ligne" stop then maps to
    // "reseau".
    const std::string motif = motifDepots(bilan, !m || m->plateformeEnLigne());
    // An unpaired till is reported as not attempted rather than as an error.
    if (motif == "non_appairee") return fin(issueNonTentee(motif), nullptr);
    // A stop after some traffic is still a finished step with the reason attached. A stop with no
    // traffic is an error.
    fin(circule ? issueTerminee("observee", true, motif) : issueErreur(motif), nullptr);
  });
}

// What still waits to reach the server, for the sync screens.
Json attenteSynchronisation(Caisse& c) {
  BaseLocale& base = baseDeLaCaisse(c);
  const std::string commerce = basesDeLaCaisse(c).profilActif();
  // Both stores are read in one transaction. The stock count covers only the active profile's
  // pending movements.
  Json r = base.lire({magasins::STOCK_MOVEMENTS, magasins::SYNC_OUTBOX}, [&](Transaction& t) {
    return Json{{"stock", static_cast<int64_t>(mouvementsStockEnAttente(t, commerce).size())},
                {"outbox", santeOutbox(t, maintenantMs())}};
  });
  r["recus"] = recusEmailEnAttente(base);
  const Json statut = metaGet(base, FISCAL_SYNC_STATUS_KEY).value_or(Json());
  // The fiscal backlog is reported only when the stored status holds an integer "pending";
  // otherwise it is null.
  r["fiscal"] = valeurOuNul(statut, "pending").is_number_integer() ? statut["pending"] : Json();
  return r;
}

}  // namespace

void installerEtapesSync(Caisse& caisse) {
  installerAvoirsSync(caisse);
  installerSyncCatalogue(caisse);
  installerDepotArchives(caisse);
  installerPousseFiscale(caisse);
  installerSauvegardePoste(caisse);
  installerMiroir(caisse);
  installerSyncStock(caisse);
  installerRecusEmail(caisse);
  Caisse* c = &caisse;
  caisse.actions.enregistrer("attenteSynchronisation",
                             [c](const Json&) { return attenteSynchronisation(*c); });
  ModuleSync* m = moduleSync(caisse);
  // Without a server link only the action exists; neither engine step is added.
  if (!m) return;
  m->moteur().ajouterEtape({"caissiers.pull", "caissiers", "caissiers",
                            [c](const ContexteEtape&, FinEtape fin) { tirerEquipe(*c, fin); }});
  m->moteur().ajouterEtape({"caisse_web", "caisse_web", "caisse_web",
                            [c](const ContexteEtape& ctx, FinEtape fin) { echangerDepots(*c, ctx, fin); }});
}

}  // namespace kivano
