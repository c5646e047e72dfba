/*
 * Parses JSON from outside under two limits checked on the raw text. The byte length is checked
 * first, then the nesting depth through a scan that skips string contents, and only then does
 * nlohmann's parser run. Parser errors become ErreurJson with the parser's own text as detail.
 * essayerLireJsonBorne takes the same path but returns nullopt instead of the exception.
 */
#include "core/commun/json_borne.h"

namespace kivano {
namespace {

// Deepest nesting of arrays and objects, counted outside strings; stops as
// soon as `limite` is passed. Malformed text is left to the parser.
bool profondeurAuPlus(std::string_view t, std::size_t limite) {
  std::size_t profondeur = 0;
  bool dansChaine = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (dansChaine) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        dansChaine = false;
    } else if (c == '"') {
      dansChaine = true;
    } else if (c == '[' || c == '{') {
      // Counts at each opening bracket, so an unclosed text is refused as soon as it passes the
      // limit; at limit 64, 64 levels pass and 65 fail.
      if (++profondeur > limite) return false;
    } else if ((c == ']' || c == '}') && profondeur > 0) {
      --profondeur;
    }
  }
  return true;
}

std::string texteTaille(std::size_t octets) {
  constexpr std::size_t kMo = 1024u * 1024u;
  // Whole mebibytes read as "Mo": 2 × 1024 × 1024 gives "2 Mo", while 6 gives "6 octets".
  if (octets >= kMo && octets % kMo == 0) return std::to_string(octets / kMo) + " Mo";
  return std::to_string(octets) + " octets";
}

}  // namespace

Json lireJsonBorne(std::string_view texte, std::size_t profondeurMax, std::size_t tailleMax) {
  if (texte.size() > tailleMax) {
    throw ErreurJson("Données refusées : le texte JSON dépasse " + texteTaille(tailleMax) + ".",
                     std::to_string(texte.size()) + " octets");
  }
  if (!profondeurAuPlus(texte, profondeurMax)) {
    throw ErreurJson(
        "Données refusées : le JSON imbrique plus de " + std::to_string(profondeurMax) + " niveaux.",
        "imbrication > " + std::to_string(profondeurMax));
  }
  try {
    return Json::parse(texte.begin(), texte.end());
  } catch (const Json::exception& e) {
    throw ErreurJson("Données illisibles : le texte n’est pas un JSON valide.", e.what());
  }
}

std::optional<Json> essayerLireJsonBorne(std::string_view texte, std::size_t profondeurMax,
                                         std::size_t tailleMax) {
  try {
    return lireJsonBorne(texte, profondeurMax, tailleMax);
  } catch (const ErreurJson&) {
    return std::nullopt;
  }
}

}  // namespace kivano
