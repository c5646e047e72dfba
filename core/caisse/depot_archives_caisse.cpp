/*
 * Deposits the till's fiscal archives on the server as a sync step, at most one archive per pass,
 * then records what the server reports about the archives already sent. A pass (PasseDepot, held
 * by shared_ptr so the asynchronous callbacks keep it alive) runs archiveDue, then deposer, which
 * reads the zip and reserves a slot, televerser, which uploads it, and confirmer, which asks for
 * receipt; a failure at any stage goes through echec. Success and failure both lead to observer,
 * which queries the server's view and calls terminer, and terminer hands the outcome and counters
 * to fin. Summaries in FISCAL_ARCHIVES are keyed by zipSha256 and mirrored by outbox items of
 * nature "archive".
 */
#include "core/caisse/depot_archives_caisse.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "core/commun/commandes_natives.h"
#include "core/commun/console.h"
#include "core/commun/empreintes.h"
#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/sync/client_kivano.h"
#include "core/sync/issues_sync.h"
#include "core/sync/module_sync.h"
#include "core/sync/outbox.h"

namespace kivano {
namespace {

constexpr const char* kNature = "archive";
// Cap on the archives one observer request asks about. The rest are asked about in later passes,
// least recently observed first.
constexpr size_t kObservationsParEnvoi = 100;

// A summary still to send: not yet uploaded (A_DEPOSER) or uploaded but not confirmed (DEPOSEE).
// CONFIRMEE and any other state are left alone.
bool aDeposer(const Json& r) {
  const std::string e = texteDe(r, "etat");
  return e == "A_DEPOSER" || e == "DEPOSEE";
}

// Writes the summary alone, without touching the outbox. It saves progress (cloudArchiveId,
// DEPOSEE) before the next exchange.
void ecrireResume(Caisse& c, const Json& r) {
  baseDeLaCaisse(c).ecrire({magasins::FISCAL_ARCHIVES},
                           [&](Transaction& t) { t.put(magasins::FISCAL_ARCHIVES, r); });
}

// What a pass did, carried through its exchanges.
struct PasseDepot {
  Caisse* caisse = nullptr;
  // Called by terminer with the pass outcome and the counters.
  std::function<void(Json, Json)> fin;
  // deposees counts the confirmations of this pass; sautees counts the blocked archives that
  // archiveDue passed over.
  int deposees = 0, sautees = 0;
  std::string motif;  // the failure of this pass, if any
};
using Passe = std::shared_ptr<PasseDepot>;

void observer(const Passe& p);

// With no answer: the step plus the transport detail. With an answer: the body's error text, else
// "réponse" and the status, e.g. "réservation : réponse 500".
std::string messageEchec(const ReponseServeur& rep, const std::string& etape) {
  if (!rep.repondu()) return etape + " : serveur injoignable (" + rep.http.detail + ")";
  const std::string e = texteDe(rep.corps, "error");
  return etape + " : " + (e.empty() ? "réponse " + std::to_string(rep.status()) : e);
}

// A postponement or a failure: counted, delayed, and blocked when final.
void echec(const Passe& p, Json r, int statut, const std::string& message, const std::string& motif) {
  const bool definitif = echecDefinitifDepot(statut, message);
  // The attempt count sets the next delay: the third failure waits 5 minutes. A final failure also
  // sets blocage, and archiveDue then skips the archive until relancerDepotArchive clears it.
  const int64_t tentatives = entierOu(r, "tentatives") + 1;
  r["tentatives"] = tentatives;
  r["prochaineTentativeLe"] = isoUtc(maintenantMs() + delaiNouvelEssaiMs(tentatives));
  if (definitif)
    r["blocage"] = {{"code", "TRANSPORT_BLOQUE"}, {"raison", message}, {"depuis", maintenantIso()}};
  consoleErreur("archives", "dépôt de l’archive n° " + valeurEnTexteDe(r, "archiveSeq") + " : " + message);
  // A failure to record this is only logged, so the pass still goes on to observer and terminer.
  try {
    baseDeLaCaisse(*p->caisse)
        .ecrire({magasins::FISCAL_ARCHIVES, magasins::SYNC_OUTBOX}, [&](Transaction& t) {
          t.put(magasins::FISCAL_ARCHIVES, r);
          noterEchecOutbox(t, texteDe(r, "zipSha256"), message);
        });
  } catch (const std::exception& e) {
    consoleErreur("archives", std::string("échec de dépôt non noté : ") + e.what());
  }
  // A final failure reports "refus", whatever motif the exchange itself gave.
  p->motif = definitif ? "refus" : motif;
  observer(p);
}

void confirmee(const Passe& p, Json r) {
  r["etat"] = "CONFIRMEE";
  r["tentatives"] = 0;
  // The retry bookkeeping is cleared and the outbox item closed in the same transaction that
  // stores CONFIRMEE.
  r.erase("prochaineTentativeLe");
  baseDeLaCaisse(*p->caisse).ecrire({magasins::FISCAL_ARCHIVES, magasins::SYNC_OUTBOX}, [&](Transaction& t) {
    t.put(magasins::FISCAL_ARCHIVES, r);
    marquerOutboxEnvoye(t, texteDe(r, "zipSha256"));
  });
  ++p->deposees;
  observer(p);
}

void confirmer(const Passe& p, Json r) {
  RequeteServeur q;
  q.chemin = "/api/pos/archives/confirmer";
  q.corps = Json{{"archiveId", r["cloudArchiveId"]}, {"zipSha256", r["zipSha256"]}};
  q.delaiMs = 180'000;
  moduleSync(*p->caisse)->client().appeler(std::move(q), [p, r](ReponseServeur rep) {
    if (!rep.ok()) return echec(p, r, rep.status(), messageEchec(rep, "confirmation"), motifEchange(rep));
    // Only RECUE confirms. Any other state fails with status 0 and motif "http", which is final
    // only when the reason contains one of the texts echecDefinitifDepot looks for.
    if (texteDe(rep.corps, "etat") == "RECUE") return confirmee(p, r);
    const std::string raison = texteDe(rep.corps, "raison", "état " + texteDe(rep.corps, "etat", "inconnu"));
    echec(p, r, 0, "confirmation différée : " + raison, "http");
  });
}

void televerser(const Passe& p, Json r, std::string octets, const std::string& url) {
  RequeteServeur q;
  q.methode = "PUT";
  q.chemin = url;
  q.typeCorps = "application/zip";
  q.entetes.emplace_back("x-upsert", "false");
  // 60 s plus 8 ms per kilobyte: a 10 000 000-byte zip gets 140 s. The 20-minute cap is reached at
  // 142 500 000 bytes.
  q.delaiMs = std::min<int64_t>(60'000 + static_cast<int64_t>(octets.size()) * 8 / 1000, 20 * 60'000);
  q.corpsBrut = std::move(octets);
  moduleSync(*p->caisse)->client().appeler(std::move(q), [p, r](ReponseServeur rep) mutable {
    if (!rep.ok()) return echec(p, r, rep.status(), messageEchec(rep, "téléversement"), motifEchange(rep));
    // A DEPOSEE summary is still picked by archiveDue. A later pass reserves again and skips the
    // upload when the server answers dejaDepose.
    r["etat"] = "DEPOSEE";
    ecrireResume(*p->caisse, r);
    confirmer(p, r);
  });
}

void deposer(const Passe& p, Json r) {
  Caisse& c = *p->caisse;
  std::string octets;
  try {
    const auto lu =
        c.natives.appeler("archive_lire", {{"registerId", r["registerId"]}, {"zipSha256", r["zipSha256"]}})
            .octets;
    octets.assign(lu.begin(), lu.end());
  } catch (const std::exception& e) {
    const std::string detail = e.what();
    // Both messages start with a code that echecDefinitifDepot treats as final, so a missing or
    // unreadable zip blocks the archive at once.
    return echec(p, r, 0,
                 detail.find("CORROMPUE") != std::string::npos
                     ? "ARCHIVE_CORROMPUE : archive corrompue sur la caisse (" + detail + ")"
                     : "ARCHIVE_ABSENTE : archive introuvable sur la caisse (" + detail + ")",
                 "persistance_locale");
  }
  // The bytes must hash to the key of the summary, or nothing is sent.
  if (sha256Hex(octets) != texteDe(r, "zipSha256"))
    return echec(p, r, 0, "ARCHIVE_CORROMPUE : archive corrompue sur la caisse (empreinte divergente)",
                 "persistance_locale");
  RequeteServeur q;
  q.chemin = "/api/pos/archives/reserver";
  // The summary's periodStartUtc, periodEndUtc and createdAtUtc go out under the server's names;
  // absent fields are sent as null.
  q.corps = Json{{"zipSha256", r["zipSha256"]},
                 {"tailleOctets", octets.size()},
                 {"manifestHash", r.value("manifestHash", Json())},
                 {"chainId", r.value("chainId", Json())},
                 {"archiveSeq", r.value("archiveSeq", Json())},
                 {"prevArchiveHash", r.value("prevArchiveHash", Json())},
                 {"registerId", r.value("registerId", Json())},
                 {"formatVersion", r.value("formatVersion", Json())},
                 {"periodeDebut", r.value("periodStartUtc", Json())},
                 {"periodeFin", r.value("periodEndUtc", Json())},
                 {"creeLeUtc", r.value("createdAtUtc", Json())}};
  moduleSync(c)->client().appeler(
      std::move(q), [p, r, octets = std::move(octets)](ReponseServeur rep) mutable {
        if (!rep.ok()) return echec(p, r, rep.status(), messageEchec(rep, "réservation"), motifEchange(rep));
        const std::string id = texteDe(rep.corps, "archiveId");
        if (id.empty())
          return echec(p, r, 0, "réservation : aucun identifiant d’archive rendu", "corps_invalide");
        r["cloudArchiveId"] = id;
        // A conflict reported by the server is noted in the summary and logged, but does not stop
        // the deposit.
        if (const Json* k = champDefini(rep.corps, "conflit"); k && k->is_object()) {
          const Json& e = valeurOuNul(*k, "empreintes");
          r["conflitCloud"] = "position " + valeurEnTexteDe(*k, "archiveSeq") + " revendiquée par " +
                              std::to_string(e.is_array() ? e.size() : 0) + " fichiers";
          consoleErreur("archives", texteDe(r, "conflitCloud"));
        }
        // cloudArchiveId is saved before any upload, so confirmation can name the archive even
        // after a restart.
        ecrireResume(*p->caisse, r);
        if (booleenOu(rep.corps, "dejaDepose")) {
          r["etat"] = "DEPOSEE";
          return confirmer(p, r);
        }
        const std::string url = texteDe(rep.corps, "urlSignee");
        if (url.empty()) return echec(p, r, 0, "aucune URL signée rendue", "http");
        std::string chemin = url;
        const std::string& base = moduleSync(*p->caisse)->client().adresseBase();
        // A URL that starts with the client's base address is cut down to the path after it. The
        // upload then goes through the same client.
        if (chemin.rfind(base, 0) == 0) chemin = chemin.substr(base.size());
        if (chemin.empty() || chemin[0] != '/')
          return echec(p, r, 0, "URL signée hors du serveur de la caisse, non suivie", "http");
        televerser(p, r, std::move(octets), chemin);
      });
}

// Outcome rules: a motif with some confirmations gives a finished pass carrying that motif; a
// motif with none gives an error; no motif but blocked archives gives "refus".
void terminer(const Passe& p) {
  const Json compteurs{{"archivesDeposees", p->deposees}, {"archivesBloquees", p->sautees}};
  const std::string activite = p->deposees ? "observee" : "aucune";
  if (!p->motif.empty())
    return p->fin(p->deposees ? issueTerminee(activite, true, p->motif) : issueErreur(p->motif), compteurs);
  if (p->sautees) return p->fin(issueTerminee(activite, true, "refus"), compteurs);
  p->fin(issueTerminee(activite), compteurs);
}

// What the server holds of the deposited archives, least recently asked first.
void observer(const Passe& p) {
  std::vector<Json> suivies;
  try {
    baseDeLaCaisse(*p->caisse).lire({magasins::FISCAL_ARCHIVES}, [&](Transaction& t) {
      for (auto& r : t.all(magasins::FISCAL_ARCHIVES)) {
        const std::string e = texteDe(r, "etat");
        if (e == "DEPOSEE" || e == "CONFIRMEE") suivies.push_back(std::move(r));
      }
    });
  } catch (const std::exception& e) {
    consoleErreur("archives", e.what());
    // An unreadable store still ends the pass, with any motif set earlier.
    return terminer(p);
  }
  if (suivies.empty()) return terminer(p);
  const auto vuLe = [](const Json& r) { return texteDe(valeurOuNul(r, "observationCloud"), "observeLe"); };
  // Summaries never observed have an empty observeLe and sort first. stable_sort keeps the store
  // order among ties.
  std::stable_sort(suivies.begin(), suivies.end(),
                   [&](const Json& a, const Json& b) { return vuLe(a) < vuLe(b); });
  if (suivies.size() > kObservationsParEnvoi) suivies.resize(kObservationsParEnvoi);
  Json empreintes = Json::array();
  for (const Json& r : suivies) empreintes.push_back(r["zipSha256"]);
  RequeteServeur q;
  q.chemin = "/api/pos/archives/etats";
  q.corps = Json{{"empreintes", empreintes}};
  moduleSync(*p->caisse)->client().appeler(std::move(q), [p, empreintes](ReponseServeur rep) {
    const Json& obs = valeurOuNul(rep.corps, "observations");
    if (!rep.ok() || !obs.is_array()) {
      // A failure here sets the motif only when no earlier stage set one.
      if (p->motif.empty()) p->motif = rep.ok() ? "corps_invalide" : motifEchange(rep);
      return terminer(p);
    }
    try {
      const std::string maintenant = maintenantIso();
      baseDeLaCaisse(*p->caisse).ecrire({magasins::FISCAL_ARCHIVES}, [&](Transaction& t) {
        for (const Json& o : obs) {
          if (!o.is_object()) continue;
          const std::string z = texteDe(o, "zipSha256");
          // Observations for archives not in this request are ignored, as are those whose summary
          // has disappeared.
          if (std::find(empreintes.begin(), empreintes.end(), Json(z)) == empreintes.end()) continue;
          auto r = t.get(magasins::FISCAL_ARCHIVES, Json(z));
          if (!r) continue;
          Json vu = Json::object();
          // Only the fields the server sent are copied, and the stamp observeLe moves the archive
          // to the back of the next ordering.
          for (const char* k : {"aEteRecue", "recueLe", "enConflit", "etatCourant", "codeCourant", "verdict",
                                "reconnaissanceCle"})
            if (const Json* v = champDefini(o, k)) vu[k] = *v;
          vu["observeLe"] = maintenant;
          (*r)["observationCloud"] = vu;
          t.put(magasins::FISCAL_ARCHIVES, *r);
        }
      });
    } catch (const std::exception& e) {
      consoleErreur("archives", std::string("observation non notée : ") + e.what());
      if (p->motif.empty()) p->motif = "persistance_locale";
    }
    terminer(p);
  });
}

// The outbox brought in line with the summaries; the first archive due, if any.
std::optional<Json> archiveDue(Caisse& c, PasseDepot& p, bool retourReseau) {
  // First makes sure every summary still to send has a pending outbox item. Then walks the pending
  // items: stale ones are closed, blocked ones counted, and the first one not delayed is taken.
  std::optional<Json> due;
  const int64_t maintenant = maintenantMs();
  baseDeLaCaisse(c).ecrire({magasins::FISCAL_ARCHIVES, magasins::SYNC_OUTBOX}, [&](Transaction& t) {
    for (const Json& r : t.all(magasins::FISCAL_ARCHIVES)) {
      if (!aDeposer(r)) continue;
      const std::string z = texteDe(r, "zipSha256");
      Json item = enfilerOutbox(t, z, kNature, r.value("registerId", Json()));
      if (texteDe(item, "status") != "pending") {
        item["status"] = "pending";
        t.put(magasins::SYNC_OUTBOX, item);
      }
    }
    for (const Json& item : outboxEnAttente(t, kNature)) {
      const std::string z = texteDe(item, "id");
      auto r = t.get(magasins::FISCAL_ARCHIVES, Json(z));
      if (!r || !aDeposer(*r)) {
        marquerOutboxEnvoye(t, z);
        continue;
      }
      // Blocked archives are counted even after one was chosen, so sautees covers the whole queue.
      if (champDefini(*r, "blocage")) {
        ++p.sautees;
        continue;
      }
      const auto prochaine = lireIso(texteDe(*r, "prochaineTentativeLe"));
      // After a network return the retry delay is ignored. Only the first eligible archive is
      // taken in either case.
      if (due || (!retourReseau && prochaine && *prochaine > maintenant)) continue;
      due = *r;
    }
  });
  return due;
}

}  // namespace

int64_t delaiNouvelEssaiMs(int64_t tentatives) {
  static constexpr int64_t minutes[] = {1, 2, 5, 10, 30, 60};
  // Attempts 1 to 6 give 1, 2, 5, 10, 30 and 60 minutes. Zero or less gives 1 minute, and 7 or
  // more gives 60.
  const int64_t i = std::clamp<int64_t>(tentatives, 1, 6) - 1;
  return minutes[i] * 60'000;
}

bool echecDefinitifDepot(int statut, const std::string& message) {
  // These statuses, or any of the texts below, stop the retries. Anything else is retried.
  if (statut == 400 || statut == 409 || statut == 413 || statut == 422) return true;
  for (const char* m : {"ARCHIVE_ABSENTE", "ARCHIVE_CORROMPUE", "EMPREINTE_DIVERGENTE", "taille divergente",
                        "empreinte divergente", "mal formé", "hors alphabet"})
    if (message.find(m) != std::string::npos) return true;
  return false;
}

Json mettreArchiveEnDepot(Caisse& c, const std::string& zipSha256, bool relance) {
  Json r;
  baseDeLaCaisse(c).ecrire({magasins::FISCAL_ARCHIVES, magasins::SYNC_OUTBOX}, [&](Transaction& t) {
    auto lu = t.get(magasins::FISCAL_ARCHIVES, Json(zipSha256));
    // An unknown key throws and writes nothing.
    if (!lu) throw ErreurMetier("Archive inconnue sur cette caisse.");
    r = *lu;
    // A confirmed archive is returned unchanged, and no outbox item is written for it.
    if (texteDe(r, "etat") == "CONFIRMEE") return;
    r["etat"] = "A_DEPOSER";
    // Only relancerDepotArchive clears the block and the retry delay. deposerArchiveFiscale leaves
    // a blocked archive blocked.
    if (relance) {
      r.erase("blocage");
      r.erase("prochaineTentativeLe");
      r["tentatives"] = 0;
    }
    t.put(magasins::FISCAL_ARCHIVES, r);
    Json item = enfilerOutbox(t, zipSha256, kNature, r.value("registerId", Json()));
    if (texteDe(item, "status") != "pending") {
      item["status"] = "pending";
      t.put(magasins::SYNC_OUTBOX, item);
    }
  });
  return r;
}

void deposerArchives(Caisse& c, std::function<void(Json, Json)> fin, bool retourReseau) {
  ModuleSync* m = moduleSync(c);
  // Without a sync module or connection the step is reported as not tried, with no counters.
  if (!m || !m->client().connecte()) return fin(issueNonTentee("non_appairee"), nullptr);
  auto p = std::make_shared<PasseDepot>();
  p->caisse = &c;
  p->fin = std::move(fin);
  std::optional<Json> due;
  try {
    due = archiveDue(c, *p, retourReseau);
  } catch (const std::exception& e) {
    consoleErreur("archives", std::string("file des dépôts illisible : ") + e.what());
    return p->fin(issueErreur("persistance_locale"), nullptr);
  }
  if (due) return deposer(p, *due);
  observer(p);
}

void installerDepotArchives(Caisse& caisse) {
  Caisse* c = &caisse;
  const auto mettre = [c](const Json& a, bool relance) {
    const Json r = mettreArchiveEnDepot(*c, texteStrictDe(a, "zipSha256"), relance);
    // Asks for a sync soon, so the archive leaves without waiting for the next scheduled pass.
    if (ModuleSync* m = moduleSync(*c)) m->moteur().synchroniserBientot();
    const std::string n = "Archive n° " + valeurEnTexteDe(r, "archiveSeq");
    return Json{
        {"archive", r},
        {"message", texteDe(r, "etat") == "CONFIRMEE"
                        ? n + " déjà confirmée par le serveur."
                        : n + " mise en dépôt : elle partira au serveur à la prochaine synchronisation."}};
  };
  caisse.actions.enregistrer("deposerArchiveFiscale", [mettre](const Json& a) { return mettre(a, false); });
  caisse.actions.enregistrer("relancerDepotArchive", [mettre](const Json& a) { return mettre(a, true); });
  ModuleSync* m = moduleSync(caisse);
  // The two actions exist even without a sync module; only the sync step needs it.
  if (!m) return;
  m->moteur().ajouterEtape({"archives", "archives", "", [c](const ContexteEtape& ctx, FinEtape fin) {
                              deposerArchives(*c, fin, ctx.retourReseau);
                            }});
}

}  // namespace kivano
