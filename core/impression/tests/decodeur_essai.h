/*
 * Turns a byte stream from the command builder into one string per printed line or command, so a
 * test can compare a whole printout with an expected layout. decoderEnLignes runs
 * decoderEnLignesSeul, then passes the same bytes and lines to deposerEchantillon. depuisCp858
 * converts each run of text and the QR and code128 data. Alignment, bold and size stay in effect
 * across lines until a command changes them, and each line is tagged with the state at its line
 * feed. Every decoding error throws std::runtime_error, which fails the calling test.
 */
#pragma once
// Reads printer bytes back as text lines for golden layouts. The commands
// are parsed here; the text goes through glibc's own CP858 table, so a
// wrong byte in our encoding shows as a wrong character.
//
// Each printed line reads "{align}{bold}{w}{h}|{text}": align L, C or R,
// bold "*" or " ", size multipliers. A feed of n gives n lines "~"; the
// other commands give "[cut]", "[qr {data}]", "[code128 {data}]",
// "[logo {w}x{h}]", "[init]", "[tiroir]".
//
// With KIVANO_ECHANTILLONS_ESCPOS set to a folder, every stream read here is
// also written there with what this reader made of it, so that the browser
// suite can read the same bytes with a third-party ESC/POS parser and compare.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/impression/escpos.h"

namespace kivano::essai {

// Converts in a single iconv call. Four output bytes per input byte is more than a one-byte CP858
// character needs in UTF-8, so the buffer cannot run short.
inline std::string depuisCp858(const std::string& entree) {
  iconv_t cd = iconv_open("UTF-8", "CP858");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv CP858 indisponible");
  std::string copie = entree;
  std::string sortie(copie.size() * 4 + 4, '\0');
  char* in = copie.data();
  char* out = sortie.data();
  size_t nIn = copie.size(), nOut = sortie.size();
  const size_t r = iconv(cd, &in, &nIn, &out, &nOut);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) throw std::runtime_error("octets hors CP858");
  // nOut is now the unused tail of the buffer. For a single byte encoding é, 2 of the 8 buffer
  // bytes are kept and 6 are cut off.
  sortie.resize(sortie.size() - nOut);
  return sortie;
}

// Returns at once unless the variable holds a non-empty path. Otherwise it writes base.bin with
// the raw bytes and base.json with a summary of the decoded lines.
inline void deposerEchantillon(const Octets& o, const std::vector<std::string>& lignes) {
  const char* dossier = std::getenv("KIVANO_ECHANTILLONS_ESCPOS");
  if (!dossier || !*dossier) return;
  // There is one counter for the whole process and it is never reset, so several streams in one
  // test get distinct names ending -1, -2 and so on.
  static int numero = 0;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string base = std::string(dossier) + "/" +
                           (info ? std::string(info->test_suite_name()) + "." + info->name() : "hors-test") +
                           "-" + std::to_string(++numero);
  nlohmann::json lu = {{"lignes", nlohmann::json::array()},
                       {"qr", nlohmann::json::array()},
                       {"codes128", nlohmann::json::array()},
                       {"logos", nlohmann::json::array()},
                       {"coupes", 0},
                       {"tiroirs", 0}};
  for (const auto& l : lignes) {
    auto commande = [&](const std::string& nom) { return l.rfind("[" + nom, 0) == 0; };
    // Drops the command prefix and the closing bracket: "[qr ab]" with debut 4 gives "ab".
    auto argument = [&](size_t debut) { return l.substr(debut, l.size() - debut - 1); };
    // Feeds and the init entry, which is written as "[init table n]", leave no trace in the
    // summary.
    if (l == "~" || commande("init")) continue;
    // Anything not recognised as a command is stored as text, without its state prefix up to '|'.
    if (commande("cut"))
      lu["coupes"] = lu["coupes"].get<int>() + 1;
    else if (commande("tiroir"))
      lu["tiroirs"] = lu["tiroirs"].get<int>() + 1;
    else if (commande("qr "))
      lu["qr"].push_back(argument(4));
    else if (commande("code128 "))
      lu["codes128"].push_back(argument(9));
    else if (commande("logo "))
      lu["logos"].push_back(argument(6));
    else
      lu["lignes"].push_back(l.substr(l.find('|') + 1));
  }
  std::ofstream(base + ".bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(o.data()), static_cast<std::streamsize>(o.size()));
  std::ofstream(base + ".json") << lu.dump();
}

inline std::vector<std::string> decoderEnLignesSeul(const Octets& o) {
  std::vector<std::string> lignes;
  char align = 'L';
  bool gras = false;
  int largeur = 1, hauteur = 1;
  std::string texte;
  // The header bytes of each command go through here, so a command cut short by the end of the
  // stream throws instead of reading past it.
  auto octet = [&](size_t i) -> int {
    if (i >= o.size()) throw std::runtime_error("commande tronquée");
    return o[i];
  };
  auto etat = [&] {
    return std::string(1, align) + (gras ? "*" : " ") + std::to_string(largeur) + std::to_string(hauteur) +
           "|";
  };
  for (size_t i = 0; i < o.size();) {
    const int c = o[i];
    if (c == 10) {
      lignes.push_back(etat() + depuisCp858(texte));
      texte.clear();
      ++i;
    } else if (c == 27 || c == 29) {
      // Commands are accepted only at the start of a line, so one prefix describes the whole line.
      if (!texte.empty()) throw std::runtime_error("commande au milieu d'une ligne");
      const int f = octet(i + 1);
      // ESC @ must be followed at once by ESC t n. Both are reported as one entry and together
      // consume five bytes.
      if (c == 27 && f == '@') {
        if (octet(i + 2) != 27 || octet(i + 3) != 't') throw std::runtime_error("table non choisie");
        lignes.push_back("[init table " + std::to_string(octet(i + 4)) + "]");
        i += 5;
      } else if (c == 27 && f == 'a') {
        align = "LCR"[octet(i + 2)];
        i += 3;
      } else if (c == 27 && f == 'E') {
        gras = octet(i + 2) == 1;
        i += 3;
      } else if (c == 27 && f == 'd') {
        for (int k = 0; k < octet(i + 2); ++k) lignes.push_back("~");
        i += 3;
      } else if (c == 27 && f == 'p') {
        lignes.push_back("[tiroir]");
        i += 5;
      } else if (c == 29 && f == '!') {
        // The high nibble is width − 1 and the low nibble is height − 1, so 17 gives 2×2, 16 gives
        // 2×1 and 1 gives 1×2.
        largeur = octet(i + 2) / 16 + 1;
        hauteur = octet(i + 2) % 16 + 1;
        i += 3;
      } else if (c == 29 && f == 'V') {
        lignes.push_back("[cut]");
        i += 4;
      } else if (c == 29 && f == 'v') {
        // Width is stored in bytes and height in dots, and the x·y image bytes are skipped. For
        // the 9×2 raster case x = 2 and y = 2, which gives "[logo 16x2]" and a 12-byte command.
        const int x = octet(i + 4) + 256 * octet(i + 5), y = octet(i + 6) + 256 * octet(i + 7);
        lignes.push_back("[logo " + std::to_string(x * 8) + "x" + std::to_string(y) + "]");
        i += 8 + static_cast<size_t>(x) * y;
      } else if (c == 29 && f == '(') {
        // n counts the bytes after pL pH. Only function 80 (store) carries data, running from i+8
        // to i+5+n, which is n − 3 bytes. Other functions are skipped without an entry.
        const size_t n = octet(i + 3) + 256u * octet(i + 4);
        if (octet(i + 6) == 80)
          lignes.push_back("[qr " + depuisCp858(std::string(o.begin() + i + 8, o.begin() + i + 5 + n)) + "]");
        i += 5 + n;
      } else if (c == 29 && (f == 'h' || f == 'w' || f == 'H')) {
        i += 3;
      } else if (c == 29 && f == 'k') {
        // n includes the two bytes before the text, so "BON-1" has n = 7 and five data bytes
        // starting at i+6.
        const size_t n = octet(i + 3);
        lignes.push_back("[code128 " + depuisCp858(std::string(o.begin() + i + 6, o.begin() + i + 4 + n)) +
                         "]");
        i += 4 + n;
      } else {
        throw std::runtime_error("commande inconnue " + std::to_string(c) + " " + std::to_string(f));
      }
    } else {
      texte += static_cast<char>(c);
      ++i;
    }
  }
  // Text with no closing line feed is still reported, marked so that a missing final feed fails
  // the comparison.
  if (!texte.empty()) lignes.push_back(etat() + depuisCp858(texte) + "⏎?");
  return lignes;
}

inline std::vector<std::string> decoderEnLignes(const Octets& o) {
  auto lignes = decoderEnLignesSeul(o);
  deposerEchantillon(o, lignes);
  return lignes;
}

}  // namespace kivano::essai
