#pragma once
// Canonical text of a stored ticket or journal entry, built straight from the
// JSON text kept in the local database, without decoding it into a Json tree.
// A chain check spends most of its time there otherwise (decoding, copying
// the signed fields, writing them out), as much as on the signature itself.
//
// The output is byte for byte what texteCanoniqueDe() gives for the decoded
// record. Whenever the text holds something this reader does not take
// (a fraction, a repeated key, a lone surrogate escape, a domain other than
// tickets and journal entries…), it answers false and the caller takes the
// full path, which decides.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/commun/json.h"

namespace kivano {

struct EnregistrementLu {
  std::string canonique;   // canonical text of the signed fields
  Json abrege;             // sequence, previous hash and hash members, as stored
  std::string hashStocke;  // "" when missing or not a text
  std::string signature;   // "" when missing or not a text
};

// False: not handled here, use the decoded record.
bool lireEnregistrementStocke(std::string_view domaine, std::string_view texte, EnregistrementLu& sortie);

}  // namespace kivano
