#include "core/etat/etat_caisse.h"

#include <cassert>
#include <vector>

namespace kivano {

Json etatInitial() {
  return Json{
      {"ready", false},
      {"bootError", nullptr},
      {"fiscal", nullptr},
      {"profileKey", nullptr},
      {"operator", nullptr},
      {"activeCashierId", nullptr},
      {"codeAChanger", nullptr},
      {"accordEnAttente", nullptr},
      {"versionOperateur", 0},
      {"cashiers", Json::array()},
      {"regimeDroits", "ancien"},
      {"ticketPrenomSeul", false},
      {"session", nullptr},
      {"cashMovements", Json::array()},
      {"cart", Json::array()},
      {"formatsChoisis", Json::object()},
      {"cartDiscounts", Json::array()},
      {"lineDiscounts", Json::object()},
      {"remisesAppliquees", Json::array()},
      {"remisePalierRetiree", false},
      {"remisePalierPosee", nullptr},
      {"remisePalierCumulable", false},
      {"draftOnSite", nullptr},
      {"draftTrainingMode", nullptr},
      {"onSite", true},
      {"promotions", Json::array()},
      {"remisesPredefinies", Json::array()},
      {"products", Json::array()},
      {"politiqueCatalogue", nullptr},
      {"surchargesPrix", Json::object()},
      {"surchargesReseau", Json::array()},
      {"menus", Json::array()},
      {"modifierGroups", Json::array()},
      {"gridPages", Json::array()},
      {"openTables", Json::array()},
      {"activeTable", nullptr},
      {"parkedCarts", Json::array()},
      {"lastSale", nullptr},
      {"customers", Json::array()},
      {"customer", nullptr},
      {"customerMethod", nullptr},
      {"stampsManuels", nullptr},
      {"recompensesEnAttente", nullptr},
      {"lastAccrual", nullptr},
      {"refusRecompense", Json::array()},
      {"remisesOffertes", nullptr},
      {"remisesOffertesEchecPour", nullptr},
      {"autorisationCompte", nullptr},
      {"alerteCompte", nullptr},
      {"factureCompte", nullptr},
      {"compteClientTour", 0},
      {"avoirConsumeFailures", Json::array()},
      {"avoirsReemis", Json::array()},
      {"cartesEmises", Json::array()},
      {"avoirEcarts", nullptr},
      {"trainingMode", false},
      {"ecoleAConfirmer", nullptr},
      {"jetWriteError", nullptr},
      {"fiscalSyncStatus", nullptr},
      {"conservationArchives", nullptr},
      {"kivanoConnected", false},
      {"kivanoCommerceName", nullptr},
      {"kivanoMotifDeconnexion", nullptr},
      {"online", true},
      {"dernierePasse", nullptr},
      {"synchroEnCours", false},
      {"synchroGroupes", Json::array()},
      {"miroirTour", 0},
      {"planningTour", 0},
      {"stockTour", 0},
      {"rejetsReplicaTotal", 0},
      {"cumulActivite", Json{{"tentees", 0}, {"parDomaine", Json::object()}}},
      {"remplacement", nullptr},
      {"remplacementOuvert", false},
      {"alertesAcomptesRdv", Json::array()},
      {"bilanAcomptesRdv", nullptr},
      {"commandeEnCours", nullptr},
      {"devisEnCours", nullptr},
      {"rdvEnCours", nullptr},
      // Screen gate of the main window, computed after every change.
      {"porte", "init"},
  };
}

Json patchInitial(const std::vector<std::string>& champs) {
  const Json initial = etatInitial();
  Json patch = Json::object();
  for (const auto& champ : champs) patch[champ] = initial.at(champ);
  return patch;
}

EtatCaisse::EtatCaisse(Boucle& boucle) : boucle_(boucle), etat_(etatInitial()), copie_(etat_) {}

const Json& EtatCaisse::lire() const { return etat_; }

void EtatCaisse::modifier(const Json& patch) {
  assert(patch.is_object());
  Json reel = Json::object();
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    auto actuel = etat_.find(it.key());
    if (actuel != etat_.end() && *actuel == it.value()) continue;
    etat_[it.key()] = it.value();
    reel[it.key()] = it.value();
  }
  if (derivation_) {
    const Json derives = derivation_(etat_);
    for (auto it = derives.begin(); it != derives.end(); ++it) {
      auto actuel = etat_.find(it.key());
      if (actuel != etat_.end() && *actuel == it.value()) continue;
      etat_[it.key()] = it.value();
      reel[it.key()] = it.value();
    }
  }
  if (reel.empty()) return;
  uint64_t version;
  {
    std::lock_guard<std::mutex> garde(verrouCopie_);
    for (auto it = reel.begin(); it != reel.end(); ++it) copie_[it.key()] = it.value();
    version = ++version_;
  }
  std::vector<Observateur> aPrevenir;
  {
    std::lock_guard<std::mutex> garde(verrouObservateurs_);
    for (auto& [jeton, obs] : observateurs_) aPrevenir.push_back(obs);
  }
  for (auto& obs : aPrevenir) obs(reel, version);
}

void EtatCaisse::definirDerivation(std::function<Json(const Json&)> derivation) {
  derivation_ = std::move(derivation);
  modifier(Json::object());
}

Json EtatCaisse::instantane() const {
  std::lock_guard<std::mutex> garde(verrouCopie_);
  return copie_;
}

uint64_t EtatCaisse::version() const {
  std::lock_guard<std::mutex> garde(verrouCopie_);
  return version_;
}

int EtatCaisse::observer(Observateur observateur) {
  std::lock_guard<std::mutex> garde(verrouObservateurs_);
  const int jeton = prochainJeton_++;
  observateurs_[jeton] = std::move(observateur);
  return jeton;
}

void EtatCaisse::oublier(int jeton) {
  std::lock_guard<std::mutex> garde(verrouObservateurs_);
  observateurs_.erase(jeton);
}

}  // namespace kivano
