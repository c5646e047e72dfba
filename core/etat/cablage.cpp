/*
 * Checks at start that every piece and hook the till needs is wired. Every gap is gathered first
 * and then reported in one ErreurCablage, whose message lists them all. exigerPiece does the same
 * check for a single piece at the point where it is used.
 */
#include "core/etat/cablage.h"

#include <functional>
#include <utility>

#include "core/etat/caisse.h"

namespace kivano {

namespace {

std::string message(const std::vector<std::string>& manquants) {
  std::string liste;
  // Joins the names with ", "; for example, {"a", "b"} gives "a, b".
  for (const auto& m : manquants) liste += (liste.empty() ? "" : ", ") + m;
  return "La caisse ne peut pas démarrer : son installation est incomplète (il manque : " + liste +
         "). Contactez l'assistance.";
}

template <class F>
bool branche(const std::function<F>& f) {
  // A std::function converts to true only when it holds a callable.
  return static_cast<bool>(f);
}

}  // namespace

ErreurCablage::ErreurCablage(const std::vector<std::string>& manquants)
    : std::logic_error(message(manquants)), manquants_(manquants) {}

void exigerPiece(bool presente, const std::string& piece) {
  // Reports a single missing piece, using the same exception as the full check.
  if (!presente) throw ErreurCablage({piece});
}

void verifierCablage(const Caisse& caisse) {
  const CrochetsDemarrage& k = caisse.crochets;
  // In boot order; optional features not built yet are wired as explicit no-ops by the application.
  const std::vector<std::pair<bool, const char*>> pieces = {
      {caisse.bases != nullptr, "bases locales"},
      {caisse.reglages != nullptr, "réglages du poste"},
      {caisse.verrouChangement != nullptr, "verrou de changement de commerce"},
      {caisse.suiviDemarrage != nullptr, "suivi du démarrage"},
      {caisse.cycle != nullptr, "cycle de l'état de la caisse"},
      {branche(caisse.journal), "journal sécurisé"},
      {caisse.droits != nullptr, "vérification des droits"},
      {branche(k.chargerIdentiteFiscale), "chargement de l'identité fiscale"},
      {branche(k.retablirRemisesOffertes), "rétablissement des remises offertes"},
      {branche(k.libererRemisesOffertes), "libération des remises offertes"},
      {branche(k.amorcerHorlogeServeur), "horloge du serveur"},
      {branche(k.enrolerPremierCaissier), "enrôlement du premier caissier"},
      {branche(k.verificationsJournal), "contrôles de démarrage du journal"},
      {branche(k.envoyerRecusEnAttente), "reçus en attente"},
      {branche(k.pousserFidelite), "fidélité"},
      {branche(k.reprendreChargesCompte), "charges de compte client"},
      {branche(k.demarrerSync), "démarrage de la synchronisation"},
      {branche(k.arreterSync), "arrêt de la synchronisation"},
      {branche(k.demarrerTachesFond), "tâches de fond"},
  };
  // Collects names rather than stopping at the first gap.
  std::vector<std::string> manquants;
  for (const auto& [presente, nom] : pieces)
    if (!presente) manquants.emplace_back(nom);
  // Loading steps another subsystem owns: unplugged, the till would open with their fields empty.
  const std::vector<std::pair<const char*, const char*>> etapes = {
      {"session", "caisse"},   {"catalogue", "vente"},    {"surchargesPrix", "vente"},
      {"promotions", "vente"}, {"cashiers", "caissiers"}, {"regimeDroits", "caissiers"},
      {"parkedCarts", "vente"}};
  for (const auto& [etape, proprietaire] : etapes) {
    auto it = k.chargeurs.find(etape);
    // A missing entry and an empty function both count as unplugged.
    if (it == k.chargeurs.end() || !it->second)
      manquants.push_back(std::string("chargement « ") + etape + " » (" + proprietaire + ")");
  }
  // Throws only after every piece and loading step has been checked.
  if (!manquants.empty()) throw ErreurCablage(manquants);
}

}  // namespace kivano
