/*
 * Maps journal event types to French labels through one ordered table. A map built from that table
 * serves lookups, and a list keeps the types in table order. A stored write-failure record is also
 * turned into the text of a warning card.
 */
#include "core/fiscal/jet_evenements.h"

#include <map>
#include <utility>

namespace kivano {
namespace {

// The order here is the display order of typesEvenementJet; a type added here becomes known,
// labelled and listed.
const std::vector<std::pair<std::string, std::string>>& table() {
  static const std::vector<std::pair<std::string, std::string>> t = {
      {"OPEN_SESSION", "Ouverture de session"},
      {"CLOSE_SESSION", "Fermeture de session"},
      {"CLOSURE_X", "Clôture X (lecture)"},
      {"CLOSURE_Z", "Clôture Z (fiscale)"},
      {"PERIODIC_CLOSURE", "Clôture périodique"},
      {"ARCHIVE", "Archivage"},
      {"DUPLICATA", "Duplicata de ticket"},
      {"CASH_IN", "Apport en espèces"},
      {"CASH_OUT", "Sortie d’espèces"},
      {"TRAINING_TOGGLE", "Bascule mode école"},
      {"PARAM_CHANGE", "Changement de paramétrage"},
      {"ANOMALY", "Anomalie technique"},
      {"REGISTER_PAIRED", "Appairage de la caisse"},
      {"DEGRADED_MODE_START", "Entrée en mode dégradé"},
      {"DEGRADED_MODE_END", "Sortie du mode dégradé"},
      {"DATA_CENTRALIZED", "Données remontées au serveur"},
      {"SEQUENCE_BREAK", "Rupture de séquence"},
      {"VERSION_CHANGE", "Changement de version du logiciel"},
      {"CLOCK_DRIFT", "Horloge du poste en dérive (ou rétablie)"},
      {"CATALOGUE_CHANGE", "Modification du catalogue"},
      {"SCAN_AMBIGU", "Scan ambigu tranché"},
      {"PAYMENT_METHOD_CORRECTION", "Correction du moyen de paiement"},
      {"AVOIR_GRACIEUX", "Avoir accordé sans contrepartie"},
      {"RECOMPENSE_REFUSEE", "Récompense donnée puis refusée par la plateforme"},
      {"TICKET_CANCELLED", "Annulation totale d’un ticket"},
      {"SESSION_DAY_ROLL", "Journée comptable avancée au premier ticket"},
      {"COMMANDE_ENCAISSEE", "Commande client encaissée"},
      {"COMMANDE_REMISE", "Commande client remise"},
      {"JOURNEE_RECTIFIEE", "Journée d’une clôture rectifiée"},
      {"VENTE_ATTRIBUEE", "Vente attribuée à un autre vendeur"},
      {"CREDIT_MANUEL", "Tampons crédités sans encaissement"},
      {"COMPTE_CLIENT", "Compte client"},
      {"AUTORISATION", "Accord sur place"},
      {"INDEMNITE_VERSEE", "Indemnité versée à une cliente (hors chiffre d’affaires)"},
      {"INDEMNITE_ANNULEE", "Indemnité annulée par le patron (hors chiffre d’affaires)"},
  };
  return t;
}

const std::map<std::string, std::string>& index() {
  // Built once from the table. A duplicated type would keep its first label, because map range
  // construction ignores later equal keys.
  static const std::map<std::string, std::string> m(table().begin(), table().end());
  return m;
}

}  // namespace

std::string libelleEvenementJet(const std::string& eventType) {
  auto it = index().find(eventType);
  // Unknown types fall back to the raw type, so every journal event still shows something.
  return it == index().end() ? eventType : it->second;
}

bool evenementJetConnu(const std::string& eventType) { return index().count(eventType) > 0; }

const std::vector<std::string>& typesEvenementJet() {
  static const std::vector<std::string> types = [] {
    std::vector<std::string> v;
    for (const auto& [type, _] : table()) v.push_back(type);
    return v;
  }();
  return types;
}

// Anything that is not an object, null included, gives null, so no card is shown.
Json carteEchecJournal(const Json& e) {
  if (!e.is_object()) return nullptr;
  // A count above 1 takes the plural wording and 0 or 1 the singular, e.g. count 3 gives "3
  // événements n’ont pas pu être écrits au journal technique".
  const int64_t n = e.value("count", int64_t{0});
  // A record without a chain is treated as the real journal.
  const bool ecole = e.value("chain", std::string(kJet)) == kJetTraining;
  const std::string journal = ecole ? "journal du mode école" : "journal technique";
  std::string titre =
      std::to_string(n) +
      (n > 1 ? " événements n’ont pas pu être écrits au " : " événement n’a pas pu être écrit au ") + journal;
  std::string detail = "Dernier échec : " + libelleEvenementJet(e.value("eventType", std::string())) + " — " +
                       e.value("error", std::string()) +
                       ". Cet événement ne sera pas rattrapé : le journal est en ajout seul et sa séquence a "
                       "continué sans lui. La vérification d’intégrité ne peut pas le signaler — une entrée "
                       "jamais écrite ne laisse aucun trou dans la chaîne.";
  return Json{{"titre", titre}, {"detail", detail}};
}

}  // namespace kivano
