/*
 * Registers the till's customer actions and two hooks on the Caisse: local and server search,
 * attaching and detaching, card scan, the customer file with its visits, online creation and
 * update, reward reservation, hand-typed stamps, merge, and the loyalty take-back on a refund. The
 * asynchronous actions share one pattern: they raise `numero` in their state field, post
 * "en_cours", send an interactive request and return {enCours, numero}, and the callback writes
 * the outcome under the same number. Customers shown to the cashier get a `rewardAvailable` label
 * from the shop's loyalty configuration. The `customers` loader prepares the search index and puts
 * only the loyalty programme in the state.
 */
#include "core/clients/installation.h"

#include <cctype>

#include "core/clients/carte_fidelite.h"
#include "core/clients/champs_clients.h"
#include "core/clients/credits_fidelite.h"
#include "core/clients/etapes_sync.h"
#include "core/clients/fiches_clients.h"
#include "core/clients/gestes_clients.h"
#include "core/clients/index_clients.h"
#include "core/clients/programme_fidelite.h"
#include "core/clients/rattachement.h"
#include "core/clients/reprises_fidelite.h"
#include "core/commun/console.h"
#include "core/commun/json_acces.h"
#include "core/commun/texte.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/sync/client_kivano.h"
#include "core/sync/erreurs_serveur.h"
#include "core/sync/module_sync.h"

namespace kivano {
namespace {

// Number of customers returned by chercherClients when the call gives no "limite".
constexpr size_t kClientsAffiches = 25;
// One page of visits on the customer file; a 51st visit is fetched only to know whether another
// page follows.
constexpr size_t kPassagesParPage = 50;
// Upper bound on the visits read for the totals of the first page.
constexpr size_t kPassagesTotaux = 100'000;

// The client is taken by value and gets the label only when one is available, so a customer with
// no reward carries no key at all.
Json avecRecompense(const Json& config, Json client) {
  const std::string r = recompenseDisponible(config, client);
  if (!r.empty()) client["rewardAvailable"] = r;
  return client;
}

Json chercherClients(Caisse& caisse, const Json& a) {
  // Clamped to 1..200: 0 gives 1, 500 gives 200, and an absent value gives 25.
  const size_t limite =
      static_cast<size_t>(std::clamp<int64_t>(entierOu(a, "limite", kClientsAffiches), 1, 200));
  auto r = chercherClientsLocaux(baseDeLaCaisse(caisse), texteDe(a, "q"), limite);
  const Json config = configFideliteDeLaCaisse(caisse);
  Json clients = Json::array();
  for (auto& c : r.clients) clients.push_back(avecRecompense(config, std::move(c)));
  return {{"clients", clients}, {"caches", r.caches}, {"cachesAuMoins", r.cachesAuMoins}};
}

// The server's search for the picker (connected, 2 characters or more); the
// answer lands in `rechercheClientsServeur`, mapped like local files.
Json chercherClientsServeur(Caisse& caisse, const Json& a) {
  const std::string q = rogner(texteDe(a, "q"));
  ModuleSync* m = moduleSync(caisse);
  // Not an error: offline, or a query under 2 bytes once trimmed, only answers {enCours:false};
  // the size is in bytes, so a single two-byte letter passes.
  if (!m || !m->client().connecte() || q.size() < 2) return {{"enCours", false}};
  // Each search takes the previous number plus one, so an answer arriving after a newer search can
  // be told apart by its number.
  const int64_t numero = entierOu(caisse.etat.champ("rechercheClientsServeur"), "numero") + 1;
  caisse.etat.modifier({{"rechercheClientsServeur", {{"etat", "en_cours"}, {"numero", numero}, {"q", q}}}});
  std::string encode;
  // Percent-encodes every byte other than letters, digits, '-', '_' and '.', in upper-case hex: "a
  // b" becomes "a%20b".
  for (unsigned char ch : q) {
    static const char* hex = "0123456789ABCDEF";
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.')
      encode += static_cast<char>(ch);
    else
      encode += std::string("%") + hex[ch >> 4] + hex[ch & 15];
  }
  RequeteServeur r;
  r.methode = "GET";
  r.chemin = "/api/pos/clients/search?q=" + encode;
  r.interactive = true;
  Caisse* c = &caisse;
  m->client().appeler(std::move(r), [c, numero, q](ReponseServeur rep) {
    // The outcome starts as "echec" with an empty list; only an answer that is ok and an array
    // turns it into "reussi".
    Json issue = {{"etat", "echec"}, {"numero", numero}, {"q", q}, {"clients", Json::array()}};
    if (rep.ok() && rep.corps.is_array()) {
      const Json config = configFideliteDeLaCaisse(*c);
      const std::string programme = texteDe(config, "programType", "points");
      for (const Json& s : rep.corps)
        if (s.is_object() && texteDe(s, "deleted_at").empty())
          issue["clients"].push_back(avecRecompense(config, clientDepuisServeur(s, programme)));
      issue["etat"] = "reussi";
    }
    // Written in every case, network failure included, so the picker never stays on "en_cours".
    c->etat.modifier({{"rechercheClientsServeur", issue}});
  });
  return {{"enCours", true}, {"numero", numero}};
}

Json attacher(Caisse& caisse, const Json& a) {
  Json client = valeurOuNul(a, "customer");
  // The id comes from the given customer object when there is one, otherwise from "customerId".
  std::string id = client.is_object() ? texteDe(client, "id") : texteDe(a, "customerId");
  if (id.empty()) throw ErreurMetier("Client introuvable.");
  BaseLocale& base = baseDeLaCaisse(caisse);
  // idSurvivant turns the id of a merged-away file into the file that absorbed it.
  id = idSurvivant(base, id);
  // The local file wins over the object that was passed; an object from the server's search with
  // the same id is stored so it stays available offline.
  if (auto local = base.get(magasins::CUSTOMERS, id))
    client = *local;
  else if (client.is_object() && texteDe(client, "id") == id)
    enregistrerClient(base, client);  // found by the server's search: kept for offline
  // Throws when no file was found, and also when the given object carries the merged-away id while
  // the survivor is not stored here.
  if (!client.is_object() || texteDe(client, "id") != id) throw ErreurMetier("Client introuvable.");
  std::string methode = texteDe(a, "method");
  // Without an explicit method, it is worked out from the typed query and the customer.
  if (methode.empty()) methode = methodeRattachement(texteDe(a, "q"), client);
  rattacherClient(caisse, client, methode);
  return nullptr;
}

// Local file, else the survivor of a merged card, else (connected) the server's search.
Json scannerCarte(Caisse& caisse, const Json& a) {
  const std::string code = normaliserCarte(texteDe(a, "code"));
  // The local lookup comes first; the server is asked only when this finds nothing.
  if (auto client = clientParCarte(baseDeLaCaisse(caisse), code)) {
    rattacherClient(caisse, *client, "barcode");
    return {{"client", *client}};
  }
  ModuleSync* m = moduleSync(caisse);
  // Offline, or a code that is not a card code, ends here with "Carte inconnue" and no request.
  if (!m || !m->client().connecte() || !estCodeCarte(code)) throw ErreurMetier("Carte inconnue : " + code);
  const int64_t numero = entierOu(caisse.etat.champ("rechercheCarte"), "numero") + 1;
  caisse.etat.modifier({{"rechercheCarte", {{"etat", "en_cours"}, {"numero", numero}, {"code", code}}}});
  RequeteServeur r;
  r.methode = "GET";
  r.chemin = "/api/pos/clients/search?q=" + code;
  r.interactive = true;
  Caisse* c = &caisse;
  m->client().appeler(std::move(r), [c, numero, code](ReponseServeur rep) {
    // The outcome starts as "echec" with the unknown-card message, which stays when no entry
    // matches.
    Json issue = {
        {"etat", "echec"}, {"numero", numero}, {"code", code}, {"message", "Carte inconnue : " + code}};
    try {
      if (rep.ok() && rep.corps.is_array())
        for (const Json& s : rep.corps) {
          const Json local =
              clientDepuisServeur(s, texteDe(configFideliteDeLaCaisse(*c), "programType", "points"));
          // The server's search can return other customers; only an exact barcode match is taken,
          // and the first one ends the loop.
          if (texteDe(local, "barcode") != code) continue;
          // Stored before attaching, so the customer stays on this till even if attaching then
          // throws.
          enregistrerClient(baseDeLaCaisse(*c), local);
          rattacherClient(*c, local, "barcode");
          issue = {{"etat", "reussi"}, {"numero", numero}, {"code", code}};
          break;
        }
    } catch (const std::exception& e) {
      issue["message"] = e.what();
    }
    c->etat.modifier({{"rechercheCarte", issue}});
  });
  return {{"enCours", true}, {"numero", numero}};
}

Json ficheClient(Caisse& caisse, const Json& a) {
  BaseLocale& base = baseDeLaCaisse(caisse);
  const std::string id = idSurvivant(base, texteDe(a, "id"));
  auto client = base.get(magasins::CUSTOMERS, id);
  if (!client) throw ErreurMetier("Fiche client introuvable sur ce poste.");
  // Asks for 51 visits before the "avant" cursor; a 51st proves a next page exists and is then
  // dropped.
  auto passages = passagesDuClient(base, id, kPassagesParPage + 1, entierOpt(a, "avant"));
  const bool suite = passages.size() > kPassagesParPage;
  if (suite) passages.pop_back();
  Json r = {{"client", avecRecompense(configFideliteDeLaCaisse(caisse), *client)},
            {"passages", passages},
            {"suite", suite}};
  // The totals on the first page only: they read every visit of the customer.
  if (!entierOpt(a, "avant")) r["totaux"] = totauxPassages(passagesDuClient(base, id, kPassagesTotaux));
  return r;
}

constexpr const char* kHorsLigne =
    "Caisse déconnectée : la fiche client s’enregistre en ligne. Rien ne sera perdu, mais rien ne peut être "
    "enregistré tant que la connexion n’est pas revenue.";

void issueCreation(Caisse& caisse, int64_t numero, const std::string& etat, const std::string& message,
                   const Json& client) {
  // Every create or update outcome lands in `enregistrementClient`, carrying the customer under
  // "client" when one is given.
  poserIssueServeur(caisse, "enregistrementClient", numero, etat, message, "client", client);
}

// The answer to a file created or updated: stored on this till, and shown in
// the cart when it is the attached customer.
void surReponseFiche(Caisse& c, int64_t numero, const ReponseServeur& rep) {
  const Json& b = rep.corps;
  if (!rep.repondu())
    return issueCreation(c, numero, "echec", "Réseau indisponible — la fiche n’a pas été enregistrée.",
                         nullptr);
  if (!rep.ok()) {
    const std::string code = rep.code();
    if (rep.status() == 409 && code == "deja_fusionnee")
      return issueCreation(c, numero, "echec", "Cette fiche a déjà été fusionnée dans une autre.", nullptr);
    // A duplicate is an "echec" that still carries the server's existing customer, so the screen
    // can offer it.
    if (rep.status() == 409 && b.is_object() && b.contains("client"))
      return issueCreation(c, numero, "echec", texteDe(b, "error", "Ce client existe déjà."), b["client"]);
    if (estCodeDroits(code))
      return issueCreation(c, numero, "echec",
                           construireErreurServeur(rep.status(), b, "Enregistrement refusé.").what(),
                           nullptr);
    return issueCreation(c, numero, "echec", texteDe(b, "error", "Enregistrement refusé."), nullptr);
  }
  // A success also needs a "client" object in the body; anything else is reported as an unexpected
  // answer.
  if (!b.is_object() || !b.contains("client") || !b["client"].is_object())
    return issueCreation(c, numero, "echec", "Réponse inattendue du serveur.", nullptr);
  try {
    const Json config = configFideliteDeLaCaisse(c);
    const Json local = clientDepuisServeur(b["client"], texteDe(config, "programType", "points"));
    enregistrerClient(baseDeLaCaisse(c), local);
    // The old and new ids are the same, so this refreshes the stored copy of that customer in the
    // cart and in the parked carts.
    remplacerClientPartout(c, texteDe(local, "id"), local);
    issueCreation(c, numero, "reussi", "", local);
  } catch (const std::exception& e) {
    consoleErreur("clients", std::string("fiche enregistrée non gardée sur ce poste : ") + e.what());
    issueCreation(
        c, numero, "echec",
        "Fiche enregistrée sur le serveur mais pas encore sur ce poste : elle arrivera à la prochaine "
        "synchronisation.",
        nullptr);
  }
}

// Optional fields: creerClient sends them only when non-blank, modifierClient whenever they are
// present.
constexpr const char* kChampsFacultatifs[] = {"nom",      "email", "date_naissance", "code_postal",
                                              "civilite", "ville", "notes"};

// Sends a creation or an update; the outcome lands in `enregistrementClient`.
Json envoyerFiche(Caisse& caisse, ModuleSync& m, RequeteServeur r) {
  const Json op = caisse.etat.champ("operator");
  // Dereferences r.corps, so every caller must have set the body before this call.
  if (op.is_object()) (*r.corps)["operateur"] = valeurOuNul(op, "name");
  // Creation and update share one counter, so only the latest request of either kind matches the
  // shown outcome.
  const int64_t numero = entierOu(caisse.etat.champ("enregistrementClient"), "numero") + 1;
  issueCreation(caisse, numero, "en_cours", "", nullptr);
  r.interactive = true;
  Caisse* c = &caisse;
  m.client().appeler(std::move(r), [c, numero](ReponseServeur rep) { surReponseFiche(*c, numero, rep); });
  return {{"enCours", true}, {"numero", numero}};
}

ModuleSync& moduleEnLigne(Caisse& caisse) {
  ModuleSync* m = moduleSync(caisse);
  // Throws the offline text rather than queueing: nothing is saved until the connection returns.
  if (!m || !m->client().connecte()) throw ErreurMetier(kHorsLigne);
  return *m;
}

// Online only: the server gives the file its id and card.
Json creerClient(Caisse& caisse, const Json& a) {
  ModuleSync& m = moduleEnLigne(caisse);
  // First name and phone must be non-blank once trimmed; the trimmed values are what get sent.
  if (rogner(texteDe(a, "prenom")).empty()) throw ErreurMetier("Le prénom est obligatoire.");
  if (rogner(texteDe(a, "telephone")).empty()) throw ErreurMetier("Le téléphone est obligatoire.");
  Json corps = {{"prenom", rogner(texteDe(a, "prenom"))},
                {"telephone", rogner(texteDe(a, "telephone"))},
                {"consentement_rgpd", booleenOu(a, "consentement_rgpd")}};
  for (const char* cle : kChampsFacultatifs)
    if (!rogner(texteDe(a, cle)).empty()) corps[cle] = rogner(texteDe(a, cle));
  // Sent only when true, so an unconfirmed namesake goes to the server without the flag.
  if (booleenOu(a, "homonyme_confirme")) corps["homonyme_confirme"] = true;
  RequeteServeur r;
  r.chemin = "/api/pos/clients";
  r.corps = corps;
  return envoyerFiche(caisse, m, std::move(r));
}

// Online only: the fields given are changed (an optional one emptied is removed).
Json modifierClient(Caisse& caisse, const Json& a) {
  ModuleSync& m = moduleEnLigne(caisse);
  const std::string id = texteDe(a, "id");
  if (id.empty()) throw ErreurMetier("Fiche client introuvable sur ce poste.");
  Json corps = Json::object();
  for (const char* cle : {"prenom", "telephone"})
    if (a.contains(cle)) {
      if (rogner(texteDe(a, cle)).empty())
        throw ErreurMetier(std::string(cle) == "prenom" ? "Le prénom est obligatoire."
                                                        : "Le téléphone est obligatoire.");
      corps[cle] = rogner(texteDe(a, cle));
    }
  for (const char* cle : kChampsFacultatifs)
    if (a.contains(cle)) corps[cle] = rogner(texteDe(a, cle));
  // Consent is sent only when it is a real boolean; any other value is ignored.
  if (const Json* rgpd = champDefini(a, "consentement_rgpd"); rgpd && rgpd->is_boolean())
    corps["consentement_rgpd"] = *rgpd;
  // A call with nothing to change throws instead of sending an empty PATCH.
  if (corps.empty()) throw ErreurMetier("Rien à modifier sur cette fiche.");
  RequeteServeur r;
  r.methode = "PATCH";
  r.chemin = "/api/pos/clients/" + id;
  r.corps = corps;
  return envoyerFiche(caisse, m, std::move(r));
}

// Rewards the cashier gives the attached customer in this sale: reserved in
// the cart, they travel with the sale's credit.
Json reserverRecompenses(Caisse& caisse, const Json& a) {
  const Json etat = caisse.etat.lire();
  const Json& client = valeurOuNul(etat, "customer");
  if (!client.is_object()) throw ErreurMetier("Rattachez d’abord le client à la vente");
  // One reward by default; zero or a negative count is refused.
  const int64_t nombre = entierOu(a, "nombre", 1);
  if (nombre <= 0) throw ErreurMetier("Nombre de récompenses illisible.");
  const Json config = configFideliteDeLaCaisse(caisse);
  const Json& deja = valeurOuNul(etat, "recompensesEnAttente");
  const int64_t reservees = deja.is_object() ? entierOu(deja, "nombre") : 0;
  const std::string libelle = recompenseDisponible(config, client);
  if (libelle.empty()) throw ErreurMetier("Aucune récompense disponible pour ce client.");
  // One reward by default; with stamps and a positive card size it is stamps / total, rounded
  // down. Example: 23 stamps, total 10 gives 2; with 1 already reserved, asking 2 makes 3 > 2 and
  // throws.
  int64_t disponibles = 1;
  const int64_t total = entierOu(valeurOuNul(config, "stamps"), "total");
  if (calculerGains(config, client, 0).programme == "stamps" && total > 0)
    disponibles = entierOu(client, "stamps") / total;
  if (reservees + nombre > disponibles) throw ErreurMetier("Récompense déjà réservée dans cette vente.");
  Json patch = {{"recompensesEnAttente", {{"libelle", libelle}, {"nombre", reservees + nombre}}}};
  // Unless the state allows stacking, every cart discount with a "palier" field is dropped from
  // the ticket.
  if (!booleenOu(etat, "remisePalierCumulable")) {
    // A reward and the tier discount do not stack: the tier discount leaves this ticket.
    Json remises = Json::array();
    for (const Json& d :
         valeurOuNul(etat, "cartDiscounts").is_array() ? etat["cartDiscounts"] : Json::array())
      if (!champDefini(d, "palier")) remises.push_back(d);
    patch["cartDiscounts"] = remises;
    // When a tier discount had been posted, it is cleared and marked as withdrawn.
    if (champDefini(etat, "remisePalierPosee")) {
      patch["remisePalierPosee"] = nullptr;
      patch["remisePalierRetiree"] = true;
    }
  }
  caisse.etat.modifier(patch);
  // Returns the new reservation with its running total, e.g. {libelle, nombre: 3}.
  return patch["recompensesEnAttente"];
}

// For the refund of a sale: what it takes back of the sale's loyalty credit.
Json reprendre(Caisse& caisse, const Json& a) {
  RemboursementFidelite r;
  r.creditId = texteDe(a, "creditId");
  r.id = texteDe(a, "id");
  r.ticketSeq = entierOu(a, "ticketSeq");
  r.montantCents = entierOu(a, "montantCents");
  // The running total defaults to this refund's own amount, the case of a first refund.
  r.cumulCents = entierOu(a, "cumulCents", r.montantCents);
  r.totale = booleenOu(a, "totale");
  r.operateurNom = texteDe(a, "operateurNom");
  r.le = texteDe(a, "le");
  // Without both ids there is no credit to take back from, so it throws instead of guessing.
  if (r.creditId.empty() || r.id.empty())
    throw ErreurMetier("Remboursement sans ticket : fidélité non reprise.");
  // The credit still waiting to be sent is passed along with the stored one.
  return reprendreFidelite(baseDeLaCaisse(caisse), configFideliteDeLaCaisse(caisse), r,
                           creditEnVol(caisse, r.creditId));
}

}  // namespace

void installerClients(Caisse& caisse) {
  // Fields are declared before any action is registered, so every action finds its state fields.
  caisse.etat.declarer(champsClients());
  Caisse* c = &caisse;
  caisse.actions.enregistrer("chercherClients", [c](const Json& a) { return chercherClients(*c, a); });
  caisse.actions.enregistrer("chercherClientsServeur",
                             [c](const Json& a) { return chercherClientsServeur(*c, a); });
  caisse.actions.enregistrer("attachCustomer", [c](const Json& a) { return attacher(*c, a); });
  caisse.actions.enregistrer("detachCustomer", [c](const Json&) {
    detacherClient(*c);
    return Json();
  });
  caisse.actions.enregistrer("scannerCarteClient", [c](const Json& a) { return scannerCarte(*c, a); });
  caisse.actions.enregistrer("ficheClient", [c](const Json& a) { return ficheClient(*c, a); });
  caisse.actions.enregistrer("reserverRecompenses",
                             [c](const Json& a) { return reserverRecompenses(*c, a); });
  caisse.actions.enregistrer("creerClient", [c](const Json& a) { return creerClient(*c, a); });
  caisse.actions.enregistrer("modifierClient", [c](const Json& a) { return modifierClient(*c, a); });
  caisse.actions.enregistrer("setStampsManuels", [c](const Json& a) {
    fixerTamponsManuels(*c, valeurOuNul(a, "tampons"));
    return Json();
  });
  caisse.actions.enregistrer("remplacerClientPartout", [c](const Json& a) {
    remplacerClientPartout(*c, texteDe(a, "ancien"), valeurOuNul(a, "client"));
    return Json();
  });
  caisse.actions.enregistrer("fusionnerClients",
                             [c](const Json& a) { return fusionnerClientsCaisse(*c, a); });
  caisse.actions.enregistrer("reprendreFideliteRemboursement",
                             [c](const Json& a) { return reprendre(*c, a); });
  // Pushes pending loyalty credits with a callback that ignores the result.
  caisse.crochets.pousserFidelite = [](Caisse& k) { pousserCredits(k, [](const Json&) {}); };
  installerEtapesClients(caisse);
  // The files stay in the database; the state only gets the programme.
  caisse.crochets.chargeurs["customers"] = [](Caisse& k, const Json&) {
    preparerIndexClients(baseDeLaCaisse(k));
    return Json{{"customers", Json::array()}, {"fideliteConfig", configFideliteDeLaCaisse(k)}};
  };
}

}  // namespace kivano
