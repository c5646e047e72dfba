#pragma once
// The till's cashier roster (`meta` "cashiers", till state `cashiers`):
// record rules, server ids, the boot loaders and the local roster changes of
// the old-regime screens.
#include <optional>
#include <string>

#include "core/commun/json.h"
#include "core/commun/texte.h"

namespace kivano {

struct Caisse;

inline constexpr const char* CLE_LIENS_STAFF = "SYNC_STAFF_LIENS";
inline constexpr const char* CLE_REGIME_DROITS = "regimeDroits";
inline constexpr const char* CLE_TICKET_PRENOM_SEUL = "ticketPrenomSeul";
inline constexpr const char* ID_CAISSIER_DEFAUT = "cash-default";

// Codes and badges in clear and the transient flag never reach the store.
Json sansClair(const Json& caissier);
// The whole list; `trouve` tells whether anything was stripped.
Json listeSansClair(const Json& liste, bool* trouve = nullptr);

// Fingerprints of codes and badges stay in the database and in the till's
// memory: the till state `cashiers`, which every window reads, holds the
// public view of the roster (no fingerprint, `codePose` says whether a code is set).
Json caissierPublic(const Json& caissier);
Json rosterPublic(const Json& liste);
// Keeps the whole roster in memory and returns the patch {"cashiers": public view}.
Json publierCaissiers(Caisse& caisse, const Json& liste);
// The roster with its fingerprints, as last published. When the state's list is
// not that one any more, the state's list: nobody's code matches then.
Json rosterCaissiers(Caisse& caisse);

// Server staff id: the SYNC_STAFF_LIENS mapping, else the own id unless it
// begins with "cash-".
std::optional<std::string> idServeur(const Json& caissier, const Json& liens);
// Index in the list, or -1.
int indexCaissier(const Json& liste, const std::string& id);
// "{prenom} {nom}", trimmed.
std::string nomComplet(const std::string& prenom, const std::string& nom);

bool regimeNouveau(Caisse& caisse);
// The staff member of the stored server session ({id, prenom, nom, role, droits, permissions}) or null.
Json staffDeSession(Caisse& caisse);
// The stored server session's matrix of rights per role, or null.
Json matriceDeSession(Caisse& caisse);
// Whether the shop of the stored session is a network's head office.
bool commerceCentral(Caisse& caisse);
// Back-office site address as shown to people ("backoffice.kivano.fr").
std::string adresseSite(Caisse& caisse);
// SYNC_STAFF_LIENS, {} when absent.
Json liensStaff(Caisse& caisse);

// PARAM_CHANGE {scope "cashier", …} through the journal (failures are the journal's).
void journaliserCaissier(Caisse& caisse, Json payload);

// Boot loaders ("cashiers", "regimeDroits") and step 9.
Json chargerCaissiersPoste(Caisse& caisse, const Json& dejaCharge);
Json chargerRegimeDroits(Caisse& caisse, const Json& dejaCharge);
void enrolerPremierCaissier(Caisse& caisse);

// Local roster changes (old-regime screens).
Json saveCashier(Caisse& caisse, const Json& arguments);
Json deleteCashier(Caisse& caisse, const Json& arguments);
Json setCashierPin(Caisse& caisse, const Json& arguments);

}  // namespace kivano
