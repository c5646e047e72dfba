#pragma once
// Credit notes and gift cards on the till (`avoirs` store): issue, lookup
// for payment (`consulterAvoir`), the balance check before a sale is sealed,
// consumption with reissue of the remainder and gift-card issue after it,
// gracious notes and their ceiling.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"
#include "core/vente/paiements.h"

namespace kivano {

struct Caisse;
class BaseLocale;
class Transaction;

struct NouvelAvoir {
  int64_t montantCents = 0;
  std::string statut = "actif";
  Json refTicketId = nullptr;
  Json customerId = nullptr;
  Json origine;  // {type, ticketRef?, motif?, avoirCode?}
  bool carteCadeau = false;
  std::optional<std::string> expireLe;
  std::optional<std::string> id;      // reserved beforehand
  std::optional<std::string> portee;  // else the setting
};

// The record (code, number among all the till's notes, register, shop, scope).
Json construireAvoir(BaseLocale& base, const std::string& registre, const std::string& commerceId,
                     const NouvelAvoir& n, const std::vector<Json>& dejaPris = {});

std::vector<Json> tousLesAvoirs(BaseLocale& base);

// `consulterAvoir` {code, customerId?} → {avoirId, code, numero, carteCadeau, soldeUtilisableCents,
// expireLe}; a code this till does not hold is looked up on the server when
// online: {enCours, numero}, the outcome in `consultationAvoir` ({etat, bon | message}).
// Customers are followed through merges.
Json consulterAvoir(Caisse& caisse, const Json& arguments);

// Before sealing: per note, what the payments engage must not exceed its balance.
void verifierEngagementsAvoirs(BaseLocale& base, const std::vector<PaiementSaisi>& paiements);

// After sealing a sale: consumes the notes used, issues the gift cards sold.
// Returns the state patch (avoirConsumeFailures, avoirsReemis, cartesEmises, avoirEcarts).
Json effetsAvoirsApresVente(Caisse& caisse, const Json& ticket, const std::vector<PaiementSaisi>& paiements);

// Debits `montantCents` from a local note, reissuing the rest; throws the failure.
// Returns the remainder note issued, or null.
Json consommerAvoirLocal(Caisse& caisse, const std::string& avoirId, int64_t montantCents,
                         const Json& customerId, const std::string& refVente);

// Gracious note: pending until AVOIR_GRACIEUX is written, then active.
struct AvoirGracieux {
  Json avoir;
  bool bloque = false;
};
AvoirGracieux emettreGeste(Caisse& caisse, int64_t montantCents, const std::string& motif,
                           const Json& customerId, const Json& refTicketId, const Json& extra);
// Throws the ceiling refusal.
void verifierPlafondGeste(BaseLocale& base, int64_t montantCents);

void installerAvoirs(Caisse& caisse);

}  // namespace kivano
