#pragma once
// Cash sessions of the till: opening with a counted float, expected cash,
// control counts and closing against a count of the drawer. Records live in
// the stores `sessions` and `cash_movements`; the open one is also in the
// till state (`session`, `cashMovements`).
//
// A session record also keeps `sequenceAvantOuverture`, the last ticket
// sequence stored when it opened: its tickets are read from there on by key
// instead of scanning the whole ticket store.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

class BaseLocale;
struct Caisse;

inline constexpr const char* AUCUNE_SESSION = "aucune session de caisse ouverte";
inline constexpr const char* AUCUN_OPERATEUR = "aucun opérateur connecté";
inline constexpr const char* MONTANT_INVALIDE = "montant invalide";
extern const char* const MISE_EN_SERVICE_EN_COURS;
extern const char* const FERMETURE_SANS_COMPTAGE;

// "S-" followed by the opening timestamp (ISO 8601 UTC with milliseconds).
std::string idSession(int64_t epochMs);

bool sessionOuverte(const Json& session);

// The session with status "open" whose `openedAt` is the latest, and its
// movements sorted by `createdAt`: {session, cashMovements}.
Json chargerSessionCourante(BaseLocale& base);
std::vector<Json> mouvementsDeSession(BaseLocale& base, const std::string& sessionId);

// Cash of the session's "SALE" tickets minus cash of its "REFUND" tickets,
// payments read after the journalled payment-method corrections; training
// tickets never count. Tickets taken: `timestampUtc` at or after `openedAt`
// (and after `depuisMs` when given), and at or before `closedAt` for a
// closed session.
struct EspecesDesTickets {
  int64_t netCents = 0;
  int64_t ticketsAvecEspeces = 0;  // tickets with at least one cash payment
};
EspecesDesTickets especesDesTickets(BaseLocale& base, const Json& session,
                                    std::optional<int64_t> depuisMs = std::nullopt);

// Opening float + cash of the tickets + signed movements.
int64_t especesTheoriques(BaseLocale& base, const Json& session, const Json& mouvements);

// A commissioning of a new chain is pending for this register (`meta`
// `miseEnServiceEnCours` leaving `registerId` for another register).
bool miseEnServiceEnAttente(BaseLocale& base, const std::string& registerId);

// The float proposed on the opening screen: {montantCents (or null), texte}.
Json proposerFondOuverture(BaseLocale& base);

// Operations behind the actions (on the till loop). Arguments as the actions get them.
Json ouvrirSession(Caisse& caisse, const Json& arguments);
Json fermerSession(Caisse& caisse, const Json& arguments);
Json enregistrerComptageControle(Caisse& caisse, const Json& arguments);
// {sessionId, theoreticalCashCents}, or null without an open session.
Json apercuEspecesTheoriques(Caisse& caisse);
// Warnings of the clock before opening: {messages, motifs}.
Json avertissementHorlogeOuverture(Caisse& caisse);

}  // namespace kivano
