#include "core/impression/reglages_impression.h"

#include <cmath>

#include "core/commun/json_acces.h"
#include "core/commun/texte.h"

namespace kivano {

// Reads the stored print settings into a ReglagesImpression. It starts from the struct defaults
// and overwrites a field only when the stored value passes that field's check. The other functions
// derive the line width, the widest logo and whether a printer target is set.
ReglagesImpression lireReglagesImpression(const Json& j) {
  ReglagesImpression r;
  // The field's current value is passed as the fallback, so a key that yields nothing keeps the
  // struct default, such as footerText.
  auto texte = [&](const char* cle, std::string& champ) { champ = texteDe(j, cle, champ); };
  texte("shopName", r.shopName);
  texte("raisonSociale", r.raisonSociale);
  texte("addressLine1", r.addressLine1);
  texte("addressLine2", r.addressLine2);
  texte("phone", r.phone);
  texte("openingHours", r.openingHours);
  texte("siret", r.siret);
  texte("vatNumber", r.vatNumber);
  texte("headerText", r.headerText);
  texte("footerText", r.footerText);
  texte("qrUrl", r.qrUrl);
  texte("qrLabel", r.qrLabel);
  texte("printerName", r.printerName);
  texte("printerHost", r.printerHost);

  // A port outside 1–65535 keeps 9100.
  if (const auto port = entierOpt(j, "printerPort"); port && *port >= 1 && *port <= 65535)
    r.printerPort = *port;
  // Anything but exactly "usb" becomes "network".
  r.printerTransport = texteDe(j, "printerTransport") == "usb" ? "usb" : "network";
  // Only 58 is accepted; any other width stays at 80.
  if (const auto largeur = entierOpt(j, "paperWidthMm"); largeur && *largeur == 58) r.paperWidthMm = 58;
  // Any number is kept here, even a fraction or one out of range; colonnesImprimees does the
  // filtering.
  if (const Json* c = champDefini(j, "printerCols"); c && c->is_number()) r.printerCols = c->get<double>();
  if (const auto b = booleenOpt(j, "openDrawerOnCash")) r.openDrawerOnCash = *b;
  if (const Json* logo = champDefini(j, "logoRaster")) {
    const auto l = entierOpt(*logo, "widthDots");
    const auto h = entierOpt(*logo, "heightDots");
    const std::string donnees = texteDe(*logo, "dataBase64");
    // The logo is kept only when both sizes are positive and the data is present; otherwise it
    // stays unset.
    if (l && h && *l > 0 && *h > 0 && !donnees.empty()) r.logoRaster = LogoRaster{*l, *h, donnees};
  }
  return r;
}

int colonnesImprimees(const ReglagesImpression& r) {
  if (r.printerCols) {
    const double c = *r.printerCols;
    // For example, 48 is used as is, while 48.5 or 70 falls back to 42 on 80 mm paper.
    if (std::floor(c) == c && c >= 24 && c <= 64) return static_cast<int>(c);
  }
  return r.paperWidthMm == 58 ? 32 : 42;
}

int largeurLogoMax(const ReglagesImpression& r) { return r.paperWidthMm == 58 ? 384 : 504; }

bool imprimanteConfiguree(const ReglagesImpression& r) {
  // USB needs a printer name and network needs a host; a value that is blank after rogner counts
  // as unset.
  return !rogner(r.printerTransport == "usb" ? r.printerName : r.printerHost).empty();
}

}  // namespace kivano
