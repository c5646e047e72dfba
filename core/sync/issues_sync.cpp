/*
 * Builds and reads the per-step outcome records of a sync pass. Constructors produce {etat,
 * motif?, activite?, partiel?} objects, predicates sort motifs by gravity, and texteIssue turns a
 * record into a French sentence through kTextes, where unknown motifs fall back to the last row.
 * Three fixed key lists give display order, run order and domains, and groupeIssue folds a key to
 * its prefix before the dot. groupesAffiches joins these pieces: it buckets a pass's outcomes by
 * group in display order, merges each bucket with issueDeGroupe, then derives a tone and a
 * sentence for each group.
 */
#include "core/sync/issues_sync.h"

#include <map>

#include "core/commun/json_acces.h"
#include "core/sync/client_kivano.h"

namespace kivano {
namespace {

// One row per motif: the sentence used when a step was not attempted for that motif, and the one
// used when it failed with it.
struct TexteMotif {
  const char* motif;
  const char* nonTentee;
  const char* echec;
};

// clang-format off
const TexteMotif kTextes[] = {
    {"hors_ligne", "Pas de réseau : rien n'a été tenté.", "Pas de réseau au moment de la demande."},
    {"non_appairee", "Cette caisse n'est pas connectée à Kivano.", "Cette caisse n'est pas connectée à Kivano."},
    {"abandon_bascule", "La boutique a changé pendant la synchronisation. Sans gravité.",
     "La boutique a changé pendant la synchronisation."},
    {"coupe_build", "L'archivage est coupé sur cette version d'essai.",
     "L'archivage est coupé sur cette version d'essai."},
    {"refus", "Rien envoyé : la saisie ne passe pas les contrôles.",
     "Le serveur a refusé ce contenu. Prévenez le support."},
    {"sommet_inchange", "Rien de nouveau côté serveur : tirage sauté.",
     "Tirage sauté alors que le sommet était inchangé."},
    {"non_disponible", "Le serveur n'a pas encore cette fonction : rien n'a été tenté.",
     "Le serveur n'a pas encore cette fonction."},
    {"auth", "Cette caisse n'est plus reconnue : rien n'a été tenté.",
     "La caisse n’est plus reconnue. Reconnectez-la dans Réglages."},
    {"http", "Étape non tentée après un refus du serveur.",
     "Le serveur a répondu une erreur. Si cela dure, prévenez le support."},
    {"reseau", "Pas de réseau : rien n'a été tenté.",
     "La connexion a été coupée. La caisse réessaiera toute seule."},
    {"corps_invalide", "Étape non tentée : réponse serveur inexploitable.",
     "Le serveur a répondu quelque chose d'inattendu. Prévenez le support."},
    {"persistance_locale", "Étape non tentée : la base locale n'a pas répondu.",
     "La base locale de cette caisse a refusé une écriture. Prévenez le support."},
    {"rejet_serveur", "Étape non tentée : des mouvements de stock restent rejetés par le serveur.",
     "Le serveur a rejeté des mouvements de stock (article inconnu de l’enseigne ou contrainte). Ils restent "
     "en attente sur cette caisse : prévenez le support."},
    {"tirage_tronque", "Étape non tentée : un chargement par tranches était en cours.",
     "Chargement par tranches interrompu : la suite arrivera à la prochaine synchronisation."},
    {"en_attente_vendeur", "En attente d'un vendeur : rien n'est parti, tout partira après le prochain code.",
     "En attente d'un vendeur : rien n'est parti, tout partira après le prochain code."},
    {"autre", "Étape non tentée.", "Échec, sans cause identifiée."},
};
// clang-format on

const TexteMotif& textesDe(const std::string& motif) {
  for (const auto& t : kTextes)
    if (motif == t.motif) return t;
  // The fallback is the last row, so "autre" must stay last in kTextes. Empty or unknown motifs
  // get its texts.
  return kTextes[sizeof(kTextes) / sizeof(kTextes[0]) - 1];
}

}  // namespace

Json issueTerminee(const std::string& activite, bool partiel, const std::string& motif) {
  Json i{{"etat", "terminee"}, {"activite", activite}};
  // A motif is recorded only for a partial completion, and an empty motif becomes "autre".
  if (partiel) {
    i["partiel"] = true;
    i["motif"] = motif.empty() ? "autre" : motif;
  }
  return i;
}

Json issueErreur(const std::string& motif) { return Json{{"etat", "erreur"}, {"motif", motif}}; }

Json issueNonTentee(const std::string& motif) {
  Json i{{"etat", "non_tentee"}};
  // An empty motif leaves the key absent instead of storing an empty string.
  if (!motif.empty()) i["motif"] = motif;
  return i;
}

// These motifs are not reported as errors and are shown with tone "neutre". "reseau", "auth" and
// "http" are absent from the list, so they count as serious.
bool motifSansGravite(const std::string& motif) {
  for (const char* m : {"hors_ligne", "non_appairee", "abandon_bascule", "coupe_build", "sommet_inchange",
                        "non_disponible", "tirage_tronque"})
    if (motif == m) return true;
  return false;
}

bool issueComplete(const Json& issue) {
  // A missing "partiel" counts as false. {etat: "terminee", partiel: true} is therefore not
  // complete.
  return texteDe(issue, "etat") == "terminee" && issue.value("partiel", Json(false)) != true;
}

std::string motifEchange(const ReponseServeur& reponse, bool plateformeEnLigne) {
  // With no answer at all, the motif is "reseau" when the platform claims to be online and
  // "hors_ligne" when it does not.
  if (!reponse.repondu()) return plateformeEnLigne ? "reseau" : "hors_ligne";
  if (reponse.status() == 401 || reponse.status() == 403) return "auth";
  return "http";
}

std::string texteIssue(const Json& issue) {
  const std::string etat = texteDe(issue, "etat");
  // For completed records only activite and partiel matter, and any motif is ignored.
  // "indeterminee", or any other activite, gives the "not measurable" sentence.
  if (etat == "terminee") {
    const std::string activite = texteDe(issue, "activite");
    const bool partiel = issue.value("partiel", Json(false)) == true;
    if (activite == "observee")
      return partiel ? "Des données ont circulé, une partie n’est pas passée." : "Des données ont circulé.";
    if (activite == "aucune")
      return partiel ? "Rien n’a circulé, une partie est restée en attente." : "Rien à traiter cette fois.";
    return "Terminé — activité non mesurable avec le bilan actuel.";
  }
  // Every other etat, including a missing one, reads the motif table. Only "erreur" picks the
  // failure sentence; anything else gets the not-attempted one.
  const TexteMotif& t = textesDe(texteDe(issue, "motif"));
  return etat == "erreur" ? t.echec : t.nonTentee;
}

// This list has no "sauvegarde" entry, so groupesAffiches never lists an outcome under that key.
const std::vector<std::string>& clesIssuesPasse() {
  static const std::vector<std::string> cles = {"messages",
                                                "rewards",
                                                "clients",
                                                "passages",
                                                "planning",
                                                "pieces_centrale",
                                                "catalogue.push",
                                                "catalogue.pull",
                                                "stock.push",
                                                "stock.pull",
                                                "fiscal",
                                                "loyalty.accruals",
                                                "loyalty.redemptions",
                                                "avoirs.pull",
                                                "avoirs.push",
                                                "replica",
                                                "receipts",
                                                "identite",
                                                "caissiers.push",
                                                "caissiers.pull",
                                                "caisse_web",
                                                "archives",
                                                "prix.push",
                                                "prix.pull",
                                                "miroir"};
  return cles;
}

// Run order differs from display order: the prix steps follow catalogue, and "sauvegarde" runs
// just before "archives".
const std::vector<std::string>& ordreEtapesPasse() {
  static const std::vector<std::string> cles = {
      "messages",        "rewards",        "clients",        "passages",         "planning",
      "pieces_centrale", "catalogue.push", "catalogue.pull", "prix.push",        "prix.pull",
      "stock.push",      "stock.pull",     "fiscal",         "loyalty.accruals", "loyalty.redemptions",
      "avoirs.pull",     "avoirs.push",    "replica",        "receipts",         "identite",
      "caissiers.push",  "caissiers.pull", "caisse_web",     "sauvegarde",       "archives",
      "miroir"};
  return cles;
}

const std::vector<std::string>& domainesPasse() {
  static const std::vector<std::string> domaines = {
      "messages", "rewards",   "clients",    "catalogue", "stock",    "fiscal",   "loyalty",
      "avoirs",   "replica",   "receipts",   "identite",  "passages", "planning", "pieces_centrale",
      "miroir",   "caissiers", "caisse_web", "archives",  "prix"};
  return domaines;
}

std::string groupeIssue(const std::string& cle) {
  // Only the first dot counts: "loyalty.accruals" gives "loyalty". A key without a dot is its own
  // group.
  const auto point = cle.find('.');
  return point == std::string::npos ? cle : cle.substr(0, point);
}

std::string libelleGroupe(const std::string& groupe) {
  static const std::pair<const char*, const char*> libelles[] = {
      {"messages", "Messages bloquants"},
      {"rewards", "Réglages de fidélité"},
      {"clients", "Clients"},
      {"passages", "Passages"},
      {"planning", "Planning"},
      {"pieces_centrale", "Factures et avoirs (Centrale)"},
      {"catalogue", "Catalogue"},
      {"prix", "Prix boutique"},
      {"stock", "Stock"},
      {"fiscal", "Archive fiscale"},
      {"loyalty", "Points et récompenses"},
      {"avoirs", "Avoirs"},
      {"replica", "Données de gestion"},
      {"receipts", "Tickets par e-mail"},
      {"identite", "Identité fiscale"},
      {"caissiers", "Équipiers"},
      {"caisse_web", "Caisse web"},
      {"archives", "Dépôt des archives"},
      {"miroir", "Tickets de la boutique"},
  };
  for (const auto& [g, l] : libelles)
    if (groupe == g) return l;
  // A group with no label is shown under its raw key.
  return groupe;
}

Json issueDeGroupe(const std::vector<Json>& issues) {
  // Any error wins over completions. It is the first error in the order given.
  for (const auto& i : issues)
    if (texteDe(i, "etat") == "erreur") return i;
  // observee becomes true if any completed part observed data. toutesAucune stays true only while
  // every completed part is "aucune". Only the first partial part's motif is kept.
  bool observee = false, toutesAucune = true, partiel = false, terminees = false;
  std::string motifPartiel;
  for (const auto& i : issues) {
    if (texteDe(i, "etat") != "terminee") continue;
    terminees = true;
    const std::string a = texteDe(i, "activite");
    observee = observee || a == "observee";
    toutesAucune = toutesAucune && a == "aucune";
    if (i.value("partiel", Json(false)) == true && !partiel) {
      partiel = true;
      motifPartiel = texteDe(i, "motif");
    }
  }
  // With no completed part, the first record is returned, for example a lone non_tentee with motif
  // "auth". An empty list gives a bare non_tentee.
  if (!terminees) return issues.empty() ? issueNonTentee() : issues.front();
  // Non-completed parts are ignored here. For example, {terminee, aucune} plus {terminee,
  // observee, partiel, motif reseau} merge to {terminee, observee, partiel, reseau}, while aucune
  // plus indeterminee gives indeterminee.
  return issueTerminee(observee       ? "observee"
                       : toutesAucune ? "aucune"
                                      : "indeterminee",
                       partiel, motifPartiel);
}

}  // namespace kivano

namespace kivano {

Json groupesAffiches(const Json& passe) {
  Json groupes = Json::array();
  // A non-object pass, or a non-object "issue", yields an empty array.
  const Json issues = passe.is_object() ? passe.value("issue", Json::object()) : Json::object();
  if (!issues.is_object()) return groupes;
  std::vector<std::string> ordre;
  std::map<std::string, std::vector<Json>> parGroupe;
  // Walking clesIssuesPasse rather than the record fixes the display order, and keys outside that
  // list are ignored.
  for (const auto& cle : clesIssuesPasse()) {
    if (!issues.contains(cle)) continue;
    const std::string g = groupeIssue(cle);
    // ordre keeps first-seen group order, because std::map would sort the groups alphabetically.
    if (!parGroupe.count(g)) ordre.push_back(g);
    parGroupe[g].push_back(issues[cle]);
  }
  for (const auto& g : ordre) {
    const Json issue = issueDeGroupe(parGroupe[g]);
    const std::string etat = texteDe(issue, "etat");
    // The tone follows the group outcome. Complete gives "ok" and partial gives "attention". An
    // error with a serious motif gives "erreur". Benign errors (e.g. "hors_ligne") and steps not
    // attempted give "neutre".
    const std::string ton = etat == "terminee" ? (issueComplete(issue) ? "ok" : "attention")
                            : etat == "erreur" && !motifSansGravite(texteDe(issue, "motif")) ? "erreur"
                                                                                             : "neutre";
    groupes.push_back({{"groupe", g},
                       {"libelle", libelleGroupe(g)},
                       {"etat", etat.empty() ? "non_tentee" : etat},
                       {"ton", ton},
                       {"texte", texteIssue(issue)}});
  }
  return groupes;
}

}  // namespace kivano
