#pragma once
// The shop logo as printer raster bits, from an image already decoded to
// RGBA pixels (the PNG or JPEG decoding belongs to the caller).
#include <cstdint>
#include <optional>
#include <vector>

#include "core/impression/escpos.h"

namespace kivano {

struct RasterLogo {
  int largeurPoints = 0;
  int hauteurPoints = 0;
  Octets bits;  // packed rows, most significant bit leftmost
};

// Scaled down to at most `largeurMax` dots (never enlarged, each side rounded,
// at least 1 dot), drawn on white; a dot is black when its luminance
// 0.299 R + 0.587 G + 0.114 B is below 160. Nothing when the pixels do not
// match the size given.
std::optional<RasterLogo> rasterDuLogo(const std::vector<uint8_t>& rgba, int largeur, int hauteur,
                                       int largeurMax);

}  // namespace kivano
