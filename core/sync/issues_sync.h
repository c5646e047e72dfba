#pragma once
// The common vocabulary of sync step outcomes: every step of a pass ends with
// one record {etat, motif?, activite?, partiel?} that the network indicator,
// the signal report and the settings screen read.
//   etat "terminee": activite "observee" | "aucune" | "indeterminee", partiel + motif when part failed
//   etat "erreur": motif
//   etat "non_tentee": motif (optional)
#include <string>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

struct ReponseServeur;

Json issueTerminee(const std::string& activite, bool partiel = false, const std::string& motif = {});
Json issueErreur(const std::string& motif);
Json issueNonTentee(const std::string& motif = {});

// Whether the outcome completed with nothing left behind (the step's server
// version may then be recorded as seen).
bool issueComplete(const Json& issue);

// Motif of a failed exchange: no answer → "reseau" ("hors_ligne" when the
// platform reports no network), 401/403 → "auth", any other status → "http".
std::string motifEchange(const ReponseServeur& reponse, bool plateformeEnLigne = true);

// Motifs that are no fault of the till or the server (no network, not
// paired, shop switched, nothing new, function not offered yet…): they are
// not reported as errors.
bool motifSansGravite(const std::string& motif);

// The French sentence for an outcome (unknown motifs read as "autre").
std::string texteIssue(const Json& issue);

// Outcome keys of a pass, in the order the settings screen lists them.
const std::vector<std::string>& clesIssuesPasse();
// The same keys in the order the steps run (shop prices before stock, the
// web-till deposits before the archive deposits, the mirror last).
const std::vector<std::string>& ordreEtapesPasse();
// Domains of a pass (the booleans of the pass result).
const std::vector<std::string>& domainesPasse();
// Group of an outcome key ("catalogue.pull" → "catalogue") and its label.
std::string groupeIssue(const std::string& cle);
std::string libelleGroupe(const std::string& groupe);
// A group's outcome: its first error, else its completed parts merged.
Json issueDeGroupe(const std::vector<Json>& issues);
// What the screens show of a pass: per group, in the pass order,
// {groupe, libelle, etat, ton, texte}; `ton`: "ok", "attention" (partly
// done), "erreur" or "neutre" (not attempted, or a motif without gravity).
Json groupesAffiches(const Json& passe);

}  // namespace kivano
