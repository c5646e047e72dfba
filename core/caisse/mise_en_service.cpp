/*
 * Runs a till's commissioning as a resumable sequence of steps: verification, a last Z, the
 * archive, the declaration to the server, the end-of-chain journal entry, the switch of
 * generation, the session renewal and completion. Progress is a meta record under kProgression,
 * saved by franchir after each step. A rerun of executerMiseEnService therefore skips every step
 * already recorded, and a Z already made is not redone. The work itself is delegated to
 * PiecesMiseEnService. abandonnerMiseEnService removes the progress record only before the server
 * declaration. reporterReglagesGeneration copies listed meta settings from the previous
 * generation's base into the new, empty one.
 */
#include "core/caisse/mise_en_service.h"

#include <algorithm>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"

namespace kivano {
namespace {

constexpr const char* kProgression = "miseEnServiceEnCours";
constexpr const char* kOrigine = "miseEnServiceOrigine";

// The position in the fixed step list. An unknown name throws, so an unreadable progress record
// stops the run instead of guessing a step.
size_t rang(const std::string& etape) {
  const auto& e = etapesMiseEnService();
  const auto it = std::find(e.begin(), e.end(), etape);
  if (it == e.end()) throw ErreurMetier("Étape de mise en service inconnue : " + etape + ".");
  return static_cast<size_t>(it - e.begin());
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "café" is 5 bytes but 4
// characters.
size_t caracteres(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Progress is saved at each step boundary. If a step fails, the rerun starts again from the last
// saved step.
void franchir(BaseLocale& base, Json& p, const char* etape) {
  p["etape"] = etape;
  metaSet(base, kProgression, p);
}

// Last Z and the archive of all time (step 2, redone when the heads moved).
void cloreEtArchiver(BaseLocale& base, PiecesMiseEnService& pieces, Json& p, bool dejaClose) {
  // When resuming from Z_FAIT the Z is not made again, but the archive always is.
  if (!dejaClose) {
    const Json z = pieces.cloturerChaine();
    p["dernierTicketSeq"] = z.value("dernierTicketSeq", Json(0));
    p["dernierZSeq"] = z.value("dernierZSeq", Json(0));
    franchir(base, p, "Z_FAIT");
  }
  const Json a = pieces.archiverToutLeRegistre();
  p["archiveZipSha256"] = a.value("zipSha256", Json());
  // The archived heads are kept so that the SERVEUR step can tell whether tickets or Z were added
  // since the archive.
  p["tetesArchivees"] = a.value("tetes", Json::object());
  p["archiveTicketsSignes"] = a.value("ticketsSignes", Json());
  franchir(base, p, "ARCHIVEE");
}

void toutEnvoye(PiecesMiseEnService& pieces, const Json& p) {
  // Any remaining item blocks the step; every listed line is put in the message.
  const auto reste = pieces.resteAEnvoyer(p);
  if (reste.empty()) return;
  std::string m = "Tout n’est pas encore envoyé au serveur — rien n’est basculé, réessayez :";
  for (const auto& l : reste) m += "\n" + l;
  throw ErreurMetier(m);
}

}  // namespace

const std::vector<std::string>& etapesMiseEnService() {
  // The order of this list defines every comparison made through rang.
  static const std::vector<std::string> e = {"VERIFIEE", "Z_FAIT",    "ARCHIVEE", "SERVEUR",
                                             "JET_FIN",  "TROUSSEAU", "SESSION",  "TERMINEE"};
  return e;
}

Json executerMiseEnService(BaseLocale& base, PiecesMiseEnService& pieces, const DemandeMiseEnService& d) {
  Json p = metaGet(base, kProgression).value_or(Json());
  // Only one commissioning at a time: a progress record for another old register refuses the
  // request.
  if (p.is_object() && texteDe(p, "registreAncien") != d.registreAncien)
    throw ErreurMetier("Une mise en service est en cours pour le registre " + texteDe(p, "registreAncien") +
                       ", pas pour " + d.registreAncien + ".");
  if (!p.is_object()) {
    // The note is measured in characters, not bytes, and must have at least 20.
    if (caracteres(d.note) < 20)
      throw ErreurMetier("La note doit dire pourquoi cette caisse repart (20 caractères au moins).");
    p = {{"registreAncien", d.registreAncien},
         {"registreNouveau", d.registreNouveau},
         {"generation", d.generation},
         {"note", d.note},
         {"commenceLe", maintenantIso()}};
    // Verification and engagement happen before the first progress write, so if either throws,
    // nothing is recorded and the next call starts afresh.
    pieces.verifierBascule(p);
    pieces.engager(p);
    const Json t = pieces.tetes();
    p["dernierTicketSeq"] = t.value("ticket", Json(0));
    p["dernierZSeq"] = t.value("z", Json(0));
    franchir(base, p, "VERIFIEE");
  } else {
    const size_t r = rang(texteDe(p, "etape"));
    // On resume, verification is repeated for any step before TROUSSEAU and engagement for any
    // step before SERVEUR.
    if (r < rang("TROUSSEAU")) pieces.verifierBascule(p);
    if (r < rang("SERVEUR")) pieces.engager(p);
  }
  if (rang(texteDe(p, "etape")) < rang("ARCHIVEE"))
    cloreEtArchiver(base, pieces, p, texteDe(p, "etape") == "Z_FAIT");
  if (rang(texteDe(p, "etape")) < rang("SERVEUR")) {
    const Json t = pieces.tetes();
    // If the heads moved since the archive, or no longer match the recorded last sequences, the Z
    // and the archive are made again before the archive is deposited.
    if (t != p["tetesArchivees"] || valeurOuNul(t, "ticket") != p["dernierTicketSeq"] ||
        valeurOuNul(t, "z") != p["dernierZSeq"])
      cloreEtArchiver(base, pieces, p, false);
    pieces.deposerArchive(texteDe(p, "archiveZipSha256"));
    toutEnvoye(pieces, p);
    pieces.declarerClose(p);
    franchir(base, p, "SERVEUR");
  }
  if (rang(texteDe(p, "etape")) < rang("JET_FIN")) {
    // Sync is stopped before the end of the chain is journalled, and stopped again before
    // TROUSSEAU in case this run resumes there.
    pieces.arreterSynchronisation();
    if (!pieces.journaliserClotureDeChaine(p))
      throw ErreurMetier(
          "L’entrée de clôture de la chaîne n’a pas pu être écrite au journal : rien n’est basculé, "
          "réessayez.");
    franchir(base, p, "JET_FIN");
  }
  if (rang(texteDe(p, "etape")) < rang("TROUSSEAU")) {
    pieces.arreterSynchronisation();
    // The send check is repeated after sync has stopped, right before the settings move and the
    // generation switches.
    toutEnvoye(pieces, p);
    pieces.reporterReglages(p);
    pieces.poserTemoin(p);
    // basculeLe is set before the switch and saved together with the TROUSSEAU step.
    p["basculeLe"] = maintenantIso();
    pieces.basculerGeneration(p);
    franchir(base, p, "TROUSSEAU");
  }
  if (rang(texteDe(p, "etape")) < rang("SESSION")) {
    try {
      pieces.renouvelerSession(texteDe(p, "registreNouveau"));
    } catch (const std::exception&) {
      throw ErreurMetier("Le serveur n’a pas renouvelé la session du poste pour la chaîne " +
                         texteDe(p, "registreNouveau") + " : vérifiez la connexion et réessayez.");
    }
    franchir(base, p, "SESSION");
  }
  if (rang(texteDe(p, "etape")) < rang("TERMINEE")) franchir(base, p, "TERMINEE");
  // terminer is called on every run that gets this far, including one that finds the process
  // already TERMINEE.
  pieces.terminer(p);
  return p;
}

void abandonnerMiseEnService(BaseLocale& base, PiecesMiseEnService& pieces) {
  const Json p = metaGet(base, kProgression).value_or(Json());
  if (!p.is_object()) throw ErreurMetier("Aucune mise en service en cours.");
  const size_t r = rang(texteDe(p, "etape"));
  // From SERVEUR on, the server holds the declaration, so the process can only go forward.
  if (r >= rang("SERVEUR"))
    throw ErreurMetier(
        "Cette mise en service est déjà déclarée au serveur : elle ne s’abandonne plus, elle doit aller au "
        "bout (« Reprendre »).");
  const std::string serveur = pieces.abandonnerAuServeur(p);
  if (serveur == "deja_declaree")
    throw ErreurMetier(
        "Le serveur a déjà enregistré cette chaîne comme close : la mise en service doit aller au bout "
        "(« Reprendre »).");
  // From ARCHIVEE on, abandoning needs the server's confirmation. Before that, an unreachable
  // server is accepted and journalled as "injoignable".
  if (serveur != "abandonne" && r >= rang("ARCHIVEE"))
    throw ErreurMetier(
        "Le serveur doit confirmer que rien n’est déclaré avant d’abandonner à cette étape : réessayez en "
        "ligne.");
  const Json charge{{"objet", "MISE_EN_SERVICE"},
                    {"sens", "ABANDON"},
                    {"etape", p["etape"]},
                    {"registreAncien", p.value("registreAncien", Json())},
                    {"registreNouveau", p.value("registreNouveau", Json())},
                    {"generation", p.value("generation", Json())},
                    {"archiveZipSha256", p.value("archiveZipSha256", Json())},
                    {"serveur", serveur == "abandonne" ? "abandonne" : "injoignable"}};
  // The abandon is journalled first and the progress removed after. A failed journal write keeps
  // the progress, so nothing is lost.
  if (!pieces.journaliserAbandon(charge))
    throw ErreurMetier("L’abandon n’a pas pu être écrit au journal : rien n’est retiré, réessayez.");
  metaDelete(base, kProgression);
}

void reporterReglagesGeneration(BaseLocale& ancienne, BaseLocale& nouvelle, const Json& p, int64_t g,
                                bool memesBases) {
  static const char* const kCles[] = {"deviceId",
                                      "deviceLabel",
                                      "deviceLabelLe",
                                      "deviceLabelOperateur",
                                      "deviceLabelOrigine",
                                      "businessProfile",
                                      "printSettings",
                                      "pos.gridPageOrder",
                                      "commandeCentralePreparation",
                                      "plafond_avoir_gracieux",
                                      "posteMapping",
                                      "largeursColonnesReassort",
                                      "ordreCaissesBoutique.v2",
                                      "postesCaisses.v1",
                                      "rapports:identite-cloud",
                                      "cashiers",
                                      "cashiers_supprimes",
                                      "SYNC_STAFF_LIENS",
                                      "promotions",
                                      "remises_predefinies",
                                      "fondCaisseReporte",
                                      "compositionTiroirReportee"};
  // Generation g receives the settings of generation g − 1, so g must be at least 2.
  if (g < 2) throw ErreurMetier("report impossible : génération " + std::to_string(g));
  if (memesBases)
    throw ErreurMetier("report impossible : la base de " + texteDe(p, "commerceId") +
                       " ne change pas de nom avec la génération");
  const std::string ancien = texteDe(p, "registreAncien"), nouveau = texteDe(p, "registreNouveau");
  const Json etatAncien = metaGet(ancienne, CLE_ETAT_FISCAL).value_or(Json::object());
  // The old base must carry the old register in its fiscal state, or nothing is copied.
  if (texteDe(etatAncien, "registerId") != ancien)
    throw ErreurMetier("Report refusé : la base de génération " + std::to_string(g - 1) +
                       " porte le registre " + texteDe(etatAncien, "registerId") + ", pas " + ancien + ".");
  std::vector<std::pair<std::string, Json>> valeurs;
  // Values are read from the old base before the new base's transaction opens. Keys missing from
  // the old base are simply not copied.
  for (const char* c : kCles)
    if (auto v = metaGet(ancienne, c)) valeurs.emplace_back(c, *v);
  nouvelle.ecrire({magasins::META, magasins::TICKETS, magasins::CLOSURES, magasins::PERIODIC_CLOSURES,
                   magasins::JET, magasins::JET_TRAINING, magasins::SESSIONS},
                  [&](Transaction& t) {
                    std::string occupe;
                    const auto noter = [&](const std::string& n) {
                      occupe += (occupe.empty() ? "" : ", ") + n;
                    };
                    // The new base must have no fiscal state and no record in any of the listed
                    // stores; each occupied one is named in the refusal.
                    if (t.get(magasins::META, Json(CLE_ETAT_FISCAL))) noter("état fiscal");
                    for (const char* m : {magasins::TICKETS, magasins::CLOSURES, magasins::PERIODIC_CLOSURES,
                                          magasins::JET, magasins::JET_TRAINING, magasins::SESSIONS})
                      if (t.count(m) > 0) noter(m);
                    if (!occupe.empty())
                      throw ErreurMetier("Report refusé : la base de génération " + std::to_string(g) +
                                         " n’est pas vierge (" + occupe + "). Rien n’est basculé.");
                    const auto origine = t.get(magasins::META, Json(kOrigine));
                    // An origin record from the same old→new pair means an earlier copy was
                    // interrupted; the copy is then redone and overwrites. A record from another
                    // pair refuses.
                    const bool reprise = origine && texteDe(*origine, "registreAncien") == ancien &&
                                         texteDe(*origine, "registreNouveau") == nouveau;
                    if (origine && !reprise)
                      throw ErreurMetier("Report refusé : la base de génération " + std::to_string(g) +
                                         " a été préparée par une autre mise en service (" +
                                         texteDe(*origine, "registreAncien") + " → " +
                                         texteDe(*origine, "registreNouveau") + ").");
                    // On a first copy, keys already present in the new base keep their value; on a
                    // resumed copy, every copied key is overwritten.
                    for (const auto& [cle, v] : valeurs)
                      if (reprise || !t.contient(magasins::META, Json(cle)))
                        t.put(magasins::META, v, Json(cle));
                    // The origin record is written in the same transaction as the settings, so
                    // either both land or neither does.
                    t.put(magasins::META,
                          Json{{"registreAncien", ancien},
                               {"registreNouveau", nouveau},
                               {"generation", g},
                               {"reporteLe", maintenantIso()}},
                          Json(kOrigine));
                  });
}

}  // namespace kivano
