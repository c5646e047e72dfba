#include "core/impression/logo.h"

#include <algorithm>
#include <cmath>

namespace kivano {

// Converts RGBA pixels into a 1-bit printer raster. It checks the sizes, picks a scale that never
// enlarges, and then, for each output dot, averages the luminance of the source block it covers,
// drawn on white. It sets the dot's bit when that average is dark. The result holds packed rows
// ready for the caller to send.
std::optional<RasterLogo> rasterDuLogo(const std::vector<uint8_t>& rgba, int largeur, int hauteur,
                                       int largeurMax) {
  if (largeur < 1 || hauteur < 1 || largeurMax < 1 ||
      rgba.size() != static_cast<size_t>(largeur) * static_cast<size_t>(hauteur) * 4)
    return std::nullopt;
  // For example, a 300-pixel-wide image with largeurMax 504 keeps scale 1, and a 1000×200 image
  // scales by 0.504 to 504×101 dots.
  const double echelle = std::min(1.0, static_cast<double>(largeurMax) / largeur);
  RasterLogo r;
  r.largeurPoints = std::max(1, static_cast<int>(std::lround(largeur * echelle)));
  r.hauteurPoints = std::max(1, static_cast<int>(std::lround(hauteur * echelle)));
  // The height is capped at 0xFFFF dots, and anything taller returns nothing.
  if (r.hauteurPoints > 0xFFFF) return std::nullopt;
  // Rows are rounded up to whole bytes: 101 dots take 13 bytes, and the 3 spare bits of each row
  // stay 0, which is white.
  const size_t octetsParLigne = (static_cast<size_t>(r.largeurPoints) + 7) / 8;
  r.bits.assign(octetsParLigne * r.hauteurPoints, 0);

  // Luminance of a source pixel drawn on white.
  auto luminance = [&](int x, int y) {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * largeur + x) * 4];
    // Alpha 0 gives pure white, so fully transparent pixels never print.
    const double a = p[3] / 255.0;
    auto surBlanc = [a](uint8_t c) { return c * a + 255.0 * (1 - a); };
    return 0.299 * surBlanc(p[0]) + 0.587 * surBlanc(p[1]) + 0.114 * surBlanc(p[2]);
  };
  // Each dot averages the source pixels it covers.
  for (int y = 0; y < r.hauteurPoints; ++y) {
    const int y0 = y * hauteur / r.hauteurPoints;
    // The max guarantees at least one source row per dot, so the average below never divides by
    // zero.
    const int y1 = std::max(y0 + 1, (y + 1) * hauteur / r.hauteurPoints);
    for (int x = 0; x < r.largeurPoints; ++x) {
      const int x0 = x * largeur / r.largeurPoints;
      const int x1 = std::max(x0 + 1, (x + 1) * largeur / r.largeurPoints);
      double somme = 0;
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx) somme += luminance(sx, sy);
      // The threshold is 160 on a 0–255 scale: a mid grey of 128 prints black, and a light grey of
      // 200 stays white. Dot 0 sets bit 0x80 of a row's first byte, and dot 9 sets bit 0x40 of its
      // second byte.
      if (somme / ((y1 - y0) * (x1 - x0)) < 160)
        r.bits[static_cast<size_t>(y) * octetsParLigne + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return r;
}

}  // namespace kivano
