/*
 * Reads and saves the print settings held in the base's meta record. A save checks each given
 * field against the field lists and its own limits and merges them over the stored record. Before
 * and after are rendered through lireReglagesImpression, the meta is written only when the record
 * changed, and a PARAM_CHANGE is journaled when an identity or printer field differs. Any refusal
 * throws before anything is written, so a save is all or nothing.
 */
#include "core/caisse/reglages_impression_caisse.h"

#include <algorithm>
#include <cstring>

#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/etat/droit_requis.h"
#include "core/fiscal/jet.h"

namespace kivano {

namespace {

// Identity fields: a change is journaled with its before and after values.
constexpr const char* kIdentite[] = {"shopName",     "raisonSociale", "siret", "vatNumber",
                                     "addressLine1", "addressLine2",  "phone", "openingHours"};
// Free texts, checked like identity but never journaled.
constexpr const char* kAutresTextes[] = {"headerText", "footerText", "qrUrl", "qrLabel"};
// Printer fields whose change is journaled by name only, without values.
constexpr const char* kPoste[] = {"printerTransport", "printerName",  "printerHost",
                                  "printerPort",      "paperWidthMm", "openDrawerOnCash"};
constexpr size_t kTexteMax = 500;

bool parmi(const std::string& champ, const auto& liste) {
  return std::any_of(std::begin(liste), std::end(liste), [&](const char* c) { return champ == c; });
}

[[noreturn]] void refuser(const std::string& message) {
  throw ErreurMetier(message + " Rien n'a été enregistré.");
}

void verifierChamp(const std::string& cle, const Json& v) {
  // Text fields: printerHost at most 253, printerName 256, the rest kTexteMax, all measured in
  // bytes of the UTF-8 text.
  if (parmi(cle, kIdentite) || parmi(cle, kAutresTextes) || cle == "printerName" || cle == "printerHost") {
    if (!v.is_string()) refuser("Le champ « " + cle + " » doit être un texte.");
    const size_t max = cle == "printerHost" ? 253 : cle == "printerName" ? 256 : kTexteMax;
    if (v.get<std::string>().size() > max)
      refuser("Le champ « " + cle + " » dépasse " + std::to_string(max) + " caractères.");
  } else if (cle == "printerTransport") {
    // Compared as Json, so any non-string value is refused as well.
    if (v != "usb" && v != "network") refuser("Choisissez une imprimante USB ou réseau.");
  } else if (cle == "printerPort") {
    if (!v.is_number_integer() || v.get<int64_t>() < 1 || v.get<int64_t>() > 65535)
      refuser("Port de l'imprimante invalide : un nombre entier de 1 à 65535 (souvent 9100).");
  } else if (cle == "paperWidthMm") {
    if (v != 58 && v != 80) refuser("Largeur de papier invalide : 58 ou 80 mm.");
  } else if (cle == "printerCols") {
    // null is accepted and clears the override, leaving the column count to the paper width.
    if (!v.is_null() && (!v.is_number_integer() || v.get<int64_t>() < 24 || v.get<int64_t>() > 64))
      refuser("Nombre de colonnes invalide : de 24 à 64, ou vide pour la largeur du papier.");
  } else if (cle == "openDrawerOnCash" || cle == CHAMP_IMPRESSION_AUTO) {
    if (!v.is_boolean()) refuser("Le choix « " + cle + " » doit être oui ou non.");
  } else {
    // An unknown key refuses the whole save, so a misspelled field is never stored.
    refuser("Réglage d'impression inconnu : « " + cle + " ».");
  }
}

// The PARAM_CHANGE record of a change, or null when nothing that counts moved.
Json changement(const Json& avant, const Json& apres) {
  Json identite = Json::object();
  for (const char* c : kIdentite)
    if (avant[c] != apres[c]) identite[c] = Json{{"before", avant[c]}, {"after", apres[c]}};
  Json poste = Json::array();
  for (const char* c : kPoste)
    if (avant[c] != apres[c]) poste.push_back(c);
  // Header, footer, QR, columns and auto-print are not in either list, so editing only them saves
  // without journaling.
  if (identite.empty() && poste.empty()) return nullptr;
  return Json{{"scope", "print-settings"}, {"identity", identite}, {"device", poste}};
}

Json stockes(Caisse& c) {
  const auto v = metaGet(baseDeLaCaisse(c), CLE_REGLAGES_IMPRESSION);
  // Missing or non-object meta reads as an empty object.
  return v && v->is_object() ? *v : Json::object();
}

}  // namespace

// colonnes, logo and configuree are derived for display, and autoPrintTicket is read from the
// stored record rather than from r.
Json reglagesImpressionEnJson(const ReglagesImpression& r, const Json& stocke) {
  Json j{{"shopName", r.shopName},
         {"raisonSociale", r.raisonSociale},
         {"addressLine1", r.addressLine1},
         {"addressLine2", r.addressLine2},
         {"phone", r.phone},
         {"openingHours", r.openingHours},
         {"siret", r.siret},
         {"vatNumber", r.vatNumber},
         {"headerText", r.headerText},
         {"footerText", r.footerText},
         {"qrUrl", r.qrUrl},
         {"qrLabel", r.qrLabel},
         {"printerTransport", r.printerTransport},
         {"printerName", r.printerName},
         {"printerHost", r.printerHost},
         {"printerPort", r.printerPort},
         {"paperWidthMm", r.paperWidthMm},
         {"printerCols", r.printerCols ? Json(*r.printerCols) : Json()},
         {"colonnes", colonnesImprimees(r)},
         {"openDrawerOnCash", r.openDrawerOnCash},
         {"logo", r.logoRaster.has_value()},
         {CHAMP_IMPRESSION_AUTO, booleenOu(stocke, CHAMP_IMPRESSION_AUTO)},
         {"configuree", imprimanteConfiguree(r)}};
  return j;
}

// r is a local copy, so a refusal on a later field also discards the fields already merged.
Json fusionnerReglagesImpression(const Json& stocke, const Json& modifs) {
  if (!modifs.is_object()) refuser("Réglages d'impression illisibles.");
  Json r = stocke.is_object() ? stocke : Json::object();
  for (auto it = modifs.begin(); it != modifs.end(); ++it) {
    verifierChamp(it.key(), it.value());
    r[it.key()] = it.value();
  }
  return r;
}

void installerReglagesImpression(Caisse& caisse) {
  Caisse* c = &caisse;
  caisse.actions.enregistrer("reglagesImpression", [c](const Json&) {
    const Json s = stockes(*c);
    return reglagesImpressionEnJson(lireReglagesImpression(s), s);
  });
  caisse.actions.enregistrer("enregistrerReglagesImpression", [c](const Json& a) {
    // The right is checked before anything is read or changed.
    exigerDroitInstalle(*c, "boutique_infos");
    const Json avant = stockes(*c);
    const Json apres = fusionnerReglagesImpression(avant, valeurOuNul(a, "reglages"));
    const Json lu = reglagesImpressionEnJson(lireReglagesImpression(apres), apres);
    // Before is rendered the same way as after, so the diff compares rendered settings on both
    // sides.
    const Json change = changement(reglagesImpressionEnJson(lireReglagesImpression(avant), avant), lu);
    // An unchanged save leaves the meta untouched but still returns the rendered settings.
    if (apres != avant) metaSet(baseDeLaCaisse(*c), CLE_REGLAGES_IMPRESSION, apres);
    if (!change.is_null()) logJet(*c, "PARAM_CHANGE", change);
    return lu;
  });
}

}  // namespace kivano
