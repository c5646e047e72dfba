#pragma once
// Fixed-pitch text for the receipt: wrapping, two columns, rules, address
// and opening-hours blocks. Widths count the columns printed (a character,
// or the two of "OE" that stands for "Œ"), not bytes.
#include <string>
#include <string_view>
#include <vector>

namespace kivano {

size_t longueurTexte(std::string_view utf8);

// Words split on white space; a word wider than `largeur` is cut in pieces.
std::vector<std::string> couperLignes(std::string_view texte, size_t largeur);

// `droite` ends exactly at column `largeur` on the last line; the lines are
// joined with LF (one printed line call).
std::string deuxColonnes(std::string_view gauche, std::string_view droite, size_t largeur);

std::string regle(size_t colonnes);

// An address field split at " - " and at commas, each piece wrapped.
std::vector<std::string> lignesAdresse(std::string_view adresse, size_t largeur);

// Opening hours split at "·": days then time ranges kept aligned under the
// first range, every line of a part padded to the longest of that part.
std::vector<std::string> lignesHoraires(std::string_view horaires, size_t largeur);

}  // namespace kivano
