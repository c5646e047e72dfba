#include "core/etat/demarrage.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/commun/console.h"
#include "core/commun/erreur_ecran.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/db/reglages.h"
#include "core/etat/base_caisse.h"
#include "core/etat/cablage.h"
#include "core/etat/profils.h"
#include "core/etat/verrou_changement.h"

namespace kivano {

namespace {

constexpr const char* CLE_PROFIL = "businessProfile";
constexpr const char* CLE_REMPLACEMENT = "remplacementDePoste";
constexpr const char* MESSAGE_ALERTE_COMPTE =
    "La dette de ce ticket n'a pas été enregistrée. Ouvrez Comptes clients > Reprendre.";

Json metaOu(BaseLocale& b, const std::string& cle, Json defaut) {
  auto v = metaGet(b, cle);
  return v ? *v : defaut;
}

Json listeMeta(BaseLocale& b, const std::string& cle) {
  auto v = metaGet(b, cle);
  return v && v->is_array() ? *v : Json::array();
}

// ---- Default loaders of reloadForActiveDb step 3 ---------------------------

using Chargeur = std::function<Json(Caisse&, const Json&)>;

// Steps whose rules belong to another subsystem (the sale, the cashiers and
// cash sessions), which plugs its own loaders: left alone, they give their
// fields, when declared, the till's initial values.
Chargeur valeursInitiales(std::vector<std::string> champs) {
  return [champs = std::move(champs)](Caisse& c, const Json&) {
    std::vector<std::string> declares;
    for (const auto& champ : champs)
      if (c.etat.declare(champ)) declares.push_back(champ);
    return c.etat.patchInitial(declares);
  };
}

Json chargerProfil(Caisse& c, const Json&) {
  Json cle = metaOu(baseDeLaCaisse(c), CLE_PROFIL, nullptr);
  if (!cle.is_string() || cle.get<std::string>().empty()) cle = nullptr;
  return Json{{"profileKey", cle}};
}

Json chargerPolitique(Caisse& c, const Json&) {
  return Json{{"politiqueCatalogue", metaOu(baseDeLaCaisse(c), "politiqueCatalogue", nullptr)}};
}

Json chargerClients(Caisse& c, const Json&) {
  Json clients = Json::array();
  for (auto& r : baseDeLaCaisse(c).all(magasins::CUSTOMERS)) clients.push_back(std::move(r));
  return Json{{"customers", clients}};
}

Json chargerPrenomSeul(Caisse& c, const Json&) {
  return Json{{"ticketPrenomSeul", metaOu(baseDeLaCaisse(c), "ticketPrenomSeul", false) == true}};
}

Json chargerPages(Caisse& c, const Json&) {
  BaseLocale& b = baseDeLaCaisse(c);
  return b.lire({magasins::MENUS, magasins::MODIFIER_GROUPS, magasins::GRID_PAGES}, [](Transaction& t) {
    return Json{{"menus", t.all(magasins::MENUS)},
                {"modifierGroups", t.all(magasins::MODIFIER_GROUPS)},
                {"gridPages", t.all(magasins::GRID_PAGES)}};
  });
}

Json chargerSurPlace(Caisse&, const Json& deja) {
  const Json cle = deja.value("profileKey", Json());
  return Json{{"onSite", cle.is_string() ? profilCommerce(cle.get<std::string>()).onSiteParDefaut : true}};
}

std::function<Json(Caisse&, const Json&)> champMeta(const char* champ, const char* cle) {
  return [champ, cle](Caisse& c, const Json&) {
    return Json{{champ, metaOu(baseDeLaCaisse(c), cle, nullptr)}};
  };
}

Json chargerRefusRecompense(Caisse& c, const Json&) {
  return Json{{"refusRecompense", listeMeta(baseDeLaCaisse(c), "refusRecompense")}};
}

Json chargerAlerteCompte(Caisse& c, const Json&) {
  const bool enAttente = !listeMeta(baseDeLaCaisse(c), "charges_a_reprendre").empty();
  return Json{{"alerteCompte", enAttente ? Json(MESSAGE_ALERTE_COMPTE) : Json(nullptr)}};
}

Json chargerAlertesAcomptes(Caisse& c, const Json&) {
  Json alertes = Json::array();
  for (const auto& a : listeMeta(baseDeLaCaisse(c), CLE_ANOMALIES_ACOMPTES))
    if (a.is_object() && a.value("alerte", false) == true) alertes.push_back(a);
  return Json{{"alertesAcomptesRdv", alertes}};
}

Json chargerTables(Caisse& c, const Json&) {
  BaseLocale& b = baseDeLaCaisse(c);
  return b.lire({magasins::TABLES, magasins::META}, [](Transaction& t) {
    Json ouvertes = Json::array();
    for (auto& table : t.all(magasins::TABLES))
      if (table.is_object() && texteDe(table, "status") == "open") ouvertes.push_back(std::move(table));
    Json active = nullptr;
    auto id = t.get(magasins::META, "pos.activeTableId");
    if (id && id->is_string())
      for (const auto& table : ouvertes)
        if (table.value("id", Json()) == *id) active = table;
    return Json{{"openTables", ouvertes}, {"activeTable", active}};
  });
}

// Step 3 in its order. Tables come later (step 7).
const std::vector<std::pair<std::string, Chargeur>>& chargeursParDefaut() {
  static const std::vector<std::pair<std::string, Chargeur>> liste = {
      {"session", valeursInitiales({"session", "cashMovements"})},
      {"profil", chargerProfil},
      {"catalogue", valeursInitiales({"catalogueVersion"})},
      {"politiqueCatalogue", chargerPolitique},
      {"surchargesPrix", valeursInitiales({"surchargesPrix", "surchargesReseau"})},
      {"customers", chargerClients},
      {"promotions", valeursInitiales({"promotions", "remisesPredefinies"})},
      {"cashiers", valeursInitiales({"cashiers"})},
      {"ticketPrenomSeul", chargerPrenomSeul},
      {"regimeDroits", valeursInitiales({"regimeDroits"})},
      {"pagesVente", chargerPages},
      {"onSite", chargerSurPlace},
      {"fiscalSyncStatus", champMeta("fiscalSyncStatus", FISCAL_SYNC_STATUS_KEY)},
      {"conservationArchives", champMeta("conservationArchives", "conservationArchives")},
      {"jetWriteError", champMeta("jetWriteError", JET_WRITE_ERROR_KEY)},
      {"avoirEcarts", champMeta("avoirEcarts", AVOIR_ECARTS_KEY)},
      {"refusRecompense", chargerRefusRecompense},
      {"alerteCompte", chargerAlerteCompte},
      {"alertesAcomptesRdv", chargerAlertesAcomptes},
      {"parkedCarts", valeursInitiales({"parkedCarts"})},
  };
  return liste;
}

const Chargeur& chargeurParDefaut(const std::string& etape) {
  for (const auto& [nom, chargeur] : chargeursParDefaut())
    if (nom == etape) return chargeur;
  throw std::logic_error("étape de chargement inconnue : " + etape);
}

// The patch of one step: its plugged loader if any, else the default one.
Json patchEtape(Caisse& c, const std::string& etape, const Chargeur& parDefaut, const Json& deja) {
  auto it = c.crochets.chargeurs.find(etape);
  return it != c.crochets.chargeurs.end() && it->second ? it->second(c, deja) : parDefaut(c, deja);
}

void charger(Caisse& c, const std::string& etape, const Chargeur& parDefaut, Json& charge) {
  const Json patch = patchEtape(c, etape, parDefaut, charge);
  if (!patch.is_object()) return;
  for (auto champ = patch.begin(); champ != patch.end(); ++champ) charge[champ.key()] = champ.value();
}

// Step 5: asked only of a shop whose database has never served.
Json questionRemplacement(Caisse& c) {
  BaseLocale& b = baseDeLaCaisse(c);
  return b.lire({magasins::TICKETS, magasins::CLOSURES, magasins::PERIODIC_CLOSURES, magasins::SESSIONS,
                 magasins::META},
                [](Transaction& t) -> Json {
                  for (const char* m : {magasins::TICKETS, magasins::CLOSURES, magasins::PERIODIC_CLOSURES,
                                        magasins::SESSIONS})
                    if (!t.cles(m, Plage::tout(), 1).empty()) return nullptr;
                  auto origine = t.get(magasins::META, CLE_ORIGINE_MISE_EN_SERVICE);
                  if (origine && !origine->is_null()) return nullptr;
                  auto reponse = t.get(magasins::META, CLE_REMPLACEMENT);
                  if (!reponse || reponse->is_null()) return "a_poser";
                  if (reponse->is_object() && texteDe(*reponse, "etat") == "a_reprendre")
                    return "a_reprendre";
                  return nullptr;
                });
}

Json sessionServeur(Caisse& c) {
  if (c.crochets.lireSessionServeur) return c.crochets.lireSessionServeur(c);
  Json s = {{"connected", false}, {"commerceName", nullptr}, {"motif", nullptr}};
  Reglages& reglages = reglagesDeLaCaisse(c);
  auto session = reglages.session();
  if (session && session->is_object() && !texteDe(*session, "token").empty()) {
    s["connected"] = true;
    auto commerce = session->find("commerce");
    if (commerce != session->end() && commerce->is_object() && !texteDe(*commerce, "nom").empty())
      s["commerceName"] = texteDe(*commerce, "nom");
  }
  if (auto motif = reglages.motifDeconnexion()) s["motif"] = *motif;
  return s;
}

void reactionPerteSession(Caisse& c) {
  Json motif = nullptr;
  if (auto m = reglagesDeLaCaisse(c).motifDeconnexion()) motif = *m;
  c.etat.modifier(
      {{"kivanoConnected", false}, {"kivanoCommerceName", nullptr}, {"kivanoMotifDeconnexion", motif}});
}

void journaliserEchec(const char* tag, const std::string& quoi, const std::exception& e) {
  consoleErreur(tag, quoi + " : " + e.what());
}

void tenter(Caisse& c, const char* quoi, const std::function<void(Caisse&)>& etape) {
  if (!etape) {
    consoleErreur("etat", std::string(quoi) + " : non installé sur cette caisse");
    return;
  }
  try {
    etape(c);
  } catch (const std::exception& e) {
    journaliserEchec("etat", quoi, e);
  } catch (...) {
    consoleErreur("etat", std::string(quoi) + " : échec inconnu");
  }
}

// init steps 6 to 8 and the main window's timers, one task of the loop each:
// the next is posted when one ends, so the screens' requests pass between
// them (a step's long read runs off the loop, SuiviDemarrage::travaux). Each logs
// and swallows its failure: a failing background job never keeps the till
// from opening.
void etapeDeFond(Caisse* c, size_t rang) {
  using Crochet = std::function<void(Caisse&)> CrochetsDemarrage::*;
  static const std::pair<const char*, Crochet> etapes[] = {
      {"envoi des reçus en attente au démarrage", &CrochetsDemarrage::envoyerRecusEnAttente},
      {"fidélité en attente au démarrage", &CrochetsDemarrage::pousserFidelite},
      {"reprise des charges de compte client au démarrage", &CrochetsDemarrage::reprendreChargesCompte},
      {"démarrage de la synchronisation", &CrochetsDemarrage::demarrerSync},
      {"démarrage des tâches de fond", &CrochetsDemarrage::demarrerTachesFond},
  };
  if (rang >= std::size(etapes)) return;
  tenter(*c, etapes[rang].first, c->crochets.*etapes[rang].second);
  c->boucle.poster([c, rang] { etapeDeFond(c, rang + 1); });
}

// A damaged or missing settings file stops the boot before any database is
// opened or created: the till would not know which shop it belongs to.
bool reglagesEndommages(Caisse& c) {
  const auto erreur = reglagesDeLaCaisse(c).erreurOuverture();
  if (!erreur) return false;
  c.etat.modifier({{"ready", false}, {"bootError", *erreur}});
  return true;
}

// The boot error shown on screen, from within a catch block: a refusal's own
// French message; any other failure is logged with its detail and shown as
// `general` with the support reference of the log line.
std::string messageDeDemarrage(const char* tag, const std::string& quoi, const std::string& general) {
  const ErreurEcran e = erreurPourEcran(tag, quoi);
  if (e.reference.empty()) consoleErreur(tag, quoi + " : " + e.message);
  if (e.kind != kKindErreurTechnique) return e.message;
  return general + " Référence " + e.reference + " à donner à l'assistance.";
}

Json resume(Caisse& c) {
  const Json& e = c.etat.lire();
  return Json{{"ready", e.at("ready")}, {"bootError", e.at("bootError")}, {"porte", e.at("porte")}};
}

}  // namespace

Fenetre fenetreDuFragment(const std::string& f) {
  if (f.rfind("#/client", 0) == 0) return Fenetre::client;
  if (f == "#/kds" || f.rfind("#/kds?", 0) == 0 || f.rfind("#/kds/", 0) == 0) return Fenetre::kds;
  return Fenetre::principale;
}

std::string porteEcran(const Json& etat, const ContextePorte& contexte) {
  if (etat.value("ready", false) != true) return "init";
  if (etat.value("kivanoConnected", false) != true && !contexte.affilie) return "activation";
  if (etat.value("remplacementOuvert", false) == true) return "remplacement";
  const Json profil = etat.value("profileKey", Json());
  if (!profil.is_string() || profil.get<std::string>().empty()) return "profile";
  if (etat.value("operator", Json()).is_null()) return "shift";
  const Json session = etat.value("session", Json());
  if (!session.is_object() || texteDe(session, "status") != "open") return "session";
  return "app";
}

// `retenirPret`: the main window's first boot says "ready" itself once the
// journal checks have freed the till loop.
Json reloadForActiveDb(Caisse& c, bool retenirPret) {
  SuiviDemarrage& suivi = *c.suiviDemarrage;
  const bool fenetrePrincipale = suivi.principaleEnCours;
  if (reglagesEndommages(c)) return resume(c);
  // 1. Active profile key.
  const std::string profil = basesDeLaCaisse(c).profilActif();

  // 2. Fiscal identity; opening the database is part of it.
  Json fiscal;
  try {
    // The fiscal step opens the database itself, once the generation is known.
    exigerPiece(static_cast<bool>(c.crochets.chargerIdentiteFiscale), "chargement de l'identité fiscale");
    fiscal = c.crochets.chargerIdentiteFiscale(c);
  } catch (...) {
    const std::string message = messageDeDemarrage(
        "fiscal", "démarrage impossible",
        "La caisse ne peut pas démarrer : l'identité fiscale de ce poste n'a pas pu être chargée.");
    c.etat.modifier({{"ready", false}, {"bootError", message}});
    return resume(c);
  }

  try {
    // 3. Everything else, in order.
    Json charge = {{"fiscal", fiscal}};
    for (const auto& [etape, parDefaut] : chargeursParDefaut()) charger(c, etape, parDefaut, charge);

    // 4. Offered-discount claims of the parked carts.
    if (fenetrePrincipale && c.crochets.retablirRemisesOffertes) {
      try {
        c.crochets.retablirRemisesOffertes(c);
      } catch (const std::exception& e) {
        consoleErreur("remise offerte", std::string("démarrage : ") + e.what());
      }
    }

    // 5. Till-replacement question, for a paired shop.
    Json remplacement = nullptr;
    if (fenetrePrincipale && profil != PROFIL_LOCAL) remplacement = questionRemplacement(c);

    // 6. Server clock offset from the last measurement.
    tenter(c, "amorce de l’horloge du serveur", c.crochets.amorcerHorlogeServeur);

    // 7. Tables.
    charger(c, "tables", chargerTables, charge);

    // 8. Everything at once, with the server session.
    const Json session = sessionServeur(c);
    const bool connecte = session.value("connected", false) == true;
    const Json& actuel = c.etat.lire();
    charge["ready"] = !retenirPret;
    charge["bootError"] = nullptr;
    charge.update(c.etat.patchGroupe(groupes::BROUILLON));
    charge.update(c.etat.patchGroupe(groupes::PERSONNE));
    if (!actuel.value("operator", Json()).is_null())
      charge["versionOperateur"] = actuel.value("versionOperateur", int64_t{0}) + 1;
    charge["remplacement"] = remplacement;
    charge["remplacementOuvert"] = remplacement == "a_poser";
    charge["kivanoConnected"] = connecte;
    charge["kivanoCommerceName"] = connecte ? session.value("commerceName", Json()) : Json(nullptr);
    charge["kivanoMotifDeconnexion"] = connecte ? Json(nullptr) : session.value("motif", Json());
    suivi.contexte.affilie = profil != PROFIL_LOCAL;
    c.etat.modifier(charge);

    // 9. The person who paired the till becomes its first cashier.
    if (connecte && c.etat.lire().value("cashiers", Json::array()).empty())
      tenter(c, "enrôlement du premier caissier", c.crochets.enrolerPremierCaissier);
  } catch (...) {
    const std::string message = messageDeDemarrage(
        "etat", "chargement de la caisse impossible",
        "Le chargement de la caisse a échoué : les données de ce poste n'ont pas pu être lues. "
        "Relancez l'application ; si le problème persiste, contactez l'assistance.");
    c.etat.modifier({{"ready", false}, {"bootError", message}});
    throw;
  }
  return resume(c);
}

Json init(Caisse& c, const Json& arguments) {
  // An incomplete wiring stops the boot on its own screen: no step is ever skipped.
  try {
    verifierCablage(c);
  } catch (const ErreurCablage& e) {
    consoleErreur("etat", e.what());
    c.etat.modifier({{"ready", false}, {"bootError", e.what()}});
    return resume(c);
  }
  SuiviDemarrage& suivi = *c.suiviDemarrage;
  Fenetre fenetre = Fenetre::principale;
  if (arguments.is_object()) {
    const std::string nom = texteDe(arguments, "fenetre");
    if (nom == "client")
      fenetre = Fenetre::client;
    else if (nom == "kds")
      fenetre = Fenetre::kds;
    else if (arguments.value("fenetrePrincipale", Json()) == false)
      fenetre = Fenetre::client;
    else if (nom.empty())
      fenetre = fenetreDuFragment(texteDe(arguments, "fragment"));
  }

  if (fenetre != Fenetre::principale) {
    // The main window already loaded the shared state: nothing to do.
    if (c.etat.champ("ready") == true) return resume(c);
    // Read-only load: the main-window steps and writes are skipped.
    struct Retour {
      Caisse& c;
      bool principale;
      ~Retour() {
        c.fenetrePrincipale = principale;
        c.suiviDemarrage->principaleEnCours = true;
      }
    } retour{c, c.fenetrePrincipale};
    c.fenetrePrincipale = false;
    suivi.principaleEnCours = false;
    c.verrouChangement->executer([&] { return reloadForActiveDb(c); });
    return resume(c);
  }

  // A second call from the main window (the page was reloaded) does not
  // boot again: the till state lives in this process.
  if (suivi.initPrincipalFait && c.etat.champ("ready") == true) return resume(c);
  if (reglagesEndommages(c)) return resume(c);

  // Legacy single database, moved once; its failure is ignored.
  try {
    basesDeLaCaisse(c).migrerBaseHeritee();
  } catch (const ErreurCablage&) {
    throw;
  } catch (const std::exception& e) {
    consoleErreur("db", std::string("migration de l’ancienne base ignorée : ") + e.what());
  }

  // 1. Main window.
  c.fenetrePrincipale = true;
  suivi.principaleEnCours = true;

  // 2. Reaction to the loss of the stored server session, whoever removes it.
  if (suivi.jetonReglages == 0) {
    auto precedente = c.crochets.surPerteSession;
    c.crochets.surPerteSession = [precedente](Caisse& caisse) {
      reactionPerteSession(caisse);
      if (precedente) precedente(caisse);
    };
    Caisse* caisse = &c;
    suivi.jetonReglages = reglagesDeLaCaisse(c).observer(
        [caisse](const std::string& cle, const std::optional<std::string>& valeur) {
          if (cle == REGLAGE_SESSION && !valeur)
            caisse->boucle.poster([caisse] { reactionPerteSession(*caisse); });
        });
  }

  // 3. Pin the active profile key.
  {
    GestionnaireBases& bases = basesDeLaCaisse(c);
    const std::string profil = bases.profilActif();
    bases.switchDatabase(profil == PROFIL_LOCAL ? std::nullopt : std::optional<std::string>(profil));
  }

  // 4. Reload inside the shop-switch lock.
  bool charge = false;
  c.verrouChangement->executer([&] {
    const Json r = reloadForActiveDb(c, true);
    charge = c.etat.champ("bootError").is_null();
    return r;
  });
  if (!charge) return resume(c);  // fiscal identity failed: no more steps

  // 5. Journal start checks, awaited: later journal writes run after them on the loop.
  tenter(c, "contrôles de démarrage du journal", c.crochets.verificationsJournal);
  suivi.initPrincipalFait = true;
  c.etat.modifier({{"ready", true}});

  // 6–8 without holding the screens back.
  Caisse* caisse = &c;
  c.boucle.poster([caisse] { etapeDeFond(caisse, 0); });
  return resume(c);
}

void resetInMemory(Caisse& c) {
  tenter(c, "libération des remises offertes du panier", c.crochets.libererRemisesOffertes);
  Json patch = c.etat.patchGroupe(groupes::BASE);
  const Json& actuel = c.etat.lire();
  if (!actuel.value("operator", Json()).is_null())
    patch["versionOperateur"] = actuel.value("versionOperateur", int64_t{0}) + 1;
  c.etat.modifier(patch);
}

Json setProfile(Caisse& c, const Json& arguments) {
  Json cle = arguments;
  if (arguments.is_object())
    cle = arguments.contains("profileKey") ? arguments["profileKey"] : arguments.value("profil", Json());
  if (!cle.is_string() || !profilConnu(cle.get<std::string>()))
    throw ErreurMetier("Ce type de commerce est inconnu : choisissez-en un dans la liste.");
  if (c.etat.champ("ready") != true)
    throw ErreurMetier("La caisse n’a pas fini de démarrer : patientez un instant.");
  const ProfilCommerce& profil = profilCommerce(cle.get<std::string>());
  BaseLocale& b = baseDeLaCaisse(c);
  // The profile and its seed catalogue are written together.
  b.ecrire({magasins::META, magasins::CATALOGUE}, [&](Transaction& t) {
    t.put(magasins::META, Json(profil.cle), Json(CLE_PROFIL));
    if (t.count(magasins::CATALOGUE) == 0)
      for (const auto& produit : profil.catalogue) t.put(magasins::CATALOGUE, produit);
  });
  // The products come from the boot's catalogue step, now that the profile is set.
  Json deja = c.etat.lire();
  deja["profileKey"] = profil.cle;
  const Json catalogue = patchEtape(c, "catalogue", chargeurParDefaut("catalogue"), deja);
  Json patch = catalogue.is_object() ? catalogue : Json::object();
  patch.update(Json{{"profileKey", profil.cle}, {"onSite", profil.onSiteParDefaut}});
  patch.update(c.etat.patchGroupe(groupes::BROUILLON));
  c.etat.modifier(patch);
  return descriptionProfil(profil);
}

Json repondreNouvelleCaisse(Caisse& c) {
  const Json reponse = {{"etat", "nouvelle"}, {"le", maintenantIso()}};
  metaSet(baseDeLaCaisse(c), CLE_REMPLACEMENT, reponse);
  c.etat.modifier({{"remplacement", nullptr}, {"remplacementOuvert", false}});
  return reponse;
}

void setOnline(Caisse& c, const Json& arguments) {
  Json valeur = arguments.is_object() ? arguments.value("online", Json()) : arguments;
  if (!valeur.is_boolean())
    throw ErreurMetier("Indiquez si la caisse doit simuler la coupure du réseau (oui ou non).");
  c.etat.modifier({{"online", valeur.get<bool>()}});
}

Json changerDeCommerce(Caisse& c, const std::optional<std::string>& profil,
                       const std::function<void()>& preparer) {
  auto surBoucle = [&c](const std::function<void(Caisse&)>& f) {
    if (f) c.boucle.executer([&] { f(c); });
  };
  try {
    // Off the loop, the hook waits (5 s at most) for the pass it cancels.
    if (c.crochets.arreterSync) c.crochets.arreterSync(c);
  } catch (const std::exception& e) {
    journaliserEchec("etat", "arrêt de la synchronisation avant changement de boutique", e);
  }
  Json resultat;
  std::exception_ptr echec;
  try {
    resultat = c.verrouChangement->executer([&] {
      if (preparer) preparer();
      GestionnaireBases& bases = basesDeLaCaisse(c);
      const std::string avant = bases.profilActif();
      bases.switchDatabase(profil && *profil != PROFIL_LOCAL ? profil : std::nullopt);
      const std::string apres = bases.profilActif();
      if (avant != apres && avant != PROFIL_LOCAL) resetInMemory(c);
      c.suiviDemarrage->principaleEnCours = c.fenetrePrincipale;
      return reloadForActiveDb(c);
    });
  } catch (...) {
    echec = std::current_exception();
  }
  try {
    surBoucle(c.crochets.demarrerSync);
  } catch (const std::exception& e) {
    journaliserEchec("etat", "redémarrage de la synchronisation après changement de boutique", e);
  }
  if (echec) std::rethrow_exception(echec);
  return resultat;
}

}  // namespace kivano
