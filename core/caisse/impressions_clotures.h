#pragma once
// The printouts of the end of day: the X reading (journalled as CLOSURE_X
// once sent), a sealed Z by its number (first print or reprint alike) and
// the drawer count (the open session's control count, or a closed session's
// count at closing).
namespace kivano {

struct Caisse;

inline constexpr const char* DOCUMENT_X = "x";
inline constexpr const char* DOCUMENT_Z = "z";
inline constexpr const char* DOCUMENT_COMPTAGE = "comptage";

void enregistrerImpressionsClotures(Caisse& caisse);

}  // namespace kivano
