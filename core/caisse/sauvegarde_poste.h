#pragma once
// The till's backup on the server: a copy of its own settings and queues, so
// that a till taking its place can take them over. Items {categorie, cle,
// valeur} in transport form; only what changed since the last accepted send
// goes (fingerprints in `meta` "sauvegardePosteEmpreintes" {categorie: {cle:
// empreinte}}), and a key that disappeared goes as a deletion.
//
// Never sent: the fiscal state, the cashiers (codes), sync cursors and states,
// what the replica already carries, and any record holding a private key.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

class BaseLocale;
struct Caisse;

inline constexpr const char* CLE_EMPREINTES_SAUVEGARDE = "sauvegardePosteEmpreintes";
inline constexpr size_t kSauvegardeElementsParLot = 500;
inline constexpr size_t kSauvegardeOctetsParLot = 3'000'000;

// categorie → cle → valeur (transport form).
using ContenuSauvegarde = std::map<std::string, std::map<std::string, Json>>;

// What the backup holds now. `ecartes` counts the records left out because
// they carried a private key.
ContenuSauvegarde contenuSauvegarde(BaseLocale& base, size_t* ecartes = nullptr);

struct ElementSauvegarde {
  std::string categorie;
  std::string cle;
  Json valeur;            // null for a deletion
  std::string empreinte;  // empty for a deletion
  Json versServeur() const;
};
// New or changed items, then deletions, against the stored fingerprints.
std::vector<ElementSauvegarde> candidatsSauvegarde(const ContenuSauvegarde& contenu, const Json& empreintes);

// Batches of indices into `elements`: at most 500 items and 3,000,000 bytes
// (each item's JSON plus 64). An item too big to travel alone is in `tropGros`.
std::vector<std::vector<size_t>> lotsSauvegarde(const std::vector<ElementSauvegarde>& elements,
                                                std::vector<size_t>& tropGros);

// The fingerprints after the server accepted `lot`: a rejected item with motif
// "catégorie inconnue" keeps its old fingerprint (it goes again), any other
// takes its new one (none for a deletion).
void noterLotSauvegarde(Json& empreintes, const std::vector<ElementSauvegarde>& elements,
                        const std::vector<size_t>& lot, const Json& rejetes);

// One backup run through the server client, on the till loop; `fin` gets the
// step's outcome. `valide`: whether the shop is still the one the run started
// on (asked before every local write).
void sauvegarderPoste(Caisse& caisse, std::function<bool()> valide, std::function<void(Json issue)> fin);

// Registers the backup step of the sync pass: the first run at once, then
// not before 2 minutes after a success or 10 after a failure.
void installerSauvegardePoste(Caisse& caisse);

}  // namespace kivano
