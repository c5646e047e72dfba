/*
 * Holds one till context's fiscal state and pending start-up journal events, and runs sealing work
 * through a serial queue. The plain mutex guards only `etat_` and `enAttente_`, while the
 * recursive queue lock spans whole tasks such as seal-and-commit, so `etat()`, `adopter()` and
 * `relire()` can be called from inside `dansLaFile` without deadlock. `charger` loads the identity
 * and queues its events, and the journal drains them with `evenementsJournalises`.
 * `scellerEtEnregistrerTicket` seals, commits, adopts the returned head and retries once when the
 * ticket number is already taken.
 */
#include "core/fiscal/identite_fiscale.h"

#include <map>
#include <memory>

#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/db/base_locale.h"
#include "core/db/meta.h"
#include "core/fiscal/commits_fiscaux.h"
#include "core/fiscal/scellement.h"
#include "core/fiscal/scellement_ticket.h"

namespace kivano {

Json IdentiteFiscale::etat() const {
  std::lock_guard<std::mutex> v(mutex_);
  return etat_;
}

// The blocked check reads the old state before it is overwritten. A new state lacking BLOCKED gets
// it back, so a commit result cannot unblock the till. Only `remplacerBlocage`, or a full load in
// `charger` (which assigns `etat_` directly), clears it.
void IdentiteFiscale::adopter(const Json& etat, bool remplacerBlocage) {
  std::lock_guard<std::mutex> v(mutex_);
  const bool etaitBloquee = etat_.is_object() && etat_.value("keyMode", std::string()) == MODE_BLOQUE;
  etat_ = etat;
  if (etaitBloquee && !remplacerBlocage && etat_.is_object()) etat_["keyMode"] = std::string(MODE_BLOQUE);
}

bool IdentiteFiscale::bloquee() const {
  std::lock_guard<std::mutex> v(mutex_);
  return etat_.is_object() && etat_.value("keyMode", std::string()) == MODE_BLOQUE;
}

ResultatChargement IdentiteFiscale::charger(BaseLocale& base, CommandesNatives& natives,
                                            const ParametresChargement& p) {
  return dansLaFile([&] {
    ResultatChargement r = chargerIdentite(base, natives, p);
    {
      std::lock_guard<std::mutex> v(mutex_);
      etat_ = r.etat;  // a load decides the mode afresh
      // Sequence breaks are queued before the migration outcome. They are appended after anything
      // the journal has not yet acknowledged.
      for (const auto& b : r.ruptures) enAttente_.push_back(b.evenementJournal());
      if (r.migration)
        if (auto e = r.migration->evenementJournal()) enAttente_.push_back(*e);
    }
    return r;
  });
}

void IdentiteFiscale::relire(BaseLocale& base) {
  auto stocke = metaGet(base, CLE_ETAT_FISCAL);
  // A missing or non-object stored state leaves memory untouched, and `adopter` keeps any BLOCKED
  // mode.
  if (stocke && stocke->is_object()) adopter(*stocke);
}

std::vector<EvenementJournal> IdentiteFiscale::evenementsEnAttente() const {
  std::lock_guard<std::mutex> v(mutex_);
  return enAttente_;
}

void IdentiteFiscale::evenementsJournalises(size_t nombre) {
  std::lock_guard<std::mutex> v(mutex_);
  // Clamping to the queue size makes an oversized count empty the queue instead of running past
  // its end. Only the first `nombre` entries go, so entries appended after the journal read stay
  // pending.
  enAttente_.erase(enAttente_.begin(), enAttente_.begin() + std::min(nombre, enAttente_.size()));
}

CommitTicket commitTicketSimple() {
  return
      [](BaseLocale& base, const Json& ticket, const Json& etat) { return commitTicket(base, ticket, etat); };
}

Json scellerEtEnregistrerTicket(IdentiteFiscale& identite, BaseLocale& base, CommandesNatives& natives,
                                const Json& ticketNonScelle, const CommitTicket& commit) {
  return identite.dansLaFile([&] {
    try {
      // Each attempt re-reads the head, so after `relire` the seal uses the stored sequence. With
      // `essai` 0 a collision retries; with 1 it throws the refusal.
      for (int essai = 0;; ++essai) {
        const Json etat = identite.etat();
        Json ticket = scellerTicket(ticketNonScelle, etat, natives);
        try {
          Json tete = commit(base, ticket, etat);
          // The head returned by the commit becomes the in-memory state, with BLOCKED kept.
          identite.adopter(tete);
          return ticket;
        } catch (const ErreurCleExistante&) {
          if (essai > 0)
            throw ErreurMetier(
                "Ce numéro de ticket vient d'être pris par une autre fenêtre de la caisse. Rien n'a été "
                "encaissé et "
                "le panier est intact : refaites l'encaissement. Si le refus se répète, fermez les autres "
                "fenêtres "
                "de la caisse sur ce poste, puis relancez l'application.");
          consoleInfo("fiscal", "numéro de ticket pris par une autre fenêtre : nouvel essai");
          identite.relire(base);
        }
      }
    } catch (...) {
      // Any failure, the refusal above included, re-reads the stored head so memory does not keep
      // a head that never reached the database. A failed re-read is only logged, so the original
      // error is what gets rethrown.
      try {
        identite.relire(base);
      } catch (const std::exception& e) {
        consoleErreur("fiscal", std::string("relecture de l'état fiscal impossible : ") + e.what());
      }
      throw;
    }
  });
}

Json scellerPourIdentite(IdentiteFiscale& identite, std::string_view domaine, const Json& enregistrement,
                         CommandesNatives& natives) {
  return identite.dansLaFile(
      [&] { return scellerEnregistrement(domaine, enregistrement, identite.etat(), natives); });
}

}  // namespace kivano
