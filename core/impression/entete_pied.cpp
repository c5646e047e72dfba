/*
 * Prints the shop header and footer that frame the printouts, with the word-wrapping and
 * logo-check helpers they use. The header collects each present block as a deferred closure, then
 * replays them centred with one feed between them, so absent blocks leave no blank gaps. The
 * footer prints its optional parts in a fixed order and always ends with a feed and a cut, so it
 * goes last before the bytes are taken.
 */
#include "core/impression/entete_pied.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/commun/chiffrement.h"
#include "core/impression/texte_colonnes.h"

namespace kivano {

namespace {

// True when no whitespace-separated word is longer than `largeur` characters; UTF-8 continuation
// bytes are not counted, so "é" counts once, and the virtual space at the end flushes the last
// word.
bool motsTiennent(const std::string& texte, size_t largeur) {
  size_t mot = 0;
  for (size_t i = 0; i <= texte.size(); ++i) {
    const char ch = i < texte.size() ? texte[i] : ' ';
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
      if (mot > largeur) return false;
      mot = 0;
    } else if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) {
      ++mot;
    }
  }
  return true;
}

}  // namespace

std::optional<Octets> bitsDuLogo(const ReglagesImpression& r) {
  if (!r.logoRaster) return std::nullopt;
  const LogoRaster& l = *r.logoRaster;
  // The height cap matches imageRaster's limit; a rejected logo yields nothing and the header
  // simply omits it.
  if (l.largeurPoints > largeurLogoMax(r) || l.hauteurPoints > 0xFFFF) return std::nullopt;
  auto bits = deBase64(l.donneesBase64);
  // Rows are packed to whole bytes: a 200×100 logo needs (200+7)/8 = 25 bytes a row, 2500 in all.
  if (!bits || bits->size() != static_cast<size_t>((l.largeurPoints + 7) / 8 * l.hauteurPoints))
    return std::nullopt;
  return bits;
}

void texteCoupe(CommandesEscPos& c, const std::string& texte, size_t colonnes) {
  for (const auto& l : couperLignes(texte, colonnes)) c.ligne(l);
}

void enTeteStandard(CommandesEscPos& c, const ReglagesImpression& r, bool avecHoraires) {
  const size_t cols = static_cast<size_t>(colonnesImprimees(r));
  std::vector<std::function<void()>> blocs;
  if (auto bits = bitsDuLogo(r))
    blocs.push_back([&c, &r, b = std::move(*bits)] {
      c.imageRaster(static_cast<int>(r.logoRaster->largeurPoints),
                    static_cast<int>(r.logoRaster->hauteurPoints), b);
    });
  if (!couperLignes(r.shopName, cols).empty())
    blocs.push_back([&] {
      // Double width halves the characters a line holds, so the name goes double only when every
      // word fits in cols/2; with 48 columns, words of up to 24 characters.
      const bool double_ = motsTiennent(r.shopName, cols / 2);
      c.gras(true).taille(double_ ? 2 : 1, 2);
      for (const auto& l : couperLignes(r.shopName, double_ ? cols / 2 : cols)) c.ligne(l);
      c.taille(1, 1).gras(false);
    });
  std::vector<std::string> adresse = lignesAdresse(r.addressLine1, cols);
  for (auto& l : lignesAdresse(r.addressLine2, cols)) adresse.push_back(std::move(l));
  if (!r.phone.empty()) adresse.push_back("Tél. " + r.phone);
  if (!adresse.empty())
    blocs.push_back([&c, adresse] {
      for (const auto& l : adresse) c.ligne(l);
    });
  if (avecHoraires)
    if (auto horaires = lignesHoraires(r.openingHours, cols); !horaires.empty())
      blocs.push_back([&c, horaires] {
        for (const auto& l : horaires) c.ligne(l);
      });
  if (auto texte = couperLignes(r.headerText, cols); !texte.empty())
    blocs.push_back([&c, texte] {
      for (const auto& l : texte) c.ligne(l);
    });

  c.aligner(Alignement::Centre);
  for (size_t i = 0; i < blocs.size(); ++i) {
    if (i) c.avancer(1);
    blocs[i]();
  }
  c.avancer(1);
}

void piedStandard(CommandesEscPos& c, const ReglagesImpression& r) {
  const size_t cols = static_cast<size_t>(colonnesImprimees(r));
  c.aligner(Alignement::Centre);
  if (!r.footerText.empty()) {
    c.avancer(1);
    for (const auto& l : couperLignes(r.footerText, cols)) c.ligne(l);
  }
  if (!r.qrUrl.empty()) {
    c.avancer(1);
    for (const auto& l : couperLignes(r.qrLabel, cols)) c.ligne(l);
    // qrCode checks the length before appending anything, so a rejected link leaves the stream
    // intact; its caption has already been printed.
    try {
      c.qrCode(r.qrUrl);
    } catch (const std::invalid_argument&) {
      // A link too long for one symbol is left off; the printout itself never fails.
    }
  }
  if (!r.siret.empty() || !r.vatNumber.empty()) {
    c.avancer(1);
    if (!r.siret.empty()) c.ligne("SIRET " + r.siret);
    if (!r.vatNumber.empty()) c.ligne("TVA " + r.vatNumber);
  }
  c.avancer(4).couper();
}

}  // namespace kivano
