#pragma once
// The fiscal identity of one till context, shared by everything that seals:
// the in-memory fiscal state (head of every chain, key mode), the serial
// fiscal queue, and the start-up events that the journal still has to write.
//
// Journal hand-over: after each identity load, `evenementsEnAttente()` holds
// the sequence breaks (in chain order) then the migration outcome, as
// {eventType, payload}; the journal writes them in that order and then calls
// `evenementsJournalises(n)` with the number written. Nothing is dropped
// before that call, and a later load appends to what is still pending.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/commandes_natives.h"
#include "core/commun/json.h"
#include "core/fiscal/identite.h"

namespace kivano {

class BaseLocale;
struct Caisse;

class IdentiteFiscale {
 public:
  // Full state (privateKeyHex included in the legacy modes). Null before the first load.
  Json etat() const;
  // Adopts a new state; a "BLOCKED" mode in memory survives unless `remplacerBlocage`.
  void adopter(const Json& etat, bool remplacerBlocage = false);
  bool bloquee() const;

  // Serial fiscal queue: each task starts after the previous one settled.
  template <class F>
  auto dansLaFile(F&& f) -> decltype(f()) {
    std::lock_guard<std::recursive_mutex> v(file_);
    return f();
  }

  // Loads the identity for the open database and adopts it (and keeps the events).
  ResultatChargement charger(BaseLocale& base, CommandesNatives& natives, const ParametresChargement& p);
  // Re-reads the stored state (after a failed sale or a collision), keeping "BLOCKED".
  void relire(BaseLocale& base);

  std::vector<EvenementJournal> evenementsEnAttente() const;
  void evenementsJournalises(size_t nombre);

 private:
  mutable std::mutex mutex_;
  std::recursive_mutex file_;
  Json etat_ = nullptr;
  std::vector<EvenementJournal> enAttente_;
};

// The identity of a till context (one per Caisse, created on first use).
IdentiteFiscale& identiteFiscale(Caisse& caisse);

// How a ticket is committed with its head (commitTicket or one of its variants).
using CommitTicket = std::function<Json(BaseLocale& base, const Json& ticket, const Json& etatEnMemoire)>;
CommitTicket commitTicketSimple();

// Seals and commits a ticket through the fiscal queue: on a taken sequence
// number, re-reads the head and seals once more; a second collision gives the
// "Ce numéro de ticket vient d'être pris…" refusal. After any failure the
// in-memory head is re-read from the database (a "BLOCKED" mode stays).
// Returns the sealed ticket as committed.
Json scellerEtEnregistrerTicket(IdentiteFiscale& identite, BaseLocale& base, CommandesNatives& natives,
                                const Json& ticketNonScelle,
                                const CommitTicket& commit = commitTicketSimple());

// Seals any other record kind through the key mode of the current state
// (closures, journal entries, manifests), inside the fiscal queue.
Json scellerPourIdentite(IdentiteFiscale& identite, std::string_view domaine, const Json& enregistrement,
                         CommandesNatives& natives);

}  // namespace kivano
