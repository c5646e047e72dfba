#pragma once
// Records sent to the server as they are stored (replica, backup) travel in
// their transport form: an integer that a JavaScript number cannot hold
// exactly becomes {"$b": decimal text}; {"$d": ISO text} marks a date (our
// records keep dates as ISO text, so reading one gives that text). A
// record's fingerprint is the lower-case hex SHA-256 of its canonical JSON
// (object keys sorted, no spaces): the same record always has the same one.
#include <string>

#include "core/commun/json.h"

namespace kivano {

Json versFormeTransport(const Json& enregistrement);
// Throws ErreurMetier on a malformed {"$b"} (not an integer that fits 64 bits).
Json depuisFormeTransport(const Json& transporte);

std::string texteCanoniqueTransport(const Json& enregistrement);
std::string empreinteEnregistrement(const Json& enregistrement);

}  // namespace kivano
