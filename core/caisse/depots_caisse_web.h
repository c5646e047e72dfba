#pragma once
// Cash that a web till of the shop declares handed to this till: accepted as
// an "apport" of the drawer or refused with a reason, then reported to the
// server on the next exchange.
//
// `meta` keys: `depotsCaisseWebEnAttente` {recuLe, depots, caisseWeb} (the
// declarations not yet decided, as last read), `depotsCaisseWebRefus`
// {depotId: {motif, le, etat "a_envoyer" | "envoye" | "refuse", code?}},
// `depotsCaisseWebTransmis` {mouvementId: {etat "ok" | "refuse", code?, le}}.
#include <functional>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

class BaseLocale;
struct Caisse;

inline constexpr const char* CLE_DEPOTS_EN_ATTENTE = "depotsCaisseWebEnAttente";
inline constexpr const char* CLE_DEPOTS_REFUS = "depotsCaisseWebRefus";
inline constexpr const char* CLE_DEPOTS_TRANSMIS = "depotsCaisseWebTransmis";
inline constexpr const char* MOTIF_DEPOT_CAISSE_WEB = "Dépôt de la Caisse web";

// accepterDepotCaisseWeb {depot}: the movement (or {dejaAccepte: true, id}).
Json accepterDepotCaisseWeb(Caisse& caisse, const Json& arguments);
// refuserDepotCaisseWeb {depot, motif}: the refusal record.
Json refuserDepotCaisseWeb(Caisse& caisse, const Json& arguments);

// ---- exchange with the server ----
struct EnvoiDepot {
  std::string nature;  // "accepter", "poste" (movement without deposit id), "refuser"
  std::string cle;     // mouvementId, or depotId for a refusal
  std::string chemin;
  Json corps;
};
// What the next exchange posts, in order: movements, then refusals.
std::vector<EnvoiDepot> envoisDepotsEnAttente(BaseLocale& base, const std::string& registerId);

enum class SuiteEnvoiDepot { Acquitte, Definitif, Arret, Suivant };
// `repondu` false: network failure.
SuiteEnvoiDepot classerReponseDepot(bool repondu, int status, const Json& corps);
// Records an acknowledged or final answer (nothing for the other outcomes).
void noterEnvoiDepot(BaseLocale& base, const EnvoiDepot& envoi, SuiteEnvoiDepot suite,
                     const std::string& code);

// Keeps the valid pending declarations of this register not yet decided
// here, stores them under `depotsCaisseWebEnAttente` and returns them.
Json retenirDepotsRecus(BaseLocale& base, const Json& corps, const std::string& registerId);

// One exchange pass through the server client, on the till loop: the posts,
// then the read of pending declarations. `fin` gets {envoyes, definitifs,
// arrete (bool), motif, depots (count or null), statut (HTTP status of the
// answer that stopped it, when there was one)}. `valide` tells whether the
// shop is still the one the exchange started on: it is asked before every
// local write, and when it says no the answer is dropped and the exchange
// stops with motif "bascule" (a pairing, logout or shop switch meanwhile).
void echangerDepotsCaisseWeb(Caisse& caisse, std::function<bool()> valide,
                             std::function<void(Json bilan)> fin);

}  // namespace kivano
