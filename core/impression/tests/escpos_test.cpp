// The command builder byte for byte, and its text and QR data checked by
// decoders we did not write: glibc's iconv CP858 table and libqrencode.
#include "core/impression/escpos.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <qrencode.h>

#include <functional>
#include <string>
#include <vector>

#include "core/commun/texte.h"
#include "core/impression/logo.h"

using namespace kivano;

namespace {

// PC858 bytes back to UTF-8 through the C library's own code page.
std::string depuisCp858(const Octets& o) {
  iconv_t cd = iconv_open("UTF-8", "CP858");
  // Unlike the decoder's copy, failures here are non-fatal expectations rather than exceptions, so
  // a bad byte is reported and the test carries on.
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string entree(o.begin(), o.end());
  std::string sortie(entree.size() * 4 + 4, '\0');
  char* in = entree.data();
  char* out = sortie.data();
  size_t nIn = entree.size(), nOut = sortie.size();
  const size_t r = iconv(cd, &in, &nIn, &out, &nOut);
  iconv_close(cd);
  EXPECT_NE(r, static_cast<size_t>(-1));
  sortie.resize(sortie.size() - nOut);
  return sortie;
}

// Lets expected streams mix byte values and character literals in one list.
Octets octets(std::initializer_list<int> l) { return Octets(l.begin(), l.end()); }

// Gives one code point as UTF-8, so the encoder can be swept code point by code point.
std::string utf8(uint32_t cp) {
  std::string s;
  ajouterUtf8(s, cp);
  return s;
}

}  // namespace

TEST(CommandesEscPos, ChaqueOperationEcritSesOctets) {
  using B = CommandesEscPos;
  // Worked values from the table: taille(w, h) writes (w − 1) × 16 + (h − 1), so 2×2 gives 17 and
  // 1×2 gives 1. The barcode length byte counts the two bytes 123 66 before the text, so "BON-1"
  // gives 7 and an empty code gives 2. A height of 999 is written as 255 and 0 as 1.
  const struct {
    const char* nom;
    std::function<void(B&)> appel;
    Octets attendu;
  } cas[] = {
      {"initialiser", [](B& b) { b.initialiser(); }, octets({27, 64, 27, 116, 19})},
      {"texte", [](B& b) { b.texte("Aé€"); }, octets({'A', 130, 213})},
      {"ligne", [](B& b) { b.ligne("ok"); }, octets({'o', 'k', 10})},
      {"ligne vide", [](B& b) { b.ligne(); }, octets({10})},
      {"gauche", [](B& b) { b.aligner(Alignement::Gauche); }, octets({27, 97, 0})},
      {"centre", [](B& b) { b.aligner(Alignement::Centre); }, octets({27, 97, 1})},
      {"droite", [](B& b) { b.aligner(Alignement::Droite); }, octets({27, 97, 2})},
      {"gras", [](B& b) { b.gras(true).gras(false); }, octets({27, 69, 1, 27, 69, 0})},
      {"taille 2x2", [](B& b) { b.taille(2, 2); }, octets({29, 33, 17})},
      {"taille 2x1", [](B& b) { b.taille(2, 1); }, octets({29, 33, 16})},
      {"taille 1x2", [](B& b) { b.taille(1, 2); }, octets({29, 33, 1})},
      {"taille 1x1", [](B& b) { b.taille(1, 1); }, octets({29, 33, 0})},
      {"avance", [](B& b) { b.avancer(4); }, octets({27, 100, 4})},
      {"coupe", [](B& b) { b.couper(); }, octets({29, 86, 66, 3})},
      {"tiroir", [](B& b) { b.ouvrirTiroir(); }, octets({27, 112, 0, 25, 250})},
      {"qr", [](B& b) { b.qrCode("ab"); },
       octets({29, 40, 107, 4,  0,  49,  65, 50, 0,  29, 40, 107, 3,   0,  49, 67,  6, 29, 40, 107, 3, 0,
               49, 69, 49,  29, 40, 107, 5,  0,  49, 80, 48, 'a', 'b', 29, 40, 107, 3, 0,  49, 81,  48})},
      {"code-barres", [](B& b) { b.codeBarres("BON-1"); },
       octets({29, 104, 80, 29, 119, 2, 29, 72, 2, 29, 107, 73, 7, 123, 66, 'B', 'O', 'N', '-', '1'})},
      {"code-barres hauteur bornée", [](B& b) { b.codeBarres("", 999); },
       octets({29, 104, 255, 29, 119, 2, 29, 72, 2, 29, 107, 73, 2, 123, 66})},
      {"code-barres hauteur nulle", [](B& b) { b.codeBarres("", 0); },
       octets({29, 104, 1, 29, 119, 2, 29, 72, 2, 29, 107, 73, 2, 123, 66})},
      {"raster 9x2",
       [](B& b) {
         // 9 dots round up to 2 bytes per row, so 2 rows take 4 data bytes and the header reads xL
         // 2, yL 2.
         b.imageRaster(9, 2, octets({0xFF, 0x80, 0x00, 0x00}));
       },
       octets({29, 118, 48, 0, 2, 0, 2, 0, 0xFF, 0x80, 0x00, 0x00})},
  };
  // A fresh builder is used for each case, so each expected stream holds only that case's bytes.
  for (const auto& c : cas) {
    B b;
    c.appel(b);
    EXPECT_EQ(b.octets(), c.attendu) << c.nom;
  }
  // The drawer pulse stream is the init sequence followed by the pulse.
  EXPECT_EQ(impulsionTiroir(), octets({27, 64, 27, 116, 19, 27, 112, 0, 25, 250}));
}

// Each limit is where a length stops fitting its field. 253 characters plus the two-byte prefix is
// the largest one-byte barcode length, and 256 feeds do not fit one byte. 9×2 dots need 4 raster
// bytes. 0xFFFF − 2 QR characters plus 3 would reach 0x10000, one past the two-byte length. Sizes
// 0 and 9 are refused.
TEST(CommandesEscPos, RefuseCeQueLeFormatNeSaitPasExprimer) {
  CommandesEscPos b;
  EXPECT_THROW(b.codeBarres(std::string(254, 'A')), std::invalid_argument);
  EXPECT_NO_THROW(b.codeBarres(std::string(253, 'A')));
  EXPECT_THROW(b.taille(0, 1), std::invalid_argument);
  EXPECT_THROW(b.taille(1, 9), std::invalid_argument);
  EXPECT_THROW(b.avancer(256), std::invalid_argument);
  EXPECT_THROW(b.imageRaster(9, 2, octets({1, 2, 3})), std::invalid_argument);
  EXPECT_THROW(b.qrCode(std::string(0xFFFF - 2, 'a')), std::invalid_argument);
}

TEST(EncodagePc858, RemplacementsEtCaracteresHorsTable) {
  const struct {
    std::string texte;
    std::string attendu;
  } cas[] = {
      {"œuf Œil", "oeuf OEil"},
      {"l\u2019eau \u2018a\u2019 \u201Cb\u201D", "l'eau 'a' \"b\""},
      {"a\u2013b\u2014c\u2026 \u2192 \u2022", "a-b-c... -> *"},
      {"1\u202F234,56\u00A0€", "1 234,56 \xD5"},
      {"ž", "?"},
      {"\xF0\x9F\x98\x80", "??"},  // beyond the BMP: two UTF-16 units
      {"e\xCC\x81", "e?"},         // decomposed é
      {"Ω", "?"},                  // in PC858 but not in our table
      {"a\xFF"
       "b\xC3",
       "a?b?"},  // malformed UTF-8
  };
  for (const auto& c : cas) {
    const Octets o = encoderPc858(c.texte);
    EXPECT_EQ(std::string(o.begin(), o.end()), c.attendu) << c.texte;
  }
}

TEST(EncodagePc858, ConcordeAvecLaTableCp858DeLaBibliothequeC) {
  const std::string accents = "Accents : àéèêçûô ÀÉÈÇ € 1 234,56 €";
  const Octets o = encoderPc858(accents);
  EXPECT_EQ(o.size(), 35u);  // one byte a character
  EXPECT_EQ(depuisCp858(o), accents);

  // Every character we map to one byte is that character in CP858.
  int mappes = 0;
  // Keeps only code points the encoder turns into a single byte of 128 or more other than '?',
  // which are the table's own entries, and checks that glibc reads each back as the same
  // character. The final count pins the table size.
  for (uint32_t cp = 0x80; cp < 0x3000; ++cp) {
    const std::string c = utf8(cp);
    const Octets e = encoderPc858(c);
    if (e.size() != 1 || e[0] == '?' || e[0] < 128) continue;
    ++mappes;
    EXPECT_EQ(depuisCp858(e), c) << "U+" << std::hex << cp;
  }
  EXPECT_EQ(mappes, 61);  // the 61 characters of the table
}

TEST(CommandesEscPos, LesDonneesDuQrSontCellesDuTexte) {
  const std::string url = "https://exemple.fr/avis?boutique=12&x=é";
  const Octets o = CommandesEscPos().qrCode(url).octets();
  // Store function: GS ( k pL pH 49 80 48, then L − 3 data bytes.
  const size_t debut = 9 + 8 + 8;
  ASSERT_EQ(o[debut + 5], 49);
  ASSERT_EQ(o[debut + 6], 80);
  // The length counts cn, fn, m and the data, hence l − 3 data bytes.
  const size_t l = o[debut + 3] + 256u * o[debut + 4];
  const std::string donnees(o.begin() + debut + 8, o.begin() + debut + 8 + (l - 3));
  EXPECT_EQ(depuisCp858(Octets(donnees.begin(), donnees.end())), url);

  // libqrencode draws the same symbol (model 2, level M) for our bytes as for the text in PC858.
  QRcode* a = QRcode_encodeData(static_cast<int>(donnees.size()),
                                reinterpret_cast<const unsigned char*>(donnees.data()), 0, QR_ECLEVEL_M);
  const std::string attendu = "https://exemple.fr/avis?boutique=12&x=\x82";
  QRcode* b = QRcode_encodeData(static_cast<int>(attendu.size()),
                                reinterpret_cast<const unsigned char*>(attendu.data()), 0, QR_ECLEVEL_M);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->width, b->width);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a->data), a->width * a->width),
            std::string(reinterpret_cast<char*>(b->data), b->width * b->width));
  QRcode_free(a);
  QRcode_free(b);

  const Octets grand = CommandesEscPos().qrCode(std::string(300, 'x')).octets();
  // 300 characters plus 3 gives 303 = 47 + 256 × 1, written low byte first.
  EXPECT_EQ(grand[debut + 3], 47);
  EXPECT_EQ(grand[debut + 4], 1);
}

TEST(Logo, ReduitSurBlancEtSeuille) {
  // 10×1: black, white, transparent black, mid grey (128 < 160), light grey (200), then black ×5.
  std::vector<uint8_t> rgba;
  auto px = [&](uint8_t r, uint8_t g, uint8_t b, uint8_t a) { rgba.insert(rgba.end(), {r, g, b, a}); };
  px(0, 0, 0, 255);
  px(255, 255, 255, 255);
  px(0, 0, 0, 0);
  px(128, 128, 128, 255);
  px(200, 200, 200, 255);
  for (int i = 0; i < 5; ++i) px(0, 0, 0, 255);
  // Traced bit by bit: black 1, white 0, transparent 0, grey 128 is 1, grey 200 is 0, then five
  // blacks. The ten bits are padded with zeros to two bytes.
  const auto r = rasterDuLogo(rgba, 10, 1, 504);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->largeurPoints, 10);  // never enlarged
  EXPECT_EQ(r->bits, (Octets{0b10010111, 0b11000000}));

  // 1000×2 scaled to 504 dots gives 504×1: white stays white, black stays black.
  const auto grand = rasterDuLogo(std::vector<uint8_t>(1000 * 2 * 4, 0xFF), 1000, 2, 504);
  ASSERT_TRUE(grand);
  EXPECT_EQ(grand->largeurPoints, 504);
  EXPECT_EQ(grand->hauteurPoints, 1);
  EXPECT_EQ(grand->bits, Octets(63, 0));
  std::vector<uint8_t> noir(1000 * 2 * 4, 0);
  // Sets alpha to 255 so the black pixels are opaque. At 384 dots that gives 48 bytes of 0xFF.
  for (size_t i = 3; i < noir.size(); i += 4) noir[i] = 255;
  EXPECT_EQ(rasterDuLogo(noir, 1000, 2, 384)->bits, Octets(48, 0xFF));

  EXPECT_FALSE(rasterDuLogo(rgba, 11, 1, 504));  // pixels do not match the size
  // The bits print as they are.
  const Octets o = CommandesEscPos().imageRaster(r->largeurPoints, r->hauteurPoints, r->bits).octets();
  EXPECT_EQ(o, (Octets{29, 118, 48, 0, 2, 0, 1, 0, 0b10010111, 0b11000000}));
}
