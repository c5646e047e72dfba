/*
 * Carries out a checkout for the till. Inside the sealer's queue, it checks the sale and the
 * balance of payments, rolls the business day and builds the ticket lines and draft. It then seals
 * the draft, applies the effects of the sale and resets the sale fields of the till state in one
 * write. A failure before the seal is rethrown and, outside training, clears the account
 * authorisation. A failure after it is only logged, so the sealed ticket is still returned. Each
 * effect after the seal (kitchen, stock, credit notes, extensions) is caught on its own, so one
 * failure does not stop the others.
 */
#include "core/vente/encaissement.h"

#include <set>
#include <stdexcept>

#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/etat/etat_caisse.h"
#include "core/vente/panier.h"

namespace kivano {
namespace {

// Refusal used when the fiscal state or the operator is missing.
constexpr const char* kNonInitialisee = "caisse non initialisée";

// Throws invalid_argument naming the missing piece; the constructor calls it for every pointer, so
// later methods use them without checks.
void exigerPiece(const void* piece, const char* nom) {
  if (!piece) throw std::invalid_argument(std::string("encaissement : pièce manquante « ") + nom + " »");
}

// What the steps after the checks read of the till state.
Json champsDeLaVente(const Json& etat) {
  // Snapshot taken at verification; lastSale's customer name and the sale's etatAvant read this
  // copy. Fields absent from the state are left out, not set to null.
  static const char* const champs[] = {"cart",
                                       "customer",
                                       "customerMethod",
                                       "operator",
                                       "session",
                                       "trainingMode",
                                       "draftTrainingMode",
                                       "autorisationCompte",
                                       "rdvEnCours",
                                       "commandeEnCours",
                                       "devisEnCours",
                                       "activeTable",
                                       "remisesOffertes",
                                       "stampsManuels",
                                       "recompensesEnAttente",
                                       "remisePalierPosee"};
  Json r = Json::object();
  for (const char* c : champs)
    if (auto it = etat.find(c); it != etat.end()) r[c] = *it;
  return r;
}

}  // namespace

// A boolean draftTrainingMode, set for a recalled ticket, overrides trainingMode; when it is null
// or not a boolean, trainingMode decides.
bool formationEffective(const Json& etat) {
  const Json* brouillon = champDefini(etat, "draftTrainingMode");
  if (brouillon && brouillon->is_boolean()) return brouillon->get<bool>();
  return booleenOu(etat, "trainingMode");
}

Encaissement::Encaissement(const PiecesEncaissement& p) : p_(p) {
  exigerPiece(p.etat, "état de la caisse");
  exigerPiece(p.droits, "droits");
  exigerPiece(p.journal, "journal technique");
  exigerPiece(p.scelleur, "identité fiscale");
  exigerPiece(p.base, "base locale");
  exigerPiece(p.session, "session de caisse");
  exigerPiece(p.stock, "stock");
  exigerPiece(p.horodatage, "horodatage");
  exigerPiece(p.commerce, "commerce");
  exigerPiece(p.remiseAZero, "remise à zéro de la vente");
  exigerPiece(p.extensions, "extensions");
  exigerPiece(p.avoirs, "avoirs");
}

// Checks in order: central shop, fiscal state and operator, open session, non-empty cart, no
// deposit lines, training draft on a non-training till, then credit and credit notes. It then
// computes totals and costs. Nothing is written to the till state here.
VenteVerifiee Encaissement::verifierAvantScellement(const std::vector<PaiementSaisi>& paiements) {
  if (p_.commerce->estCentrale()) throw ErreurMetier(kRefusCentrale);
  VenteVerifiee v;
  const Json& etat = p_.etat->lire();
  v.etat = champsDeLaVente(etat);
  if (!p_.scelleur->etatFiscal().is_object() || !valeurOuNul(etat, "operator").is_object())
    throw ErreurMetier(kNonInitialisee);
  p_.session->exigerSessionOuverte();
  const std::vector<CartLine> panier = lirePanier(etat.value("cart", Json::array()));
  if (panier.empty()) throw ErreurMetier("panier vide");
  v.formation = formationEffective(etat);
  for (const CartLine& l : panier)
    if (l.estDeductionAcompte())
      throw ErreurMetier(v.formation
                             ? "En mode école, l’acompte n’est pas déduit : videz le panier et "
                               "rechargez le rendez-vous."
                             : "Les acomptes payés en ligne ne se déduisent pas encore sur cette caisse : "
                               "videz le panier et rechargez le rendez-vous sans acompte.");
  // A ticket recalled in training mode cannot be cashed while the till itself is not in training.
  if (booleenOu(etat, "draftTrainingMode") && !booleenOu(etat, "trainingMode"))
    throw ErreurMetier(kRefusEcoleParke);

  const Json& client = valeurOuNul(etat, "customer");
  if (client.is_object()) v.customerId = valeurOuNul(client, "id");
  // Credit payments need a customer. The account limit and credit-note commitments are checked
  // only outside training.
  const int64_t credit = totalDuMoyen(paiements, "credit");
  if (credit > 0 && v.customerId.is_null())
    throw ErreurMetier("Paiement à crédit (ardoise) impossible : aucun client rattaché.");
  if (credit > 0 && !v.formation) p_.extensions->verifierCompte(etat, credit);
  if (!v.formation) p_.avoirs->verifierEngagements(paiements);

  // The onSite mode and pricing used for the totals are kept in `v`, so the ticket lines are built
  // with the same values.
  v.surPlace = surPlaceEffectif(etat);
  v.pricing = tarificationCourante(etat);
  TotauxPanier t = totauxPanier(panier, v.surPlace, v.pricing,
                                lireCartDiscounts(etat.value("cartDiscounts", Json::array())));
  v.lignes = std::move(t.lignes);
  v.totalCents = t.resultat.totaux.totalCents;
  v.operateur = etat.at("operator");

  // Variant ids of the real lines, without deposit deductions, for which a cost is looked up.
  std::set<std::string> variantes;
  for (const CartLine& l : v.lignes)
    if (!l.estDeductionAcompte() && !l.variantId.empty()) variantes.insert(l.variantId);
  const auto achat =
      coutsDuCatalogue(p_.stock->produitsDesVariantes({variantes.begin(), variantes.end()}), variantes);
  // The average stock cost wins, then the purchase cost from the catalogue; a variant with neither
  // gets no entry.
  for (const std::string& id : variantes) {
    std::optional<int64_t> c = p_.stock->coutMoyenCents(id);
    if (!c) c = achat(id);
    if (c) v.coutsCents[id] = *c;
  }
  return v;
}

Json Encaissement::lignesTicket(const VenteVerifiee& v, const std::vector<CartLine>& lignes,
                                const CartPricing& pricing) {
  // Costs come only from the verified sale; an id without a cost gives nullopt.
  return lignesDuTicket(lignes, v.surPlace, pricing, [&v](const std::string& id) -> std::optional<int64_t> {
    auto it = v.coutsCents.find(id);
    if (it == v.coutsCents.end()) return std::nullopt;
    return it->second;
  });
}

Json Encaissement::brouillon(const VenteVerifiee& v, const Json& lignes,
                             const std::vector<PaiementSaisi>& paiements, const PlancherVente& plancher) {
  EnTeteTicket e;
  // A sale in training is sealed as a TRAINING ticket, otherwise as a SALE.
  e.ticketType = v.formation ? "TRAINING" : "SALE";
  // Read after the business-day roll, which may have moved it.
  e.businessDate = texteDe(valeurOuNul(p_.etat->lire(), "session"), "businessDate");
  // The ticket time is the floor given by the horodatage piece, not the clock read directly.
  e.horodatageMs = plancher.scelleMs;
  e.operateur = v.operateur;
  e.customerId = v.customerId;
  return construireBrouillon(e, lignes, paiements);
}

// On any sealing failure, the sealer's public state is written back to "fiscal" before the
// original error is rethrown. A failure of that write is only logged, so it cannot hide the
// sealing error.
Json Encaissement::sceller(const Json& brouillon) {
  try {
    return p_.scelleur->sceller(brouillon);
  } catch (...) {
    try {
      p_.etat->modifier({{"fiscal", p_.scelleur->etatPublic()}});
    } catch (const std::exception& e) {
      consoleErreur("encaissement", std::string("tête fiscale non republiée : ") + e.what());
    }
    throw;
  }
}

// In training none of the four effects runs, and only lastSale is built.
Json Encaissement::effetsApresScellement(const VenteVerifiee& v, const std::vector<CartLine>& lignes,
                                         const VenteScellee& vente) {
  Json patch = Json::object();
  const Json& t = vente.ticket;
  if (!v.formation) {
    try {
      p_.extensions->envoyerCuisine(vente);
    } catch (const std::exception& e) {
      consoleErreur("encaissement", std::string("ticket cuisine : ") + e.what());
    }
    try {
      // Stock reference "registerId#sequenceNumber"; movements are dated from the ticket time, or
      // the current time when it is unreadable.
      const std::string ref = texteDe(t, "registerId") + "#" + valeurEnTexteDe(t, "sequenceNumber");
      const auto mouvements = mouvementsDeVente(lignes, valeurOuNul(t, "lines"), p_.base->commerceId(),
                                                valeurOuNul(v.operateur, "id"), ref,
                                                lireIso(texteDe(t, "timestampUtc")).value_or(maintenantMs()));
      if (!mouvements.empty()) p_.stock->ajouterMouvements(mouvements);
    } catch (const std::exception& e) {
      consoleErreur("encaissement", std::string("mouvements de stock non écrits : ") + e.what());
    }
    try {
      if (vente.parts.empty()) {
        // A sale without parts takes the credit-note effects of its single ticket directly.
        patch.update(p_.avoirs->apresVente(t, vente.paiements));
      } else {
        for (const PartScellee& part : vente.parts) {
          // The lists of each part add up; the kept discrepancies are the latest whole list.
          const Json effets = p_.avoirs->apresVente(part.ticket, part.paiements);
          // Array values of the parts are concatenated, except avoirEcarts; any other key is
          // overwritten by the later part.
          for (const auto& [cle, valeur] : effets.items()) {
            if (cle != "avoirEcarts" && valeur.is_array() && patch.contains(cle) && patch[cle].is_array())
              for (const Json& x : valeur) patch[cle].push_back(x);
            else
              patch[cle] = valeur;
          }
        }
      }
    } catch (const std::exception& e) {
      consoleErreur("encaissement", std::string("avoirs après la vente : ") + e.what());
    }
    try {
      // The extension gets a copy carrying the verified total.
      VenteScellee pourEffets = vente;
      pourEffets.totalCents = v.totalCents;
      Json extra = p_.extensions->effetsApresVente(pourEffets);
      if (extra.is_object()) patch.update(extra);
    } catch (const std::exception& e) {
      consoleErreur("encaissement", std::string("effet après la vente : ") + e.what());
    }
  }
  const Json& client = valeurOuNul(v.etat, "customer");
  // loyaltyEarned is 0 and programType null unless an effect returned a lastSale object, whose
  // keys override these.
  Json derniere = Json{{"totalCents", v.totalCents},
                       {"loyaltyEarned", 0},
                       {"programType", nullptr},
                       {"customerName", client.is_object() ? valeurOuNul(client, "name") : Json(nullptr)}};
  // The loyalty effect fills in what the sale earned.
  if (patch.contains("lastSale") && patch["lastSale"].is_object()) derniere.update(patch["lastSale"]);
  patch["lastSale"] = derniere;
  return patch;
}

// Empty sale fields first, then the effects on top of them, then the fiscal state, all written in
// a single modifier call.
void Encaissement::remettreAZero(const VenteVerifiee& v, const Json& patchEffets) {
  Json patch = p_.remiseAZero->champsVenteVides();
  // In training the account authorisation outlives the sale.
  if (v.formation) patch.erase("autorisationCompte");
  patch.update(patchEffets);
  patch["fiscal"] = p_.scelleur->etatPublic();
  try {
    // A failure to release offered discounts is logged and does not stop the reset.
    p_.remiseAZero->libererRemisesOffertes();
  } catch (const std::exception& e) {
    consoleErreur("encaissement", std::string("remises offertes non libérées : ") + e.what());
  }
  p_.etat->modifier(patch);
}

Json Encaissement::checkout(const Json& arguments) {
  // Result of the business-day roll; it is logged on every exit path, success, refusal or failure.
  Json bascule = nullptr;
  VenteScellee vente;
  std::optional<PlancherVente> plancher;
  // Set right after sealing; it decides below whether an error is rethrown or only logged.
  bool scelle = false;
  try {
    const std::vector<PaiementSaisi> paiements = lirePaiements(arguments);
    p_.droits->exiger("vendre");
    // Everything from verification to reset runs inside the sealer's queue.
    p_.scelleur->dansLaFile([&] {
      const VenteVerifiee v = verifierAvantScellement(paiements);
      verifierSoldePaiements(paiements, v.totalCents);
      // Moved once every check has passed, so that a refusal writes nothing.
      bascule = p_.session->avancerJour();
      const Json lignes = lignesTicket(v, v.lignes, v.pricing);
      const PlancherVente pl = p_.horodatage->plancher();
      vente.ticket = sceller(brouillon(v, lignes, paiements, pl));
      scelle = true;
      vente.formation = v.formation;
      vente.paiements = paiements;
      vente.etatAvant = v.etat;
      // The floor is kept only when it has a source, for the CLOCK_DRIFT entry written after the
      // queue.
      if (pl.source) plancher = pl;
      remettreAZero(v, effetsApresScellement(v, v.lignes, vente));
    });
  } catch (const RefusCompte&) {
    p_.session->journaliserBascule(bascule);
    throw;
  } catch (const std::exception& e) {
    p_.session->journaliserBascule(bascule);
    // Past the seal the sale stands: doing it again would sell twice.
    if (scelle) {
      consoleErreur("encaissement", std::string("après le scellement : ") + e.what());
    } else {
      // A failed sale consumes the account authorisation, except in training.
      if (!formationEffective(p_.etat->lire())) p_.etat->modifier({{"autorisationCompte", nullptr}});
      throw;
    }
  }
  // Runs after the queue, outside training only; its errors are logged without undoing the sale.
  if (!vente.formation) {
    try {
      p_.extensions->apresVerrou(vente);
    } catch (const std::exception& e) {
      consoleErreur("encaissement", std::string("suite de la vente : ") + e.what());
    }
  }
  p_.session->journaliserBascule(bascule);
  // The drift event carries the ticket's sequence number, or 0 when it is unreadable.
  if (plancher)
    p_.journal->journaliser(
        "CLOCK_DRIFT", p_.horodatage->evenementPlancher(
                           *plancher, {entierOuTexteEntierOpt(vente.ticket, "sequenceNumber").value_or(0)}));
  // Also returned when a step after the seal failed, since the sealed ticket stands.
  return vente.ticket;
}

}  // namespace kivano
