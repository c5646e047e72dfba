#include "core/sync/module_sync.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <regex>

#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/meta.h"
#include "core/db/reglages.h"
#include "core/etat/verrou_changement.h"
#include "core/sync/installation.h"
#include "core/sync/issues_sync.h"
#include "core/sync/session_serveur.h"

#ifndef KIVANO_SERVEUR_DEFAUT
#define KIVANO_SERVEUR_DEFAUT "https://backoffice.kivano.fr"
#endif

namespace kivano {
namespace {

std::mutex verrouModules;
std::map<Caisse*, std::shared_ptr<ModuleSync>>& modules() {
  static std::map<Caisse*, std::shared_ptr<ModuleSync>> m;
  return m;
}

constexpr size_t kCommandesGardees = 50;
bool motifReseau(const std::string& motif) { return motif == "hors_ligne" || motif == "reseau"; }

std::string texteDe(const Json& j, const char* cle) {
  if (!j.is_object() || !j.contains(cle)) return {};
  if (j[cle].is_string()) return j[cle].get<std::string>();
  if (j[cle].is_number_integer()) return std::to_string(j[cle].get<int64_t>());
  return {};
}

std::optional<int64_t> entierDe(const Json& j, const char* cle) {
  if (!j.is_object() || !j.contains(cle)) return std::nullopt;
  if (j[cle].is_number_integer()) return j[cle].get<int64_t>();
  if (j[cle].is_string()) {
    try {
      size_t n = 0;
      const int64_t v = std::stoll(j[cle].get<std::string>(), &n);
      if (n == j[cle].get<std::string>().size()) return v;
    } catch (...) {
    }
  }
  return std::nullopt;
}

std::string nomErreur(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const ErreurServeur&) {
    return "ErreurServeur";
  } catch (const ErreurReseau&) {
    return "ErreurReseau";
  } catch (const ErreurMetier& m) {
    return m.kind();
  } catch (const std::exception&) {
    return "Error";
  } catch (...) {
  }
  return "Error";
}

std::string messageErreur(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
  }
  return "erreur inconnue";
}

// Cuts every string of a diagnostic to 2000 characters.
Json couperTextes(const Json& j) {
  if (j.is_string()) return tronquer(j.get<std::string>(), 2000);
  if (j.is_array() || j.is_object()) {
    Json copie = j;
    for (auto it = copie.begin(); it != copie.end(); ++it) *it = couperTextes(*it);
    return copie;
  }
  return j;
}

}  // namespace

// ---- errors raised to the screens ----

class CommerceSelectionRequiredError : public ErreurMetier {
 public:
  explicit CommerceSelectionRequiredError(Json commerces)
      : ErreurMetier("Choisissez la boutique de cette caisse.", "CommerceSelectionRequiredError"),
        commerces_(std::move(commerces)) {}
  const Json& commerces() const { return commerces_; }

 private:
  Json commerces_;
};

ModuleSync::ModuleSync(Caisse& caisse, OptionsSync options)
    : caisse_(caisse), options_(options), demarreLe_(maintenantMs()) {
  if (!caisse.reglages) throw std::logic_error("installerSync : réglages absents");
  http_ = std::make_unique<ClientHttp>(caisse.boucle, options_.filsHttp);
  const std::string adresse = caisse.adresseServeur.empty() ? KIVANO_SERVEUR_DEFAUT : caisse.adresseServeur;
  client_ = std::make_unique<ClientKivano>(caisse.boucle, *http_, *caisse.reglages, adresse, options_.client);
  client_->registreId = [this] { return registreId(); };
  client_->operateurNouveauRegime = [this]() -> std::optional<std::string> {
    const Json& etat = caisse_.etat.lire();
    if (etat.value("regimeDroits", Json()) != "nouveau") return std::nullopt;
    const Json& op = etat.value("operator", Json());
    for (const char* cle : {"staffId", "id"}) {
      const std::string id = texteDe(op, cle);
      if (!id.empty()) return id;
    }
    return std::nullopt;
  };
  client_->derniereMesureHorloge = [this]() -> std::optional<Json> {
    if (!caisse_.bases) return std::nullopt;
    try {
      return metaGet(caisse_.bases->db(), CLE_MESURE_HORLOGE);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  client_->apresEchange = [this] { evaluerReseau(); };
  client_->surChangementSession = [this](bool) { publierSession(); };
  client_->surDroitsPerimes = [this](bool perimes) {
    caisse_.etat.modifier({{"posteDroitsPerimes", perimes}});
  };
  moteur_ = std::make_shared<MoteurSync>(caisse, *client_, options_.moteur);
  moteur_->plateformeEnLigne = [this] { return plateformeEnLigne_; };
  moteur_->mesurerHorloge = [this](int64_t heureServeurMs) { return mesurerHorloge(heureServeurMs); };
  moteur_->surResultat = [this](const Json& passe) { surResultatPasse(passe); };
  moteur_->surActivite = [this](bool enCours) { caisse_.etat.modifier({{"synchroEnCours", enCours}}); };
}

ModuleSync::~ModuleSync() { arreter(); }

void ModuleSync::arreter() {
  if (arrete_) return;
  arrete_ = true;
  if (jetonObservation_) caisse_.etat.oublier(jetonObservation_);
  jetonObservation_ = 0;
  if (moteur_) moteur_->arreter();
  if (http_) http_->arreter();
}

template <class F>
std::function<void()> ModuleSync::garde(F f) {
  std::weak_ptr<ModuleSync> faible = weak_from_this();
  return [faible, f = std::move(f)]() mutable {
    auto m = faible.lock();
    if (m && !m->arrete_) f();
  };
}

std::optional<std::string> ModuleSync::registreId() const {
  const std::string id = texteDe(caisse_.etat.lire().value("fiscal", Json()), "registerId");
  if (!estRegisterId(id)) return std::nullopt;
  return id;
}

void ModuleSync::publierSession() {
  const auto& session = client_->session();
  const bool connecte = client_->connecte();
  Json nom = nullptr;
  if (connecte && session && session->contains("commerce") && (*session)["commerce"].is_object() &&
      (*session)["commerce"].contains("nom") && (*session)["commerce"]["nom"].is_string())
    nom = (*session)["commerce"]["nom"];
  Json motif = nullptr;
  if (!connecte) {
    if (auto m = caisse_.reglages->motifDeconnexion()) motif = *m;
  }
  caisse_.etat.modifier(
      {{"kivanoConnected", connecte}, {"kivanoCommerceName", nom}, {"kivanoMotifDeconnexion", motif}});
}

void ModuleSync::journaliser(const std::string& type, const Json& payload) {
  try {
    if (!caisse_.journal) throw std::runtime_error("journal sécurisé non installé");
    if (!caisse_.journal(type, payload)) consoleErreur("sync", "événement " + type + " non journalisé");
  } catch (const std::exception& e) {
    consoleErreur("sync", "événement " + type + " non journalisé : " + e.what());
  }
}

// ---------------------------------------------------------------- network

void ModuleSync::signalerReseauPlateforme(bool enLigne) {
  const bool retour = enLigne && !plateformeEnLigne_;
  plateformeEnLigne_ = enLigne;
  evaluerReseau();
  if (retour) moteur_->surRetourReseau();
}

void ModuleSync::surResultatPasse(const Json& passe) {
  Json cumul = caisse_.etat.lire().value("cumulActivite", Json::object());
  if (!cumul.is_object()) cumul = Json::object();
  if (!passe.value("skippedOffline", false)) {
    cumul["tentees"] = cumul.value("tentees", Json(0)).get<int64_t>() + 1;
    Json& parDomaine = cumul["parDomaine"];
    if (!parDomaine.is_object()) parDomaine = Json::object();
    const Json activite = passe.value("activite", Json::object());
    for (auto it = activite.begin(); it != activite.end(); ++it) {
      Json& d = parDomaine[it.key()];
      if (!d.is_object()) d = Json::object();
      const std::string a = it.value().is_string() ? it.value().get<std::string>() : "inconnue";
      d[a] = d.value(a, Json(0)).get<int64_t>() + 1;
    }
  }
  caisse_.etat.modifier(
      {{"dernierePasse", passe}, {"synchroGroupes", groupesAffiches(passe)}, {"cumulActivite", cumul}});
  noterPasseSync(passe);
}

void ModuleSync::evaluerReseau() {
  caisse_.etat.modifier({{"reseau", evaluerIndicateurReseau(client_->succesLe(), client_->echecLe(),
                                                            plateformeEnLigne_, maintenantMs())}});
}

void ModuleSync::planifierIndicateur() {
  caisse_.boucle.posterApres(options_.periodeIndicateurMs, garde([this] {
                               evaluerReseau();
                               planifierIndicateur();
                             }));
}

void ModuleSync::noterPasseSync(const Json& passe) {
  const int64_t t = maintenantMs();
  if (passe.value("skippedOffline", false)) {
    client_->noterEchange(false, t);
    return;
  }
  bool succes = false, erreurReseau = false;
  Json enErreur = Json::object();
  const Json issues = passe.value("issue", Json::object());
  if (issues.is_object()) {
    for (auto it = issues.begin(); it != issues.end(); ++it) {
      const std::string etat = texteDe(it.value(), "etat");
      const std::string motif = texteDe(it.value(), "motif");
      if (etat == "terminee") succes = true;
      if (etat != "erreur") continue;
      if (motifReseau(motif))
        erreurReseau = true;
      else
        succes = true;
      if (!motifSansGravite(motif)) enErreur[it.key()] = motif;
    }
  }
  if (succes)
    client_->noterEchange(true, t);
  else if (erreurReseau)
    client_->noterEchange(false, t);

  passeTentee_ = true;
  for (auto it = enErreur.begin(); it != enErreur.end(); ++it) {
    if (enErreur_.value(it.key(), Json()) != it.value())
      noterErreur(it.key(), it.value().get<std::string>(), "motif " + it.value().get<std::string>());
  }
  enErreur_ = enErreur;
  derniereEnErreur_ = !enErreur.empty();
  if (enErreur.empty()) derniereSynchroReussie_ = t;
  evaluerReseau();
}

// ------------------------------------------------------------------ clock

std::string ModuleSync::mesurerHorloge(int64_t heureServeurMs) {
  if (!caisse_.bases) return {};
  const int64_t ecart = maintenantMs() - heureServeurMs;
  const Json mesure{{"ms", ecart}, {"le", isoUtc(heureServeurMs)}};
  std::string transition;
  try {
    Json r = metaEnTransaction(caisse_.bases->db(), {CLE_MESURE_HORLOGE, CLE_ECART_HORLOGE},
                               [&](const ValeursMeta& v) {
                                 EcritureMeta e;
                                 e.ecrire[CLE_MESURE_HORLOGE] = mesure;
                                 const auto it = v.find(CLE_ECART_HORLOGE);
                                 const bool enDerive = it != v.end() && it->second.has_value();
                                 if ((ecart < 0 ? -ecart : ecart) < SEUIL_ECART_HORLOGE_MS) {
                                   e.supprimer.push_back(CLE_ECART_HORLOGE);
                                   e.resultat = enDerive ? "retablie" : "";
                                 } else {
                                   e.ecrire[CLE_ECART_HORLOGE] = mesure;
                                   e.resultat = enDerive ? "" : "derive";
                                 }
                                 return e;
                               });
    transition = r.is_string() ? r.get<std::string>() : "";
  } catch (const std::exception& e) {
    consoleErreur("sync", std::string("mesure d’horloge non enregistrée : ") + e.what());
    return {};
  }
  const bool enDerive = (ecart < 0 ? -ecart : ecart) >= SEUIL_ECART_HORLOGE_MS;
  caisse_.etat.modifier(
      {{"horlogeEcart", enDerive
                            ? Json{{"ms", ecart}, {"le", mesure["le"]}, {"texte", decrireEcartHorloge(ecart)}}
                            : Json(nullptr)}});
  if (!transition.empty())
    journaliser("CLOCK_DRIFT",
                {{"etat", transition}, {"ecartMs", ecart}, {"seuilMs", SEUIL_ECART_HORLOGE_MS}});
  return transition;
}

void ModuleSync::amorcerHorloge() {
  if (!caisse_.bases) return;
  Json ecart = nullptr;
  try {
    if (auto e = metaGet(caisse_.bases->db(), CLE_ECART_HORLOGE); e && e->is_object() && e->contains("ms")) {
      const auto ms = entierDe(*e, "ms");
      if (ms) ecart = Json{{"ms", *ms}, {"le", e->value("le", Json())}, {"texte", decrireEcartHorloge(*ms)}};
    }
  } catch (const std::exception& e) {
    consoleErreur("sync", std::string("mesure d’horloge illisible : ") + e.what());
  }
  caisse_.etat.modifier({{"horlogeEcart", ecart}});
}

// ----------------------------------------------------------------- errors

ErreurClassee ModuleSync::classer(std::exception_ptr erreur) const {
  ContexteClassement contexte;
  contexte.plateformeEnLigne = plateformeEnLigne_;
  contexte.motifDeconnexion = caisse_.reglages->motifDeconnexion().value_or("");
  return classerErreur(erreur, contexte);
}

ErreurClassee ModuleSync::rapporter(const std::string& etape, std::exception_ptr erreur) {
  ErreurClassee c = classer(erreur);
  if (c.aRapporter)
    noterErreur(etape, c.categorie, RapporteurErreurs::messageDe(nomErreur(erreur), messageErreur(erreur)));
  return c;
}

bool ModuleSync::noterErreur(const std::string& etape, const std::string& motif, const std::string& message) {
  return rapporteur_.noter(etape, motif, message, maintenantMs());
}

// ------------------------------------------------------- pairing / logout

void ModuleSync::connecter(const Json& identifiants, std::function<void(std::exception_ptr)> fin) {
  const uint64_t numero = ++numeroConnexion_;
  const bool remplacer = identifiants.is_object() && identifiants.value("remplacer", Json(false)) == true;
  std::optional<std::string> affiliation = caisse_.reglages->affiliation();
  if (remplacer || affiliation == PROFIL_LOCAL) affiliation.reset();
  Json corps;
  try {
    corps = corpsConnexion(identifiants, registreId(), affiliation);
  } catch (...) {
    caisse_.etat.modifier({{"connexionKivano",
                            {{"etat", "echec"},
                             {"numero", numero},
                             {"message", messageErreur(std::current_exception())},
                             {"kind", "Error"}}}});
    fin(std::current_exception());
    return;
  }
  caisse_.etat.modifier({{"connexionKivano", {{"etat", "en_cours"}, {"numero", numero}}}});
  try {
    if (caisse_.crochets.arreterSync) caisse_.crochets.arreterSync(caisse_);
  } catch (const std::exception& e) {
    consoleErreur("sync", std::string("arrêt de la synchronisation : ") + e.what());
  }
  std::weak_ptr<ModuleSync> faible = weak_from_this();
  client_->connecter(corps, [faible, numero, identifiants, fin = std::move(fin)](ReponseServeur r) mutable {
    auto m = faible.lock();
    if (!m || m->arrete_) return;
    m->terminerConnexion(numero, identifiants, std::move(r), std::move(fin));
  });
}

void ModuleSync::terminerConnexion(uint64_t numero, const Json& identifiants, ReponseServeur r,
                                   std::function<void(std::exception_ptr)> fin) {
  auto redemarrerSync = [this] {
    try {
      if (caisse_.crochets.demarrerSync) caisse_.crochets.demarrerSync(caisse_);
    } catch (const std::exception& e) {
      consoleErreur("sync", std::string("reprise de la synchronisation : ") + e.what());
    }
  };
  auto echouer = [&](std::exception_ptr e, Json extra = Json::object()) {
    redemarrerSync();
    Json etat{{"etat", "echec"}, {"numero", numero}, {"message", messageErreur(e)}, {"kind", nomErreur(e)}};
    etat.update(extra);
    caisse_.etat.modifier({{"connexionKivano", etat}});
    fin(e);
  };

  if (!r.repondu()) {
    const ErreurClassee c = rapporter("connexion", r.erreur("Connexion Kivano échouée"));
    return echouer(std::make_exception_ptr(ErreurMetier(c.message)));
  }
  const Json& c = r.corps;
  if (r.status() == 409 && r.code() == "commerce_selection_required" && c.contains("commerces") &&
      c["commerces"].is_array() && !c["commerces"].empty()) {
    Json commerces = Json::array();
    for (const auto& x : c["commerces"])
      if (x.is_object())
        commerces.push_back({{"id", texteDe(x, "id")},
                             {"nom", x.value("nom", Json(""))},
                             {"est_centrale", x.value("est_centrale", false)}});
    return echouer(std::make_exception_ptr(CommerceSelectionRequiredError(commerces)),
                   {{"commerces", commerces}});
  }
  if (r.status() == 409 && r.code() == "conflit_affiliation") {
    // Refused by the server before pairing: nothing to undo there.
    const std::string precedent = caisse_.reglages->affiliation().value_or("");
    const std::string nouveau = texteDe(c.value("commerce", Json()), "id");
    return echouer(std::make_exception_ptr(AffiliationConflictError(precedent, nouveau)),
                   {{"precedent", precedent}, {"nouveau", nouveau}});
  }
  if (!r.ok() || !c.is_object() || !c.contains("token") || !c["token"].is_string() ||
      c["token"].get<std::string>().empty()) {
    std::string message = "Connexion Kivano échouée";
    if (c.is_object() && c.contains("error") && c["error"].is_string() &&
        !c["error"].get<std::string>().empty())
      message = c["error"];
    return echouer(std::make_exception_ptr(ErreurMetier(message)));
  }
  const std::string commerceId = texteDe(c.value("commerce", Json()), "id");
  if (commerceId.empty()) return echouer(std::make_exception_ptr(ErreurMetier("Connexion Kivano échouée")));

  Json session{{"token", c["token"]}, {"commerce", c["commerce"]}};
  if (c.contains("staff") && c["staff"].is_object()) session["staff"] = staffDepuisServeur(c["staff"]);
  if (c.contains("matrice_droits") && c["matrice_droits"].is_object())
    session["matriceDroits"] = c["matrice_droits"];
  const std::string jetonAppareil = texteDe(c, "device_token");
  const bool remplacer = identifiants.is_object() && identifiants.value("remplacer", Json(false)) == true;

  Reglages& reglages = *caisse_.reglages;
  const auto ancienneAffiliation = reglages.affiliation();
  const auto ancienCommerce = reglages.commerceDeLaSession();
  const bool autreCommerceAvant = ancienCommerce && *ancienCommerce != commerceId;

  auto operation = [this, session, commerceId, jetonAppareil, remplacer, autreCommerceAvant]() {
    if (caisse_.bases)
      caisse_.bases->affilier(commerceId, remplacer);
    else
      caisse_.reglages->ecrire(REGLAGE_AFFILIATION, commerceId);
    client_->enregistrerSession(session);
    static const std::regex hex64("^[0-9a-f]{64}$");
    if (std::regex_match(jetonAppareil, hex64)) caisse_.reglages->ecrire(REGLAGE_DEVICE, jetonAppareil);
    if (caisse_.bases) caisse_.bases->switchDatabase(commerceId);
    // Stock recorded under "local" is not moved: the local stock store is not kept yet.
    if (autreCommerceAvant && caisse_.actions.existe("resetInMemory"))
      caisse_.actions.appeler("resetInMemory", Json::object());
    if (caisse_.actions.existe("reloadForActiveDb"))
      caisse_.actions.appeler("reloadForActiveDb", Json::object());
  };
  auto apres = [this, numero, commerceId, ancienneAffiliation, redemarrerSync, fin,
                registreDuLogin = registreId()](std::exception_ptr erreur) mutable {
    if (erreur) {
      redemarrerSync();
      Json etat{{"etat", "echec"},
                {"numero", numero},
                {"message", messageErreur(erreur)},
                {"kind", nomErreur(erreur)}};
      try {
        std::rethrow_exception(erreur);
      } catch (const AffiliationConflictError& a) {
        etat["precedent"] = a.precedent();
        etat["nouveau"] = a.nouveau();
      } catch (...) {
      }
      caisse_.etat.modifier({{"connexionKivano", etat}});
      return fin(erreur);
    }
    if (ancienneAffiliation && *ancienneAffiliation != commerceId && *ancienneAffiliation != PROFIL_LOCAL)
      journaliser("PARAM_CHANGE", {{"parametre", "affiliation_commerce"},
                                   {"ancienCommerceId", *ancienneAffiliation},
                                   {"nouveauCommerceId", commerceId}});
    redemarrerSync();
    publierSession();
    caisse_.etat.modifier({{"kivanoMotifDeconnexion", nullptr},
                           {"connexionKivano", {{"etat", "reussie"}, {"numero", numero}}}});
    auto etapeFond = [this](const std::function<void(Caisse&)>& crochet, const char* nom) {
      if (!crochet) return;
      try {
        crochet(caisse_);
      } catch (const std::exception& e) {
        consoleErreur("sync", std::string(nom) + " après connexion : " + e.what());
      }
    };
    etapeFond(caisse_.crochets.verificationsJournal, "contrôles du journal");
    etapeFond(caisse_.crochets.enrolerPremierCaissier, "premier caissier");
    etapeFond(caisse_.crochets.pousserFidelite, "fidélité");
    etapeFond(caisse_.crochets.envoyerRecusEnAttente, "reçus en attente");
    // The login carried the register of the database in use before the switch;
    // when the shop's own database has another one, tell the server at once.
    if (registreId() != registreDuLogin) client_->renouveler([](bool) {});
    fin(nullptr);
  };
  sousVerrouChangement(std::move(operation), std::move(apres));
}

// Pairing and logout change the shop's database: they queue behind any other
// shop switch, and `apres` runs once the lock is released, with the failure if any.
void ModuleSync::sousVerrouChangement(std::function<void()> operation,
                                      std::function<void(std::exception_ptr)> apres) {
  auto executer = [](const std::function<void()>& op) {
    try {
      op();
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  };
  if (!caisse_.verrouChangement) return apres(executer(operation));
  std::weak_ptr<ModuleSync> faible = weak_from_this();
  caisse_.verrouChangement->enchainer([faible, executer, operation = std::move(operation),
                                       apres = std::move(apres)](VerrouChangement::Fin finVerrou) {
    auto m = faible.lock();
    if (!m || m->arrete_) return finVerrou();
    const std::exception_ptr erreur = executer(operation);
    finVerrou();
    apres(erreur);
  });
}

void ModuleSync::deconnecter(std::function<void(std::exception_ptr)> fin) {
  const std::string commerceId =
      caisse_.reglages->commerceDeLaSession().value_or(caisse_.reglages->affiliation().value_or(""));
  journaliser("PARAM_CHANGE", {{"scope", "account"}, {"action", "deactivate"}, {"commerceId", commerceId}});
  try {
    if (caisse_.crochets.arreterSync) caisse_.crochets.arreterSync(caisse_);
  } catch (const std::exception& e) {
    consoleErreur("sync", std::string("arrêt de la synchronisation : ") + e.what());
  }
  auto operation = [this] {
    if (caisse_.bases)
      caisse_.bases->retirerAffiliation();
    else
      caisse_.reglages->supprimer(REGLAGE_AFFILIATION);
    caisse_.reglages->supprimer(REGLAGE_DEVICE);
    caisse_.reglages->supprimer(REGLAGE_MOTIF_DECONNEXION);
    client_->oublierSession(std::nullopt, true);
    if (caisse_.bases) caisse_.bases->switchDatabase(std::nullopt);
    if (caisse_.actions.existe("resetInMemory")) caisse_.actions.appeler("resetInMemory", Json::object());
    if (caisse_.actions.existe("reloadForActiveDb"))
      caisse_.actions.appeler("reloadForActiveDb", Json::object());
  };
  auto apres = [this, fin](std::exception_ptr erreur) {
    try {
      if (caisse_.crochets.demarrerSync) caisse_.crochets.demarrerSync(caisse_);
    } catch (const std::exception& e) {
      consoleErreur("sync", std::string("reprise de la synchronisation : ") + e.what());
    }
    caisse_.etat.modifier({{"kivanoConnected", false},
                           {"kivanoCommerceName", nullptr},
                           {"kivanoMotifDeconnexion", nullptr},
                           {"connexionKivano", nullptr}});
    if (!erreur && caisse_.crochets.verificationsJournal) {
      try {
        caisse_.crochets.verificationsJournal(caisse_);
      } catch (const std::exception& e) {
        consoleErreur("sync", std::string("contrôles du journal après déconnexion : ") + e.what());
      }
    }
    fin(erreur);
  };
  sousVerrouChangement(std::move(operation), std::move(apres));
}

// ----------------------------------------------------------------- signal

void ModuleSync::demarrerSignal() {
  if (signalDemarre_) return;
  signalDemarre_ = true;
  planifierSignal(options_.premierSignalMs);
  planifierIndicateur();
  jetonObservation_ = caisse_.etat.observer([faible = weak_from_this()](const Json& patch, uint64_t) {
    auto m = faible.lock();
    if (m && !m->arrete_ && patch.contains("fiscal")) m->surEtatChange(patch);
  });
}

void ModuleSync::planifierSignal(int64_t delaiMs) {
  caisse_.boucle.posterApres(delaiMs, garde([this] {
                               demanderSignal();
                               planifierSignal(options_.periodeSignalMs);
                             }));
}

void ModuleSync::surEtatChange(const Json& patch) {
  const Json& f = patch["fiscal"];
  std::optional<bool> ouverte;
  if (f.is_object())
    ouverte = entierDe(f, "lastSequence").value_or(0) > entierDe(f, "lastClosedSequence").value_or(0);
  const bool change = journeeOuverte_ && ouverte && *journeeOuverte_ != *ouverte;
  journeeOuverte_ = ouverte;
  if (change) caisse_.boucle.poster(garde([this] { demanderSignal(); }));
}

void ModuleSync::demanderSignal() {
  if (signalEnCours_) {
    signalDemande_ = true;
    return;
  }
  if (!plateformeEnLigne_ || !client_->connecte() || !registreId()) return;
  Json corps = corpsSignal();
  const uint64_t numeroNotes = rapporteur_.dernierNumero();
  std::vector<std::string> envoyes;
  for (const auto& c : corps["commandes_faites"]) envoyes.push_back(c["id"]);
  const bool avecDiagnostic = !diagnostic_.is_null();
  signalEnCours_ = true;
  RequeteServeur r;
  r.chemin = "/api/pos/signal";
  r.corps = std::move(corps);
  r.interactive = true;
  r.porteRegistre = true;
  std::weak_ptr<ModuleSync> faible = weak_from_this();
  client_->appeler(std::move(r), [faible, numeroNotes, envoyes, avecDiagnostic](ReponseServeur reponse) {
    auto m = faible.lock();
    if (!m || m->arrete_) return;
    m->surReponseSignal(std::move(reponse), numeroNotes, envoyes, avecDiagnostic);
  });
}

void ModuleSync::surReponseSignal(ReponseServeur reponse, uint64_t numeroNotes,
                                  std::vector<std::string> envoyes, bool avecDiagnostic) {
  signalEnCours_ = false;
  if (reponse.ok()) {
    rapporteur_.oublierJusqua(numeroNotes);
    commandesFaites_.erase(std::remove_if(commandesFaites_.begin(), commandesFaites_.end(),
                                          [&](const ResultatCommande& c) {
                                            return std::find(envoyes.begin(), envoyes.end(), c.id) !=
                                                   envoyes.end();
                                          }),
                           commandesFaites_.end());
    if (avecDiagnostic) diagnostic_ = nullptr;
    const Json& c = reponse.corps;
    if (c.is_object() && c.contains("commandes") && c["commandes"].is_array()) {
      for (const auto& commande : c["commandes"]) {
        const std::string id = texteDe(commande, "id");
        if (id.empty() || std::find(commandesVues_.begin(), commandesVues_.end(), id) != commandesVues_.end())
          continue;
        commandesVues_.push_back(id);
        while (commandesVues_.size() > kCommandesGardees) commandesVues_.pop_front();
        executerCommande(id, texteDe(commande, "nature"));
      }
    }
  } else if (reponse.repondu()) {
    consoleInfo("sync", "signal refusé (HTTP " + std::to_string(reponse.status()) + ")");
  }
  if (signalDemande_) {
    signalDemande_ = false;
    demanderSignal();
  }
}

void ModuleSync::executerCommande(const std::string& id, const std::string& nature) {
  auto fait = std::make_shared<bool>(false);
  std::weak_ptr<ModuleSync> faible = weak_from_this();
  auto terminer = [faible, fait, id](Json resultat) {
    auto m = faible.lock();
    if (!m || m->arrete_ || *fait) return;
    *fait = true;
    m->enregistrerResultat(id, resultat);
  };
  caisse_.boucle.posterApres(options_.limiteCommandeMs, [terminer] {
    terminer(Json{{"etat", "echec"}, {"message", "délai dépassé"}});
  });
  if (nature == "renvoyer_diagnostic") {
    diagnostic_ = composerDiagnostic();
    terminer(Json{{"etat", "envoye"}});
  } else if (nature == "mettre_a_jour") {
    if (!chercherMiseAJour)
      return terminer(Json{{"etat", "echec"}, {"message", "recherche de mise à jour indisponible"}});
    try {
      // The answer may come from any thread: bring it back to the loop.
      Boucle& boucle = caisse_.boucle;
      chercherMiseAJour([terminer, &boucle](Json resultat) {
        boucle.poster([terminer, resultat] { terminer(resultat); });
      });
    } catch (const std::exception& e) {
      terminer(Json{{"etat", "echec"}, {"message", tronquer(e.what(), 500)}});
    }
  } else {
    terminer(Json{{"etat", "non_pris_en_charge"}});
  }
}

void ModuleSync::enregistrerResultat(const std::string& id, const Json& resultat) {
  commandesFaites_.push_back(ResultatCommande{id, resultat, false});
  while (commandesFaites_.size() > kCommandesGardees) commandesFaites_.pop_front();
  caisse_.boucle.posterApres(options_.relanceSignalMs, garde([this] { demanderSignal(); }));
}

Json ModuleSync::corpsSignal() const {
  const Json& etat = caisse_.etat.lire();
  const Json fiscal = etat.value("fiscal", Json());
  Json corps;
  corps["register_id"] = registreId().value_or("");
  corps["app_version"] = VERSION_APPLICATION;
  corps["version_enveloppe"] = nullptr;
  const std::string plateforme = plateformeCourante();
  if (!plateforme.empty()) corps["plateforme"] = plateforme;
  corps["application"] = "caisse";
  corps["demarre_le"] = isoUtc(demarreLe_);
  corps["journee_ouverte"] = fiscal.is_object() ? Json(entierDe(fiscal, "lastSequence").value_or(0) >
                                                       entierDe(fiscal, "lastClosedSequence").value_or(0))
                                                : Json(nullptr);
  corps["synchro_en_erreur"] = derniereEnErreur_ ? Json(*derniereEnErreur_) : Json(nullptr);
  corps["derniere_synchro_reussie"] =
      derniereSynchroReussie_ ? Json(isoUtc(*derniereSynchroReussie_)) : Json(nullptr);
  Json enAttente = nullptr;
  if (fiscal.is_object() && caisse_.bases) {
    try {
      const int64_t dernier = entierDe(fiscal, "lastSequence").value_or(0);
      const int64_t envoye = metaEntierPositif(caisse_.bases->db(), SYNC_CURSOR_FISCAL_SEQ);
      enAttente = std::max<int64_t>(0, dernier - envoye);
    } catch (const std::exception&) {
    }
  }
  corps["ventes_en_attente"] = enAttente;
  Json erreurs = Json::array();
  for (const auto& n : rapporteur_.notes()) erreurs.push_back(n);
  corps["erreurs"] = erreurs;
  Json faites = Json::array();
  for (const auto& c : commandesFaites_) {
    if (faites.size() >= 10) break;
    if (!c.acquitte) faites.push_back({{"id", c.id}, {"resultat", c.resultat}});
  }
  corps["commandes_faites"] = faites;
  corps["diagnostic"] = diagnostic_;
  return corps;
}

Json ModuleSync::composerDiagnostic() const {
  const Json& etat = caisse_.etat.lire();
  const Json fiscal = etat.value("fiscal", Json());
  Json d;
  d["compose_le"] = maintenantIso();
  d["version"] = VERSION_APPLICATION;
  d["version_enveloppe"] = nullptr;
  d["application"] = "caisse";
  d["agent"] = std::string("Kivano POS/") + VERSION_APPLICATION + " (" + plateformeCourante() + ")";
  d["synchro"] = etat.value("dernierePasse", Json());
  d["derniere_passe_le"] =
      passeTentee_ && derniereSynchroReussie_ ? Json(isoUtc(*derniereSynchroReussie_)) : Json(nullptr);
  d["rejets_replica_total"] = etat.value("rejetsReplicaTotal", Json(0));
  d["outbox"] = nullptr;
  d["files_locales"] = nullptr;
  if (fiscal.is_object()) {
    d["fiscal"] = {{"tetes",
                    {{"ticket", fiscal.value("lastSequence", Json())},
                     {"z", fiscal.value("lastClosureSeq", Json())},
                     {"periodique", fiscal.value("lastPeriodicSeq", Json(0))},
                     {"jet", fiscal.value("lastJetSeq", Json())}}},
                   {"derniere_cloture", fiscal.value("lastClosedSequence", Json())}};
  } else {
    d["fiscal"] = nullptr;
  }
  d["curseur_fiscal"] = nullptr;
  d["horloge"] = nullptr;
  if (caisse_.bases) {
    try {
      d["curseur_fiscal"] = metaEntierPositif(caisse_.bases->db(), SYNC_CURSOR_FISCAL_SEQ);
      d["horloge"] = metaGet(caisse_.bases->db(), CLE_ECART_HORLOGE).value_or(Json());
    } catch (const std::exception& e) {
      d["horloge"] = {{"erreur", tronquer(e.what(), 500)}};
    }
  }
  d["mise_a_jour"] = nullptr;
  return couperTextes(d);
}

// ------------------------------------------------------------ installation

ModuleSync* moduleSync(Caisse& caisse) {
  std::lock_guard<std::mutex> garde(verrouModules);
  auto it = modules().find(&caisse);
  return it == modules().end() ? nullptr : it->second.get();
}

void installerSync(Caisse& caisse) { installerSync(caisse, OptionsSync{}); }

void installerSync(Caisse& caisse, const OptionsSync& options) {
  auto module = std::make_shared<ModuleSync>(caisse, options);
  {
    std::lock_guard<std::mutex> garde(verrouModules);
    modules()[&caisse] = module;
  }
  std::weak_ptr<ModuleSync> faible = module;
  auto vivant = [faible]() {
    auto m = faible.lock();
    if (!m) throw ErreurMetier("La liaison avec le serveur Kivano est arrêtée.");
    return m;
  };

  caisse.crochets.lireSessionServeur = [vivant](Caisse& c) -> Json {
    auto m = vivant();
    m->client().recharger();
    const auto& session = m->client().session();
    const bool connecte = m->client().connecte();
    Json nom = nullptr;
    if (connecte && session->contains("commerce") && (*session)["commerce"].is_object())
      nom = (*session)["commerce"].value("nom", Json());
    Json motif = nullptr;
    if (!connecte) {
      if (auto x = c.reglages->motifDeconnexion()) motif = *x;
    }
    return Json{{"connected", connecte}, {"commerceName", nom}, {"motif", motif}};
  };
  caisse.crochets.surPerteSession = [](Caisse& c) {
    Json motif = nullptr;
    if (auto x = c.reglages->motifDeconnexion()) motif = *x;
    c.etat.modifier(
        {{"kivanoConnected", false}, {"kivanoCommerceName", nullptr}, {"kivanoMotifDeconnexion", motif}});
  };
  caisse.crochets.amorcerHorlogeServeur = [faible](Caisse&) {
    if (auto m = faible.lock()) m->amorcerHorloge();
  };
  auto precedent = caisse.crochets.demarrerTachesFond;
  caisse.crochets.demarrerTachesFond = [faible, precedent](Caisse& c) {
    if (precedent) precedent(c);
    if (auto m = faible.lock()) m->demarrerSignal();
  };
  auto demarrerAvant = caisse.crochets.demarrerSync;
  caisse.crochets.demarrerSync = [faible, demarrerAvant](Caisse& c) {
    if (demarrerAvant) demarrerAvant(c);
    if (auto m = faible.lock()) m->moteur().demarrer();
  };
  auto arreterAvant = caisse.crochets.arreterSync;
  caisse.crochets.arreterSync = [faible, arreterAvant](Caisse& c) {
    if (arreterAvant) arreterAvant(c);
    if (auto m = faible.lock()) m->moteur().arreter();
  };
  caisse.actions.enregistrer("synchroniserMaintenant", [vivant](const Json&) {
    auto m = vivant();
    if (!m->client().connecte()) throw ErreurMetier("Cette caisse n'est pas connectée à Kivano.");
    m->moteur().synchroniserMaintenant(nullptr);
    return Json{{"enCours", true}};
  });

  caisse.actions.enregistrer("kivanoConnect", [vivant](const Json& a) {
    auto m = vivant();
    m->connecter(a, [](std::exception_ptr) {});
    return Json{{"enCours", true}, {"numero", m->numeroConnexion()}};
  });
  caisse.actions.enregistrer("kivanoReconnecter", [vivant, &caisse](const Json& a) {
    auto m = vivant();
    if (!a.is_object()) throw ErreurMetier("Saisissez l’identifiant et le mot de passe.");
    Json identifiants = a;
    const std::string id =
        a.contains("identifiant") && a["identifiant"].is_string() ? a["identifiant"].get<std::string>() : "";
    identifiants["type"] = devinerTypeIdentifiant(id);
    if (identifiants["type"] == "equipier") {
      const auto commerce = caisse.reglages->affiliation();
      if (commerce && *commerce != PROFIL_LOCAL)
        identifiants["commerce_id"] = *commerce;
      else if (auto s = caisse.reglages->commerceDeLaSession())
        identifiants["commerce_id"] = *s;
    }
    identifiants["remplacer"] = false;
    m->connecter(identifiants, [](std::exception_ptr) {});
    return Json{{"enCours", true}, {"numero", m->numeroConnexion()}};
  });
  caisse.actions.enregistrer("kivanoLogout", [vivant](const Json&) {
    vivant()->deconnecter([](std::exception_ptr e) {
      if (e) consoleErreur("sync", "déconnexion : " + messageErreur(e));
    });
    return Json{{"enCours", true}};
  });
  // Errors of the window (uncaught, unhandled failures) and those screens report.
  caisse.actions.enregistrer("rapporterErreur", [vivant](const Json& a) {
    auto m = vivant();
    auto texte = [&](const char* cle) {
      return a.contains(cle) && a[cle].is_string() ? a[cle].get<std::string>() : "";
    };
    const std::string etape = texte("etape").empty() ? "fenetre" : texte("etape");
    const std::string nom = texte("nom").empty() ? "Error" : texte("nom");
    const std::string motif = m->plateformeEnLigne() ? "technique" : "hors_ligne";
    const bool notee =
        m->noterErreur(etape, motif, RapporteurErreurs::messageDe(nom, texte("message"), texte("pile")));
    return Json{{"notee", notee}};
  });
  caisse.actions.enregistrer("reseauPlateforme", [vivant](const Json& a) {
    if (!a.is_object() || !a.contains("enLigne") || !a["enLigne"].is_boolean())
      throw ErreurMetier("Indiquez si le poste a du réseau (oui ou non).");
    vivant()->signalerReseauPlateforme(a["enLigne"].get<bool>());
    return Json(nullptr);
  });

  caisse.boucle.executer([&caisse, m = module.get()] {
    caisse.etat.modifier({{"connexionKivano", nullptr},
                          {"posteDroitsPerimes", false},
                          {"horlogeEcart", nullptr},
                          {"dernierePasse", nullptr}});
    m->evaluerReseau();
  });
}

void desinstallerSync(Caisse& caisse) {
  std::shared_ptr<ModuleSync> module;
  {
    std::lock_guard<std::mutex> garde(verrouModules);
    auto it = modules().find(&caisse);
    if (it == modules().end()) return;
    module = std::move(it->second);
    modules().erase(it);
  }
  module->arreter();
  // Answers already posted to the loop still reach the module: let them run first.
  caisse.boucle.poster([module]() mutable { module.reset(); });
}

}  // namespace kivano
