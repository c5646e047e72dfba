/*
 * Command-line front end of the back-office server: it turns the raw arguments into a command,
 * positional words and options, then runs the server, installs the demo shops, or carries out one
 * administration subcommand against the SQLite storage. `lancerLigneDeCommande` parses with `lire`
 * and dispatches to `servir`, `installerDemo` or `administrer`, each of which opens the database
 * named by `--db` itself. Passwords, till codes and badges come only from standard input. Business
 * refusals (`ErreurMetier`) print their message and exit 1, other exceptions print with an "Erreur
 * : " prefix and exit 1, and an unknown top-level command exits 2.
 */
#include "server/src/ligne_de_commande.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "server/src/administration.h"
#include "server/src/catalogue.h"
#include "server/src/fidelite.h"
#include "server/src/securite.h"
#include "server/src/serveur.h"

namespace kivano::backoffice {
namespace {

// Help text, printed as is for `--help`, for the command `aide`, and when no command is given.
constexpr const char* kAide = R"(kivano-backoffice : serveur back-office des caisses Kivano.

Utilisation :
  kivano-backoffice serve --db FICHIER --listen ADRESSE:PORT [--tls-cert FICHIER --tls-key FICHIER]
      Sert les caisses. PORT 0 : un port libre, affiché au démarrage. S'arrête sur SIGINT ou SIGTERM.
      La clé qui signe les sessions est gardée à part, dans FICHIER.cles ; la base et ce fichier ne
      sont lisibles que par leur propriétaire. Sauvegardez-les ensemble.
      Options de réglage :
        --duree-session-s N      durée de validité d'une session (défaut 2592000 = 30 jours)
        --pause-essais-ms N      pause après 5 mauvais mots de passe, doublée à chaque série (défaut 30000)
      Options d'essai (jamais en production) :
        --panne lent|erreur500   simule un serveur lent ou en erreur 500 sur /api/
        --delai-panne-ms N       durée de la réponse lente (défaut 20000)
        --decalage-horloge-ms N  décale l'horloge du serveur (peut être négatif)

  kivano-backoffice demo --db FICHIER
      Crée (ou remet en état) les boutiques de démonstration et affiche leurs identifiants.

  kivano-backoffice admin --db FICHIER COMMANDE [options]
    creer-commerce --nom NOM [--identifiant ESMOKE-4F2A] [--centrale]
    creer-proprietaire --email ADRESSE --commerce ID|IDENTIFIANT [--commerce …]
    rattacher-proprietaire --email ADRESSE --commerce ID|IDENTIFIANT
    creer-membre --commerce ID|IDENTIFIANT --code CODE --prenom PRENOM [--nom NOM]
                 [--role caissier|manager|patron]
    changer-role --membre ID --role caissier|manager|patron
    activer-membre --membre ID | desactiver-membre --membre ID
    changer-mot-de-passe --commerce ID|IDENTIFIANT | --email ADRESSE | --membre ID
    revoquer-poste --poste ID|REG-… [--motif TEXTE]
    commande-distante --registre REG-… --nature mettre_a_jour|renvoyer_diagnostic
    poser-code --membre ID [--doit-changer]     code de caisse (4 ou 6 chiffres) lu sur l'entrée standard
    retirer-code --membre ID
    poser-badge --membre ID                     badge (KVB-…) lu sur l'entrée standard
    retirer-badge --membre ID
    fixer-droits --membre ID --droits vendre,rembourser_annuler,…   ("" : aucun)
    definir-patron --membre ID | retirer-patron --membre ID
    regime-droits --commerce ID|IDENTIFIANT --regime ancien|nouveau
    ticket-prenom-seul --commerce ID|IDENTIFIANT --valeur oui|non
    programme-fidelite --commerce ID|IDENTIFIANT --type points|tampons [--tampons N] [--recompense TEXTE]
                 [--points-par-euro N] [--paliers JSON]   ex. [{"nom":"Or","min":500,"remise":{"type":"pourcentage","valeur":10}}]
    importer-clients --commerce ID|IDENTIFIANT --fichier CLIENTS.csv
                 en-tête prenom;nom;telephone;email;barcode;nb_tampons;points_actuels (prenom obligatoire)
    importer-catalogue --commerce ID|IDENTIFIANT --fichier CATALOGUE.csv
                 en-tête produit;variante;sku;codes_barres;prix_ttc;tva;categorie;marque;unite;prix_achat
                 (produit et prix_ttc obligatoires ; codes-barres séparés par « | ») ; lignes refusées listées
    fusionner-clients --garder ID --absorbee ID
    lister-clients --commerce ID|IDENTIFIANT [--cherche TEXTE]   fiches, cartes et soldes (50 au plus)
    lister
  Les commandes qui posent un mot de passe le lisent sur l'entrée standard avec --mot-de-passe-stdin
  (une ligne) ; sans cette option, un mot de passe aléatoire est tiré et affiché une seule fois.
  Un mot de passe n'est jamais accepté en argument : il resterait dans l'historique du shell. Il en va
  de même des codes de caisse et des badges, toujours lus sur l'entrée standard.

  kivano-backoffice --help
)";

// Parsed command line; `options` is a multimap so that a repeatable option such as `--commerce`
// keeps every value given.
struct Arguments {
  std::string commande;
  std::vector<std::string> positionnels;
  std::multimap<std::string, std::string> options;
  // Presence test only; flags from `kDrapeaux` are stored with the value "1", so this is how flags
  // are read.
  bool a(const std::string& nom) const { return options.count(nom) > 0; }
  // With a repeated option, `find` returns one of its values; use `toutes` when all of them
  // matter.
  std::optional<std::string> opt(const std::string& nom) const {
    auto it = options.find(nom);
    if (it == options.end()) return std::nullopt;
    return it->second;
  }
  // An empty value counts as missing, so `--nom ""` is refused just like an absent `--nom`.
  std::string exiger(const std::string& nom) const {
    auto v = opt(nom);
    if (!v || v->empty()) throw ErreurMetier("Option manquante : --" + nom + ".");
    return *v;
  }
  // Values come back in the order they were given, since a multimap keeps equal keys in insertion
  // order.
  std::vector<std::string> toutes(const std::string& nom) const {
    std::vector<std::string> r;
    auto [a, b] = options.equal_range(nom);
    for (auto it = a; it != b; ++it) r.push_back(it->second);
    return r;
  }
  // The whole text must be an integer: for "12s", `stoll` stops after 2 of 3 characters, so the
  // size check throws, and that error or `stoll`'s own failures all become the same message.
  int64_t entier(const std::string& nom, int64_t defaut) const {
    auto v = opt(nom);
    if (!v) return defaut;
    try {
      size_t n = 0;
      const int64_t x = std::stoll(*v, &n);
      if (n != v->size()) throw std::invalid_argument("");
      return x;
    } catch (...) {
      throw ErreurMetier("Nombre entier attendu pour --" + nom + ".");
    }
  }
};

// Options that take no value; every other `--name` consumes the next argument as its value, even
// if that argument itself starts with "--".
const std::set<std::string> kDrapeaux = {"centrale", "mot-de-passe-stdin", "help", "doit-changer"};

// The first word that is not an option becomes the command and later ones are positional: `admin
// --db f.db lister` gives command "admin", option db="f.db" and positionals ["lister"].
Arguments lire(const std::vector<std::string>& args) {
  Arguments a;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& x = args[i];
    if (x.rfind("--", 0) == 0) {
      const std::string nom = x.substr(2);
      if (kDrapeaux.count(nom)) {
        a.options.emplace(nom, "1");
      } else {
        // A value-taking option at the very end of the line has nothing to consume, so it is
        // refused here rather than read past the end.
        if (i + 1 >= args.size()) throw ErreurMetier("Valeur manquante après " + x + ".");
        a.options.emplace(nom, args[++i]);
      }
    } else if (a.commande.empty()) {
      a.commande = x;
    } else {
      a.positionnels.push_back(x);
    }
  }
  return a;
}

// Wall-clock milliseconds since the epoch, the time unit passed to the storage and admin calls.
int64_t maintenant() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// With `--mot-de-passe-stdin`, one line is read, a trailing CR from Windows-style input is dropped
// and the password is checked before use; otherwise a random one is drawn and printed once, since
// it is never stored in clear anywhere the operator can read back.
std::string motDePasse(const Arguments& a, std::istream& entree, std::ostream& sortie) {
  if (a.a("mot-de-passe-stdin")) {
    std::string ligne;
    std::getline(entree, ligne);
    if (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
    verifierMotDePasseNouveau(ligne);
    return ligne;
  }
  const std::string mdp = motDePasseAleatoire();
  sortie << "Mot de passe (affiché une seule fois) : " << mdp << "\n";
  return mdp;
}

// One line of standard input (a till code, a badge), never an argument.
std::string ligneSecrete(std::istream& entree, const std::string& quoi) {
  std::string ligne;
  std::getline(entree, ligne);
  while (!ligne.empty() && (ligne.back() == '\r' || ligne.back() == ' ')) ligne.pop_back();
  // Trailing CRs and spaces are stripped first, so a line holding only spaces is refused as
  // missing.
  if (ligne.empty()) throw ErreurMetier(quoi + " manquant : tapez-le sur l'entrée standard.");
  return ligne;
}

// Only the exact words "oui" and "non" are accepted; anything else, including other casings, is an
// error.
bool ouiNon(const std::string& v, const std::string& option) {
  if (v == "oui") return true;
  if (v == "non") return false;
  throw ErreurMetier("--" + option + " attend oui ou non.");
}

// Splits at the last colon so IPv6 works: "[::1]:8080" gives host "[::1]", unbracketed to "::1",
// and port 8080.
std::pair<std::string, int> lireEcoute(const std::string& texte) {
  const size_t p = texte.rfind(':');
  if (p == std::string::npos) throw ErreurMetier("--listen attend ADRESSE:PORT (ex. 127.0.0.1:8080).");
  std::string hote = texte.substr(0, p);
  if (hote.size() >= 2 && hote.front() == '[' && hote.back() == ']') hote = hote.substr(1, hote.size() - 2);
  int port = -1;
  try {
    size_t n = 0;
    port = std::stoi(texte.substr(p + 1), &n);
    // Trailing characters after the digits, as in "8080x", mark the port invalid; a `stoi` failure
    // also leaves it at -1.
    if (n != texte.size() - p - 1) port = -1;
  } catch (...) {
  }
  // Port 0 passes on purpose: the help text says it asks for a free port.
  if (hote.empty() || port < 0 || port > 65535)
    throw ErreurMetier("--listen attend ADRESSE:PORT (ex. 127.0.0.1:8080).");
  return {hote, port};
}

// Starts from the defaults in `OptionsServeur`, overrides them from the options, validates, then
// serves until SIGINT or SIGTERM.
int servir(const Arguments& a, std::ostream& sortie) {
  OptionsServeur o;
  std::tie(o.hote, o.port) = lireEcoute(a.exiger("listen"));
  o.certificatTls = a.opt("tls-cert").value_or("");
  o.cleTls = a.opt("tls-key").value_or("");
  o.dureeSessionS = a.entier("duree-session-s", o.dureeSessionS);
  o.pauseEssaisMs = a.entier("pause-essais-ms", o.pauseEssaisMs);
  o.delaiPanneMs = a.entier("delai-panne-ms", o.delaiPanneMs);
  o.decalageHorlogeMs = a.entier("decalage-horloge-ms", 0);
  // A session must last at least 60 seconds; the clock offset alone may be negative.
  if (o.dureeSessionS < 60) throw ErreurMetier("--duree-session-s : au moins 60 secondes.");
  if (o.pauseEssaisMs < 0 || o.delaiPanneMs < 0)
    throw ErreurMetier("Les durées ne peuvent pas être négatives.");
  if (auto p = a.opt("panne")) {
    if (*p == "lent")
      o.panne = Panne::Lente;
    else if (*p == "erreur500")
      o.panne = Panne::Erreur500;
    else
      throw ErreurMetier("--panne attend lent ou erreur500.");
  }
  // Signals are taken by sigwait below, never by the server threads.
  sigset_t signaux;
  sigemptyset(&signaux);
  sigaddset(&signaux, SIGINT);
  sigaddset(&signaux, SIGTERM);
  // The mask is set before the server starts so that threads it creates inherit the block;
  // otherwise a signal could land on a server thread and end the process by its default action
  // before `sigwait` sees it.
  pthread_sigmask(SIG_BLOCK, &signaux, nullptr);

  // Storage is shared with the server, hence the shared pointer; it outlives the server object
  // declared after it.
  auto stockage = std::shared_ptr<Stockage>(ouvrirStockageSqlite(a.exiger("db")));
  ServeurBackoffice serveur(stockage, o);
  serveur.demarrer();
  sortie << "kivano-backoffice écoute sur " << serveur.adresse() << std::endl;
  const bool boucleLocale = o.hote == "127.0.0.1" || o.hote == "::1" || o.hote == "localhost";
  if (o.certificatTls.empty() && !boucleLocale)
    sortie << "Attention : HTTP sans TLS sur une adresse non locale ; placez un relais TLS devant ce serveur."
           << std::endl;
  if (o.panne != Panne::Aucune || o.decalageHorlogeMs != 0)
    sortie << "Attention : panne ou décalage d'horloge simulés (mode essai)." << std::endl;
  int recu = 0;
  // The main thread sleeps here until one of the two blocked signals arrives, then stops the
  // server and exits with 0.
  sigwait(&signaux, &recu);
  serveur.arreter();
  sortie << "kivano-backoffice arrêté." << std::endl;
  return 0;
}

void imprimerDemo(const IdentifiantsDemo& d, std::ostream& s) {
  s << "Données de démonstration prêtes (mot de passe de tous les comptes : " << d.motDePasse << ")\n"
    << "  Boutique : " << d.commerceNom << "\n"
    << "    Identifiant de la boutique : " << d.shopLogin << "\n"
    << "    Identifiant commerce : " << d.commerceId << "\n"
    << "  Boutique : " << d.commerce2Nom << "\n"
    << "    Identifiant de la boutique : " << d.shopLogin2 << "\n"
    << "    Identifiant commerce : " << d.commerce2Id << "\n"
    << "  E-mail du compte Kivano (propriétaire des deux boutiques) : " << d.email << "\n"
    << "  Identifiant équipier (manager, " << d.commerceNom << ") : " << d.staffCode << "\n"
    << "  Identifiant équipier (caissier, " << d.commerceNom << ") : " << d.staffCode2 << "\n"
    << "  Code de caisse de " << d.staffCode << " (tiré au hasard, affiché une seule fois) : " << d.codeCaisse
    << "\n"
    << "  Code de caisse de " << d.staffCode2
    << " (tiré au hasard, affiché une seule fois) : " << d.codeCaisse2 << "\n";
}

// The first positional word is the subcommand; the database is opened before dispatch, so `--db`
// is required even for an unknown subcommand, and one timestamp `t` is shared by the whole
// command.
int administrer(const Arguments& a, std::istream& entree, std::ostream& sortie) {
  if (a.positionnels.empty()) throw ErreurMetier("Commande d'administration manquante (voir --help).");
  const std::string cmd = a.positionnels.front();
  auto st = ouvrirStockageSqlite(a.exiger("db"));
  const int64_t t = maintenant();
  if (cmd == "creer-commerce") {
    // The password is obtained, and a random one possibly printed, before `creerCommerce` runs, so
    // a refused creation can still have printed a password that was never saved.
    auto c = creerCommerce(*st, a.exiger("nom"), a.opt("identifiant"), motDePasse(a, entree, sortie),
                           a.a("centrale"), t);
    sortie << "Boutique créée : " << c.nom << "\n  Identifiant de la boutique : " << c.shopLogin
           << "\n  Identifiant commerce : " << c.id << "\n";
  } else if (cmd == "creer-proprietaire") {
    auto commerces = a.toutes("commerce");
    // Checked here because `toutes` returns an empty list rather than throwing when the option is
    // absent.
    if (commerces.empty()) throw ErreurMetier("Option manquante : --commerce.");
    auto p = creerProprietaire(*st, a.exiger("email"), motDePasse(a, entree, sortie), commerces, t);
    sortie << "Compte créé : " << p.email << " (" << p.commerces.size() << " boutique(s))\n";
  } else if (cmd == "rattacher-proprietaire") {
    rattacherProprietaire(*st, a.exiger("email"), a.exiger("commerce"));
    sortie << "Boutique rattachée au compte.\n";
  } else if (cmd == "creer-membre") {
    auto m = creerMembre(*st, a.exiger("commerce"), a.exiger("code"), a.exiger("prenom"), a.opt("nom"),
                         a.opt("role").value_or("caissier"), motDePasse(a, entree, sortie), t);
    sortie << "Équipier créé : " << m.staffCode << " (" << m.role << ")\n  Identifiant : " << m.id << "\n";
  } else if (cmd == "changer-role") {
    changerRoleMembre(*st, a.exiger("membre"), a.exiger("role"));
    sortie << "Rôle modifié ; les caisses de la boutique renouvelleront leur session.\n";
  } else if (cmd == "activer-membre" || cmd == "desactiver-membre") {
    activerMembre(*st, a.exiger("membre"), cmd == "activer-membre");
    sortie << (cmd == "activer-membre" ? "Équipier réactivé.\n" : "Équipier désactivé.\n");
  } else if (cmd == "changer-mot-de-passe") {
    // Booleans add up as 0 or 1, so this counts how many targets were named; exactly one is
    // required.
    const int cibles = a.a("commerce") + a.a("email") + a.a("membre");
    if (cibles != 1) throw ErreurMetier("Indiquez une seule cible : --commerce, --email ou --membre.");
    const std::string mdp = motDePasse(a, entree, sortie);
    if (a.a("commerce"))
      changerMotDePasseCommerce(*st, a.exiger("commerce"), mdp, t);
    else if (a.a("email"))
      changerMotDePasseProprietaire(*st, a.exiger("email"), mdp, t);
    else
      changerMotDePasseMembre(*st, a.exiger("membre"), mdp, t);
    sortie << "Mot de passe modifié ; les caisses connectées avec l'ancien devront se reconnecter.\n";
  } else if (cmd == "revoquer-poste") {
    const int n = revoquerPostes(*st, a.exiger("poste"), a.opt("motif").value_or(""), t);
    sortie << n << " poste(s) révoqué(s).\n";
  } else if (cmd == "commande-distante") {
    const std::string id = ajouterCommandeDistante(*st, a.exiger("registre"), a.exiger("nature"), t);
    sortie << "Commande " << id << " en attente du prochain signal de la caisse.\n";
  } else if (cmd == "poser-code") {
    // The code is read from standard input before the storage call, and an empty line stops here.
    const std::string code = ligneSecrete(entree, "Code");
    poserCodeMembre(*st, a.exiger("membre"), code, a.a("doit-changer"), t);
    sortie << (a.a("doit-changer")
                   ? "Code posé ; l'équipier devra le changer à sa prochaine prise de poste.\n"
                   : "Code posé ; les caisses le recevront à leur prochaine synchronisation.\n");
  } else if (cmd == "retirer-code") {
    retirerCodeMembre(*st, a.exiger("membre"), t);
    sortie << "Code retiré.\n";
  } else if (cmd == "poser-badge") {
    poserBadgeMembre(*st, a.exiger("membre"), ligneSecrete(entree, "Badge"));
    sortie << "Badge attribué.\n";
  } else if (cmd == "retirer-badge") {
    // Removing a badge is the same call as setting one, with no value.
    poserBadgeMembre(*st, a.exiger("membre"), std::nullopt);
    sortie << "Badge retiré.\n";
  } else if (cmd == "fixer-droits") {
    // `opt` rather than `exiger` so that `--droits ""` is accepted and means no rights, as the
    // help text states.
    auto droits = a.opt("droits");
    if (!droits) throw ErreurMetier("Option manquante : --droits.");
    fixerDroitsMembre(*st, a.exiger("membre"), *droits);
    sortie << "Droits enregistrés.\n";
  } else if (cmd == "definir-patron" || cmd == "retirer-patron") {
    fixerPatronMembre(*st, a.exiger("membre"), cmd == "definir-patron");
    sortie << (cmd == "definir-patron" ? "Équipier désigné Patron.\n"
                                       : "Équipier retiré du rôle de Patron.\n");
  } else if (cmd == "regime-droits") {
    fixerRegimeCommerce(*st, a.exiger("commerce"), a.exiger("regime"));
    sortie << "Régime de droits enregistré ; les caisses l'appliqueront à leur prochaine synchronisation.\n";
  } else if (cmd == "ticket-prenom-seul") {
    fixerTicketPrenomSeul(*st, a.exiger("commerce"), ouiNon(a.exiger("valeur"), "valeur"));
    sortie << "Réglage du ticket enregistré.\n";
  } else if (cmd == "programme-fidelite") {
    Json paliers = Json::array();
    if (auto p = a.opt("paliers")) {
      // Parsed without exceptions: malformed JSON gives a value that is not an array, so it is
      // refused by the next check along with valid non-list JSON.
      paliers = Json::parse(*p, nullptr, false);
      if (!paliers.is_array()) throw ErreurMetier("--paliers attend une liste JSON.");
    }
    // Reads an option as a number, using the default text when absent; the whole text must parse,
    // so "10 " or "1,5" are refused.
    const auto nombre = [&](const char* option, const std::string& defaut) {
      const std::string v = a.opt(option).value_or(defaut);
      try {
        size_t fin = 0;
        const double d = std::stod(v, &fin);
        if (fin == v.size()) return d;
      } catch (const std::exception&) {
      }
      throw ErreurMetier(std::string("--") + option + " attend un nombre.");
    };
    // Stamps are truncated to an integer: `--tampons 12.7` becomes 12; defaults are 10 stamps and
    // 1 point per euro.
    fixerProgramme(*st, a.exiger("commerce"), a.exiger("type"), static_cast<int>(nombre("tampons", "10")),
                   a.opt("recompense").value_or(""), nombre("points-par-euro", "1"), paliers);
    sortie << "Programme de fidélité enregistré ; les caisses le liront à leur prochaine synchronisation.\n";
  } else if (cmd == "importer-clients") {
    std::ifstream f(a.exiger("fichier"));
    // An unopenable file is reported before the import runs; the customer import itself writes
    // nothing if any line is bad.
    if (!f) throw ErreurMetier("Fichier illisible : " + a.exiger("fichier"));
    const int n = importerClientsCsv(*st, a.exiger("commerce"), f, t);
    sortie << n << " client(s) importé(s).\n";
  } else if (cmd == "importer-catalogue") {
    std::ifstream f(a.exiger("fichier"));
    if (!f) throw ErreurMetier("Fichier illisible : " + a.exiger("fichier"));
    const RapportImport r = importerCatalogueCsv(*st, a.exiger("commerce"), f, t);
    sortie << r.produits << " produit(s), " << r.variantes << " déclinaison(s), " << r.codes
           << " code(s)-barres et " << r.categories << " catégorie(s) importé(s) ; " << r.rejets.size()
           << " ligne(s) refusée(s).\n";
    // Long rejection lists are capped: with 130 refused lines, 100 are printed followed by "… et
    // 30 autre(s) ligne(s) refusée(s)".
    constexpr size_t kRejetsAffiches = 100;
    for (size_t i = 0; i < r.rejets.size() && i < kRejetsAffiches; ++i)
      sortie << "  ligne " << r.rejets[i].ligne << " : " << r.rejets[i].raison << "\n";
    if (r.rejets.size() > kRejetsAffiches)
      sortie << "  … et " << r.rejets.size() - kRejetsAffiches << " autre(s) ligne(s) refusée(s).\n";
  } else if (cmd == "fusionner-clients") {
    // The reply is printed from the ids the merge returns, in the order merged file → kept file.
    const Json r = fusionnerClients(*st, a.exiger("garder"), a.exiger("absorbee"), t);
    sortie << "Fiches fusionnées : " << r["absorbee"].get<std::string>() << " → "
           << r["garder"].get<std::string>() << "\n";
  } else if (cmd == "lister-clients") {
    const Commerce c = commerceExistant(*st, a.exiger("commerce"));
    // At most 50 files are shown; fields missing from a file print as empty text or 0.
    for (const Json& f : st->chercherClients(c.id, a.opt("cherche").value_or(""), 50))
      sortie << f.value("prenom", "") << " " << f.value("nom", "") << " — " << f.value("barcode", "") << " — "
             << f.value("nb_tampons", 0) << " tampon(s), " << f.value("points_actuels", 0) << " point(s) — "
             << f.value("id", "") << "\n";
  } else if (cmd == "lister") {
    // For every shop: its line, then its team members with their state, then its registers with
    // revocation and last activity.
    for (const auto& c : st->commerces()) {
      sortie << c.nom << " — " << c.shopLogin << " — " << c.id << "\n";
      for (const auto& m : st->membresDuCommerce(c.id))
        sortie << "  équipier " << m.staffCode << " (" << m.role << (m.actif ? "" : ", désactivé")
               << (m.codeHash ? ", code posé" : ", sans code") << (m.badgeEmpreinte ? ", badge" : "")
               << (m.patron ? ", patron" : "") << ") " << m.id << "\n";
      for (const auto& p : st->postes(c.id))
        sortie << "  poste " << p.id << " " << p.registerId.value_or("(sans caisse)") << " "
               << (p.revoqueLe ? "révoqué" : "actif") << ", dernière activité "
               << isoUtc(p.derniereActiviteLe) << "\n";
    }
  } else {
    throw ErreurMetier("Commande d'administration inconnue : " + cmd + " (voir --help).");
  }
  return 0;
}

}  // namespace

// Exit codes: 0 on success or explicit help, 1 on any refused or failed command, 2 when no command
// or an unknown one is given.
int lancerLigneDeCommande(const std::vector<std::string>& args, std::istream& entree, std::ostream& sortie,
                          std::ostream& erreurs) {
  try {
    const Arguments a = lire(args);
    if (a.a("help") || a.commande.empty() || a.commande == "aide") {
      sortie << kAide;
      // Help shown because no command was given exits 2, while `--help` or `aide` exits 0.
      return a.commande.empty() && !a.a("help") ? 2 : 0;
    }
    if (a.commande == "serve") return servir(a, sortie);
    if (a.commande == "demo") {
      auto st = ouvrirStockageSqlite(a.exiger("db"));
      imprimerDemo(installerDemo(*st, maintenant()), sortie);
      return 0;
    }
    if (a.commande == "admin") return administrer(a, entree, sortie);
    erreurs << "Commande inconnue : " << a.commande << " (voir kivano-backoffice --help).\n";
    return 2;
  } catch (const ErreurMetier& e) {
    erreurs << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    erreurs << "Erreur : " << e.what() << "\n";
    return 1;
  }
}

}  // namespace kivano::backoffice
