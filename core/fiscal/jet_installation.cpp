/*
 * Registers the technical journal's actions on a till and wires the journal writer and start-up
 * check hooks. installerJet declares the fiscal state fields, points `caisse.journal` at logJet
 * and registers each action as a lambda holding a raw pointer to the till, so the till must
 * outlive them. A training-mode change takes two calls: basculerModeEcole stores a pending request
 * in `ecoleAConfirmer`, and confirmerModeEcole checks the right, writes TRAINING_TOGGLE and only
 * then switches `trainingMode`. A payment-method correction is checked against the ticket, the
 * recorded corrections and the rights, and gets a voucher when needed, before it is journalled.
 */
#include "core/fiscal/jet_installation.h"

#include <map>
#include <memory>
#include <mutex>

#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/etat/droit_requis.h"
#include "core/fiscal/archives_installation.h"
#include "core/fiscal/champs_fiscal.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/jet.h"
#include "core/fiscal/jet_corrections.h"
#include "core/fiscal/jet_demarrage.h"
#include "core/fiscal/jet_lecture.h"
#include "core/fiscal/sous_systeme_fiscal.h"
#include "core/fiscal/verification_integrite.h"
#include "core/vente/installation.h"

namespace kivano {
namespace {

// The rights check of the cashiers feature; refused when it is not installed.
Json exigerDroit(Caisse& caisse, const std::string& droit) { return exigerDroitInstalle(caisse, droit); }

// Filters are read with texteStrictDe. An `avant` that is absent or null asks for the first page,
// and any non-integer value is refused.
Json lireJournal(Caisse& caisse, const Json& a) {
  FiltresJournal f;
  f.formation = a.value("formation", false);
  f.eventType = texteStrictDe(a, "eventType");
  f.du = texteStrictDe(a, "du");
  f.au = texteStrictDe(a, "au");
  f.texte = texteStrictDe(a, "texte");
  if (a.contains("avant") && !a["avant"].is_null()) {
    if (!a["avant"].is_number_integer()) throw ErreurMetier("Numéro de page illisible.");
    f.avant = a["avant"].get<int64_t>();
  }
  try {
    BaseLocale& base = baseDeLaCaisse(caisse);
    Json page = lirePageJournal(base, f, identiteFiscale(caisse).etat());
    // The warning card is built from the meta record under JET_WRITE_ERROR_KEY, or from null when
    // nothing is stored there.
    page["carteEchec"] = carteEchecJournal(metaGet(base, JET_WRITE_ERROR_KEY).value_or(Json(nullptr)));
    return page;
  } catch (const ErreurMetier&) {
    throw;
  } catch (const std::exception&) {
    throw ErreurMetier("Le journal n’a pas pu être lu depuis la base locale.");
  }
}

// The full check of every chain, in the fiscal queue so that nothing is added
// meanwhile; a failed check is journalled.
Json verifierIntegriteAction(Caisse& caisse) {
  IdentiteFiscale& identite = identiteFiscale(caisse);
  ResultatIntegrite r;
  try {
    BaseLocale& base = baseDeLaCaisse(caisse);
    r = identite.dansLaFile([&] { return verifierIntegrite(base, identite.etat()); });
  } catch (const ErreurMetier&) {
    throw;
  } catch (const std::exception& e) {
    // The technical cause goes only to the console. The user gets the generic message.
    consoleErreur("fiscal", std::string("vérification impossible : ") + e.what());
    throw ErreurMetier("Les chaînes fiscales n’ont pas pu être lues depuis la base locale.");
  }
  // Journalling happens after the queued check has returned. chargeEchecVerification chooses the
  // event type through its out parameter.
  if (!r.ok()) {
    std::string evenement;
    const Json charge = chargeEchecVerification(r, evenement);
    logJet(caisse, evenement, charge);
  }
  return r.versJson();
}

// No right is needed at this step. Asking for the mode already in force clears any pending request
// instead of queuing a no-op: with trainingMode true and enabled true, the function returns null.
Json basculerModeEcole(Caisse& caisse, const Json& a) {
  if (!a.contains("enabled") || !a["enabled"].is_boolean())
    throw ErreurMetier("Indiquez s’il faut activer ou quitter le mode école.");
  const bool voulu = a["enabled"].get<bool>();
  if (caisse.etat.champ("trainingMode") == voulu) {
    caisse.etat.modifier({{"ecoleAConfirmer", nullptr}});
  } else {
    caisse.etat.modifier({{"ecoleAConfirmer", Json{{"enabled", voulu}}}});
  }
  return caisse.etat.champ("ecoleAConfirmer");
}

// The change applied is the one stored by basculerModeEcole, never one taken from the arguments,
// so confirmation cannot switch to a mode nobody asked for.
Json confirmerModeEcole(Caisse& caisse, const Json&) {
  const Json demande = caisse.etat.champ("ecoleAConfirmer");
  if (!demande.is_object() || !demande.value("enabled", Json()).is_boolean())
    throw ErreurMetier("Aucun changement du mode école n’attend de confirmation.");
  const bool voulu = demande["enabled"].get<bool>();
  exigerDroit(caisse, "postes_caisse");
  const Json session = caisse.etat.lire().value("session", Json());
  const bool ouverte = session.is_object();
  // sessionId and businessDate are null when no session is open.
  Json payload{{"enabled", voulu},
               {"sessionId", ouverte ? session.value("id", Json()) : Json(nullptr)},
               {"businessDate", ouverte ? session.value("businessDate", Json()) : Json(nullptr)}};
  auto entree = logJet(caisse, "TRAINING_TOGGLE", payload);
  // An empty result means the entry was not written. The pending request is dropped and the mode
  // stays unchanged, so the mode never changes without its journal entry.
  if (!entree) {
    caisse.etat.modifier({{"ecoleAConfirmer", nullptr}});
    throw ErreurMetier(journalIndisponible("le mode école n’a pas été changé."));
  }
  caisse.etat.modifier({{"trainingMode", voulu}, {"ecoleAConfirmer", nullptr}});
  return Json{{"trainingMode", voulu}, {"sequenceNumber", (*entree)["sequenceNumber"]}};
}

// Steps run in a fixed order: read the arguments, load the ticket, apply earlier corrections,
// check the request, check the right, create the voucher if needed, then journal. An absent or
// null montantCents stays 0.
Json corrigerMoyenPaiement(Caisse& caisse, const Json& a) {
  BaseLocale& base = baseDeLaCaisse(caisse);
  IdentiteFiscale& identite = identiteFiscale(caisse);
  const Json etat = identite.etat();
  if (!etat.is_object()) throw ErreurMetier("Caisse non initialisée.");
  if (!a.contains("sequenceNumber") || !a["sequenceNumber"].is_number_integer())
    throw ErreurMetier("Numéro de ticket illisible.");
  const int64_t seq = a["sequenceNumber"].get<int64_t>();
  DemandeCorrectionMoyen d{texteStrictDe(a, "ancien"), texteStrictDe(a, "nouveau"), 0,
                           texteStrictDe(a, "motif")};
  const Json montant = a.value("montantCents", Json());
  if (montant.is_number_integer()) {
    d.montantCents = montant.get<int64_t>();
  } else if (!montant.is_null()) {
    throw ErreurMetier("Montant illisible.");
  }
  auto ticket = getTicket(base, seq);
  if (!ticket) throw ErreurMetier("Ticket n° " + std::to_string(seq) + " introuvable sur cette caisse.");

  // get<bool> throws when trainingMode is not a boolean.
  const bool modeEcole = caisse.etat.champ("trainingMode").get<bool>();
  // A missing lastClosedSequence counts as 0. apresCloture below is true when the ticket is at or
  // before it: ticket 42 with clos 50 gives true.
  const int64_t clos = etat.value("lastClosedSequence", int64_t{0});
  // The check runs on the ticket with the corrections already recorded applied, so a second
  // correction starts from the corrected payment method.
  const Json lu = ticketCorrige(*ticket, correctionsMoyenEnregistrees(base));
  verifierCorrectionMoyen(lu, d, modeEcole, clos);
  const Json autorisePar = exigerDroit(caisse, droitCorrectionMoyen(d.ancien, d.nouveau));

  std::string avoirId;
  // The voucher is issued before the journal entry, and its id goes into the payload.
  if (d.nouveau == "voucher") {
    const CreationAvoirCorrection creation = sousSystemeFiscal(caisse).creationAvoir();
    if (!creation)
      throw ErreurMetier("Les avoirs ne sont pas disponibles sur ce poste : correction non faite.");
    avoirId = creation(caisse, lu, d.montantCents);
  }

  const std::string registerId = ticket->value("registerId", std::string());
  Json payload{{"ticketRef", refTicketCorrection(registerId, seq)},
               {"registerId", registerId},
               {"sequenceNumber", seq},
               {"ancien", d.ancien},
               {"nouveau", d.nouveau},
               {"montantCents", d.montantCents},
               {"motif", d.motif},
               {"apresCloture", seq <= clos},
               {"ticketHash", ticket->value("hash", Json())}};
  if (!avoirId.empty()) payload["avoirId"] = avoirId;
  // autorise_par_id is added only when the rights check returned a string.
  if (autorisePar.is_string()) payload["autorise_par_id"] = autorisePar;
  auto entree = logJet(caisse, "PAYMENT_METHOD_CORRECTION", payload);
  if (!entree) throw ErreurMetier(journalIndisponible("la correction n’est pas enregistrée."));
  // The corrections are read again after the entry is written, and the returned payments are
  // recomputed from them.
  return Json{{"payments", paiementsCorriges(*ticket, correctionsMoyenEnregistrees(base))},
              {"sequenceNumber", (*entree)["sequenceNumber"]}};
}

}  // namespace

// The creator is stored on the fiscal subsystem. An empty function makes `creation` test false, so
// every correction to "voucher" is then refused.
void definirCreationAvoirCorrection(Caisse& caisse, CreationAvoirCorrection creation) {
  sousSystemeFiscal(caisse).definirCreationAvoir(std::move(creation));
}

// Both hooks are set by installerJet, so this throws when it has not run on this till.
void verifierCablageJournal(Caisse& caisse) {
  if (!caisse.journal || !caisse.crochets.verificationsJournal)
    throw std::runtime_error("journal sécurisé non installé");
}

void installerJet(Caisse& caisse) {
  caisse.etat.declarer(champsFiscal());
  caisse.crochets.verificationsJournal = [](Caisse& c) { verificationsJournal(c); };
  // Every lambda below captures this raw pointer, which is why the till must outlive its actions
  // and hooks.
  Caisse* c = &caisse;
  // The journal is written by the till's own operations only: no action takes an event type from a page.
  caisse.journal = [c](const std::string& type, const Json& donnees) { return logJet(*c, type, donnees); };
  caisse.actions.enregistrer("lireJournal", [c](const Json& a) { return lireJournal(*c, a); });
  caisse.actions.enregistrer("verifierIntegrite", [c](const Json&) { return verifierIntegriteAction(*c); });
  // The type list needs no till state, so this lambda captures nothing.
  caisse.actions.enregistrer("typesJournal", [](const Json&) {
    Json liste = Json::array();
    for (const auto& t : typesEvenementJet())
      liste.push_back({{"type", t}, {"libelle", libelleEvenementJet(t)}});
    return liste;
  });
  caisse.actions.enregistrer("basculerModeEcole", [c](const Json& a) { return basculerModeEcole(*c, a); });
  caisse.actions.enregistrer("confirmerModeEcole", [c](const Json& a) { return confirmerModeEcole(*c, a); });
  // Needs no right and always returns null. Calling it with nothing pending changes nothing.
  caisse.actions.enregistrer("annulerModeEcole", [c](const Json&) {
    c->etat.modifier({{"ecoleAConfirmer", nullptr}});
    return Json(nullptr);
  });
  caisse.actions.enregistrer("corrigerMoyenPaiement",
                             [c](const Json& a) { return corrigerMoyenPaiement(*c, a); });
  // The archive actions are installed last, on the same till.
  installerArchivesFiscales(caisse);
}

}  // namespace kivano
