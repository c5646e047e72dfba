/*
 * Builds the till's checkout: one adapter implements each interface the sale's completion asks for
 * by forwarding to the till (rights, journal, fiscal sealing and its queue, active database, cash
 * session, stock, clock floor, commerce, sale fields, credit notes). Installation hands that
 * adapter to the completion for each piece except the state, which is the till's own, and the
 * extensions. It then registers the action "checkout" and installs credit notes, returns, history
 * and ticket search. One installation record, shared by the till and the action's closure, keeps
 * the adapter, the extensions and the completion alive together. Installation happens once per
 * till, and it must precede encaissementDe.
 */
#include "core/caisse/encaissement_installation.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "core/caisse/avoirs_caisse.h"
#include "core/caisse/caissiers.h"
#include "core/caisse/historique.h"
#include "core/caisse/jour_commercial.h"
#include "core/caisse/poste.h"
#include "core/caisse/recherche_tickets.h"
#include "core/caisse/retours.h"
#include "core/caisse/session.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/cablage.h"
#include "core/etat/caisse.h"
#include "core/etat/champs.h"
#include "core/etat/droit_requis.h"
#include "core/fiscal/identite.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/jet.h"
#include "core/fiscal/jet_horloge.h"
#include "core/vente/champs_vente.h"
#include "core/vente/encaissement.h"
#include "core/vente/panier.h"

namespace kivano {
namespace {

// The till's side of every piece the completion asks for.
class PosteEncaissement final : public ControleDroitsVente,
                                public JournalTechniqueVente,
                                public ScelleurTickets,
                                public BaseActiveVente,
                                public SessionVente,
                                public StockVente,
                                public HorodatageVente,
                                public CommerceVente,
                                public RemiseAZeroVente,
                                public AvoirsVente {
 public:
  // Only a reference to the till is kept, so the adapter is usable only while that till exists.
  explicit PosteEncaissement(Caisse& c) : c_(c) {}

  void exiger(const std::string& droit) override { exigerDroitInstalle(c_, droit); }

  void journaliser(const std::string& type, const Json& payload) override { logJet(c_, type, payload); }

  void dansLaFile(const std::function<void()>& f) override {
    identiteFiscale(c_).dansLaFile([&] { f(); });
  }
  Json etatFiscal() override { return identiteFiscale(c_).etat(); }
  Json sceller(const Json& brouillon) override {
    IdentiteFiscale& identite = identiteFiscale(c_);
    BaseLocale& b = baseDeLaCaisse(c_);
    // Another window of this till may have sealed since our last ticket: start
    // from the stored head, so that the single retry is left for a true race.
    auto stocke = metaGet(b, CLE_ETAT_FISCAL);
    // The stored state is compared only when it is an object. A differing lastSequence means the
    // in-memory identity is behind the database, so it is reloaded before sealing; a missing or
    // malformed stored state skips the reload.
    if (stocke && stocke->is_object() &&
        valeurOuNul(*stocke, "lastSequence") != valeurOuNul(identite.etat(), "lastSequence"))
      identite.relire(b);
    return scellerEtEnregistrerTicket(identite, b, c_.natives, brouillon);
  }
  Json etatPublic() override { return etatFiscalPublic(identiteFiscale(c_).etat()); }

  BaseLocale& base() override { return baseDeLaCaisse(c_); }
  // The commerce id is the active profile of the till's databases; stock rows are keyed by
  // [variantId, commerceId] with it.
  std::string commerceId() override { return basesDeLaCaisse(c_).profilActif(); }

  void exigerSessionOuverte() override {
    if (!sessionOuverte(c_.etat.champ("session"))) throw ErreurMetier(AUCUNE_SESSION);
  }
  Json avancerJour() override { return avancerJourCommercialAvantVente(c_); }
  void journaliserBascule(const Json& bascule) override { journaliserBasculeJour(c_, bascule); }

  std::optional<int64_t> coutMoyenCents(const std::string& variantId) override {
    // No stock row for this variant in this commerce gives no cost; a row without an integer
    // avgCostCents gives whatever entierOpt returns for it.
    auto r = base().get(magasins::STOCK, Json::array({variantId, commerceId()}));
    if (!r) return std::nullopt;
    return entierOpt(*r, "avgCostCents");
  }
  Json produitsDesVariantes(const std::vector<std::string>& variantIds) override {
    // Product lookup goes through the till's sale piece; exigerPiece refuses when the till has
    // none.
    exigerPiece(static_cast<bool>(c_.vente), "vente");
    return c_.vente->produitsDesVariantes(variantIds);
  }
  void ajouterMouvements(const std::vector<Json>& mouvements) override {
    // The whole batch is put inside a single write on the stock movements store rather than one
    // write per movement.
    base().ecrire({magasins::STOCK_MOVEMENTS}, [&](Transaction& t) {
      for (const Json& m : mouvements) t.put(magasins::STOCK_MOVEMENTS, m);
    });
  }

  PlancherVente plancher() override {
    // The clock is read once and that same instant feeds both the floor computation and the
    // returned value, so the two agree.
    const int64_t h = maintenantMs();
    const PlancherHorodatage p = plancherDepuisBase(base(), h);
    return PlancherVente{h, p.scelleMs, p.source};
  }
  Json evenementPlancher(const PlancherVente& p, const std::vector<int64_t>& sequences) override {
    // The offset is rebuilt as sealed floor minus clock: a clock at 1000 with a sealed floor at
    // 1500 gives 500.
    return payloadPlancher(PlancherHorodatage{p.scelleMs, p.source, p.scelleMs - p.horlogeMs}, p.horlogeMs,
                           sequences);
  }

  bool estCentrale() override { return commerceCentral(c_); }

  // Returns the patch that empties the group of current-sale fields; the completion applies it.
  Json champsVenteVides() override { return c_.etat.patchGroupe(groupes::VENTE_EN_COURS); }
  void libererRemisesOffertes() override {
    // The hook is optional; when the till has none, no offered discounts are released.
    if (c_.crochets.libererRemisesOffertes) c_.crochets.libererRemisesOffertes(c_);
  }

  void verifierEngagements(const std::vector<PaiementSaisi>& paiements) override {
    verifierEngagementsAvoirs(base(), paiements);
  }
  Json apresVente(const Json& ticket, const std::vector<PaiementSaisi>& paiements) override {
    return effetsAvoirsApresVente(c_, ticket, paiements);
  }

 private:
  Caisse& c_;
};

}  // namespace

struct InstallationEncaissement {
  std::unique_ptr<PosteEncaissement> poste;
  std::shared_ptr<ExtensionsEncaissement> extensions;
  std::unique_ptr<Encaissement> encaissement;
};

void installerEncaissement(Caisse& caisse, std::shared_ptr<ExtensionsEncaissement> extensions) {
  // A second installation throws rather than replacing the first.
  if (caisse.encaissement) throw std::logic_error("encaissement installé deux fois sur cette caisse");
  // The sale's fields are what a completion reads and empties.
  caisse.etat.declarer(champsVente());
  // Shared ownership, because both the till's member and the checkout closure hold the record.
  auto inst = std::make_shared<InstallationEncaissement>();
  inst->poste = std::make_unique<PosteEncaissement>(caisse);
  // Not built yet on this till: nothing happens at those steps.
  inst->extensions = extensions ? std::move(extensions) : std::make_shared<ExtensionsAbsentes>();
  PosteEncaissement* p = inst->poste.get();
  PiecesEncaissement pieces;
  pieces.etat = &caisse.etat;
  pieces.droits = p;
  pieces.journal = p;
  pieces.scelleur = p;
  pieces.base = p;
  pieces.session = p;
  pieces.stock = p;
  pieces.horodatage = p;
  pieces.commerce = p;
  pieces.remiseAZero = p;
  pieces.extensions = inst->extensions.get();
  pieces.avoirs = p;
  inst->encaissement = std::make_unique<Encaissement>(pieces);
  // From here on encaissementDe finds the completion; before this, it throws.
  caisse.encaissement = inst;
  Encaissement* e = inst->encaissement.get();
  // The closure captures the record so the adapter, extensions and completion live as long as the
  // action is registered, and calls through the raw pointer it owns.
  caisse.actions.enregistrer("checkout", [inst, e](const Json& arguments) { return e->checkout(arguments); });
  installerAvoirs(caisse);
  installerRetours(caisse);
  installerHistorique(caisse);
  installerRechercheTickets(caisse);
}

Encaissement& encaissementDe(Caisse& caisse) {
  if (!caisse.encaissement) throw std::logic_error("encaissement non installé sur cette caisse");
  return *caisse.encaissement->encaissement;
}

}  // namespace kivano
