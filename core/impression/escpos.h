#pragma once
// ESC/POS command builder for the receipt printer (Epson command set). Each
// call appends bytes and returns the builder; octets() is the whole stream.
// Text is written in code page PC858, which initialiser() selects.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace kivano {

using Octets = std::vector<uint8_t>;

// UTF-8 text as PC858 bytes: a few typographic characters replaced by ASCII,
// the French and Western letters of the table mapped, anything else "?"
// (one per UTF-16 unit, so a character beyond U+FFFF gives "??").
Octets encoderPc858(std::string_view utf8);

enum class Alignement { Gauche = 0, Centre = 1, Droite = 2 };

class CommandesEscPos {
 public:
  CommandesEscPos& initialiser();
  CommandesEscPos& texte(std::string_view utf8);
  CommandesEscPos& ligne(std::string_view utf8 = {});
  CommandesEscPos& aligner(Alignement a);
  CommandesEscPos& gras(bool actif);
  // Character size multipliers, 1 to 8 each.
  CommandesEscPos& taille(int largeur, int hauteur);
  CommandesEscPos& avancer(int lignes);
  CommandesEscPos& couper();
  CommandesEscPos& ouvrirTiroir();
  // QR model 2, module 6 dots, correction level M.
  CommandesEscPos& qrCode(std::string_view utf8);
  // CODE128 set B, human-readable text below; at most 253 encoded bytes.
  CommandesEscPos& codeBarres(std::string_view utf8, int hauteurPoints = 80);
  // Packed rows, most significant bit leftmost, ceil(width / 8) bytes a row.
  CommandesEscPos& imageRaster(int largeurPoints, int hauteurPoints, const Octets& bits);

  const Octets& octets() const { return octets_; }

 private:
  void ajouter(std::initializer_list<uint8_t> o) { octets_.insert(octets_.end(), o); }
  Octets octets_;
};

// The drawer-opening printout: initialise then drawer kick, nothing printed.
Octets impulsionTiroir();

}  // namespace kivano
