/*
 * Implements the print round trip. preparerImpression runs the registered fabrique with the stored
 * settings. It answers "rien", a not-configured message, or the bytes with the native command and
 * a tracking number. The interface then calls resultatImpression with that number and ok. The
 * pending entry is removed and a failure is journalled only when it opens a run of failures. The
 * document's apres callback then receives the outcome. A mutex guards pending entries, the failure
 * flag and the printed originals; registration of fabriques takes no lock.
 */
#include "core/caisse/impressions.h"

#include <stdexcept>

#include "core/caisse/impressions_bons.h"
#include "core/caisse/impressions_clotures.h"
#include "core/caisse/impressions_vente.h"
#include "core/caisse/reglages_impression_caisse.h"
#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/commun/texte.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/cablage.h"
#include "core/etat/caisse.h"
#include "core/fiscal/jet.h"

namespace kivano {

namespace {

// Outcomes never reported (a window closed mid-print) are forgotten past this.
constexpr size_t kAttenteMax = 64;

// Transport "usb" goes to the spooler by printer name. Any other transport is sent over TCP to the
// trimmed host and the port.
Json envoiVers(const ReglagesImpression& r) {
  if (r.printerTransport == "usb")
    return Json{{"commande", "print_spooler"}, {"arguments", Json{{"printer", rogner(r.printerName)}}}};
  return Json{{"commande", "print_tcp"},
              {"arguments", Json{{"host", rogner(r.printerHost)}, {"port", r.printerPort}}}};
}

Json preparer(Caisse& c, const std::string& document, const Json& arguments) {
  SousSystemeImpressions& s = impressionsDe(c);
  const FabriqueImpression& fabrique = s.fabrique(document);
  const ReglagesImpression reglages = reglagesImpressionDe(c);
  DocumentImprime doc = fabrique(c, arguments, reglages);
  // The fabrique's extra fields come first, so the "document" key set next always overrides one of
  // the same name.
  Json r = doc.infos.is_object() ? doc.infos : Json::object();
  r["document"] = document;
  // With nothing to print, no tracking number is issued and apres is dropped uncalled.
  if (doc.rien) {
    r["rien"] = true;
    return r;
  }
  // When no printer is configured, apres is likewise dropped and the interface only gets a message
  // to show.
  if (!imprimanteConfiguree(reglages)) {
    r["code"] = "not-configured";
    r["message"] =
        reglages.printerTransport == "usb" ? MESSAGE_SANS_IMPRIMANTE_USB : MESSAGE_SANS_IMPRIMANTE_RESEAU;
    return r;
  }
  r.update(envoiVers(reglages));
  r["octets"] = Json(doc.octets);
  // apres moves into the pending table; it runs only when the interface reports back with this
  // number.
  r["suivi"] = s.suivre(document, std::move(doc.apres));
  return r;
}

Json resultat(Caisse& c, const Json& a) {
  const auto suivi = entierOpt(a, "suivi");
  const auto ok = booleenOpt(a, "ok");
  // Both fields are required; a report without either changes nothing.
  if (!suivi || !ok) throw ErreurMetier("Résultat d'impression illisible : suivi et ok attendus.");
  SousSystemeImpressions& s = impressionsDe(c);
  auto attente = s.reprendre(*suivi);
  // An unknown number also covers an entry evicted past kAttenteMax, and a second report of the
  // same printout.
  if (!attente) throw ErreurMetier("Impression inconnue ou déjà signalée.");
  // Success closes the run of failures. For example, fail, fail, succeed, fail journals two
  // ANOMALY entries.
  if (*ok) {
    s.fermerEchec();
  } else if (s.ouvrirEchec()) {
    std::string message = texteDe(a, "message");
    // The interface's message is capped at 500 bytes before journalling.
    if (message.size() > 500) message.resize(500);
    logJet(c, "ANOMALY",
           Json{{"scope", "print"},
                {"document", attente->document},
                {"code", "transport"},
                {"message", message}});
  }
  // apres runs after journalling, and at most once per printout because its entry is already
  // removed.
  if (attente->apres) attente->apres(*ok);
  return Json::object();
}

}  // namespace

void SousSystemeImpressions::enregistrer(const std::string& document, FabriqueImpression fabrique) {
  // Wiring faults raise std::logic_error, unlike user input, which raises ErreurMetier.
  if (document.empty() || !fabrique) throw std::logic_error("document imprimable sans nom ou sans fabrique");
  if (!fabriques_.emplace(document, std::move(fabrique)).second)
    throw std::logic_error("document imprimable enregistré deux fois : " + document);
}

const FabriqueImpression& SousSystemeImpressions::fabrique(const std::string& document) const {
  auto it = fabriques_.find(document);
  if (it == fabriques_.end()) throw ErreurMetier("Document à imprimer inconnu : « " + document + " ».");
  return it->second;
}

int64_t SousSystemeImpressions::suivre(const std::string& document, std::function<void(bool)> apres) {
  std::lock_guard<std::mutex> garde(verrou_);
  while (attente_.size() >= kAttenteMax) attente_.erase(attente_.begin());
  // Tracking numbers start at 1 and only increase, so a number is never reused within the
  // subsystem's life.
  const int64_t n = prochain_++;
  attente_[n] = EnAttente{document, std::move(apres)};
  return n;
}

std::optional<SousSystemeImpressions::EnAttente> SousSystemeImpressions::reprendre(int64_t suivi) {
  std::lock_guard<std::mutex> garde(verrou_);
  auto it = attente_.find(suivi);
  if (it == attente_.end()) return std::nullopt;
  // The entry is moved out and erased under the lock, so only one report per printout can succeed.
  EnAttente e = std::move(it->second);
  attente_.erase(it);
  return e;
}

bool SousSystemeImpressions::ouvrirEchec() {
  std::lock_guard<std::mutex> garde(verrou_);
  // Returns true only on the transition from no failure to failure; later failures in the run
  // return false.
  const bool ouvre = !echecEnCours_;
  echecEnCours_ = true;
  return ouvre;
}

void SousSystemeImpressions::fermerEchec() {
  std::lock_guard<std::mutex> garde(verrou_);
  echecEnCours_ = false;
}

bool SousSystemeImpressions::originalImprime(const std::string& ticket) const {
  std::lock_guard<std::mutex> garde(verrou_);
  return originaux_.count(ticket) > 0;
}

void SousSystemeImpressions::noterOriginal(const std::string& ticket) {
  std::lock_guard<std::mutex> garde(verrou_);
  // No shown member removes entries, so a ticket stays marked as printed for the subsystem's
  // lifetime.
  originaux_[ticket] = true;
}

SousSystemeImpressions& impressionsDe(Caisse& caisse) {
  // Requires installerImpression to have created the subsystem first.
  exigerPiece(caisse.impressions != nullptr, PIECE_SOUS_SYSTEME_IMPRESSIONS);
  return *caisse.impressions;
}

void enregistrerImpression(Caisse& caisse, const std::string& document, FabriqueImpression fabrique) {
  impressionsDe(caisse).enregistrer(document, std::move(fabrique));
}

ReglagesImpression reglagesImpressionDe(Caisse& caisse) {
  const auto stocke = metaGet(baseDeLaCaisse(caisse), CLE_REGLAGES_IMPRESSION);
  return lireReglagesImpression(stocke ? *stocke : Json::object());
}

void installerImpression(Caisse& caisse) {
  // A second install on the same till is rejected as a wiring fault.
  if (caisse.impressions) throw std::logic_error("impression installée deux fois sur cette caisse");
  caisse.impressions = std::make_shared<SousSystemeImpressions>();
  Caisse* c = &caisse;
  caisse.actions.enregistrer("preparerImpression", [c](const Json& a) {
    const std::string document = texteStrictDe(a, "document");
    if (document.empty()) throw ErreurMetier("Indiquez le document à imprimer.");
    return preparer(*c, document, a);
  });
  // Opening the drawer follows the same prepare and report path, with the DOCUMENT_TIROIR
  // fabrique.
  caisse.actions.enregistrer("ouvrirTiroir", [c](const Json& a) { return preparer(*c, DOCUMENT_TIROIR, a); });
  caisse.actions.enregistrer("resultatImpression", [c](const Json& a) { return resultat(*c, a); });
  // These registrations come after the subsystem is created, because enregistrerImpression reaches
  // it through impressionsDe.
  installerReglagesImpression(caisse);
  enregistrerImpressionsVente(caisse);
  enregistrerImpressionsClotures(caisse);
  enregistrerImpressionsBons(caisse);
}

}  // namespace kivano
