/*
 * Builds a till on a data folder with no screens and no server, for drivers that sell or write
 * history through the real code. Impl owns the command registry, the loop, the state, the actions
 * and the databases. The constructor installs the native commands with a file key store in the
 * folder and opens the settings and databases. It then installs the fiscal, journal, session, sale
 * and checkout parts. On the loop, it loads the fiscal identity, runs the journal checks, puts
 * cashier "c1" on shift and reloads the current session. Rights go through ToutAccorde, which
 * refuses nothing.
 */
#include "core/caisse/pilote/caisse_autonome.h"

#include "core/caisse/encaissement_installation.h"
#include "core/caisse/session.h"
#include "core/caisse/session_installation.h"
#include "core/caisse/sous_systeme_caissiers.h"
#include "core/commun/commandes_natives.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/reglages.h"
#include "core/fiscal/installation.h"
#include "core/fiscal/jet_demarrage.h"
#include "core/fiscal/jet_installation.h"
#include "core/vente/installation.h"
#include "native/src/fiscal_key/magasin_fichier.h"
#include "native/src/lib/espace_fiscal.h"
#include "native/src/lib/installation.h"
#include "native/src/lib/registre_commandes.h"

namespace kivano {

namespace {
// The driver sells as a cashier holding every right.
class ToutAccorde : public VerificationDroits {
 public:
  // Every demand passes with no authoriser recorded, and every permission check succeeds.
  Json exiger(const Json&) override { return Json{{"autorisePar", nullptr}}; }
  bool permission(const std::string&) override { return true; }
  void exigerPermission(const std::string&) override {}
};
}  // namespace

struct CaisseAutonome::Impl {
  // Declaration order matters: each member is built after those it refers to (natives on registre,
  // etat and actions on boucle, caisse on all four).
  RegistreCommandes registre;
  CommandesNativesRegistre natives{registre};
  Boucle boucle;
  EtatCaisse etat{boucle};
  Actions actions{boucle};
  Caisse caisse{boucle, etat, actions, natives};
  std::unique_ptr<Reglages> reglages;
  std::unique_ptr<GestionnaireBases> bases;
};

CaisseAutonome::CaisseAutonome(const std::filesystem::path& dossier, bool ouvrirSession)
    : impl_(std::make_unique<Impl>()) {
  auto& i = *impl_;
  // The key store lives in "trousseau" inside the folder, so a restart on the same folder finds
  // the same key.
  installerCommandesNatives(i.registre, dossier, std::make_shared<MagasinFichier>(dossier / "trousseau"));
  initialiser_service();
  i.reglages = std::make_unique<Reglages>(dossier);
  // The databases are opened after the settings they are given.
  i.bases = std::make_unique<GestionnaireBases>(dossier, *i.reglages);
  Caisse& c = i.caisse;
  c.dossierDonnees = dossier;
  c.reglages = i.reglages.get();
  c.bases = i.bases.get();
  installerFiscal(c);
  installerJet(c);
  // Closing the session logs the cashier out: the cashiers' memory, without their actions.
  c.sousSystemeCaissiers = std::make_shared<SousSystemeCaissiers>();
  installerSessionCaisse(c);
  installerVente(c);
  installerEncaissement(c);
  c.droits = std::make_shared<ToutAccorde>();
  i.boucle.executer([&] {
    i.etat.modifier({{"fiscal", c.crochets.chargerIdentiteFiscale(c)}});
    verificationsJournal(c);
    i.etat.modifier(
        {{"operator", Json{{"id", "c1"}, {"name", "Léa"}, {"role", "cashier"}}}, {"activeCashierId", "c1"}});
    i.etat.modifier(chargerSessionCourante(i.bases->db()));
  });
  // A session left open in the database is kept; only when none is open is one opened, with a 10
  // 000-cent float.
  if (ouvrirSession && !sessionOuverte(i.etat.instantane()["session"]))
    i.actions.appeler("openSession", {{"openingFloatCents", 10000}});
}

CaisseAutonome::~CaisseAutonome() {
  // The loop is stopped before the databases are closed, so no queued task reaches a closed
  // database.
  impl_->boucle.arreter();
  impl_->bases.reset();
}

Caisse& CaisseAutonome::caisse() { return impl_->caisse; }
Actions& CaisseAutonome::actions() { return impl_->actions; }

void CaisseAutonome::panier(const Json& lignes) {
  impl_->boucle.executer([&] { impl_->etat.modifier({{"cart", lignes}}); });
}

Json ligneExemple(int rang, int64_t prixCents, int64_t qtyMilli) {
  const std::string id = "v-" + std::to_string(rang);
  // The key joins productId and variantId, e.g. rang 4 gives "p-v-4:v-4".
  return Json{{"key", "p-" + id + ":" + id},
              {"productId", "p-" + id},
              {"variantId", id},
              {"label", "Article n° " + std::to_string(rang)},
              {"unitPriceCents", prixCents},
              {"vatRatePpm", rang % 3 == 0 ? 200000 : 55000},
              {"qtyMilli", qtyMilli}};
}

}  // namespace kivano
