/*
 * Lays out receipt text in fixed columns measured by printed width: longueurTexte counts the bytes
 * after PC858 encoding, so width checks follow what the printer fills. couperLignes wraps words
 * greedily and cuts words too long for a line. deuxColonnes, lignesAdresse and lignesHoraires
 * build on it for price lines, address blocks and opening-hours blocks. The helpers in the
 * anonymous namespace split UTF-8 by characters and by white space.
 */
#include "core/impression/texte_colonnes.h"

#include <algorithm>
#include <regex>

#include "core/commun/texte.h"
#include "core/impression/escpos.h"

namespace kivano {

namespace {

// True for a UTF-8 continuation byte (10xxxxxx), which never starts a character.
bool estSuite(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offset of the `n`-th character (or the end).
size_t decalage(std::string_view s, size_t n) {
  // Steps over one lead byte and then its continuation bytes per character; for n = 4 on "Café!"
  // the result is 5, because é takes two bytes.
  size_t i = 0;
  for (; i < s.size() && n > 0; --n) {
    ++i;
    while (i < s.size() && estSuite(s[i])) ++i;
  }
  return i;
}

bool estBlanc(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Splits on ASCII white space only, so runs of blanks collapse and leading or trailing blanks give
// no empty word.
std::vector<std::string> mots(std::string_view texte) {
  std::vector<std::string> r;
  size_t i = 0;
  while (i < texte.size()) {
    while (i < texte.size() && estBlanc(texte[i])) ++i;
    const size_t debut = i;
    while (i < texte.size() && !estBlanc(texte[i])) ++i;
    if (i > debut) r.emplace_back(texte.substr(debut, i - debut));
  }
  return r;
}

std::string espaces(size_t n) { return std::string(n, ' '); }

}  // namespace

// The columns the printer fills: "Œ" prints "OE", "…" prints "...".
size_t longueurTexte(std::string_view utf8) { return encoderPc858(utf8).size(); }

std::vector<std::string> couperLignes(std::string_view texte, size_t largeur) {
  // With width 0, decalage would return 0 and the cutting loop below would never shorten the word.
  if (largeur == 0) largeur = 1;
  std::vector<std::string> lignes;
  std::string courante;
  // Greedy fill: "Merci de votre visite" at width 10 gives "Merci de", "votre", "visite".
  for (std::string mot : mots(texte)) {
    if (longueurTexte(mot) > largeur) {
      if (!courante.empty()) lignes.push_back(std::move(courante));
      courante.clear();
      // "Quincaillerie-droguerie" at width 21 pushes its first 21 characters as a line and keeps
      // "ie".
      while (longueurTexte(mot) > largeur) {
        const size_t coupe = decalage(mot, largeur);
        lignes.push_back(mot.substr(0, coupe));
        mot.erase(0, coupe);
      }
      // The tail of a cut word stays open, so the following words can join it.
      courante = mot;
    } else if (courante.empty()) {
      courante = mot;
    } else if (longueurTexte(courante) + 1 + longueurTexte(mot) <= largeur) {
      courante += " " + mot;
    } else {
      lignes.push_back(std::move(courante));
      courante = mot;
    }
  }
  if (!courante.empty()) lignes.push_back(std::move(courante));
  return lignes;
}

std::string deuxColonnes(std::string_view gauche, std::string_view droite, size_t largeur) {
  const size_t ld = longueurTexte(droite);
  std::vector<std::string> lignes;
  // A short left text keeps its own spacing (indented sub-lines).
  const bool tientTel = ld < largeur && longueurTexte(gauche) + ld + 1 <= largeur &&
                        gauche.find('\n') == std::string_view::npos && !rogner(gauche).empty();
  if (tientTel)
    lignes.emplace_back(gauche);
  else
    lignes = couperLignes(gauche, largeur);
  // A right text as wide as the line goes on its own line, unpadded.
  if (ld >= largeur) {
    lignes.emplace_back(droite);
  } else {
    if (lignes.empty()) lignes.emplace_back();
    // At least one space must separate the columns, or the right text moves to a new line; at
    // width 42, "Sous-total" (10) and "26,38 €" (7) get 25 spaces.
    if (longueurTexte(lignes.back()) > largeur - ld - 1) lignes.emplace_back();
    std::string& derniere = lignes.back();
    derniere += espaces(largeur - ld - longueurTexte(derniere));
    derniere += droite;
  }
  std::string r;
  for (size_t i = 0; i < lignes.size(); ++i) {
    if (i) r += '\n';
    r += lignes[i];
  }
  return r;
}

std::string regle(size_t colonnes) { return std::string(colonnes, '-'); }

std::vector<std::string> lignesAdresse(std::string_view adresse, size_t largeur) {
  // "12 rue des Lilas, 75011 Paris" splits at the comma into two lines; a hyphen without spaces,
  // as in "Mar-Sam", does not split.
  static const std::regex separateurs(R"(\s+-\s+|,\s*)");
  const std::string a(adresse);
  std::vector<std::string> r;
  for (std::sregex_token_iterator it(a.begin(), a.end(), separateurs, -1), fin; it != fin; ++it) {
    const std::string morceau = rogner(it->str());
    if (morceau.empty()) continue;
    for (auto& l : couperLignes(morceau, largeur)) r.push_back(std::move(l));
  }
  return r;
}

std::vector<std::string> lignesHoraires(std::string_view horaires, size_t largeur) {
  // A single range such as "9:00–19:30" or "14h00-19h00", with an en dash or a hyphen and
  // optionally one trailing , ; or /.
  static const std::regex plage(R"(^\d{1,2}[:h]\d{2}\s*(–|-)\s*\d{1,2}[:h]\d{2}[,;/]?$)");
  static const std::regex jour(R"(^[^\d]+$)");
  std::vector<std::string> r;
  const std::string h(horaires);
  const std::string point = "·";
  size_t debut = 0;
  // The <= also takes an empty text or one ending with "·"; after the last part, debut moves past
  // the end and the loop stops.
  while (debut <= h.size()) {
    size_t fin = h.find(point, debut);
    if (fin == std::string::npos) fin = h.size();
    const std::string partie = rogner(std::string_view(h).substr(debut, fin - debut));
    debut = fin + point.size();
    if (partie.empty()) continue;

    const std::vector<std::string> ms = mots(partie);
    size_t premiere = 0;
    while (premiere < ms.size() && std::regex_match(ms[premiere], jour)) ++premiere;
    // The aligned layout needs at least one leading day word and then only ranges; anything else
    // is wrapped as plain text.
    bool horairesSeuls = premiere > 0 && premiere < ms.size();
    for (size_t k = premiere; horairesSeuls && k < ms.size(); ++k)
      horairesSeuls = std::regex_match(ms[k], plage);
    if (!horairesSeuls) {
      for (auto& l : couperLignes(partie, largeur)) r.push_back(std::move(l));
      continue;
    }
    std::string jours = ms[0];
    for (size_t k = 1; k < premiere; ++k) jours += " " + ms[k];
    std::vector<std::string> lignes;
    size_t retrait;
    std::string courante;
    // "Lun 9h00-12h00 14h00-19h00" at width 20: the first line "Lun 9h00-12h00" (14) cannot take
    // the next range, so it goes on "    14h00-19h00", indented by 4 under the first range.
    if (longueurTexte(jours) + 1 + longueurTexte(ms[premiere]) <= largeur) {
      retrait = longueurTexte(jours) + 1;
      courante = jours + " " + ms[premiere];
    } else {
      retrait = 2;
      lignes.push_back(jours);
      courante = espaces(retrait) + ms[premiere];
    }
    for (size_t k = premiere + 1; k < ms.size(); ++k) {
      if (longueurTexte(courante) + 1 + longueurTexte(ms[k]) <= largeur) {
        courante += " " + ms[k];
      } else {
        lignes.push_back(courante);
        courante = espaces(retrait) + ms[k];
      }
    }
    lignes.push_back(courante);
    size_t plusLongue = 0;
    for (const auto& l : lignes) plusLongue = std::max(plusLongue, longueurTexte(l));
    // Padding every line to the longest (15 in the example above) keeps the block aligned when it
    // is centred.
    for (auto& l : lignes) r.push_back(l + espaces(plusLongue - longueurTexte(l)));
  }
  return r;
}

}  // namespace kivano
