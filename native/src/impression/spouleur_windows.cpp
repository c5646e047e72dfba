// Windows spooler: a RAW document of one page to a printer installed on the machine.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <vector>

#include "core/commun/erreurs.h"
#include "native/src/impression/spouleur.h"
#include "native/src/impression/textes_spouleur.h"
#include "native/src/lib/octets.h"

namespace kivano {
namespace {

constexpr const char* kPlateforme = "Windows";

// Formats a Windows error code as its number, e.g. 1801 gives "erreur 1801".
std::string erreur(DWORD code) { return "erreur " + std::to_string(static_cast<unsigned long>(code)); }

// Two passes: the first call sizes the result, the second fills it. The length is explicit, so no
// terminator is counted, and a failed sizing (n = 0) gives an empty string.
std::wstring large(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring r(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), r.data(), n);
  return r;
}

// Invalid UTF-16 units become U+FFFD (no WC_ERR_INVALID_CHARS).
std::string etroit(const wchar_t* s) {
  // With length -1 the count includes the terminator, so L"Ticket" gives n = 7 and a 6-byte
  // result; n <= 1 means an empty name or a failure.
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string r(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, -1, r.data(), n, nullptr, nullptr);
  r.resize(static_cast<std::size_t>(n - 1));
  return r;
}

// Closes the printer handle on every way out, including the throws below.
struct Imprimante {
  HANDLE h = nullptr;
  ~Imprimante() {
    if (h) ClosePrinter(h);
  }
};

}  // namespace

// Same contract as the CUPS version: trimmed name, an empty name throws, empty data returns before
// the printer is opened.
void imprimerSurSpouleur(const std::string& nom, const std::vector<uint8_t>& octets) {
  const std::string imprimante(rognerAscii(nom));
  if (imprimante.empty()) throw ErreurCommande(spouleur::kAucuneImprimante);
  if (octets.empty()) return;

  std::wstring nomLarge = large(imprimante);
  Imprimante p;
  if (!OpenPrinterW(nomLarge.data(), &p.h, nullptr)) {
    // Reset so the destructor does not close whatever OpenPrinterW left in the handle.
    p.h = nullptr;
    throw ErreurCommande(spouleur::introuvable(kPlateforme, imprimante, erreur(GetLastError())));
  }
  std::wstring document = large(spouleur::kNomDocument);
  std::wstring type = L"RAW";
  DOC_INFO_1W info{};
  info.pDocName = document.data();
  info.pOutputFile = nullptr;
  info.pDatatype = type.data();
  // Level 1 document info with the RAW datatype, so the spooler passes the bytes through
  // unchanged.
  if (StartDocPrinterW(p.h, 1, reinterpret_cast<LPBYTE>(&info)) == 0) {
    throw ErreurCommande(spouleur::travailRefuse(kPlateforme, imprimante, erreur(GetLastError())));
  }
  if (!StartPagePrinter(p.h)) {
    // The code is read before EndDocPrinter, which can overwrite the last error.
    const DWORD code = GetLastError();
    EndDocPrinter(p.h);
    throw ErreurCommande(spouleur::pageRefusee(kPlateforme, imprimante, erreur(code)));
  }
  const std::size_t total = octets.size();
  std::size_t envoyes = 0;
  while (envoyes < total) {
    // WritePrinter takes a DWORD count, so one call covers at most 0xFFFFFFFF bytes; it may write
    // fewer, and the loop advances by ecrits.
    const DWORD tranche = static_cast<DWORD>(std::min<std::size_t>(total - envoyes, 0xFFFFFFFFu));
    DWORD ecrits = 0;
    // Zero bytes written counts as a failure, otherwise the loop would never end.
    if (!WritePrinter(p.h, const_cast<uint8_t*>(octets.data() + envoyes), tranche, &ecrits) || ecrits == 0) {
      const DWORD code = GetLastError();
      EndPagePrinter(p.h);
      EndDocPrinter(p.h);
      throw ErreurCommande(spouleur::envoiInterrompu(imprimante, envoyes, total, erreur(code)));
    }
    envoyes += ecrits;
  }
  EndPagePrinter(p.h);
  EndDocPrinter(p.h);
}

std::vector<std::string> listerImprimantes() {
  // Local printers plus connections to shared printers; level 4 returns little more than their
  // names.
  const DWORD drapeaux = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  DWORD taille = 0;
  DWORD nombre = 0;
  // A first call with no buffer only reports the size needed; a size of 0 means there are no
  // printers.
  EnumPrintersW(drapeaux, nullptr, 4, nullptr, 0, &taille, &nombre);
  if (taille == 0) return {};
  std::vector<BYTE> tampon(taille);
  if (!EnumPrintersW(drapeaux, nullptr, 4, tampon.data(), taille, &taille, &nombre)) return {};
  const auto* infos = reinterpret_cast<const PRINTER_INFO_4W*>(tampon.data());
  std::vector<std::string> noms;
  for (DWORD i = 0; i < nombre; ++i) {
    if (infos[i].pPrinterName == nullptr) continue;
    std::string n = etroit(infos[i].pPrinterName);
    if (!n.empty()) noms.push_back(std::move(n));
  }
  return noms;
}

}  // namespace kivano
