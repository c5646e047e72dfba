#pragma once
// Reads JSON that comes from outside the process (request bodies, files, server
// answers). Size and nesting are checked on the raw text before any tree is
// built, so a hostile text never reaches a recursive parse, dump or destruction.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/commun/json.h"

namespace kivano {

// Deep enough for any record of the till, shallow enough for every recursive walk.
constexpr std::size_t kProfondeurJsonMax = 64;
constexpr std::size_t kTailleJsonMax = 64u * 1024u * 1024u;

// A refused text: what() is the French sentence for the user; detail() the
// parser's own words, for the log.
class ErreurJson : public std::runtime_error {
 public:
  ErreurJson(const std::string& message, std::string detail)
      : std::runtime_error(message), detail_(std::move(detail)) {}
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

// Throws ErreurJson when `texte` is longer than `tailleMax` bytes, nests
// arrays and objects deeper than `profondeurMax`, or is not JSON.
Json lireJsonBorne(std::string_view texte, std::size_t profondeurMax = kProfondeurJsonMax,
                   std::size_t tailleMax = kTailleJsonMax);

// Same, with nullopt instead of an exception.
std::optional<Json> essayerLireJsonBorne(std::string_view texte,
                                         std::size_t profondeurMax = kProfondeurJsonMax,
                                         std::size_t tailleMax = kTailleJsonMax);

}  // namespace kivano
