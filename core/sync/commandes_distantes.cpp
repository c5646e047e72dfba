// Remote commands carried by the signal answer: run once, result sent back.
#include <memory>

#include "core/commun/horloge.h"
#include "core/sync/module_sync.h"
#include "core/sync/module_sync_interne.h"

namespace kivano {

using namespace sync_interne;

// Each command records one result only: the shared `fait` flag lets the first of the time-out, the
// immediate outcome or the update answer through. The weak pointer and the `arrete_` check drop
// results that arrive after the module is gone or stopped.
void ModuleSync::executerCommande(const std::string& id, const std::string& nature) {
  auto fait = std::make_shared<bool>(false);
  std::weak_ptr<ModuleSync> faible = weak_from_this();
  auto terminer = [faible, fait, id](Json resultat) {
    auto m = faible.lock();
    if (!m || m->arrete_ || *fait) return;
    *fait = true;
    m->enregistrerResultat(id, resultat);
  };
  // The time-out is armed before the command runs, so a command that never answers still records
  // "échec" after `limiteCommandeMs`.
  caisse_.boucle.posterApres(options_.limiteCommandeMs, [terminer] {
    terminer(Json{{"etat", "echec"}, {"message", "délai dépassé"}});
  });
  if (nature == "renvoyer_diagnostic") {
    diagnostic_ = composerDiagnostic();
    terminer(Json{{"etat", "envoye"}});
  } else if (nature == "mettre_a_jour") {
    if (!chercherMiseAJour)
      return terminer(Json{{"etat", "echec"}, {"message", "recherche de mise à jour indisponible"}});
    try {
      // The answer may come from any thread: bring it back to the loop.
      Boucle& boucle = caisse_.boucle;
      // `boucle` is captured by reference, so the loop must outlive the update search.
      chercherMiseAJour([terminer, &boucle](Json resultat) {
        boucle.poster([terminer, resultat] { terminer(resultat); });
      });
    } catch (const std::exception& e) {
      terminer(Json{{"etat", "echec"}, {"message", tronquer(e.what(), 500)}});
    }
  } else {
    terminer(Json{{"etat", "non_pris_en_charge"}});
  }
}

void ModuleSync::enregistrerResultat(const std::string& id, const Json& resultat) {
  commandesFaites_.push_back(ResultatCommande{id, resultat, false});
  while (commandesFaites_.size() > kCommandesGardees) commandesFaites_.pop_front();
  // After a result is stored, the signal is asked for again after `relanceSignalMs` so that the
  // result can go back. Only the last `kCommandesGardees` results are kept, and the oldest are
  // dropped first.
  caisse_.boucle.posterApres(options_.relanceSignalMs, garde([this] { demanderSignal(); }));
}

}  // namespace kivano
