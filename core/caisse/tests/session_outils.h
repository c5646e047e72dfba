#pragma once
// A till with a real shop database, the real fiscal identity and journal, and
// the cash session actions; the clock is pinned and the time zone is Paris.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/caisse/session_installation.h"
#include "core/caisse/sous_systeme_caissiers.h"
#include "core/commun/horloge.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/reglages.h"
#include "core/etat/caisse.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/installation.h"
#include "core/fiscal/jet.h"
#include "core/fiscal/jet_demarrage.h"
#include "core/fiscal/jet_installation.h"
#include "core/fiscal/tests/caisse_fiscale.h"
#include "core/fiscal/tests/outils_fiscaux.h"
#include "core/vente/installation.h"

namespace kivano::test {

inline void fuseauParis() {
  setenv("TZ", "Europe/Paris", 1);
  tzset();
}

inline int64_t ms(const std::string& iso) { return *lireIso(iso); }

class AvecSessionCaisse : public AvecCaisseFiscale {
 protected:
  void SetUp() override {
    fuseauParis();
    horloge = ms("2026-03-03T08:00:00.000Z");
    fixerHorlogePourTests([this] { return horloge.load(); });
    AvecCaisseFiscale::SetUp();
    // Closing a session logs the cashier out: the cashiers' memory, without their actions.
    caisse->sousSystemeCaissiers = std::make_shared<SousSystemeCaissiers>();
    installerSessionCaisse(*caisse);
    installerVente(*caisse);  // the catalogue the completion and the printouts read
    boucle.executer([&] {
      etat.modifier({{"fiscal", caisse->crochets.chargerIdentiteFiscale(*caisse)}});
      verificationsJournal(*caisse);
      etat.modifier({{"operator", Json{{"id", "c1"}, {"name", "Léa"}}}});
    });
  }
  void TearDown() override {
    boucle.arreter();
    fixerHorlogePourTests(nullptr);
    AvecCaisseFiscale::TearDown();
  }

  Json appeler(const std::string& nom, const Json& args = Json::object()) {
    return actions.appeler(nom, args);
  }
  std::string refus(const std::string& nom, const Json& args) {
    try {
      actions.appeler(nom, args);
    } catch (const ErreurMetier& e) {
      return e.what();
    }
    return "(accepté)";
  }
  Json champ(const std::string& nom) { return etat.instantane()[nom]; }
  BaseLocale& db() { return bases->db(); }
  // Products stored as a pull or the catalogue screen leaves them, under a chosen profile.
  void mettreCatalogue(const Json& produits) {
    db().ecrire({magasins::CATALOGUE}, [&](Transaction& t) {
      for (const Json& p : produits) t.put(magasins::CATALOGUE, p);
    });
    boucle.executer([&] {
      if (etat.champ("profileKey").is_null()) etat.modifier({{"profileKey", "epicerie"}});
      signalerCatalogueChange(*caisse);
    });
  }
  std::string registre() { return identiteFiscale(*caisse).etat()["registerId"]; }

  // Entries of the journal of one type, payloads parsed.
  std::vector<Json> evenements(const std::string& type) {
    std::vector<Json> r;
    for (const auto& e : allJetEntries(db()))
      if (e["eventType"] == type) {
        Json p = Json::parse(e["payloadCanonical"].get<std::string>());
        p["@operatorId"] = e["operatorId"];
        r.push_back(p);
      }
    return r;
  }
  std::vector<std::string> typesJournal() {
    std::vector<std::string> r;
    for (const auto& e : allJetEntries(db())) r.push_back(e["eventType"]);
    return r;
  }

  // Seals a ticket of one line for the sum of `paiements` at `quand`.
  Json sceller(const std::string& type, const std::string& quand, const Json& paiements,
               const std::string& jour = "2026-03-03") {
    int64_t total = 0;
    for (const auto& p : paiements) total += p["amountCents"].get<int64_t>();
    Json t = brouillonVente();
    t["ticketType"] = type;
    t["timestampUtc"] = quand;
    t["businessDate"] = jour;
    t["lines"][0]["unitPriceCents"] = total;
    t["payments"] = paiements;
    if (type == "REFUND") t["originTicketId"] = registre() + "#1";
    return scellerEtEnregistrerTicket(identiteFiscale(*caisse), db(), natives, t);
  }
  static Json especes(int64_t c) { return Json::array({{{"method", "cash"}, {"amountCents", c}}}); }
  static Json carte(int64_t c) { return Json::array({{{"method", "card"}, {"amountCents", c}}}); }

  std::atomic<int64_t> horloge{0};
};

}  // namespace kivano::test
