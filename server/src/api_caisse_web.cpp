// Cash a web till declares handed to a till of its shop: the till reads the
// pending declarations, then reports each one accepted (with the drawer
// movement that took it in) or refused. Every report is idempotent: the same
// one again answers `deja` true.
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "server/src/administration.h"
#include "server/src/api.h"
#include "server/src/securite.h"

namespace kivano::backoffice {
namespace {

// deja is true when the same report had already been applied, and depot is the stored deposit
// either way.
ReponseApi ok(bool deja, Json depot) {
  ReponseApi r;
  r.corps = Json{{"deja", deja}, {"depot", std::move(depot)}};
  return r;
}

// Ids of 1 to 128 characters.
bool idValide(const std::string& id) { return !id.empty() && id.size() <= 128; }

}  // namespace

ReponseApi ApiPos::lireDepotsCaisseWeb(const Contexte& ctx, const RequeteApi& r) {
  auto it = r.parametres.find("register_id");
  // The requested register must be well formed and be this till's own; only pending deposits of
  // this shop and register come back, and caisseWeb is always null here.
  if (it == r.parametres.end() || !estRegisterId(it->second))
    return erreurApi(400, "register_id manquant ou invalide.", "corps_invalide");
  if (!ctx.poste.registerId || *ctx.poste.registerId != it->second)
    return erreurApi(403, "Ce registre n’est pas celui de ce poste.", "reserve_aux_postes");
  Json depots = Json::array();
  for (const DepotCaisseWeb& d : st_.depotsCaisseWeb(ctx.commerce.id, it->second, "en_attente"))
    depots.push_back(d.corps);
  ReponseApi rep;
  rep.corps = Json{{"depots", depots}, {"caisseWeb", nullptr}};
  return rep;
}

// nature is "poste", "accepter", or anything else, which is handled as a refusal. In every case
// the body's registerId must equal this till's register.
ReponseApi ApiPos::decisionDepotCaisseWeb(const Contexte& ctx, const std::string& nature, const Json& corps) {
  const std::string registre = texteDe(corps, "registerId");
  if (!ctx.poste.registerId) return erreurApi(403, "Ce poste n’a pas de registre connu.", "poste_inconnu");
  if (registre != *ctx.poste.registerId)
    return erreurApi(403, "Ce registre n’est pas celui de ce poste.", "reserve_aux_postes");
  const std::string mouvementId = texteDe(corps, "mouvementId");
  const std::string depotId = texteDe(corps, "depotId");
  const int64_t maintenant = horloge_();
  std::optional<ReponseApi> reponse;
  st_.enTransaction([&] {
    // A till declaring cash itself: mouvementId is the idempotency key. The same movement with the
    // same register and amount answers deja; a reuse with another register or amount gets 409.
    if (nature == "poste") {
      const Json montant = valeurOuNul(corps, "montantCents");
      if (!idValide(mouvementId) || !montant.is_number_integer() || montant.get<int64_t>() <= 0) {
        reponse = erreurApi(400, "Mouvement ou montant invalide.", "corps_invalide");
        return;
      }
      if (auto d = st_.depotParMouvement(mouvementId)) {
        reponse = d->registerId == registre && d->corps.value("montantCents", Json()) == montant
                      ? ok(true, d->corps)
                      : erreurApi(409, "Ce mouvement est déjà rattaché à un autre dépôt.", "cle_reutilisee");
        return;
      }
      // Created already accepted, under a "P-" id with random hex.
      DepotCaisseWeb d{"P-" + hexAleatoire(12), ctx.commerce.id, registre, "accepte", mouvementId, {}};
      d.corps = Json{{"id", d.id},
                     {"registerIdPoste", registre},
                     {"statut", "accepte"},
                     {"montantCents", montant},
                     {"declareLe", isoUtc(maintenant)},
                     {"mouvementId", mouvementId},
                     {"origine", "poste"}};
      st_.ecrireDepotCaisseWeb(d);
      reponse = ok(false, d.corps);
      return;
    }
    if (!idValide(depotId)) {
      reponse = erreurApi(400, "depotId manquant.", "corps_invalide");
      return;
    }
    auto d = st_.depotCaisseWeb(depotId);
    // A deposit of another shop or register answers as unknown, the same as a missing one.
    if (!d || d->commerceId != ctx.commerce.id || d->registerId != registre) {
      reponse = erreurApi(404, "Dépôt inconnu pour ce poste.", "depot_introuvable");
      return;
    }
    if (nature == "accepter") {
      if (!idValide(mouvementId)) {
        reponse = erreurApi(400, "mouvementId manquant.", "corps_invalide");
        return;
      }
      // Accepting: a refused deposit stays refused; an accepted one answers deja only for the same
      // movement; a movement already tied to another deposit is refused.
      if (d->statut == "refuse") {
        reponse = erreurApi(409, "Ce dépôt a déjà été refusé.", "deja_refuse");
        return;
      }
      if (d->statut == "accepte") {
        reponse = d->mouvementId == mouvementId
                      ? ok(true, d->corps)
                      : erreurApi(409, "Ce dépôt est déjà accepté avec un autre mouvement.", "deja_accepte");
        return;
      }
      if (auto autre = st_.depotParMouvement(mouvementId)) {
        reponse =
            erreurApi(409, "Ce mouvement est déjà rattaché à un autre dépôt.", "mouvement_deja_rattache");
        return;
      }
      d->statut = "accepte";
      d->mouvementId = mouvementId;
      d->corps["statut"] = "accepte";
      d->corps["mouvementId"] = mouvementId;
      d->corps["accepteLe"] = isoUtc(maintenant);
    } else {
      const std::string motif = texteDe(corps, "motif");
      // A refusal needs a reason of 1 to 800 characters.
      if (motif.empty() || motif.size() > 800) {
        reponse = erreurApi(400, "Motif de refus manquant.", "corps_invalide");
        return;
      }
      if (d->statut == "accepte") {
        reponse = erreurApi(409, "Ce dépôt est déjà accepté.", "deja_accepte");
        return;
      }
      if (d->statut == "refuse") {
        // A repeated refusal answers deja and keeps the first reason; the new one is dropped.
        reponse = ok(true, d->corps);
        return;
      }
      d->statut = "refuse";
      d->corps["statut"] = "refuse";
      d->corps["motifRefus"] = motif;
      d->corps["refuseLe"] = isoUtc(maintenant);
    }
    st_.ecrireDepotCaisseWeb(*d);
    reponse = ok(false, d->corps);
  });
  // Every path inside the transaction sets reponse before it returns.
  return *reponse;
}

}  // namespace kivano::backoffice
