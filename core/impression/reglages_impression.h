#pragma once
// The shop's print settings (meta key printSettings), read field by field:
// a field of the wrong type takes its default, never an error.
#include <cstdint>
#include <optional>
#include <string>

#include "core/commun/json.h"

namespace kivano {

struct LogoRaster {
  int64_t largeurPoints = 0;
  int64_t hauteurPoints = 0;
  std::string donneesBase64;
};

struct ReglagesImpression {
  std::string shopName, raisonSociale, addressLine1, addressLine2, phone, openingHours;
  std::string siret, vatNumber, headerText;
  std::string footerText = "Merci de votre visite !";
  std::optional<LogoRaster> logoRaster;
  std::string qrUrl, qrLabel;
  std::string printerTransport = "network";  // "usb" or "network"
  std::string printerName, printerHost;
  int64_t printerPort = 9100;
  int paperWidthMm = 80;  // 58 or 80
  std::optional<double> printerCols;
  bool openDrawerOnCash = true;
};

ReglagesImpression lireReglagesImpression(const Json& stocke);

// Characters per line: printerCols when an integer from 24 to 64, else 42
// on 80 mm paper and 32 on 58 mm.
int colonnesImprimees(const ReglagesImpression& r);
// Widest logo in dots: 504 on 80 mm, 384 on 58 mm.
int largeurLogoMax(const ReglagesImpression& r);
bool imprimanteConfiguree(const ReglagesImpression& r);

}  // namespace kivano
