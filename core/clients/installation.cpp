#include "core/clients/installation.h"

#include "core/clients/carte_fidelite.h"
#include "core/clients/champs_clients.h"
#include "core/clients/fiches_clients.h"
#include "core/clients/index_clients.h"
#include "core/clients/programme_fidelite.h"
#include "core/clients/rattachement.h"
#include "core/commun/json_acces.h"
#include "core/db/magasins.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"

namespace kivano {
namespace {

constexpr size_t kClientsAffiches = 25;
constexpr size_t kPassagesParPage = 50;

Json avecRecompense(const Json& config, Json client) {
  const std::string r = recompenseDisponible(config, client);
  if (!r.empty()) client["rewardAvailable"] = r;
  return client;
}

Json chercherClients(Caisse& caisse, const Json& a) {
  const size_t limite =
      static_cast<size_t>(std::clamp<int64_t>(entierOu(a, "limite", kClientsAffiches), 1, 200));
  auto r = chercherClientsLocaux(baseDeLaCaisse(caisse), texteDe(a, "q"), limite);
  const Json config = configFideliteDeLaCaisse(caisse);
  Json clients = Json::array();
  for (auto& c : r.clients) clients.push_back(avecRecompense(config, std::move(c)));
  return {{"clients", clients}, {"caches", r.caches}};
}

Json attacher(Caisse& caisse, const Json& a) {
  Json client = valeurOuNul(a, "customer");
  std::string id = client.is_object() ? texteDe(client, "id") : texteDe(a, "customerId");
  if (id.empty()) throw ErreurMetier("Client introuvable.");
  BaseLocale& base = baseDeLaCaisse(caisse);
  id = idSurvivant(base, id);
  if (auto local = base.get(magasins::CUSTOMERS, id)) client = *local;
  if (!client.is_object() || texteDe(client, "id") != id) throw ErreurMetier("Client introuvable.");
  std::string methode = texteDe(a, "method");
  if (methode.empty()) methode = methodeRattachement(texteDe(a, "q"), client);
  rattacherClient(caisse, client, methode);
  return nullptr;
}

Json scannerCarte(Caisse& caisse, const Json& a) {
  const std::string code = normaliserCarte(texteDe(a, "code"));
  auto client = clientParCarte(baseDeLaCaisse(caisse), code);
  if (!client) throw ErreurMetier("Carte inconnue : " + code);
  rattacherClient(caisse, *client, "barcode");
  return {{"client", *client}};
}

Json ficheClient(Caisse& caisse, const Json& a) {
  BaseLocale& base = baseDeLaCaisse(caisse);
  const std::string id = idSurvivant(base, texteDe(a, "id"));
  auto client = base.get(magasins::CUSTOMERS, id);
  if (!client) throw ErreurMetier("Fiche client introuvable sur ce poste.");
  auto passages = passagesDuClient(base, id, kPassagesParPage + 1, entierOpt(a, "avant"));
  const bool suite = passages.size() > kPassagesParPage;
  if (suite) passages.pop_back();
  return {{"client", avecRecompense(configFideliteDeLaCaisse(caisse), *client)},
          {"passages", passages},
          {"suite", suite}};
}

}  // namespace

void installerClients(Caisse& caisse) {
  caisse.etat.declarer(champsClients());
  Caisse* c = &caisse;
  caisse.actions.enregistrer("chercherClients", [c](const Json& a) { return chercherClients(*c, a); });
  caisse.actions.enregistrer("attachCustomer", [c](const Json& a) { return attacher(*c, a); });
  caisse.actions.enregistrer("detachCustomer", [c](const Json&) {
    detacherClient(*c);
    return Json();
  });
  caisse.actions.enregistrer("scannerCarteClient", [c](const Json& a) { return scannerCarte(*c, a); });
  caisse.actions.enregistrer("ficheClient", [c](const Json& a) { return ficheClient(*c, a); });
  // The files stay in the database; the state only gets the programme.
  caisse.crochets.chargeurs["customers"] = [](Caisse& k, const Json&) {
    preparerIndexClients(baseDeLaCaisse(k));
    return Json{{"customers", Json::array()}, {"fideliteConfig", configFideliteDeLaCaisse(k)}};
  };
}

}  // namespace kivano
