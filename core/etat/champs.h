#pragma once
// Declaration of the till state's fields. Each subsystem declares the fields
// it owns once (name, initial value, TypeScript type, one-line doc, reset
// groups) and hands the declaration to the state when it is installed; the
// state refuses a field declared by two owners. The screens' type of the
// state (ui/src/etat.gen.ts) is printed from the same declarations.
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

// Reset groups: a field belongs to any number of them, and each reset path
// asks for its group instead of listing fields.
namespace groupes {
// The sale in progress: emptied when the person on shift leaves.
inline constexpr const char* VENTE_EN_COURS = "venteEnCours";
// What a parked ticket takes away from the sale and brings back on recall.
inline constexpr const char* ATTENTE = "attente";
// The draft consumption and training modes of a recalled ticket.
inline constexpr const char* BROUILLON = "brouillon";
// The person on shift: cleared when the shift is left or locked, and at reload.
inline constexpr const char* PERSONNE = "personne";
// Read from the active shop: back to initial values when the till leaves a shop.
inline constexpr const char* BASE = "base";
}  // namespace groupes

bool groupeConnu(const std::string& groupe);

struct ChampEtat {
  std::string nom;
  Json initial;
  std::string typeTs;  // TypeScript type of the value, e.g. "string | null"
  std::string doc;
  std::vector<std::string> groupes = {};
  // Derived field: computed by the owner's function, never written by actions.
  // Recomputed when one of `entrees` is in a change; after every change when empty.
  bool derive = false;
  std::vector<std::string> entrees = {};
};

struct DeclarationEtat {
  std::string proprietaire;  // the subsystem, e.g. "vente"
  std::string fichier;       // where the declaration lives, for readers
  std::vector<ChampEtat> champs;
  // TypeScript declarations the field types refer to (interfaces, aliases).
  std::vector<std::string> typesTs = {};
};

// The patch putting the fields of `groupe` in `declaration` back to their
// initial values (for an owner resetting its own fields without the state).
Json patchDuGroupe(const DeclarationEtat& declaration, const std::string& groupe);

// The TypeScript module of the state's type: the declarations' own types,
// then `interface EtatCaisse` with one documented member per field, owners in order.
std::string typeScriptEtat(const std::vector<const DeclarationEtat*>& declarations);

}  // namespace kivano
