#pragma once
// Commissioning a new register chain: the current chain is closed (last Z,
// archive of all time confirmed by the server, declared closed, closing
// journal entry), the settings are carried into the next generation's
// database and the native key switches generation. Each step stores its
// progress (`meta` miseEnServiceEnCours in the database being closed) before
// the next one starts, so that a run stopped at any point resumes where it
// was; before "SERVEUR" the operator may abandon instead.
//
// The acts themselves (native commands, server exchanges, closures, archive,
// journal) are the pieces below, so that the order, the resumption rules and
// the refusals are this file's alone.
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

class BaseLocale;

// The steps, in order.
const std::vector<std::string>& etapesMiseEnService();

class PiecesMiseEnService {
 public:
  virtual ~PiecesMiseEnService() = default;
  virtual void verifierBascule(const Json& progression) = 0;  // fiscal_bascule_verifier
  virtual void engager(const Json& progression) = 0;          // server "engager"
  // Every open day, then every periodic closure: {dernierTicketSeq, dernierZSeq}.
  virtual Json cloturerChaine() = 0;
  // The archive of all time, not offered for saving: {zipSha256, tetes, ticketsSignes}.
  virtual Json archiverToutLeRegistre() = 0;
  // The chain heads now: {ticket, z, periodique}.
  virtual Json tetes() = 0;
  // Deposit and confirmation by the server; throws with the French reason.
  virtual void deposerArchive(const std::string& zipSha256) = 0;
  // What is still not sent, one French line each (empty: everything sent).
  virtual std::vector<std::string> resteAEnvoyer(const Json& progression) = 0;
  virtual void declarerClose(const Json& progression) = 0;
  virtual void arreterSynchronisation() = 0;
  // PARAM_CHANGE "CLOTURE_DE_CHAINE", unless already journalled; false when not written.
  virtual bool journaliserClotureDeChaine(const Json& progression) = 0;
  virtual void reporterReglages(const Json& progression) = 0;
  virtual void poserTemoin(const Json& progression) = 0;
  virtual void basculerGeneration(const Json& progression) = 0;  // fiscal_basculer_generation
  virtual void renouvelerSession(const std::string& registreNouveau) = 0;
  virtual void terminer(const Json& progression) = 0;  // generation mirror, interface restart
  // Server "abandonner": "abandonne", "injoignable" when it could not be
  // reached, "deja_declaree" when it holds the chain as closed.
  virtual std::string abandonnerAuServeur(const Json& progression) = 0;
  virtual bool journaliserAbandon(const Json& charge) = 0;
};

struct DemandeMiseEnService {
  std::string registreAncien, registreNouveau;
  int64_t generation = 0;  // the new one
  std::string note;
};

// Runs or resumes the commissioning up to "TERMINEE"; the progress is left
// at the last step reached when a piece fails (the failure is rethrown).
Json executerMiseEnService(BaseLocale& base, PiecesMiseEnService& pieces,
                           const DemandeMiseEnService& demande);

// Abandons a commissioning not yet declared to the server; removes the progress.
void abandonnerMiseEnService(BaseLocale& base, PiecesMiseEnService& pieces);

// The settings carried from the closed generation's database into the new
// one, with the refusals of a mistaken or already prepared target.
void reporterReglagesGeneration(BaseLocale& ancienne, BaseLocale& nouvelle, const Json& progression,
                                int64_t generationNouvelle, bool memesBases);

}  // namespace kivano
