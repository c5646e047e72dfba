/*
 * Registers the till's actions for fiscal archives and for the background integrity check, and
 * runs the conservation check over stored archives. Producing an archive happens inside the fiscal
 * identity's queue: the ZIP is built in a work folder, its bytes are handed to the native archive
 * store, and the summary is committed and adopted. The ARCHIVE journal event is then logged, and
 * the stored copy is read back and checked on its own. Summaries live in FISCAL_ARCHIVES, looked
 * up by their zipSha256. Conservation findings go to the meta key "conservationArchives" and to
 * the till state, and background progress always reaches that state through the till loop.
 */
#include "core/fiscal/archives_installation.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "core/commun/chiffrement.h"
#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/fiscal/archive_fiscale.h"
#include "core/fiscal/archive_verification.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/chaine.h"
#include "core/fiscal/commits_fiscaux.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/jet.h"
#include "core/fiscal/jet_demarrage.h"
#include "core/fiscal/sous_systeme_fiscal.h"
#include "core/fiscal/verification_integrite.h"

namespace kivano {
namespace {

// Estimated archive bytes per ticket, multiplied by the ticket count in `estimer`.
constexpr uint64_t kOctetsParTicket = 1445;
// Byte ceiling for the estimate: 36,282 tickets give 52,427,490 bytes and no warning, while 36,283
// give 52,428,935 bytes and do.
constexpr uint64_t kPlafondEnLigne = 52428800;

std::filesystem::path dossierTravail(Caisse& caisse) { return caisse.dossierDonnees / "archives-travail"; }

void lireFichier(const std::filesystem::path& f, std::vector<uint8_t>& octets) {
  std::ifstream in(f, std::ios::binary);
  octets.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Json resumes(BaseLocale& base) {
  Json liste = Json::array();
  base.lire({magasins::FISCAL_ARCHIVES}, [&](Transaction& t) {
    for (auto& r : t.all(magasins::FISCAL_ARCHIVES)) liste.push_back(r);
  });
  // Newest first, by descending archiveSeq; a summary without archiveSeq sorts as whatever
  // `entierOu` falls back to.
  std::sort(liste.begin(), liste.end(), [](const Json& a, const Json& b) {
    return entierOu(a, "archiveSeq") > entierOu(b, "archiveSeq");
  });
  return liste;
}

std::optional<Json> resume(BaseLocale& base, const std::string& zipSha256) {
  std::optional<Json> r;
  base.lire({magasins::FISCAL_ARCHIVES},
            [&](Transaction& t) { r = t.get(magasins::FISCAL_ARCHIVES, Json(zipSha256)); });
  return r;
}

// The archive read back from the native store and checked on its own.
VerificationArchive relire(Caisse& caisse, const Json& r) {
  const auto octets =
      caisse.natives.appeler("archive_lire", {{"registerId", r["registerId"]}, {"zipSha256", r["zipSha256"]}})
          .octets;
  // The hash in the file name keeps read-backs of different archives from sharing one temporary
  // file.
  const auto f = dossierTravail(caisse) / ("relue-" + texteDe(r, "zipSha256") + ".zip");
  std::filesystem::create_directories(f.parent_path());
  std::ofstream(f, std::ios::binary)
      .write(reinterpret_cast<const char*>(octets.data()), static_cast<std::streamsize>(octets.size()));
  VerificationArchive v = verifierArchive(f);
  std::error_code ec;
  // A failed removal is ignored through `ec`, so cleanup never hides the verdict.
  std::filesystem::remove(f, ec);
  return v;
}

Json produire(Caisse& caisse, const Json& a) {
  const std::string du = texteStrictDe(a, "du"), au = texteStrictDe(a, "au");
  BaseLocale& base = baseDeLaCaisse(caisse);
  IdentiteFiscale& identite = identiteFiscale(caisse);
  const Json identification = a.value("identification", Json::object());
  ArchiveProduite p;
  Json r;
  try {
    // Everything that reads the fiscal state, writes the native copy and adopts the committed
    // state runs in the identity's queue, so no other fiscal commit can interleave.
    r = identite.dansLaFile([&] {
      const Json etat = identite.etat();
      if (!etat.is_object()) throw ErreurMetier("Caisse non initialisée.");
      p = produireArchive(base, etat, caisse.natives, du, au, identification, dossierTravail(caisse));
      std::vector<uint8_t> octets;
      lireFichier(p.zip, octets);
      const Json ou =
          caisse.natives
              .appeler("archive_ecrire", nullptr, octets,
                       {{"register-id", texteDe(etat, "registerId")}, {"zip-sha256", p.zipSha256}})
              .valeur;
      std::error_code ec;
      // The local ZIP is dropped once the native store holds it; the later check reads the stored
      // bytes, not this file.
      std::filesystem::remove(p.zip, ec);
      Json resume = p.resume;
      resume["emplacement"] = ou;
      resume["depotNatif"] = true;
      identite.adopter(commitArchiveProduite(base, resume, etat));
      return resume;
    });
  } catch (const ErreurMetier& e) {
    throw ErreurMetier(std::string("Génération impossible : ") + e.what());
  } catch (const std::exception& e) {
    consoleErreur("archives", e.what());
    throw ErreurMetier(std::string("Génération impossible : ") + e.what());
  }
  // Only when the journal event is written does the summary gain `jetSequence` and get rewritten;
  // otherwise the committed summary stays as it was.
  if (auto e =
          logJet(caisse, "ARCHIVE", payloadArchiveFiscale(r, p.tickets, p.clotures, p.jet, p.periodiques))) {
    r["jetSequence"] = (*e)["sequenceNumber"];
    base.ecrire({magasins::FISCAL_ARCHIVES}, [&](Transaction& t) { t.put(magasins::FISCAL_ARCHIVES, r); });
  }
  // Reading back from the native store checks the bytes that were actually kept, after
  // `archive_ecrire` returned.
  const VerificationArchive v = relire(caisse, r);
  std::string message;
  if (v.valide()) {
    message = "Archive n° " + valeurEnTexteDe(r, "archiveSeq") +
              " générée et vérifiée : " + texteDe(r, "nomFichier");
  } else {
    std::string s;
    // Anomaly texts are joined with " · ", with no separator before the first.
    for (const auto& t : v.textes()) s += (s.empty() ? "" : " · ") + t;
    message = "Archive générée, mais la vérification signale : " + s;
  }
  return Json{{"archive", r}, {"valide", v.valide()}, {"message", message}};
}

// Warning before producing a period that would be too large for the online deposit.
Json estimer(Caisse& caisse, const Json& a) {
  const std::string du = texteStrictDe(a, "du"), au = texteStrictDe(a, "au");
  int64_t n = 0;
  baseDeLaCaisse(caisse).lire({magasins::TICKETS}, [&](Transaction& t) {
    t.parcourir(magasins::TICKETS, Plage::tout(), [&](const Json&, const Json& x) {
      const std::string d = texteDe(x, "businessDate");
      // Lexical comparison, inclusive at both ends; it orders dates only while both sides use the
      // same zero-padded year-month-day form.
      if (d >= du && d <= au) ++n;
      return true;
    });
  });
  // `avertissement` stays null unless the estimate exceeds the ceiling.
  Json r{{"tickets", n}, {"avertissement", nullptr}};
  if (static_cast<uint64_t>(n) * kOctetsParTicket > kPlafondEnLigne)
    r["avertissement"] =
        "Cette période compte " + std::to_string(n) +
        " tickets : l’archive dépassera probablement la taille acceptée pour la sauvegarde en "
        "ligne. Vous pourrez la produire et l’enregistrer, mais pas la sauvegarder dans votre "
        "espace. Une période plus courte le permettrait.";
  return r;
}

Json enregistrerCopie(Caisse& caisse, const Json& a) {
  BaseLocale& base = baseDeLaCaisse(caisse);
  const std::string empreinte = texteStrictDe(a, "zipSha256");
  const std::string chemin = texteStrictDe(a, "chemin");
  auto r = resume(base, empreinte);
  if (!r) throw ErreurMetier("Archive inconnue sur cette caisse.");
  // An empty path means the operator cancelled the save dialog: nothing is read, written or
  // recorded.
  if (chemin.empty())
    return Json{{"enregistre", false},
                {"message",
                 "Archive n° " + valeurEnTexteDe(*r, "archiveSeq") +
                     " produite et journalisée, mais l’enregistrement a été annulé — aucun fichier écrit."}};
  std::vector<uint8_t> octets;
  try {
    octets =
        caisse.natives.appeler("archive_lire", {{"registerId", (*r)["registerId"]}, {"zipSha256", empreinte}})
            .octets;
    caisse.natives.appelerJson("enregistrer_fichier",
                               {{"chemin", chemin}, {"contenuBase64", base64(octets)}});
  } catch (const std::exception& e) {
    throw ErreurMetier(std::string("Copie non enregistrée : ") + e.what());
  }
  (*r)["etat"] = texteDe(*r, "etat") == "PRODUITE" ? "REMISE" : texteDe(*r, "etat");
  (*r)["remiseLe"] = maintenantIso();
  base.ecrire({magasins::FISCAL_ARCHIVES}, [&](Transaction& t) { t.put(magasins::FISCAL_ARCHIVES, *r); });
  return Json{{"enregistre", true}, {"archive", *r}, {"message", "Copie enregistrée : " + chemin}};
}

Json verifierFichier(const Json& a) {
  const std::string chemin = texteStrictDe(a, "chemin");
  if (chemin.empty()) throw ErreurMetier("Indiquez le fichier d’archive à vérifier.");
  const VerificationArchive v = verifierArchive(chemin);
  std::string s;
  for (const auto& t : v.textes()) s += (s.empty() ? "" : " · ") + t;
  return Json{{"valide", v.valide()},
              {"anomalies", v.textes()},
              {"message", v.valide() ? "✓ Archive VALIDE — " + std::to_string(v.tickets) + " ticket(s), " +
                                           std::to_string(v.clotures) + " clôture(s), " +
                                           std::to_string(v.jet) + " événement(s)"
                                     : "✗ Archive REFUSÉE — " + s}};
}

// Thrown from the progress callback when the till is going away.
struct VerificationInterrompue {};

// The full check on the fiscal subsystem's thread: the stores are read in the
// fiscal queue, checked outside it, and the progress is posted back to the
// till loop, never once the subsystem is gone or stopping.
Json lancerVerification(Caisse& caisse) {
  VerificationDeFond& v = sousSystemeFiscal(caisse).verificationDeFond;
  // `reserver` fails while a check is already reserved, so at most one background verification
  // runs.
  if (!v.reserver()) throw ErreurMetier("Une vérification est déjà en cours.");
  caisse.etat.modifier(
      {{"verificationIntegrite", {{"enCours", true}, {"etape", "lecture"}, {"faits", 0}, {"total", 0}}}});
  // The worker and the posted tasks outlive this call, so they hold a pointer to the till and a
  // weak pointer to the subsystem, never the reference.
  Caisse* c = &caisse;
  const std::weak_ptr<SousSystemeFiscal> faible = caisse.sousSystemeFiscal;
  const auto publier = [c, faible, &v](Json champ) {
    // Once a stop is requested, nothing more is posted.
    if (v.arretDemande()) return;
    c->boucle.poster([c, faible, champ = std::move(champ)] {
      // The task runs later on the till loop; if the fiscal subsystem has been destroyed by then,
      // the lock fails and the state is left alone.
      if (faible.lock()) c->etat.modifier({{"verificationIntegrite", champ}});
    });
  };
  BaseLocale& base = baseDeLaCaisse(caisse);
  IdentiteFiscale& identite = identiteFiscale(caisse);
  v.lancer([c, faible, &v, &base, &identite, publier] {
    Json fin;
    try {
      // Only the read of the stores happens in the fiscal queue; the long check below runs outside
      // it, so commits are not held up.
      const DonneesFiscales d =
          identite.dansLaFile([&] { return lireDonneesFiscales(base, identite.etat()); });
      OptionsVerification o;
      // One or two threads; `hardware_concurrency` returns 0 when unknown, which gives max(1,
      // min(2, 0)) = 1.
      o.fils = std::max(1u, std::min(2u, std::thread::hardware_concurrency()));
      int64_t dernier = 0;
      o.progression = [&](const std::string& etape, size_t faits, size_t total) {
        // Throwing here unwinds out of `verifierDonneesFiscales` at its next progress report.
        if (v.arretDemande()) throw VerificationInterrompue{};
        const int64_t t = maintenantMs();
        // Updates are throttled to one per 200 ms, but the final report (faits == total) of each
        // step is always published.
        if (t - dernier < 200 && faits != total) return;
        dernier = t;
        publier(Json{{"enCours", true}, {"etape", etape}, {"faits", faits}, {"total", total}});
      };
      const ResultatIntegrite r = verifierDonneesFiscales(
          d, texteDe(identite.etat().is_object() ? identite.etat() : d.etat, "publicKeyHex"), o);
      fin = r.versJson();
      // A failed check is journalled through the till loop, and only when no stop was requested.
      if (!r.ok() && !v.arretDemande()) {
        std::string evenement;
        const Json charge = chargeEchecVerification(r, evenement);
        c->boucle.poster([c, faible, evenement, charge] {
          if (faible.lock()) logJet(*c, evenement, charge);
        });
      }
    } catch (const VerificationInterrompue&) {
      // An interrupted check publishes no final state.
      return;
    } catch (const std::exception& e) {
      consoleErreur("fiscal", std::string("vérification impossible : ") + e.what());
      fin = {{"erreur", "Les chaînes fiscales n’ont pas pu être lues depuis la base locale."}};
    }
    // Both the result and the error path end by clearing `enCours`.
    fin["enCours"] = false;
    publier(std::move(fin));
  });
  return Json{{"enCours", true}};
}

// Copies the tickets in memory, adds 100 c to the second one (or the only one), checks the copy.
Json simulerFalsification(Caisse& caisse) {
  BaseLocale& base = baseDeLaCaisse(caisse);
  IdentiteFiscale& identite = identiteFiscale(caisse);
  std::vector<Json> tickets;
  base.lire({magasins::TICKETS}, [&](Transaction& t) { tickets = t.all(magasins::TICKETS); });
  if (!tickets.empty()) {
    // The second ticket when there are two or more, otherwise the only one.
    Json& x = tickets[tickets.size() > 1 ? 1 : 0];
    int64_t total = 0;
    // Amounts are stored as text; a missing total reads as "0". For example, "1250" becomes
    // "1350", and a missing total becomes "100".
    lireMontant(x["totals"].value("totalCents", Json("0")), total);
    x["totals"]["totalCents"] = std::to_string(total + 100);
  }
  // Only the ticket chain is read: the head the copy should end on, nothing else.
  DonneesFiscales d;
  d.tickets = std::move(tickets);
  const Json etat = identite.etat();
  d.etat = Json::object();
  // Only the expected chain end is copied, so the check compares the altered copy against the real
  // head.
  for (const char* c : {"lastSequence", "headHash"})
    if (etat.is_object() && etat.contains(c)) d.etat[c] = etat[c];
  OptionsVerification o;
  const ResultatIntegrite r = verifierDonneesFiscales(d, texteDe(etat, "publicKeyHex"), o);
  return r.versJson();
}

}  // namespace

void verifierConservationArchives(Caisse& caisse, bool force) {
  BaseLocale& base = baseDeLaCaisse(caisse);
  const Json avant = metaGet(base, "conservationArchives").value_or(Json::object());
  const std::string aujourdhui = maintenantIso().substr(0, 10);
  // The date part of the last run's "at" is compared with today's, so a second call on the same
  // day returns at once unless forced.
  if (!force && texteDe(avant, "at").substr(0, 10) == aujourdhui) return;
  std::map<std::string, Json> precedents;
  if (avant.contains("constats"))
    for (const auto& c : avant["constats"]) precedents[texteDe(c, "zipSha256")] = c;
  Json constats = Json::array(), enDefaut = Json::array();
  bool avancer = true;
  for (const auto& r : resumes(base)) {
    const std::string z = texteDe(r, "zipSha256");
    std::string verdict = "INTACTE", detail;
    try {
      caisse.natives.appelerJson("archive_verifier", {{"registerId", r["registerId"]}, {"zipSha256", z}});
    } catch (const std::exception& e) {
      detail = e.what();
      // Any failure of the native check is ABSENTE unless its message contains "CORROMPUE".
      verdict = detail.find("CORROMPUE") != std::string::npos ? "CORROMPUE" : "ABSENTE";
    }
    // A summary without registerId is ILLISIBLE, whatever the native call returned.
    if (texteDe(r, "registerId").empty()) verdict = "ILLISIBLE";
    Json c{{"zipSha256", z},
           {"nomFichier", r.value("nomFichier", Json())},
           {"archiveSeq", r.value("archiveSeq", Json())},
           {"verdict", verdict}};
    if (!detail.empty()) c["detail"] = detail;
    // An archive never seen before counts as INTACTE, so a new intact archive is not journalled
    // and a new failing one is.
    const std::string ancien = precedents.count(z) ? texteDe(precedents[z], "verdict") : "INTACTE";
    if (ancien != verdict) {
      Json charge{{"scope", "conservation_archive"},
                  {"verdict", verdict},
                  {"archiveSeq", c["archiveSeq"]},
                  {"nomFichier", c["nomFichier"]},
                  {"zipSha256", z}};
      if (!detail.empty()) charge["detail"] = detail;
      // When the ANOMALY event cannot be journalled, the previous finding (or INTACTE) is kept, so
      // the change is detected and journalled again on the next run.
      if (!logJet(caisse, "ANOMALY", charge)) {
        avancer = false;
        if (precedents.count(z))
          c = precedents[z];
        else
          c["verdict"] = "INTACTE";
      }
    }
    if (texteDe(c, "verdict") != "INTACTE") enDefaut.push_back(c);
    constats.push_back(c);
  }
  // After a journalling failure the old "at" is kept, so the once-a-day guard does not skip the
  // next start-up.
  Json rapport{{"at", avancer ? Json(maintenantIso()) : avant.value("at", Json(""))},
               {"constats", constats},
               {"enDefaut", enDefaut}};
  metaSet(base, "conservationArchives", rapport);
  caisse.etat.modifier({{"conservationArchives", rapport}});
}

void installerArchivesFiscales(Caisse& caisse) {
  Caisse* c = &caisse;
  caisse.actions.enregistrer("produireArchiveFiscale", [c](const Json& a) { return produire(*c, a); });
  caisse.actions.enregistrer("estimerArchiveFiscale", [c](const Json& a) { return estimer(*c, a); });
  caisse.actions.enregistrer("enregistrerCopieArchive",
                             [c](const Json& a) { return enregistrerCopie(*c, a); });
  caisse.actions.enregistrer("verifierFichierArchive", [](const Json& a) { return verifierFichier(a); });
  caisse.actions.enregistrer("listerArchivesFiscales", [c](const Json&) {
    BaseLocale& base = baseDeLaCaisse(*c);
    return Json{{"archives", resumes(base)},
                {"conservation", metaGet(base, "conservationArchives").value_or(Json(nullptr))}};
  });
  caisse.actions.enregistrer("verifierConservationArchives", [c](const Json& a) {
    // Called as an action, the check is forced unless the caller passes "force": false.
    verifierConservationArchives(*c, a.value("force", true));
    return c->etat.champ("conservationArchives");
  });
  caisse.actions.enregistrer("lancerVerificationIntegrite",
                             [c](const Json&) { return lancerVerification(*c); });
  caisse.actions.enregistrer("simulerFalsification", [c](const Json&) { return simulerFalsification(*c); });
}

}  // namespace kivano
