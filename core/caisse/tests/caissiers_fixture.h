#pragma once
// A till with the real shop database, the real journal writer (in-memory
// credential store) and the cashiers feature installed; a pinned clock.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/caisse/caissiers.h"
#include "core/caisse/caissiers_code.h"
#include "core/caisse/caissiers_installation.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/db/reglages.h"
#include "core/etat/caisse.h"
#include "core/fiscal/installation.h"
#include "core/fiscal/jet_installation.h"
#include "core/fiscal/tests/caisse_fiscale.h"
#include "core/fiscal/tests/outils_fiscaux.h"
#include "core/vente/champs_vente.h"

namespace kivano::test {

inline std::atomic<int64_t> horlogeCaissiers{1'780'000'000'000};

class PosteCaissiers : public AvecCaisseFiscale {
 protected:
  bool droitsFactices() const override { return false; }
  void SetUp() override {
    horlogeCaissiers = 1'780'000'000'000;
    fixerHorlogePourTests([] { return horlogeCaissiers.load(); });
    AvecCaisseFiscale::SetUp();
    caisse->adresseServeur = "https://bo.exemple.test";
    installerCaissiers(*caisse);
    etat.declarer(champsVente());  // the sale in progress, which leaving the shift empties
    boucle.executer([&] { etat.modifier({{"fiscal", caisse->crochets.chargerIdentiteFiscale(*caisse)}}); });
  }
  void TearDown() override {
    boucle.arreter();
    fixerHorlogePourTests(nullptr);
    AvecCaisseFiscale::TearDown();
  }

  void avancer(int64_t ms) { horlogeCaissiers += ms; }
  Json appeler(const std::string& nom, const Json& args = Json::object()) {
    return actions.appeler(nom, args);
  }
  // The French message of a refused action ("" when it succeeded).
  std::string refus(const std::string& nom, const Json& args = Json::object()) {
    try {
      appeler(nom, args);
    } catch (const ErreurMetier& e) {
      return e.what();
    }
    return "";
  }
  Json champ(const std::string& nom) { return etat.instantane().at(nom); }
  void modifier(const Json& patch) {
    boucle.executer([&] { etat.modifier(patch); });
  }
  BaseLocale& db() { return bases->db(); }
  std::optional<Json> meta(const std::string& cle) { return metaGet(db(), cle); }

  // Roster and regime, as stored and loaded.
  void poserRoster(const Json& liste, const std::string& regime = "ancien") {
    metaSet(db(), CASHIERS_KEY, liste);
    metaSet(db(), CLE_REGIME_DROITS, regime);
    boucle.executer([&] {
      Json patch = publierCaissiers(*caisse, liste);
      patch["regimeDroits"] = regime;
      etat.modifier(patch);
    });
  }
  // The roster with its fingerprints, as the till holds it in memory.
  Json roster() {
    return boucle.executer([&] { return rosterCaissiers(*caisse); });
  }

  // PARAM_CHANGE / AUTORISATION payloads written to the journal, in order.
  std::vector<Json> evenements(const std::string& type) {
    std::vector<Json> liste;
    for (const auto& e : allJetEntries(db()))
      if (e["eventType"] == type) liste.push_back(Json::parse(e["payloadCanonical"].get<std::string>()));
    return liste;
  }
};

// A cashier record; `code` empty = no code. Fingerprints are computed once per code.
inline Json caissier(const std::string& id, const std::string& nom, const std::string& role = "cashier",
                     const std::string& code = "", Json droits = nullptr, bool patron = false) {
  static std::map<std::string, EmpreinteCode> empreintes;
  Json c{{"id", id},
         {"name", nom},
         {"role", role},
         {"active", true},
         {"pinHash", nullptr},
         {"pinSalt", nullptr},
         {"badgeEmpreinte", nullptr},
         {"doitChanger", false},
         {"createdAt", "2026-01-01T00:00:00.000Z"}};
  if (!code.empty()) {
    auto it = empreintes.find(code);
    if (it == empreintes.end()) it = empreintes.emplace(code, empreinteCode(code)).first;
    c["pinHash"] = it->second.hash;
    c["pinSalt"] = it->second.sel;
  }
  if (!droits.is_null()) {
    c["droits"] = droits;
    c["patron"] = patron;
  }
  return c;
}

}  // namespace kivano::test
