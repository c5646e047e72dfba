/*
 * Decides what the person at this till may do. Under the new regime, rights come from
 * contexteDroits and are checked by exigerDroit. It also accepts rights lent by a colleague,
 * either for the length of an action through avecDroit's authoriser stack, or once through an
 * on-the-spot authorisation from accorderSurPlace. That authorisation must match the missing
 * rights exactly and be used within two minutes. Under the old regime, screens are closed by a
 * per-staff list, settings follow a role matrix, and managers prove themselves by code under the
 * shared "poste" attempt throttle.
 */
#include "core/caisse/droits.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>

#include "core/caisse/caissiers.h"
#include "core/caisse/caissiers_code.h"
#include "core/caisse/essais_code.h"
#include "core/caisse/poste.h"
#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/fiscal/jet.h"
#include "core/vente/installation.h"

namespace kivano {
namespace {

// Lifetime of an on-the-spot authorisation: 120 000 ms, i.e. two minutes after accordeLe.
constexpr int64_t VALIDITE_ACCORD_MS = 120'000;
// Any one of these gives the pseudo-right "ecrire_catalogue" and opens the catalogue screens.
const std::vector<std::string> DROITS_CATALOGUE_PRODUITS = {"produit_corriger", "prix_changer",
                                                            "produit_creer_supprimer"};

// Route → rights of which one opens it (empty: free).
const std::map<std::string, std::vector<std::string>>& routesNouveau() {
  // Built once on first use. A route opens with any one of its rights: "/catalogue" with "vendre"
  // or a catalogue right, "/imports" with a catalogue right or "stock_corriger".
  static const std::map<std::string, std::vector<std::string>> routes = [] {
    std::map<std::string, std::vector<std::string>> r;
    auto poser = [&r](std::initializer_list<const char*> chemins, std::vector<std::string> droits) {
      for (const char* chemin : chemins) r[chemin] = droits;
    };
    std::vector<std::string> venteOuCatalogue = {"vendre"};
    venteOuCatalogue.insert(venteOuCatalogue.end(), DROITS_CATALOGUE_PRODUITS.begin(),
                            DROITS_CATALOGUE_PRODUITS.end());
    std::vector<std::string> catalogueOuStock = DROITS_CATALOGUE_PRODUITS;
    catalogueOuStock.push_back("stock_corriger");
    poser({"/", "/caissiers", "/verification", "/reglages", "/droits", "/agenda"}, {});
    poser({"/vente", "/tables", "/historique", "/factures", "/commandes", "/devis", "/session"}, {"vendre"});
    poser({"/catalogue", "/grille"}, venteOuCatalogue);
    poser({"/retours"}, {"rembourser_annuler"});
    poser({"/fiche"}, {"clients_voir_creer"});
    poser({"/comptes-clients"}, {"ardoises"});
    poser({"/dashboard-ventes", "/statistiques", "/palmares", "/rapports-documents"}, {"ventes_voir"});
    poser({"/export-compta"}, {"compta_exporter"});
    poser({"/activite"}, {"journal_voir"});
    poser({"/planning"}, {"planning_voir"});
    poser({"/promotions"}, {"promotions_gerer"});
    poser({"/imports"}, catalogueOuStock);
    poser({"/stock", "/stock-reseau", "/stock-entrepot", "/rapports-stock", "/inventaire"}, {"stock_voir"});
    poser({"/entree-stock", "/reception", "/souffrance"}, {"stock_corriger"});
    poser({"/commande-centrale", "/mes-commandes"}, {"centrale_commander"});
    poser({"/achats", "/reception-fournisseur", "/a-commander"}, {"centrale_fournisseurs"});
    poser({"/tableau-de-bord-centrale", "/commandes-reseau", "/brouillons-reseau", "/parcours-entrepot",
           "/fiches-a-conditionnement"},
          {"centrale_prepa"});
    poser({"/prix-par-boutique"}, {"centrale_prix_boutiques"});
    poser({"/facturation", "/a-facturer", "/avoirs-a-decider", "/factures-centrale",
           "/reglages-facturation-numero", "/regles-facturation", "/reglages-enseigne"},
          {"centrale_facturer"});
    poser({"/kds-config"}, {"postes_caisse"});
    return r;
  }();
  return routes;
}

// Checked before the route table because it sits under "/facturation". It needs
// "centrale_facturer" only on a central shop and "ventes_voir" elsewhere.
constexpr const char* RELEVE = "/facturation/releve";

std::string minuscules(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// "a", "b" → "« a » et « b »" style listing of labels for one message.
std::string listeLibelles(const std::vector<std::string>& cles) {
  // Labels come from libelleDroit. Three keys give "« A », « B » et « C »", with " et " used only
  // before the last.
  std::string texte;
  for (size_t i = 0; i < cles.size(); ++i) {
    if (i > 0) texte += i + 1 == cles.size() ? " et " : ", ";
    texte += "« " + libelleDroit(cles[i]) + " »";
  }
  return texte;
}

// Always throws a "DroitRequisError" whose data carries the missing keys and their labels.
// "patron_seul" alone gets its own message.
[[noreturn]] void droitRequis(const std::vector<std::string>& manquants) {
  Json libelles = Json::array();
  for (const auto& cle : manquants) libelles.push_back(libelleDroit(cle));
  std::string message;
  if (manquants.size() == 1 && manquants[0] == "patron_seul")
    message = "Ce réglage est réservé au Patron.";
  else if (manquants.size() == 1)
    message = "Droit « " + libelleDroit(manquants[0]) + " » requis";
  else
    message = "Droits " + listeLibelles(manquants) + " requis";
  throw ErreurMetier(message, "DroitRequisError", Json{{"droits", manquants}, {"libelles", libelles}});
}

// Given the sorted unique keys from clesDroits, ["vendre", "ardoises", "vendre"] and ["ardoises",
// "vendre"] both give "ardoises|vendre", so sets of rights compare as strings.
std::string signature(const std::vector<std::string>& cles) {
  std::string s;
  for (size_t i = 0; i < cles.size(); ++i) s += (i ? "|" : "") + cles[i];
  return s;
}

// The pending authorisation when it is valid for this person and this set of rights.
bool accordValable(const Json& etat, const std::string& signatureVoulue) {
  // It must be granted to the cashier now active (an empty id fails), for exactly the wanted
  // signature, and have an integer accordeLe under two minutes old. A future timestamp fails too,
  // because the age must be ≥ 0.
  const Json accord = etat.value("accordEnAttente", Json());
  if (!accord.is_object()) return false;
  const std::string enPoste = texteDe(etat, "activeCashierId");
  if (enPoste.empty() || texteDe(accord, "operateurCashierId") != enPoste) return false;
  if (signatureDroits(accord.value("droit", Json())) != signatureVoulue) return false;
  const Json le = accord.value("accordeLe", Json());
  if (!le.is_number_integer()) return false;
  const int64_t age = maintenantMs() - le.get<int64_t>();
  return age >= 0 && age < VALIDITE_ACCORD_MS;
}

// A patron is recognised only when "patron" is exactly true.
Json contexteDuCaissier(const Json& c) {
  return Json{{"droits", c.value("droits", Json())}, {"patron", c.value("patron", false) == true}};
}

// A missing "active" counts as active; only an explicit false, or a non-object, does not.
bool actif(const Json& c) { return c.is_object() && c.value("active", true) != false; }

std::string codeArg(const Json& a) { return texteDe(a, "code"); }

// First active manager with a code matching `code` (throttled on "poste"), or null.
Json responsableDuCode(Caisse& caisse, const std::string& code) {
  // The throttle is checked before any comparison. A match records a success. A full miss records
  // a failure, throwing the pause message when noterEchecCode reports a pause and returning null
  // otherwise.
  BaseLocale& base = baseDeLaCaisse(caisse);
  verifierPauseCode(base, SUJET_POSTE);
  for (const auto& c : rosterCaissiers(caisse))
    if (actif(c) && texteDe(c, "role") == "manager" && aUnCode(c) && codeDuCaissier(c, code)) {
      noterSuccesCode(base, SUJET_POSTE);
      return c;
    }
  if (auto pause = noterEchecCode(base, SUJET_POSTE)) throw ErreurMetier(messagePause(*pause));
  return nullptr;
}

// Returns `staff.droits[champ]`, or null when any level is missing or not an object.
Json staffDroits(Caisse& caisse, const char* champ) {
  const Json staff = staffDeSession(caisse);
  const Json droits = staff.is_object() ? staff.value("droits", Json()) : Json();
  return droits.is_object() ? droits.value(champ, Json()) : Json();
}

}  // namespace

// Every real right in display order; droitConnu, libelleDroit, filtrerDroits and droitsDuPoste all
// read this list.
const std::vector<DroitCatalogue>& catalogueDroits() {
  static const std::vector<DroitCatalogue> liste = {
      {"vendre", "comptoir", "Vendre et encaisser"},
      {"rembourser_annuler", "comptoir", "Rembourser, annuler un ticket payé"},
      {"remise_manuelle", "comptoir", "Remise ou prix modifié à la main"},
      {"ouvrir_tiroir", "comptoir", "Ouvrir le tiroir"},
      {"cloturer_caisse", "comptoir", "Clôturer la caisse"},
      {"crediter_sans_vente", "comptoir", "Créditer des points ou tampons sans vente"},
      {"clients_voir_creer", "clients", "Voir et créer des clients"},
      {"clients_modifier", "clients", "Modifier, supprimer, fusionner des clients"},
      {"ardoises", "clients", "Ardoises (comptes clients)"},
      {"ventes_voir", "chiffres", "Voir les ventes et le chiffre d'affaires"},
      {"marges_voir", "chiffres", "Voir les prix d'achat et les marges"},
      {"compta_exporter", "chiffres", "Exporter la comptabilité"},
      {"produit_corriger", "catalogue", "Corriger un produit"},
      {"prix_changer", "catalogue", "Changer les prix"},
      {"produit_creer_supprimer", "catalogue", "Créer et supprimer des produits"},
      {"promotions_gerer", "catalogue", "Gérer promotions et remises automatiques"},
      {"stock_voir", "stock", "Voir le stock"},
      {"stock_corriger", "stock", "Corriger le stock (réception, inventaire, transfert)"},
      {"centrale_commander", "stock", "Commander à la Centrale"},
      {"centrale_prepa", "centrale", "Préparer les commandes des boutiques"},
      {"centrale_fournisseurs", "centrale", "Gérer fournisseurs et achats"},
      {"centrale_prix_boutiques", "centrale", "Fixer les prix des boutiques"},
      {"centrale_facturer", "centrale", "Facturer entre sociétés"},
      {"planning_voir", "planning", "Voir le planning"},
      {"planning_modifier", "planning", "Modifier le planning"},
      {"agenda_voir_equipe", "agenda", "Voir l'agenda de toute l'équipe"},
      {"rdv_gerer", "agenda", "Gérer les rendez-vous"},
      {"journal_voir", "equipe", "Voir le journal « qui a modifié quoi »"},
      {"boutique_infos", "boutique", "Modifier les infos de la boutique (SIRET, adresse, ticket)"},
      {"postes_caisse", "boutique", "Gérer les postes de caisse, sauvegardes, mode école"},
  };
  return liste;
}

const std::vector<ThemeDroits>& themesDroits() {
  static const std::vector<ThemeDroits> liste = {
      {"comptoir", "Comptoir"},   {"clients", "Clients"}, {"chiffres", "Chiffres"},
      {"catalogue", "Catalogue"}, {"stock", "Stock"},     {"centrale", "Centrale"},
      {"planning", "Planning"},   {"agenda", "Agenda"},   {"equipe", "Équipe"},
      {"boutique", "Boutique"},
  };
  return liste;
}

bool droitConnu(const std::string& cle) {
  for (const auto& d : catalogueDroits())
    if (cle == d.cle) return true;
  return false;
}

// The pseudo-rights "patron_seul" and "ecrire_catalogue" are outside the catalogue and get fixed
// labels. An unknown key is its own label.
std::string libelleDroit(const std::string& cle) {
  if (cle == "patron_seul") return "Réservé au Patron";
  if (cle == "ecrire_catalogue") return "Modifier le catalogue";
  for (const auto& d : catalogueDroits())
    if (cle == d.cle) return d.libelle;
  return cle;
}

// Keeps known string keys once each, in first-seen order: ["vendre", "x", "vendre", 3] gives
// ["vendre"], and a non-array gives [].
Json filtrerDroits(const Json& droits) {
  Json liste = Json::array();
  if (!droits.is_array()) return liste;
  std::set<std::string> vus;
  for (const auto& d : droits)
    if (d.is_string() && droitConnu(d.get<std::string>()) && vus.insert(d.get<std::string>()).second)
      liste.push_back(d);
  return liste;
}

// Accepts one key or an array and returns the keys sorted and unique, with empties and non-strings
// dropped.
std::vector<std::string> clesDroits(const Json& droit) {
  std::set<std::string> cles;
  if (droit.is_string() && !droit.get<std::string>().empty()) cles.insert(droit.get<std::string>());
  if (droit.is_array())
    for (const auto& d : droit)
      if (d.is_string() && !d.get<std::string>().empty()) cles.insert(d.get<std::string>());
  return {cles.begin(), cles.end()};
}

std::string signatureDroits(const Json& droit) { return signature(clesDroits(droit)); }

// A patron holds everything, including "patron_seul", which nobody else holds. "ecrire_catalogue"
// is held through any catalogue product right.
bool contexteTient(const Json& contexte, const std::string& droit) {
  if (!contexte.is_object()) return false;
  if (contexte.value("patron", false) == true) return true;
  if (droit == "patron_seul") return false;
  const Json droits = contexte.value("droits", Json());
  if (!droits.is_array()) return false;
  auto tient = [&](const std::string& cle) {
    return std::find(droits.begin(), droits.end(), Json(cle)) != droits.end();
  };
  if (droit == "ecrire_catalogue")
    return std::any_of(DROITS_CATALOGUE_PRODUITS.begin(), DROITS_CATALOGUE_PRODUITS.end(), tient);
  return tient(droit);
}

// Cuts at '?', removes '#' characters, lowercases, strips trailing slashes and adds a leading one.
// "Vente/?x=1" gives "/vente", and "" or "///" give "/".
std::string normaliserChemin(const std::string& chemin) {
  std::string p;
  for (char c : chemin) {
    if (c == '?') break;
    if (c != '#') p.push_back(c);
  }
  p = minuscules(p);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p == "/") return "/";
  if (p.front() != '/') p.insert(p.begin(), '/');
  return p;
}

// An exact route wins. Otherwise the longest listed route that is a whole-segment prefix decides,
// with the root excluded so that unlisted paths stay closed. "/stock/article/12" follows "/stock",
// "/stock-reseau/x" follows "/stock-reseau", and "/inconnu" is closed.
bool ecranOuvertNouveau(const std::string& chemin, const Json& contexte, bool central) {
  const std::string p = normaliserChemin(chemin);
  auto tientUn = [&](const std::vector<std::string>& droits) {
    if (droits.empty()) return true;
    return std::any_of(droits.begin(), droits.end(),
                       [&](const std::string& d) { return contexteTient(contexte, d); });
  };
  if (p == RELEVE || p.rfind(std::string(RELEVE) + "/", 0) == 0)
    return contexteTient(contexte, central ? "centrale_facturer" : "ventes_voir");
  const auto& routes = routesNouveau();
  auto exacte = routes.find(p);
  if (exacte != routes.end()) return tientUn(exacte->second);
  const std::vector<std::string>* exigence = nullptr;
  size_t longueur = 0;
  for (const auto& [entree, droits] : routes) {
    if (entree == "/" || entree.size() <= longueur) continue;
    if (p.size() > entree.size() && p.compare(0, entree.size(), entree) == 0 && p[entree.size()] == '/') {
      exigence = &droits;
      longueur = entree.size();
    }
  }
  return exigence && tientUn(*exigence);
}

// A screen is closed when it or an ancestor is in the closed list. "/caissiers" and its subpaths
// always stay open, and "/" and "/stock-entrepot" entries are ignored. "/a/b/c" checks "/a/b/c",
// "/a/b" and "/a". The network and warehouse stock screens also follow "/stock", and the statement
// follows both invoice screens.
bool ecranFermeAncien(const std::string& chemin, const Json& cheminsFermes) {
  const std::string p = normaliserChemin(chemin);
  if (p == "/caissiers" || p.rfind("/caissiers/", 0) == 0) return false;
  std::set<std::string> fermes;
  if (cheminsFermes.is_array())
    for (const auto& f : cheminsFermes) {
      if (!f.is_string() || f.get<std::string>().empty()) continue;
      const std::string n = normaliserChemin(f.get<std::string>());
      if (n == "/" || n == "/stock-entrepot") continue;
      fermes.insert(n);
    }
  if (fermes.empty()) return false;
  std::vector<std::string> candidats = {p};
  for (size_t pos = p.rfind('/'); pos != std::string::npos && pos > 0; pos = p.rfind('/', pos - 1))
    candidats.push_back(p.substr(0, pos));
  if (p == "/stock-reseau" || p == "/stock-entrepot") candidats.push_back("/stock");
  if (p == RELEVE) {
    candidats.push_back("/facturation/factures");
    candidats.push_back("/factures-centrale");
  }
  return std::any_of(candidats.begin(), candidats.end(),
                     [&](const std::string& c) { return fermes.count(c) > 0; });
}

// The role's matrix row ("cashier" is read as "caissier") wins when it is an array; otherwise the
// staff's own list applies, and with neither everything is allowed.
bool permissionAncien(const std::string& nom, const Json& matrice, const Json& permissions,
                      const std::string& role) {
  const std::string cleRole = role == "cashier" ? "caissier" : role;
  const Json* liste = nullptr;
  if (matrice.is_object() && matrice.contains(cleRole) && matrice[cleRole].is_array())
    liste = &matrice[cleRole];
  else if (permissions.is_array())
    liste = &permissions;
  if (!liste) return true;
  return std::find(liste->begin(), liste->end(), Json(nom)) != liste->end();
}

// Only these three setting names map to rights; any other name is refused.
bool permissionNouveau(const std::string& nom, const Json& contexte) {
  if (nom == "catalogue_ecrire") return contexteTient(contexte, "ecrire_catalogue");
  if (nom == "remises_ecrire") return contexteTient(contexte, "promotions_gerer");
  if (nom == "stock") return contexteTient(contexte, "stock_corriger");
  return false;
}

// ---------------------------------------------------------------- on the till

Json exigerDroit(Caisse& caisse, const Json& droit) {
  // Returns {autorisePar}, which is null under the old regime (nothing is checked) or when the
  // person holds every right. A pending authorisation for the whole set is used first. Otherwise
  // each right is sought in the person's context, then in the authoriser stack from newest to
  // oldest. Rights still missing may be covered by a pending authorisation for exactly those;
  // failing that, DroitRequisError is thrown.
  const std::vector<std::string> cles = clesDroits(droit);
  if (cles.empty()) throw ErreurMetier("Droit demandé illisible.");
  if (!regimeNouveau(caisse)) return Json{{"autorisePar", nullptr}};
  const Json& etat = caisse.etat.lire();
  const std::string voulue = signature(cles);
  // Using a pending authorisation clears it, so it serves one check.
  auto consommer = [&caisse](const Json& accord) {
    const Json par = accord.value("autorisantStaffId", Json());
    caisse.etat.modifier({{"accordEnAttente", nullptr}});
    return Json{{"autorisePar", par}};
  };
  if (accordValable(etat, voulue)) return consommer(etat["accordEnAttente"]);

  const Json contexte = contexteDroits(caisse);
  MemoirePoste& m = memoirePoste(caisse);
  Json autorisePar = nullptr;
  std::vector<std::string> manquants;
  // When the stack covers several rights, autorisePar ends as the authoriser of the last one
  // covered.
  for (const auto& cle : cles) {
    if (contexteTient(contexte, cle)) continue;
    bool couvert = false;
    for (auto it = m.autorisants.rbegin(); it != m.autorisants.rend() && !couvert; ++it) {
      const Json& droits = (*it)["droits"];
      if (std::find(droits.begin(), droits.end(), Json(cle)) != droits.end()) {
        couvert = true;
        autorisePar = (*it)["staffId"];
      }
    }
    if (!couvert) manquants.push_back(cle);
  }
  if (manquants.empty()) return Json{{"autorisePar", autorisePar}};
  // An authorisation granted for exactly the rights the person lacked.
  if (accordValable(etat, signature(manquants))) return consommer(etat["accordEnAttente"]);
  droitRequis(manquants);
}

// A colleague who covered the right is pushed on the authoriser stack while `action` runs, so
// inner checks for the same rights pass in their name. The guard pops it on return or exception.
// Rights held by the person push nothing.
Json avecDroit(Caisse& caisse, const Json& droit, const std::function<Json()>& action) {
  const Json r = exigerDroit(caisse, droit);
  const Json par = r.value("autorisePar", Json());
  if (!par.is_string()) return action();
  MemoirePoste& m = memoirePoste(caisse);
  m.autorisants.push_back(Json{{"staffId", par}, {"droits", clesDroits(droit)}});
  struct Retrait {
    Caisse& caisse;
    ~Retrait() {
      auto& liste = memoirePoste(caisse).autorisants;
      if (!liste.empty()) liste.pop_back();
    }
  } retrait{caisse};
  return action();
}

// Authoriser of the innermost running avecDroit, if any.
std::optional<std::string> autorisantEnCours(Caisse& caisse) {
  if (!regimeNouveau(caisse)) return std::nullopt;
  const auto& liste = memoirePoste(caisse).autorisants;
  if (liste.empty()) return std::nullopt;
  return liste.back()["staffId"].get<std::string>();
}

// The colleague must be active, have a code and a rights array, hold every right the operator
// lacks, and match the code under the "poste" throttle. When nothing is lacking, any such
// colleague qualifies. They must also be known to the server, and the AUTORISATION journal entry
// must be written before the authorisation is stored.
Json accorderSurPlace(Caisse& caisse, const Json& a) {
  if (!regimeNouveau(caisse)) throw ErreurMetier("Accord sur place réservé au régime nouveau.");
  if (!caisse.etat.champ("operator").is_object()) throw ErreurMetier("Prenez d’abord votre poste.");
  Json demande = a.value("droits", Json());
  if (demande.is_null()) demande = a.value("droit", Json());
  const std::vector<std::string> cles = clesDroits(demande);
  if (cles.empty()) throw ErreurMetier("Indiquez le droit à accorder.");
  const std::string code = codeArg(a);
  const std::string geste = texteDe(a, "geste");
  BaseLocale& base = baseDeLaCaisse(caisse);
  verifierPauseCode(base, SUJET_POSTE);

  const Json operateurCtx = contexteDroits(caisse);
  std::vector<std::string> manquants;
  for (const auto& cle : cles)
    if (!contexteTient(operateurCtx, cle)) manquants.push_back(cle);

  Json collegue = nullptr;
  for (const auto& c : rosterCaissiers(caisse)) {
    if (!actif(c) || !aUnCode(c) || !c.value("droits", Json()).is_array()) continue;
    const Json ctx = contexteDuCaissier(c);
    if (!std::all_of(manquants.begin(), manquants.end(),
                     [&](const std::string& d) { return contexteTient(ctx, d); }))
      continue;
    if (codeDuCaissier(c, code)) {
      collegue = c;
      break;
    }
  }
  if (collegue.is_null()) {
    std::string libelles;
    const auto& noms = manquants.empty() ? cles : manquants;
    for (size_t i = 0; i < noms.size(); ++i) libelles += (i ? ", " : "") + libelleDroit(noms[i]);
    refuserCode(base, SUJET_POSTE,
                "Code refusé : il faut le code d'un collègue qui a le droit « " + libelles + " ». ");
  }
  noterSuccesCode(base, SUJET_POSTE);

  const Json liens = liensStaff(caisse);
  const auto staffCollegue = idServeur(collegue, liens);
  if (!staffCollegue)
    throw ErreurMetier(
        "Ce collègue n’est pas encore connu du site : son accord ne peut pas être enregistré.");

  // The active cashier and versionOperateur are compared before and after the journal write. Any
  // change throws instead of storing an authorisation for someone else.
  const Json etatAvant = caisse.etat.lire();
  const std::string enPoste = texteDe(etatAvant, "activeCashierId");
  const Json versionAvant = etatAvant.value("versionOperateur", Json(0));
  // One key is stored as a string and several as an array; signatureDroits reads both alike.
  const Json droitJson = cles.size() == 1 ? Json(cles[0]) : Json(cles);
  Json payload{{"droit", droitJson},
               {"geste", geste},
               {"autorise_par_id", *staffCollegue},
               {"autorise_par", texteDe(collegue, "name")}};
  const Json roster = rosterCaissiers(caisse);
  const int idx = indexCaissier(roster, enPoste);
  if (idx >= 0)
    if (auto sid = idServeur(roster[idx], liens)) payload["operateur_id"] = *sid;

  std::optional<Json> entree;
  try {
    entree = logJet(caisse, "AUTORISATION", payload);
  } catch (const std::exception& e) {
    consoleErreur("caissiers", std::string("accord sur place non journalisé : ") + e.what());
  }
  if (!entree) throw ErreurMetier(journalIndisponible("l'accord n'est pas enregistré."));
  const Json& etat = caisse.etat.lire();
  if (texteDe(etat, "activeCashierId") != enPoste || etat.value("versionOperateur", Json(0)) != versionAvant)
    throw ErreurMetier("Le poste a changé pendant l'accord : recommencez.");
  caisse.etat.modifier({{"accordEnAttente", Json{{"droit", droitJson},
                                                 {"operateurCashierId", enPoste},
                                                 {"autorisantCashierId", texteDe(collegue, "id")},
                                                 {"autorisantStaffId", *staffCollegue},
                                                 {"accordeLe", maintenantMs()}}}});
  return Json{{"autorisePar", texteDe(collegue, "name")}, {"autoriseParId", *staffCollegue}};
}

// A signed-in manager passes when absent from the roster, or when still an active manager with a
// code there. Anyone else needs a manager code, and an empty code fails without touching the
// throttle.
bool requireManager(Caisse& caisse, const Json& a) {
  const Json contexte = contexteDroits(caisse);
  if (contexte.is_object() && contexte.value("role", Json()) == "manager") {
    const Json roster = rosterCaissiers(caisse);
    const int idx = indexCaissier(roster, texteDe(contexte, "id"));
    if (idx < 0) return true;
    const Json& c = roster[idx];
    if (actif(c) && texteDe(c, "role") == "manager" && aUnCode(c)) return true;
  }
  const std::string code = codeArg(a);
  if (code.empty()) return false;
  return !responsableDuCode(caisse, code).is_null();
}

// Always asks for a manager code, even from a manager in post.
bool requireManagerReauth(Caisse& caisse, const Json& a) {
  const std::string code = codeArg(a);
  if (code.empty()) return false;
  return !responsableDuCode(caisse, code).is_null();
}

Json requireManagerAccord(Caisse& caisse, const Json& a) {
  const std::string code = codeArg(a);
  const Json responsable = code.empty() ? Json(nullptr) : responsableDuCode(caisse, code);
  if (responsable.is_null()) return Json{{"accorde", false}};
  return Json{{"accorde", true},
              {"managerId", responsable["id"]},
              {"managerNom", responsable.value("name", Json(""))}};
}

// True for the code of an active colleague with a code who holds "postes_caisse", as any patron
// does. Misses count against the "poste" throttle.
bool codeDePosteValide(Caisse& caisse, const Json& a) {
  const std::string code = codeArg(a);
  BaseLocale& base = baseDeLaCaisse(caisse);
  verifierPauseCode(base, SUJET_POSTE);
  for (const auto& c : rosterCaissiers(caisse))
    if (actif(c) && aUnCode(c) && contexteTient(contexteDuCaissier(c), "postes_caisse") &&
        codeDuCaissier(c, code)) {
      noterSuccesCode(base, SUJET_POSTE);
      return true;
    }
  if (auto pause = noterEchecCode(base, SUJET_POSTE)) throw ErreurMetier(messagePause(*pause));
  return false;
}

// Takes one path or a list and returns {path: open}, skipping non-strings. The new regime uses
// route rights, with the central flag choosing the statement's right; the old regime uses the
// staff's chemins_fermes.
Json accesEcrans(Caisse& caisse, const Json& a) {
  Json chemins = a.value("chemins", Json());
  if (chemins.is_string()) chemins = Json::array({chemins});
  if (!chemins.is_array()) throw ErreurMetier("Indiquez les écrans à vérifier.");
  Json acces = Json::object();
  const bool nouveau = regimeNouveau(caisse);
  const Json contexte = nouveau ? contexteDroits(caisse) : Json();
  const bool central = nouveau && commerceCentral(caisse);
  const Json fermes = nouveau ? Json() : staffDroits(caisse, "chemins_fermes");
  for (const auto& c : chemins) {
    if (!c.is_string()) continue;
    const std::string chemin = c.get<std::string>();
    acces[chemin] =
        nouveau ? ecranOuvertNouveau(chemin, contexte, central) : !ecranFermeAncien(chemin, fermes);
  }
  return acces;
}

// The name is `a` itself or `a.nom`. The old-regime role comes from the rights context, else from
// the staff, with "patron" read as "manager".
bool permissionReglage(Caisse& caisse, const Json& a) {
  const std::string nom = a.is_string() ? a.get<std::string>() : texteDe(a, "nom");
  if (regimeNouveau(caisse)) return permissionNouveau(nom, contexteDroits(caisse));
  const Json staff = staffDeSession(caisse);
  const Json contexte = contexteDroits(caisse);
  std::string role = texteDe(contexte, "role");
  if (role.empty()) {
    role = texteDe(staff, "role");
    if (role == "patron") role = "manager";
  }
  const Json permissions = staff.is_object() ? staff.value("permissions", Json()) : Json();
  return permissionAncien(nom, matriceDeSession(caisse), permissions, role);
}

// Under the old regime, any refused name other than catalogue or discounts gets the stock message.
void exigerPermissionReglage(Caisse& caisse, const std::string& nom) {
  if (regimeNouveau(caisse)) {
    if (nom == "catalogue_ecrire")
      exigerDroit(caisse, Json("ecrire_catalogue"));
    else if (nom == "remises_ecrire")
      exigerDroit(caisse, Json("promotions_gerer"));
    else if (nom == "stock")
      exigerDroit(caisse, Json("stock_corriger"));
    else
      throw ErreurMetier("Réglage inconnu : « " + nom + " ».");
    return;
  }
  if (permissionReglage(caisse, Json{{"nom", nom}})) return;
  if (nom == "catalogue_ecrire")
    throw ErreurMetier("Le catalogue est géré par la centrale : cette caisse ne peut pas le modifier.");
  if (nom == "remises_ecrire")
    throw ErreurMetier(
        "Remises et promotions sont gérées par la centrale : ce poste ne peut pas les modifier.");
  throw ErreurMetier("Le stock est géré par la centrale : ce poste ne peut pas le modifier.");
}

// Under the old regime, when no active manager has a code there is nobody to ask, so it passes.
// Otherwise codeResponsable, or "" when it is not a string, must satisfy requireManager.
void exigerResponsable(Caisse& caisse, const Json& a) {
  if (regimeNouveau(caisse)) {
    exigerDroit(caisse, Json("patron_seul"));
    return;
  }
  const Json roster = rosterCaissiers(caisse);
  const bool quelquUnADemander = std::any_of(roster.begin(), roster.end(), [](const Json& c) {
    return actif(c) && texteDe(c, "role") == "manager" && aUnCode(c);
  });
  if (!quelquUnADemander) return;
  const Json code = a.is_object() ? a.value("codeResponsable", Json()) : Json();
  if (requireManager(caisse, Json{{"code", code.is_string() ? code : Json("")}})) return;
  throw ErreurMetier(RESPONSABLE_REQUIS, "ResponsableRequis");
}

void verifierCablageDroits(Caisse& caisse) {
  std::vector<std::string> manquants;
  if (!caisse.droits) manquants.push_back("vérification des droits exigerDroit");
  if (manquants.empty()) return;
  std::string liste;
  for (const auto& m : manquants) liste += (liste.empty() ? "" : ", ") + m;
  throw std::runtime_error("vérification des droits non installée (" + liste + ")");
}

// Returns null without an operator. Under the old regime every right is shown as granted.
Json droitsDuPoste(Caisse& caisse) {
  const Json op = caisse.etat.champ("operator");
  if (!op.is_object()) return nullptr;
  const Json contexte = contexteDroits(caisse);
  const bool nouveau = regimeNouveau(caisse);
  Json themes = Json::array();
  for (const auto& t : themesDroits()) {
    Json droits = Json::array();
    for (const auto& d : catalogueDroits())
      if (std::string(d.theme) == t.cle)
        droits.push_back(Json{
            {"cle", d.cle}, {"libelle", d.libelle}, {"accorde", !nouveau || contexteTient(contexte, d.cle)}});
    themes.push_back(Json{{"cle", t.cle}, {"titre", t.titre}, {"droits", droits}});
  }
  return Json{{"nom", op.value("name", Json(""))},
              {"patron", contexte.is_object() && contexte.value("patron", false) == true},
              {"regime", nouveau ? "nouveau" : "ancien"},
              {"themes", themes}};
}

}  // namespace kivano
