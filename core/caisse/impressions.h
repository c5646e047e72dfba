#pragma once
// Printing on the till: the core builds a printout's bytes and says through
// which native command they go; the interface sends them (off the till loop)
// and reports the outcome, which journals a printer failure once per run of
// failures and the reprints.
//
// Each kind of printout is one registration:
//   enregistrerImpression(caisse, "x", [](Caisse& c, const Json& args, const ReglagesImpression& r) {
//     return DocumentImprime{imprimerX(lireX(c, args), r)};
//   });
// and the interface prints it with imprimer("x", args) (ui/src/impression/envoi.ts).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/commun/json.h"
#include "core/impression/escpos.h"
#include "core/impression/reglages_impression.h"

namespace kivano {

struct Caisse;

struct DocumentImprime {
  Octets octets;
  // Called with the outcome once the interface has sent the bytes (true:
  // printed). Not called when nothing was sent.
  std::function<void(bool imprime)> apres;
  // Nothing to print (e.g. no drawer to open after a card sale).
  bool rien = false;
  // Extra fields for the interface (e.g. the form a ticket was printed in).
  Json infos = Json::object();
};

// Builds one printout from the interface's arguments; throws ErreurMetier on
// bad input or a missing right.
using FabriqueImpression =
    std::function<DocumentImprime(Caisse&, const Json& arguments, const ReglagesImpression& reglages)>;

inline constexpr const char* PIECE_SOUS_SYSTEME_IMPRESSIONS =
    "sous-système d'impression (documents imprimables)";
inline constexpr const char* MESSAGE_SANS_IMPRIMANTE_USB =
    "Aucune imprimante USB choisie — voir Réglages → Ticket & imprimante.";
inline constexpr const char* MESSAGE_SANS_IMPRIMANTE_RESEAU =
    "Adresse IP de l'imprimante non renseignée — voir Réglages → Ticket & imprimante.";

class SousSystemeImpressions {
 public:
  void enregistrer(const std::string& document, FabriqueImpression fabrique);
  const FabriqueImpression& fabrique(const std::string& document) const;

  // A prepared printout waits for its outcome under a tracking number.
  int64_t suivre(const std::string& document, std::function<void(bool)> apres);
  struct EnAttente {
    std::string document;
    std::function<void(bool)> apres;
  };
  std::optional<EnAttente> reprendre(int64_t suivi);

  // A failure run is journalled once: true when this failure opens a run.
  bool ouvrirEchec();
  void fermerEchec();

  // Originals already printed ("{registerId}#{sequence}"): printing again is a duplicate.
  bool originalImprime(const std::string& ticket) const;
  void noterOriginal(const std::string& ticket);

 private:
  std::map<std::string, FabriqueImpression> fabriques_;
  mutable std::mutex verrou_;
  int64_t prochain_ = 1;
  std::map<int64_t, EnAttente> attente_;
  bool echecEnCours_ = false;
  std::map<std::string, bool> originaux_;
};

SousSystemeImpressions& impressionsDe(Caisse& caisse);

// Adds a kind of printout; a kind registered twice is a wiring fault.
void enregistrerImpression(Caisse& caisse, const std::string& document, FabriqueImpression fabrique);

// The stored print settings (meta printSettings), read field by field.
ReglagesImpression reglagesImpressionDe(Caisse& caisse);

// Creates the subsystem, registers the actions "preparerImpression",
// "resultatImpression", "ouvrirTiroir", "reglagesImpression",
// "enregistrerReglagesImpression", the printouts of the sale and those of
// the end of day.
void installerImpression(Caisse& caisse);

}  // namespace kivano
