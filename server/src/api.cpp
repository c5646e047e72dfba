/*
 * Answers the till (point-of-sale) HTTP API: traiter wraps router, turns business and internal
 * exceptions into JSON errors, and stamps every object answer with the server time. router sends
 * archive uploads straight to the archive store, matches the method and path against the route
 * table or the client routes, and parses a bounded JSON body for writing methods. It lets login
 * and refresh through unauthenticated and checks the bearer session for everything else before
 * dispatching. login and rafraichir create or renew a device (Poste) and sign a session token.
 * Later calls use authentifier to rebuild that device, its shop and the token payload into a
 * Contexte. The storage, the session signing key and the clock are shared by every handler.
 */
#include "server/src/api.h"

#include <algorithm>
#include <cctype>

#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_borne.h"
#include "server/src/administration.h"
#include "server/src/api_clients.h"
#include "server/src/catalogue.h"
#include "server/src/securite.h"

namespace kivano::backoffice {

// Builds the error body {"error": message}; the "code" key is added only when a code is given, so
// callers can branch on it and still show the message.
ReponseApi erreurApi(int statut, const std::string& message, const std::string& code) {
  ReponseApi r;
  r.statut = statut;
  r.corps = Json{{"error", message}};
  if (!code.empty()) r.corps["code"] = code;
  return r;
}

namespace {

// Same text whether the login is unknown or the password is wrong, so the answer does not reveal
// which accounts exist.
constexpr const char* kMessageMotDePasse = "Identifiant ou mot de passe incorrect.";
constexpr const char* kMessagePosteInconnu = "Ce poste n’est pas reconnu par le serveur.";
// Byte cap for free texts taken from the till (login fallbacks, app version, platform, clock
// timestamp).
constexpr size_t kTexteMax = 64;
// Catalogue rows per pull answer: a 50,000-article catalogue comes in a dozen slices.
constexpr int kTrancheCatalogue = 5000;

// Local shorthand so most handlers can omit the code argument.
ReponseApi erreur(int statut, const std::string& message, const std::string& code = "") {
  return erreurApi(statut, message, code);
}

// Returns an empty string when the key is missing or holds a non-string, so callers test emptiness
// instead of type.
std::string texte(const Json& o, const char* cle) {
  auto it = o.find(cle);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Cut to kTexteMax bytes without splitting a UTF-8 character.
std::string court(const std::string& s) {
  // Example: a 70-byte text whose byte 64 is the second byte of a two-byte character starting at
  // byte 63 steps back to n = 63 and keeps 63 bytes. Because the size is above kTexteMax, s[n] is
  // always in range.
  if (s.size() <= kTexteMax) return s;
  size_t n = kTexteMax;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// Rounds up to whole seconds, with a floor of one second. Examples: 0 ms gives "1 s", 61,500 ms
// gives 62 s and so "1 min 2 s", and 120,000 ms gives "2 min".
std::string dureeTexte(int64_t ms) {
  const int64_t s = std::max<int64_t>(1, (ms + 999) / 1000);
  if (s < 60) return std::to_string(s) + " s";
  const int64_t m = s / 60, r = s % 60;
  return r ? std::to_string(m) + " min " + std::to_string(r) + " s" : std::to_string(m) + " min";
}

// Shop summary sent in every session answer, including its loyalty programme settings.
Json commerceJson(const Commerce& c) {
  return Json{{"id", c.id},
              {"nom", c.nom},
              {"slug", c.slug},
              {"est_centrale", c.estCentrale},
              {"circuit_centrale", c.circuitCentrale},
              {"type_programme", c.typeProgramme},
              {"tampons_total", c.tamponsTotal},
              {"tampons_recompense", c.tamponsRecompense},
              {"recompenses", c.recompenses}};
}

// Staff record sent with a member's session: rights level, closed paths and blocks, permissions,
// and null for a missing family name.
Json staffJson(const Membre& m) {
  return Json{{"id", m.id},
              {"staff_code", m.staffCode},
              {"prenom", m.prenom},
              {"nom", m.nom ? Json(*m.nom) : Json()},
              {"role", m.role},
              {"droits",
               {{"niveau", m.niveau}, {"chemins_fermes", m.cheminsFermes}, {"blocs_fermes", m.blocsFermes}}},
              {"permissions", m.permissions}};
}

}  // namespace

// The archive store is built before the commissioning store because the latter's callback hands
// each received ZIP to archives_->recue.
ApiPos::ApiPos(Stockage& stockage, const OptionsServeur& options, std::function<int64_t()> horloge)
    : st_(stockage), options_(options), horloge_(std::move(horloge)) {
  // Session signing key, read from storage under this name. The random generator is passed in for
  // its creation.
  cleJetons_ = st_.cleServeur("signature_sessions", [] { return hexAleatoire(32); });
  // Without a configured archive folder, each server instance gets a fresh temp folder with a
  // random suffix.
  archives_ = std::make_unique<DepotArchives>(options_.dossierArchives.empty()
                                                  ? std::filesystem::temp_directory_path() /
                                                        ("kivano-backoffice-archives-" + hexAleatoire(6))
                                                  : std::filesystem::path(options_.dossierArchives));
  // Commissioning files go in a "mises-en-service" subfolder of the archive folder, or in their
  // own temp folder.
  misesEnService_ = std::make_unique<MisesEnService>(
      std::filesystem::path(options_.dossierArchives.empty()
                                ? std::filesystem::temp_directory_path() /
                                      ("kivano-backoffice-mes-" + hexAleatoire(6))
                                : std::filesystem::path(options_.dossierArchives) / "mises-en-service"),
      [this](const std::string& commerce, const std::string& zip) {
        return archives_->recue(commerce, zip);
      });
  // Mail output folder: the dedicated option first, then a "courriels" subfolder of the archives,
  // then a temp folder.
  courriels_ = std::make_unique<EnvoiCourrielFichier>(
      !options_.dossierCourriels.empty() ? std::filesystem::path(options_.dossierCourriels)
      : options_.dossierArchives.empty()
          ? std::filesystem::temp_directory_path() / ("kivano-backoffice-courriels-" + hexAleatoire(6))
          : std::filesystem::path(options_.dossierArchives) / "courriels");
}

// Passes a store's status and body through unchanged.
ReponseApi ApiPos::depot(const ReponseDepot& d) { return ReponseApi{d.statut, d.corps}; }

ReponseApi ApiPos::traiter(const RequeteApi& requete) {
  ReponseApi r;
  try {
    r = router(requete);
  } catch (const ErreurMetier& e) {
    // Business errors carry a message meant for the till user and become a 400 with that text.
    r = erreur(400, e.what());
  } catch (const std::exception& e) {
    // Any other exception is logged with the path, and the client only gets a generic 500.
    consoleErreur("backoffice", std::string("erreur interne sur ") + requete.chemin + " : " + e.what());
    r = erreur(500, "Erreur interne du serveur.");
  }
  // Applied to error answers too, so the till can compare its clock on every reply.
  if (r.corps.is_object()) r.corps["now"] = isoUtc(horloge_());
  return r;
}

ReponseApi ApiPos::router(const RequeteApi& r) {
  struct Route {
    const char* methode;
    const char* chemin;
  };
  // Table of exact paths. The same path appears once per method it accepts, which lets router tell
  // an unknown path (404) from a wrong method (405).
  static const Route routes[] = {{"POST", "/api/pos/login"},
                                 {"POST", "/api/pos/session/refresh"},
                                 {"POST", "/api/pos/signal"},
                                 {"GET", "/api/pos/sync/versions"},
                                 {"GET", "/api/pos/sync/catalogue"},
                                 {"POST", "/api/pos/sync/catalogue"},
                                 {"GET", "/api/pos/sync/prix-boutique"},
                                 {"POST", "/api/pos/sync/prix-boutique"},
                                 {"GET", "/api/pos/caissiers"},
                                 {"POST", "/api/pos/caissiers/mon-code"},
                                 {"GET", "/api/pos/profils"},
                                 {"PUT", "/api/pos/profils"},
                                 {"GET", "/api/pos/avoirs"},
                                 {"POST", "/api/pos/avoirs"},
                                 {"POST", "/api/pos/avoirs/consommer"},
                                 {"GET", "/api/pos/avoirs/chercher"},
                                 {"POST", "/api/pos/avoirs/annuler-carte"},
                                 {"POST", "/api/pos/archive/refund-lock"},
                                 {"DELETE", "/api/pos/archive/refund-lock"},
                                 {"GET", "/api/pos/sync/archive-tickets"},
                                 {"GET", "/api/pos/archive/ticket"},
                                 {"POST", "/api/pos/sync/fiscal"},
                                 {"POST", "/api/pos/sync/sauvegarde"},
                                 {"POST", "/api/pos/sync/stock/movement"},
                                 {"GET", "/api/pos/sync/stock"},
                                 {"POST", "/api/pos/stock/seuil"},
                                 {"POST", "/api/pos/send-receipt"},
                                 {"GET", "/api/pos/caisse-web/depots"},
                                 {"POST", "/api/pos/caisse-web/depots/accepter"},
                                 {"POST", "/api/pos/caisse-web/depots/refuser"},
                                 {"POST", "/api/pos/caisse-web/depots/poste"},
                                 {"POST", "/api/pos/archives/reserver"},
                                 {"POST", "/api/pos/archives/confirmer"},
                                 {"POST", "/api/pos/archives/etats"},
                                 {"GET", "/api/pos/sync/fiscal/mise-en-service"},
                                 {"POST", "/api/pos/sync/fiscal/mise-en-service"}};
  // The upload address handed out by a reservation: the raw ZIP, its unguessable id as the only key.
  static const std::string kTeleversement = "/api/pos/archives/televerser/";
  // Upload addresses are handled before authentication and route matching. The remainder of the
  // path is the reservation id, and the raw body goes to the archive store unparsed.
  if (r.chemin.rfind(kTeleversement, 0) == 0) {
    if (r.methode != "PUT") return erreur(405, "Méthode non prise en charge pour cette adresse.");
    return depot(archives_->televerser(r.chemin.substr(kTeleversement.size()), r.corps, horloge_()));
  }
  const Route* trouvee = nullptr;
  bool cheminConnu = false;
  for (const auto& route : routes) {
    if (r.chemin != route.chemin) continue;
    cheminConnu = true;
    if (r.methode == route.methode) trouvee = &route;
  }
  // Client routes are asked only for paths the table does not know.
  const bool routeClients = !cheminConnu && estRouteClients(r.methode, r.chemin);
  if (!cheminConnu && !routeClients) return erreur(404, "Ressource inconnue.", "introuvable");
  if (!trouvee && !routeClients) return erreur(405, "Méthode non prise en charge pour cette adresse.");

  // GET requests keep an empty object as body. Writing methods must send a JSON object, read
  // through the bounded parser.
  Json corps = Json::object();
  if (r.methode == "POST" || r.methode == "PUT" || r.methode == "PATCH" || r.methode == "DELETE") {
    try {
      corps = lireJsonBorne(r.corps);
    } catch (const ErreurJson& e) {
      return erreur(400, e.what(), "requete_illisible");
    }
    if (!corps.is_object())
      return erreur(400, "Requête illisible : un objet JSON est attendu.", "requete_illisible");
  }
  // Login and refresh are the only routes reached without a bearer session.
  if (r.chemin == "/api/pos/login") return login(corps);
  if (r.chemin == "/api/pos/session/refresh") return rafraichir(corps);

  Contexte ctx;
  // authentifier fills ctx; any refusal it returns is answered as is.
  if (auto refus = authentifier(r, ctx)) return *refus;
  if (routeClients) {
    // A client path whose method traiterClients does not handle yields no answer and falls back to
    // 405.
    if (auto rep = traiterClients(st_, ctx.commerce, r, corps, horloge_())) return *rep;
    return erreur(405, "Méthode non prise en charge pour cette adresse.");
  }
  if (r.chemin == "/api/pos/signal") return signal(ctx, corps);
  if (r.chemin == "/api/pos/sync/catalogue" || r.chemin == "/api/pos/sync/prix-boutique") {
    // The cursor is the server's change sequence; an older time cursor starts again from the beginning.
    int64_t depuis = 0;
    // At most 18 digits keeps std::stoll in range (999,999,999,999,999,999 is below the int64
    // maximum). Anything else, such as a negative, non-numeric or longer value, leaves depuis at 0
    // and restarts the pull from the beginning.
    auto it = r.parametres.find("since");
    if (it != r.parametres.end() && !it->second.empty() && it->second.size() <= 18 &&
        it->second.find_first_not_of("0123456789") == std::string::npos)
      depuis = std::stoll(it->second);
    const bool catalogue = r.chemin == "/api/pos/sync/catalogue";
    ReponseApi rep;
    // Catalogue pulls are sliced to kTrancheCatalogue rows, while shop price pulls are not. A POST
    // pushes the till's changes.
    if (r.methode == "GET")
      rep.corps = catalogue ? tirerCatalogue(st_, ctx.commerce, depuis, kTrancheCatalogue)
                            : tirerPrixBoutique(st_, ctx.commerce, depuis);
    else
      rep.corps = catalogue ? recevoirCatalogue(st_, ctx.commerce, corps, horloge_())
                            : recevoirPrixBoutique(st_, ctx.commerce, corps);
    return rep;
  }
  if (r.chemin == "/api/pos/caissiers") return caissiers(ctx, r);
  if (r.chemin == "/api/pos/caissiers/mon-code") return monCode(ctx, corps);
  if (r.chemin == "/api/pos/profils") return r.methode == "GET" ? lireProfils(ctx) : poserProfil(ctx, corps);
  if (r.chemin == "/api/pos/avoirs")
    return r.methode == "GET" ? tirerAvoirs(ctx, r) : recevoirAvoirs(ctx, corps);
  if (r.chemin == "/api/pos/avoirs/consommer") return consommerAvoir(ctx, corps);
  if (r.chemin == "/api/pos/avoirs/chercher") return chercherAvoir(ctx, r);
  if (r.chemin == "/api/pos/avoirs/annuler-carte") return annulerCarte(ctx, corps);
  if (r.chemin == "/api/pos/archive/refund-lock") return verrouRemboursement(ctx, r.methode, corps);
  if (r.chemin == "/api/pos/sync/fiscal") return recevoirFiscal(ctx, corps);
  if (r.chemin == "/api/pos/sync/sauvegarde") return recevoirSauvegarde(ctx, corps);
  if (r.chemin == "/api/pos/sync/archive-tickets") return ticketsBoutique(ctx, r);
  if (r.chemin == "/api/pos/archive/ticket") return ticketParNumero(ctx, r);
  if (r.chemin == "/api/pos/sync/stock/movement") return recevoirMouvementsStock(ctx, corps);
  if (r.chemin == "/api/pos/sync/stock") return tirerStock(ctx, r);
  if (r.chemin == "/api/pos/stock/seuil") return recevoirSeuilsStock(ctx, corps);
  if (r.chemin == "/api/pos/send-receipt") return envoyerRecu(ctx, corps);
  if (r.chemin == "/api/pos/caisse-web/depots") return lireDepotsCaisseWeb(ctx, r);
  // The accept, refuse and poste decisions share this prefix, and the rest of the path is passed
  // on as the decision.
  static const std::string kDepots = "/api/pos/caisse-web/depots/";
  if (r.chemin.rfind(kDepots, 0) == 0)
    return decisionDepotCaisseWeb(ctx, r.chemin.substr(kDepots.size()), corps);
  // Reservations are tied to the session's register id as well as the shop.
  if (r.chemin == "/api/pos/archives/reserver")
    return depot(archives_->reserver(ctx.commerce.id, ctx.poste.registerId, corps, horloge_()));
  if (r.chemin == "/api/pos/archives/confirmer")
    return depot(archives_->confirmer(ctx.commerce.id, corps, horloge_()));
  if (r.chemin == "/api/pos/archives/etats") return depot(archives_->etats(ctx.commerce.id, corps));
  if (r.chemin == "/api/pos/sync/fiscal/mise-en-service") {
    // POST submits a commissioning; GET reads the one named by the "registre" query parameter.
    if (r.methode == "POST") return depot(misesEnService_->traiter(ctx.commerce.id, corps, horloge_()));
    const auto registre = r.parametres.find("registre");
    ReponseDepot d =
        misesEnService_->lire(ctx.commerce.id, registre == r.parametres.end() ? "" : registre->second);
    // The heads this server holds of that register's chains, from the records
    // it archived; never those of another shop's register.
    const auto proprietaire = d.statut == 200 ? st_.commerceDuRegistre(registre->second) : std::nullopt;
    if (d.statut == 200 && (!proprietaire || *proprietaire == ctx.commerce.id)) {
      // Starts from the heads in the commissioning record, or from an empty object.
      Json tetes = d.corps["registre"]["tetes"].is_object() ? d.corps["registre"]["tetes"] : Json::object();
      // Maps each answer key to the chain kind used in storage. A head held by the server
      // overrides the record's, a missing key becomes 0, and a recorded head is kept when the
      // server holds none.
      for (const auto& [cle, kind] : {std::pair{"ticket", "ticket"}, std::pair{"z", "closure"},
                                      std::pair{"periodique", "periodic"}, std::pair{"jet", "jet"}}) {
        const auto t = st_.teteFiscale(registre->second, kind);
        if (t || !tetes.contains(cle)) tetes[cle] = t ? t->seq : 0;
      }
      d.corps["registre"]["tetes"] = tetes;
    }
    return depot(d);
  }
  // Only GET /api/pos/sync/versions is left in the table at this point.
  return versions(ctx);
}

namespace {

// Why a device may no longer act for its shop; nullopt while it may.
std::optional<std::string> motifInvalidite(Stockage& st, const Poste& p) {
  // Checks run in order: explicit revocation first, then the shop's existence, then the identity's
  // own state. The first failure gives the message.
  if (p.revoqueLe)
    return p.motifRevocation.empty() ? std::string("Ce poste a été révoqué depuis le back-office.")
                                     : p.motifRevocation;
  auto commerce = st.commerceParId(p.commerceId);
  if (!commerce) return std::string("Cette boutique n’existe plus sur le serveur.");
  // Each identity type compares its current password change stamp with the one saved at pairing,
  // so any password change since then ends the device.
  const std::string mdp = "Le mot de passe a été modifié.";
  switch (p.identite) {
    case TypeIdentite::Boutique:
      if (commerce->motDePasseChangeLe != p.versionMotDePasse) return mdp;
      break;
    case TypeIdentite::Proprietaire: {
      // An owner must still exist and still list this shop among the shops they manage.
      auto prop = st.proprietaireParId(p.identiteId);
      if (!prop ||
          std::find(prop->commerces.begin(), prop->commerces.end(), p.commerceId) == prop->commerces.end())
        return std::string("Ce compte n’a plus accès à cette boutique.");
      if (prop->motDePasseChangeLe != p.versionMotDePasse) return mdp;
      break;
    }
    case TypeIdentite::Membre: {
      auto m = st.membreParId(p.identiteId);
      // A member moved to another shop counts as gone.
      if (!m || m->commerceId != p.commerceId) return std::string("Ce compte équipier n’existe plus.");
      if (!m->actif) return std::string("Ce compte équipier a été désactivé.");
      if (m->motDePasseChangeLe != p.versionMotDePasse) return mdp;
      break;
    }
  }
  return std::nullopt;
}

}  // namespace

// Session answer shared by login and refresh.
static Json reponseSession(Stockage& st, const Poste& poste, const Commerce& c, int64_t maintenant,
                           int64_t dureeS, const std::string& cle) {
  // exp and iat are in seconds. Example: maintenant = 1,234,567 ms with dureeS = 3600 gives iat
  // 1234 and exp 4834, and expire_le is 4,834,000 ms.
  Json charge{{"exp", maintenant / 1000 + dureeS},
              {"iat", maintenant / 1000},
              {"sub", poste.id},
              {"commerce_id", c.id},
              {"droits_v", c.versionDroits},
              {"staff_id", nullptr},
              {"staff_code", nullptr},
              {"prenom", nullptr},
              {"nom", nullptr},
              {"role", poste.identite == TypeIdentite::Boutique ? "boutique" : "proprietaire"}};
  // Only devices bound to a till carry register_id in the token.
  if (poste.registerId) charge["register_id"] = *poste.registerId;
  // droits_v in the token is checked later by authentifier against the shop's current rights
  // version.
  Json corps{{"commerce", commerceJson(c)}, {"matrice_droits", c.matriceDroits}};
  if (poste.identite == TypeIdentite::Membre) {
    if (auto m = st.membreParId(poste.identiteId)) {
      // Applies the member's profile before the record is serialised, so staffJson sends the
      // resulting rights.
      appliquerProfil(st, *m);
      charge["staff_id"] = m->id;
      charge["staff_code"] = m->staffCode;
      charge["prenom"] = m->prenom;
      charge["nom"] = m->nom ? Json(*m->nom) : Json();
      charge["role"] = m->role;
      corps["staff"] = staffJson(*m);
    }
  }
  corps["token"] = signerJeton(charge, cle);
  corps["expire_le"] = isoUtc((maintenant / 1000 + dureeS) * 1000);
  return corps;
}

// Rejects a bad register id, works out which identity is asked for, and counts the attempt before
// checking any password. It then picks the shop, refuses a till bound to another shop, and creates
// the device while revoking the till's earlier one.
ReponseApi ApiPos::login(const Json& corps) {
  const int64_t maintenant = horloge_();
  const std::string motDePasse = texte(corps, "password");
  const std::string registerId = texte(corps, "register_id");
  const std::string commerceDemande = texte(corps, "commerce_id");
  if (!registerId.empty() && !estRegisterId(registerId))
    return erreur(400, "Identifiant de caisse invalide.", "requete_illisible");

  std::string sujet;
  TypeIdentite type;
  // The first key present decides the type: shop_login, then email, then staff_code. The attempt
  // counter key is the normalised login, or the truncated raw text when it cannot be normalised.
  if (corps.contains("shop_login")) {
    type = TypeIdentite::Boutique;
    const std::string brut = texte(corps, "shop_login");
    sujet = "boutique:" + normaliserShopLogin(brut).value_or(court(brut));
  } else if (corps.contains("email")) {
    type = TypeIdentite::Proprietaire;
    const std::string brut = texte(corps, "email");
    sujet = "proprietaire:" + normaliserEmail(brut).value_or(court(brut));
  } else if (corps.contains("staff_code")) {
    type = TypeIdentite::Membre;
    const std::string brut = texte(corps, "staff_code");
    sujet = "equipier:" + normaliserStaffCode(brut).value_or(court(brut));
  } else {
    return erreur(400, "Identifiant manquant : boutique, e-mail ou identifiant équipier.");
  }
  if (motDePasse.empty()) return erreur(400, "Mot de passe manquant.");

  // Every attempt is counted here, successful ones included; a success then erases the count.
  // While a pause is running the call answers 429 and the count does not grow.
  if (auto pause = compterEssai(sujet, maintenant, options_.pauseMaxMs))
    return erreur(429, "Trop d'essais : réessayez dans " + dureeTexte(*pause - maintenant) + ".",
                  "trop_d_essais");

  // The attempt is already counted: a wrong password only answers.
  auto echec = [&]() { return erreur(401, kMessageMotDePasse); };
  // 409 listing the candidate shops for the till to choose from. Ids with no shop in storage are
  // skipped.
  auto selection = [&](const std::vector<std::string>& ids) {
    ReponseApi r = erreur(409, "Choisissez la boutique de cette caisse.", "commerce_selection_required");
    r.corps["commerces"] = Json::array();
    for (const auto& id : ids)
      if (auto c = st_.commerceParId(id))
        r.corps["commerces"].push_back({{"id", c->id}, {"nom", c->nom}, {"est_centrale", c->estCentrale}});
    return r;
  };

  std::optional<Commerce> commerce;
  std::string identiteId;
  int64_t versionMdp = 0;
  if (type == TypeIdentite::Boutique) {
    auto login = normaliserShopLogin(texte(corps, "shop_login"));
    commerce = login ? st_.commerceParShopLogin(*login) : std::nullopt;
    if (!commerce) {
      // Unknown login: the password still goes through a check, so that an unknown login costs a
      // password check like a known one.
      verificationLeurre(motDePasse);
      return echec();
    }
    if (!verifierMotDePasse(motDePasse, commerce->motDePasseHache)) return echec();
    identiteId = commerce->id;
    versionMdp = commerce->motDePasseChangeLe;
  } else if (type == TypeIdentite::Proprietaire) {
    auto email = normaliserEmail(texte(corps, "email"));
    auto prop = email ? st_.proprietaireParEmail(*email) : std::nullopt;
    if (!prop) {
      verificationLeurre(motDePasse);
      return echec();
    }
    if (!verifierMotDePasse(motDePasse, prop->motDePasseHache)) return echec();
    st_.effacerEssais(sujet);
    // An owner with no shop is refused even with the right password.
    if (prop->commerces.empty())
      return erreur(403, "Ce compte ne gère encore aucune boutique.", "droit_insuffisant");
    std::string choisi;
    // An explicit commerce_id must be one of the owner's shops; with several shops and none named,
    // the till must choose.
    if (!commerceDemande.empty()) {
      if (std::find(prop->commerces.begin(), prop->commerces.end(), commerceDemande) == prop->commerces.end())
        return erreur(403, "Ce compte ne gère pas cette boutique.", "droit_insuffisant");
      choisi = commerceDemande;
    } else if (prop->commerces.size() == 1) {
      choisi = prop->commerces.front();
    } else {
      return selection(prop->commerces);
    }
    commerce = st_.commerceParId(choisi);
    if (!commerce) return erreur(404, "Boutique introuvable.", "introuvable");
    identiteId = prop->id;
    versionMdp = prop->motDePasseChangeLe;
  } else {
    auto code = normaliserStaffCode(texte(corps, "staff_code"));
    // A staff code can exist in several shops. The candidates are narrowed to the requested shop
    // when one is named, then to those whose password matches.
    std::vector<Membre> candidats = code ? st_.membresParCode(*code) : std::vector<Membre>{};
    if (!commerceDemande.empty())
      std::erase_if(candidats, [&](const Membre& m) { return m.commerceId != commerceDemande; });
    if (candidats.empty()) {
      verificationLeurre(motDePasse);
      return echec();
    }
    std::vector<Membre> reconnus;
    for (const auto& m : candidats)
      if (verifierMotDePasse(motDePasse, m.motDePasseHache)) reconnus.push_back(m);
    if (reconnus.empty()) return echec();
    st_.effacerEssais(sujet);
    // Several shops whose member has this code and password: the till must choose.
    if (reconnus.size() > 1) {
      std::vector<std::string> ids;
      for (const auto& m : reconnus) ids.push_back(m.commerceId);
      return selection(ids);
    }
    const Membre& m = reconnus.front();
    // The inactive check comes after the password check, so a wrong password for an inactive
    // member still gets the generic 401.
    if (!m.actif)
      return erreur(403, "Ce compte équipier a été désactivé. Voyez avec votre responsable.",
                    "equipier_inconnu");
    commerce = st_.commerceParId(m.commerceId);
    if (!commerce) return erreur(404, "Boutique introuvable.", "introuvable");
    identiteId = m.id;
    versionMdp = m.motDePasseChangeLe;
  }
  st_.effacerEssais(sujet);

  // A till already bound to a shop names it: another shop is refused before
  // anything is created, so that a pairing the till turns down leaves no live
  // device behind. The till asks its user, then logs in again without it.
  const std::string affilie = texte(corps, "commerce_affilie");
  // The shop is resolved but nothing has been written yet; the 409 names the shop that was found.
  if (!affilie.empty() && affilie != commerce->id) {
    ReponseApi r = erreur(409, "Cette caisse appartient déjà à une autre boutique.", "conflit_affiliation");
    r.corps["commerce"] = Json{{"id", commerce->id}, {"nom", commerce->nom}};
    return r;
  }

  // The plain device token is returned once in the answer. Only its SHA-256 is stored, and
  // rafraichir looks the device up by that hash.
  const std::string jetonPoste = hexAleatoire(32);
  Poste poste;
  poste.id = "pst-" + hexAleatoire(8);
  poste.commerceId = commerce->id;
  poste.jetonHache = sha256Hex(jetonPoste);
  if (!registerId.empty()) poste.registerId = registerId;
  poste.identite = type;
  poste.identiteId = identiteId;
  poste.creeLe = maintenant;
  poste.versionMotDePasse = versionMdp;
  poste.appVersion = court(texte(corps, "app_version"));
  poste.plateforme = court(texte(corps, "plateforme"));
  poste.derniereActiviteLe = maintenant;
  // Revoking the earlier device and creating the new one happen in one transaction.
  st_.enTransaction([&] {
    // One live device per till: pairing again ends the previous device of this till.
    if (poste.registerId)
      for (auto& ancien : st_.postes(commerce->id))
        if (ancien.registerId == poste.registerId && !ancien.revoqueLe) {
          ancien.revoqueLe = maintenant;
          ancien.motifRevocation = "Cette caisse a été reconnectée depuis un autre appareil.";
          st_.majPoste(ancien);
        }
    st_.creerPoste(poste);
  });

  ReponseApi r;
  r.corps = reponseSession(st_, poste, *commerce, maintenant, options_.dureeSessionS, cleJetons_);
  r.corps["device_token"] = jetonPoste;
  return r;
}

// Returns the end of the running pause, or nullopt when the attempt may go on. Reaching
// essaisAvantPause failures resets the counter and starts a pause that doubles with each tier,
// with the shift capped at 20 and the length capped at pauseMaxMs. Example: if pauseEssaisMs were
// 30,000, the third pause would last 30,000 << 2 = 120,000 ms unless pauseMaxMs is lower.
std::optional<int64_t> ApiPos::compterEssai(const std::string& sujet, int64_t maintenant,
                                            int64_t pauseMaxMs) {
  std::optional<int64_t> pauseJusqua;
  st_.enTransaction([&] {
    EssaisConnexion e = st_.essais(sujet);
    if (e.bloqueJusqua > maintenant) {
      pauseJusqua = e.bloqueJusqua;
      return;
    }
    if (++e.echecs >= options_.essaisAvantPause) {
      e.echecs = 0;
      e.bloqueJusqua = maintenant + std::min(pauseMaxMs, options_.pauseEssaisMs << std::min(e.paliers, 20));
      ++e.paliers;
    }
    st_.ecrireEssais(sujet, e);
  });
  return pauseJusqua;
}

// Renews a session from the long-lived device token without a password, and refreshes the device's
// register, version, platform and clock data.
ReponseApi ApiPos::rafraichir(const Json& corps) {
  const int64_t maintenant = horloge_();
  const std::string jeton = texte(corps, "device_token");
  // Only a 64-character lowercase hex token is looked up; anything else is treated as an unknown
  // device.
  const bool forme = jeton.size() == 64 && std::all_of(jeton.begin(), jeton.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     });
  const std::string registerId = texte(corps, "register_id");
  if (!registerId.empty() && !estRegisterId(registerId))
    return erreur(400, "Identifiant de caisse invalide.", "requete_illisible");

  ReponseApi r;
  // Read, check and update in one transaction so that a revocation made meanwhile is never overwritten.
  st_.enTransaction([&] {
    std::optional<Poste> poste = forme ? st_.posteParJetonHache(sha256Hex(jeton)) : std::nullopt;
    if (!poste) {
      r = erreur(401, kMessagePosteInconnu, "device_revoked");
      return;
    }
    if (auto motif = motifInvalidite(st_, *poste)) {
      r = erreur(401, *motif, "device_revoked");
      return;
    }
    // motifInvalidite has just confirmed the shop exists, so commerce is dereferenced below.
    auto commerce = st_.commerceParId(poste->commerceId);
    // A non-empty register id rebinds the device to that till.
    if (!registerId.empty()) poste->registerId = registerId;
    if (corps.contains("app_version")) poste->appVersion = court(texte(corps, "app_version"));
    if (corps.contains("plateforme")) poste->plateforme = court(texte(corps, "plateforme"));
    // The offset is stored only when it is an integer, while the measurement time is taken
    // whenever the key is present.
    if (corps.contains("horloge_ecart_ms")) {
      const auto& e = corps["horloge_ecart_ms"];
      if (e.is_number_integer()) poste->horlogeEcartMs = e.get<int64_t>();
      poste->horlogeMesureeLe = court(texte(corps, "horloge_mesuree_le"));
    }
    poste->derniereActiviteLe = maintenant;
    st_.majPoste(*poste);
    r.corps = reponseSession(st_, *poste, *commerce, maintenant, options_.dureeSessionS, cleJetons_);
  });
  return r;
}

// Returns a ready refusal, or nullopt after filling ctx. The checks run in order: bearer header,
// signature, expiry, device, device validity, shop, rights version, optional operator.
std::optional<ReponseApi> ApiPos::authentifier(const RequeteApi& r, Contexte& ctx) {
  const int64_t maintenant = horloge_();
  auto it = r.entetes.find("authorization");
  if (it == r.entetes.end() || it->second.rfind("Bearer ", 0) != 0)
    return erreur(401, "Session absente : connectez la caisse.");
  // Strips "Bearer " (7 characters) before verifying the signature.
  auto charge = verifierJeton(it->second.substr(7), cleJetons_);
  if (!charge) return erreur(401, "Session invalide : reconnectez la caisse.");
  const auto& exp = (*charge)["exp"];
  // exp is in seconds; the session counts as expired from the exact millisecond exp * 1000.
  if (!exp.is_number_integer() || exp.get<int64_t>() * 1000 <= maintenant)
    return erreur(401, "Session expirée.");
  auto poste = st_.posteParId(texte(*charge, "sub"));
  if (!poste) return erreur(401, "Session invalide : reconnectez la caisse.");
  if (auto motif = motifInvalidite(st_, *poste)) return erreur(401, *motif, "device_revoked");
  auto commerce = st_.commerceParId(poste->commerceId);
  if (!commerce) return erreur(401, "Cette boutique n’existe plus sur le serveur.", "device_revoked");
  // A token signed before the shop's rights version was raised gets 409, not 401, so the till
  // updates its rights rather than asking for a new login.
  const auto& v = (*charge)["droits_v"];
  if (!v.is_number_integer() || v.get<int64_t>() < commerce->versionDroits)
    return erreur(409, "Mettez la caisse à jour pour faire ce geste.", "poste_pas_a_jour_droits");
  // An operator named in the header must be an active member of this shop; it is only checked and
  // not kept in ctx.
  auto op = r.entetes.find("x-kivano-operateur");
  if (op != r.entetes.end() && !op->second.empty()) {
    auto m = st_.membreParId(op->second);
    if (!m || m->commerceId != commerce->id || !m->actif)
      return erreur(403, "Équipier inconnu dans cette boutique.", "equipier_inconnu");
  }
  ctx.poste = std::move(*poste);
  ctx.commerce = std::move(*commerce);
  ctx.charge = std::move(*charge);
  return std::nullopt;
}

// Heartbeat of a till. It records the signal, acknowledges commands the till reports as done,
// hands over pending commands and stamps the device's activity, all in one transaction.
ReponseApi ApiPos::signal(const Contexte& ctx, const Json& corps) {
  const int64_t maintenant = horloge_();
  const std::string registerId = texte(corps, "register_id");
  if (!estRegisterId(registerId)) return erreur(400, "Identifiant de caisse invalide.", "requete_illisible");
  // The register in the body must be the one bound to the session; a device without a register
  // always fails this.
  if (ctx.poste.registerId != registerId)
    return erreur(403, "Cette caisse n’est pas connue sous cet identifiant : renouvelez la session.",
                  "poste_inconnu");
  const Json faites = corps.value("commandes_faites", Json::array());
  if (!faites.is_array()) return erreur(400, "commandes_faites doit être une liste.", "requete_illisible");

  Json deja = Json::array();
  Json aFaire = Json::array();
  st_.enTransaction([&] {
    st_.enregistrerSignal(ctx.commerce.id, registerId, maintenant, corps);
    for (const auto& f : faites) {
      if (!f.is_object()) continue;
      auto cmd = st_.commandeParId(texte(f, "id"));
      // Reports of commands from another shop or register are skipped without error.
      if (!cmd || cmd->commerceId != ctx.commerce.id || cmd->registerId != registerId) continue;
      if (cmd->faiteLe) {
        deja.push_back(cmd->id);  // acknowledged before: the first result stays
        continue;
      }
      cmd->faiteLe = maintenant;
      cmd->resultat = f.contains("resultat") ? f["resultat"] : Json::object();
      st_.majCommande(*cmd);
    }
    // Pending commands are answered every time until done. remiseLe records only the first
    // handover.
    for (auto& cmd : st_.commandesEnAttente(ctx.commerce.id, registerId)) {
      aFaire.push_back({{"id", cmd.id}, {"nature", cmd.nature}});
      if (!cmd.remiseLe) {
        cmd.remiseLe = maintenant;
        st_.majCommande(cmd);
      }
    }
    if (auto p = st_.posteParId(ctx.poste.id)) {  // fresh copy: keeps a revocation made meanwhile
      p->derniereActiviteLe = maintenant;
      if (corps.contains("app_version")) p->appVersion = court(texte(corps, "app_version"));
      st_.majPoste(*p);
    }
  });
  ReponseApi r;
  r.corps = Json{{"ok", true}, {"commandes", aFaire}};
  if (!deja.empty()) r.corps["already"] = deja;
  return r;
}

// The caissiers version is the SHA-256 of exactly the team JSON that GET /api/pos/caissiers
// returns. Any change to a member field therefore changes it, and the till pulls again.
ReponseApi ApiPos::versions(const Contexte& ctx) {
  // A domain's version is the fingerprint of what its pull would answer; the
  // domains not listed are pulled at every pass.
  ReponseApi r;
  // stock_seq is sent as a string.
  r.corps = Json{{"fast_path", {{"autorise", true}}},
                 {"sweep_toutes_les", 10},
                 {"versions", {{"caissiers", sha256Hex(equipe(ctx).dump())}}},
                 {"stock_seq", std::to_string(st_.sommetStock(ctx.commerce.id))}};
  return r;
}

}  // namespace kivano::backoffice

namespace kivano::backoffice {

namespace {

// Pause cap for staff code attempts: 5 × 60,000 = 300,000 ms.
constexpr int64_t kPauseCodeMaxMs = 5 * 60'000;
constexpr size_t kCheminsMax = 200;

Json texteOuNull(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }

// Keeps only strings that estDroitConnu accepts; a non-array gives an empty list.
Json droitsConnus(const Json& droits) {
  Json r = Json::array();
  if (droits.is_array())
    for (const auto& d : droits)
      if (d.is_string() && estDroitConnu(d.get<std::string>())) r.push_back(d);
  return r;
}

// A list of short texts, each kept once; nullopt when the value is not such a list.
std::optional<Json> listeDeTextes(const Json& v, bool chemins) {
  // At most 200 items of 1 to 120 bytes each, and paths must start with '/'. A single bad item
  // rejects the whole list, and duplicates are dropped in first-seen order.
  if (!v.is_array() || v.size() > kCheminsMax) return std::nullopt;
  Json r = Json::array();
  for (const auto& x : v) {
    if (!x.is_string()) return std::nullopt;
    const std::string s = x.get<std::string>();
    if (s.empty() || s.size() > 120) return std::nullopt;
    if (chemins && s.front() != '/') return std::nullopt;
    if (std::find(r.begin(), r.end(), s) == r.end()) r.push_back(s);
  }
  return r;
}

// Profile refusals are reported in the body's resultat with pose false, not through erreur.
ReponseApi refusProfil(const std::string& refus) {
  ReponseApi r;
  r.corps = Json{{"resultat", {{"pose", false}, {"refus", refus}}}};
  return r;
}

}  // namespace

// Team list for the till. The code fingerprint is sent only when both salt and hash are set, and
// rights are filtered to known ones. versions hashes this same JSON.
Json ApiPos::equipe(const Contexte& ctx) {
  Json liste = Json::array();
  for (const auto& m : st_.membresDuCommerce(ctx.commerce.id)) {
    Json empreinte = nullptr;
    if (m.codeSel && m.codeHash) empreinte = empreinteJson(EmpreinteCode{*m.codeSel, *m.codeHash});
    liste.push_back({{"staffId", m.id},
                     {"prenom", m.prenom},
                     {"nom", texteOuNull(m.nom)},
                     {"niveau", m.niveau},
                     {"actif", m.actif},
                     {"empreinte", empreinte},
                     {"changeLe", m.codeChangeLe ? Json(isoUtc(*m.codeChangeLe)) : Json()},
                     {"doitChanger", m.doitChanger},
                     {"badge", texteOuNull(m.badgeEmpreinte)},
                     {"droits", droitsConnus(m.droitsNouveau)},
                     {"patron", m.patron}});
  }
  return Json{{"caissiers", liste},
              {"regime", ctx.commerce.regimeDroits},
              {"ticketPrenomSeul", ctx.commerce.ticketPrenomSeul}};
}

ReponseApi ApiPos::caissiers(const Contexte& ctx, const RequeteApi& r) {
  auto format = r.parametres.find("format");
  // Only the fingerprint format is served; any other or missing format is a 400.
  if (format == r.parametres.end() || format->second != "empreinte")
    return erreur(400, "Format de liste inconnu : format=empreinte est attendu.", "requete_illisible");
  ReponseApi rep;
  rep.corps = equipe(ctx);
  return rep;
}

// Changes a member's code from the till. The current code must match, and attempts are counted
// under a "code:" subject with a pause of at most five minutes.
ReponseApi ApiPos::monCode(const Contexte& ctx, const Json& corps) {
  const int64_t maintenant = horloge_();
  const std::string staffId = texte(corps, "staffId");
  const std::string actuel = texte(corps, "codeActuel");
  const std::string nouveau = texte(corps, "nouveauCode");
  const std::string registerId = texte(corps, "register_id");
  if (!registerId.empty() && !estRegisterId(registerId))
    return erreur(400, "Identifiant de caisse invalide.", "requete_illisible");
  // The register check applies only when both the body and the device give one.
  if (!registerId.empty() && ctx.poste.registerId && *ctx.poste.registerId != registerId)
    return erreur(403, "Cette caisse n’est pas connue sous cet identifiant : renouvelez la session.",
                  "poste_inconnu");
  if (staffId.empty() || actuel.empty()) return erreur(400, "Indiquez l’équipier et son code actuel.");
  if (!codeBienForme(nouveau)) return erreur(400, "Le nouveau code doit faire 4 ou 6 chiffres.");
  auto membre = st_.membreParId(staffId);
  if (!membre || membre->commerceId != ctx.commerce.id)
    return erreur(404, "Équipier inconnu dans cette boutique.", "equipier_inconnu");
  if (!membre->actif) return erreur(403, "Ce compte équipier a été désactivé.", "equipier_inconnu");
  if (!membre->codeSel || !membre->codeHash)
    return erreur(400,
                  "Aucun code n’est posé pour cet équipier : demandez au patron de le poser sur le site.");

  // The attempt is counted before the code comparison, so a wrong code stays counted.
  const std::string sujet = "code:" + staffId;
  if (auto pause = compterEssai(sujet, maintenant, std::min(options_.pauseMaxMs, kPauseCodeMaxMs))) {
    ReponseApi r = erreur(429, "Trop d'essais : réessayez dans " + dureeTexte(*pause - maintenant) + ".",
                          "trop_d_essais");
    r.corps["bloqueJusqua"] = isoUtc(*pause);
    return r;
  }
  if (!codeCorrespond(actuel, EmpreinteCode{*membre->codeSel, *membre->codeHash})) {
    ReponseApi r = erreur(401, "Code actuel incorrect.");
    r.corps["motif"] = "code_faux";
    return r;
  }
  // The new fingerprint is computed before the transaction; writing it and clearing the attempts
  // happen together.
  const EmpreinteCode empreinte = empreinteCode(nouveau);
  std::optional<Membre> apres;
  st_.enTransaction([&] {
    poserEmpreinteMembre(st_, staffId, empreinte, false, maintenant);
    st_.effacerEssais(sujet);
    // Reread after the write to return the stored change time.
    apres = st_.membreParId(staffId);
  });
  ReponseApi r;
  r.corps = Json{{"empreinte", empreinteJson(empreinte)},
                 {"changeLe", apres && apres->codeChangeLe ? Json(isoUtc(*apres->codeChangeLe)) : Json()}};
  return r;
}

ReponseApi ApiPos::lireProfils(const Contexte& ctx) {
  Json liste = Json::array();
  for (const auto& p : profilsDuCommerce(st_, ctx.commerce.id))
    liste.push_back({{"profil_id", p.id},
                     {"nom", p.nom},
                     {"niveau", p.niveau},
                     {"chemins_fermes", p.cheminsFermes},
                     {"blocs_fermes", p.blocsFermes}});
  ReponseApi r;
  r.corps = Json{{"profils", liste}, {"regime", ctx.commerce.regimeDroits}};
  return r;
}

ReponseApi ApiPos::poserProfil(const Contexte& ctx, const Json& corps) {
  // The shop's own identity and its owner set the profiles; among the staff,
  // only a manager or the patron.
  if (ctx.poste.identite == TypeIdentite::Membre) {
    // Members below level 2, and members no longer found, are refused.
    auto m = st_.membreParId(ctx.poste.identiteId);
    if (!m || m->niveau < 2)
      return refusProfil("Seul un responsable peut choisir les écrans fermés de chaque profil.");
  }
  const std::string profilId = texte(corps, "profil_id");
  // A missing key reads as null, which listeDeTextes rejects, so both lists are required.
  const auto chemins = listeDeTextes(corps.value("chemins_fermes", Json()), true);
  const auto blocs = listeDeTextes(corps.value("blocs_fermes", Json()), false);
  if (!chemins || !blocs)
    return refusProfil(
        "Écrans ou blocs illisibles : une liste de chemins (« /stock ») et de noms est attendue.");
  for (const auto& c : *chemins) {
    // Trailing slashes are trimmed and the path lower-cased: "/Caissiers/" is refused like
    // "/caissiers".
    std::string bas = c.get<std::string>();
    while (bas.size() > 1 && bas.back() == '/') bas.pop_back();
    for (auto& ch : bas) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (bas == "/caissiers") return refusProfil("L’écran Caissiers ne peut pas être fermé.");
  }
  std::optional<Profil> profil;
  // Only a profile of this shop can be found, so an id from another shop is answered as unknown.
  for (auto& p : profilsDuCommerce(st_, ctx.commerce.id))
    if (p.id == profilId) profil = p;
  if (!profil) return refusProfil("Profil inconnu dans cette boutique.");
  // Both lists replace the stored ones; the name and level are kept.
  profil->cheminsFermes = *chemins;
  profil->blocsFermes = *blocs;
  st_.ecrireProfil(*profil);
  ReponseApi r;
  r.corps = Json{{"resultat", {{"pose", true}}}};
  return r;
}

}  // namespace kivano::backoffice
