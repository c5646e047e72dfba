/*
 * Turns UTF-8 text and formatting requests into ESC/POS bytes for the receipt printer. Text passes
 * through pointsDeCode and encoderPc858, which turn each code point into one printer byte, an
 * ASCII substitute or "?". Each builder method appends a fixed command sequence to octets_.
 * Out-of-range arguments make it throw std::invalid_argument before anything is appended.
 */
#include "core/impression/escpos.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace kivano {

namespace {

constexpr uint8_t ESC = 27, GS = 29, LF = 10;

// Code points of the UTF-8 text; a malformed sequence counts as U+FFFD.
std::vector<uint32_t> pointsDeCode(std::string_view s) {
  std::vector<uint32_t> r;
  r.reserve(s.size());
  // Decodes by leading byte: n is the number of continuation bytes and cp starts with the leading
  // byte's payload bits; "é" (C3 A9) gives n=1 and cp=3, then (3<<6)|0x29 = 0xE9.
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      r.push_back(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      r.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The whole sequence must lie within the string and every follower must be 10xxxxxx; otherwise
    // one U+FFFD is emitted and decoding resumes at the next byte, so one bad byte cannot swallow
    // the valid characters after it.
    bool valide = i + n < s.size();
    for (size_t k = 1; valide && k <= n; ++k) {
      const uint8_t suite = static_cast<uint8_t>(s[i + k]);
      if ((suite & 0xC0) != 0x80) valide = false;
      cp = (cp << 6) | (suite & 0x3F);
    }
    if (!valide) {
      r.push_back(0xFFFD);
      ++i;
      continue;
    }
    r.push_back(cp);
    i += n + 1;
  }
  return r;
}

// The PC858 positions of the characters we print; nothing else is mapped.
constexpr std::pair<char32_t, uint8_t> kTablePc858[] = {
    {U'Ç', 128}, {U'ü', 129}, {U'é', 130}, {U'â', 131}, {U'ä', 132}, {U'à', 133}, {U'å', 134}, {U'ç', 135},
    {U'ê', 136}, {U'ë', 137}, {U'è', 138}, {U'ï', 139}, {U'î', 140}, {U'ì', 141}, {U'Ä', 142}, {U'Å', 143},
    {U'É', 144}, {U'æ', 145}, {U'Æ', 146}, {U'ô', 147}, {U'ö', 148}, {U'ò', 149}, {U'û', 150}, {U'ù', 151},
    {U'ÿ', 152}, {U'Ö', 153}, {U'Ü', 154}, {U'ø', 155}, {U'£', 156}, {U'Ø', 157}, {U'á', 160}, {U'í', 161},
    {U'ó', 162}, {U'ú', 163}, {U'ñ', 164}, {U'Ñ', 165}, {U'¿', 168}, {U'«', 174}, {U'»', 175}, {U'Á', 181},
    {U'Â', 182}, {U'À', 183}, {U'©', 184}, {U'Ê', 210}, {U'Ë', 211}, {U'È', 212}, {U'€', 213}, {U'Í', 214},
    {U'Î', 215}, {U'Ï', 216}, {U'Ó', 224}, {U'ß', 225}, {U'Ô', 226}, {U'Ò', 227}, {U'µ', 230}, {U'Ú', 233},
    {U'Û', 234}, {U'Ù', 235}, {U'°', 248}, {U'·', 250}, {U'²', 253},
};

// Linear search over the table; -1 means the character has no PC858 position.
int octetPc858(uint32_t cp) {
  for (const auto& [caractere, octet] : kTablePc858)
    if (caractere == cp) return octet;
  return -1;
}

// ASCII stand-ins the printer's table lacks.
const char* remplacement(uint32_t cp) {
  switch (cp) {
    case U'œ':
      return "oe";
    case U'Œ':
      return "OE";
    case 0x2018:
    case 0x2019:
      return "'";
    case 0x201C:
    case 0x201D:
      return "\"";
    case 0x2013:
    case 0x2014:
      return "-";
    case 0x2026:
      return "...";
    case 0x2192:
      return "->";
    case 0x2022:
      return "*";
    case 0x00A0:
    case 0x202F:
      return " ";
    default:
      return nullptr;
  }
}

// Guards counts that are sent as a single byte, so avancer accepts 0 to 255 lines.
void verifierOctet(int v, const char* quoi) {
  if (v < 0 || v > 255) throw std::invalid_argument(std::string("escpos: ") + quoi + " hors de 0–255");
}

}  // namespace

Octets encoderPc858(std::string_view utf8) {
  Octets r;
  r.reserve(utf8.size());
  // The checks run in order: ASCII as is, then the ASCII substitutes, then the table, then "?"; a
  // U+FFFD from malformed input also ends up as "?".
  for (uint32_t cp : pointsDeCode(utf8)) {
    if (cp < 128) {
      r.push_back(static_cast<uint8_t>(cp));
    } else if (const char* rep = remplacement(cp)) {
      for (const char* p = rep; *p; ++p) r.push_back(static_cast<uint8_t>(*p));
    } else if (const int o = octetPc858(cp); o >= 0) {
      r.push_back(static_cast<uint8_t>(o));
    } else {
      r.push_back('?');
      if (cp > 0xFFFF) r.push_back('?');
    }
  }
  return r;
}

CommandesEscPos& CommandesEscPos::initialiser() {
  // Resets the printer, then selects the code table that encoderPc858's bytes are meant for; each
  // printout here calls this first.
  ajouter({ESC, '@', ESC, 't', 19});
  return *this;
}

CommandesEscPos& CommandesEscPos::texte(std::string_view utf8) {
  const Octets o = encoderPc858(utf8);
  octets_.insert(octets_.end(), o.begin(), o.end());
  return *this;
}

CommandesEscPos& CommandesEscPos::ligne(std::string_view utf8) {
  texte(utf8);
  octets_.push_back(LF);
  return *this;
}

CommandesEscPos& CommandesEscPos::aligner(Alignement a) {
  ajouter({ESC, 'a', static_cast<uint8_t>(a)});
  return *this;
}

CommandesEscPos& CommandesEscPos::gras(bool actif) {
  ajouter({ESC, 'E', static_cast<uint8_t>(actif ? 1 : 0)});
  return *this;
}

CommandesEscPos& CommandesEscPos::taille(int largeur, int hauteur) {
  if (largeur < 1 || largeur > 8 || hauteur < 1 || hauteur > 8)
    throw std::invalid_argument("escpos: taille de caractère hors de 1–8");
  // Width goes in the high nibble and height in the low one, each minus one: taille(2,1) sends 16
  // and taille(2,2) sends 17.
  ajouter({GS, '!', static_cast<uint8_t>((largeur - 1) * 16 + (hauteur - 1))});
  return *this;
}

CommandesEscPos& CommandesEscPos::avancer(int lignes) {
  verifierOctet(lignes, "avance");
  ajouter({ESC, 'd', static_cast<uint8_t>(lignes)});
  return *this;
}

CommandesEscPos& CommandesEscPos::couper() {
  ajouter({GS, 'V', 66, 3});
  return *this;
}

CommandesEscPos& CommandesEscPos::ouvrirTiroir() {
  ajouter({ESC, 'p', 0, 25, 250});
  return *this;
}

CommandesEscPos& CommandesEscPos::qrCode(std::string_view utf8) {
  const Octets donnees = encoderPc858(utf8);
  // The two length bytes count the data plus the three function bytes that follow them; a 20-byte
  // link gives l=23, sent as 23 then 0.
  const size_t l = donnees.size() + 3;
  if (l > 0xFFFF) throw std::invalid_argument("escpos: texte de QR code trop long");
  ajouter({GS, '(', 'k', 4, 0, 49, 65, 50, 0});
  ajouter({GS, '(', 'k', 3, 0, 49, 67, 6});
  ajouter({GS, '(', 'k', 3, 0, 49, 69, 49});
  ajouter({GS, '(', 'k', static_cast<uint8_t>(l % 256), static_cast<uint8_t>(l / 256), 49, 80, 48});
  octets_.insert(octets_.end(), donnees.begin(), donnees.end());
  // Printing the stored symbol comes last, after the model, size, correction level and data are
  // set.
  ajouter({GS, '(', 'k', 3, 0, 49, 81, 48});
  return *this;
}

CommandesEscPos& CommandesEscPos::codeBarres(std::string_view utf8, int hauteurPoints) {
  const Octets donnees = encoderPc858(utf8);
  // The count byte below is the data plus the two set-selection prefix bytes, so 253 data bytes
  // keep it at 255.
  if (donnees.size() > 253) throw std::invalid_argument("escpos: code-barres de plus de 253 octets");
  // A height outside 1 to 255 is clamped rather than rejected.
  const int h = hauteurPoints < 1 ? 1 : hauteurPoints > 255 ? 255 : hauteurPoints;
  ajouter({GS, 'h', static_cast<uint8_t>(h), GS, 'w', 2, GS, 'H', 2});
  ajouter({GS, 'k', 73, static_cast<uint8_t>(donnees.size() + 2), 123, 66});
  octets_.insert(octets_.end(), donnees.begin(), donnees.end());
  return *this;
}

CommandesEscPos& CommandesEscPos::imageRaster(int largeurPoints, int hauteurPoints, const Octets& bits) {
  if (largeurPoints < 1 || hauteurPoints < 1 || hauteurPoints > 0xFFFF || largeurPoints > 8 * 0xFFFF)
    throw std::invalid_argument("escpos: dimensions d'image hors limites");
  // Bytes per row are rounded up, so a width of 384 gives 48; the row byte count and the height
  // are each sent low byte first.
  const size_t x = (static_cast<size_t>(largeurPoints) + 7) / 8;
  if (bits.size() != x * static_cast<size_t>(hauteurPoints))
    throw std::invalid_argument("escpos: taille des bits d'image incohérente");
  ajouter({GS, 'v', '0', 0, static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(x >> 8),
           static_cast<uint8_t>(hauteurPoints & 0xFF), static_cast<uint8_t>(hauteurPoints >> 8)});
  octets_.insert(octets_.end(), bits.begin(), bits.end());
  return *this;
}

// A standalone stream, not appended to any printout.
Octets impulsionTiroir() { return CommandesEscPos().initialiser().ouvrirTiroir().octets(); }

}  // namespace kivano
