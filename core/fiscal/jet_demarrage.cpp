/*
 * Runs the journal's start-up checks for a till in a fixed order while the start-up gate holds
 * other journal writers back. It then publishes the fiscal heads, the training mode and any stored
 * write failure to the till state. Every entry is written through logJet. From the
 * earlier-migration statement on, a step that throws is logged to the console and the remaining
 * steps still run. A scope guard closes the gate on every way out of the function. The file also
 * builds the ARCHIVE payload used by the archive builder.
 */
#include "core/fiscal/jet_demarrage.h"

#include <algorithm>
#include <map>
#include <memory>

#include "core/commun/console.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/fiscal/archives_installation.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/jet.h"
#include "core/fiscal/jet_lecture.h"

namespace kivano {
namespace {

// Exceptions are turned off in the parse call, so unreadable text gives null instead of throwing.
Json chargeDe(const Json& entree) {
  const std::string texte = texteDe(entree, "payloadCanonical");
  Json p = Json::parse(texte, nullptr, false);
  return p.is_discarded() ? Json(nullptr) : p;
}

// Gives null when there is no record or when it lacks the field, so the genesis payload carries an
// explicit null.
Json sequenceOuNul(const std::optional<Json>& e, const char* champ) {
  if (!e || !e->contains(champ)) return nullptr;
  return (*e)[champ];
}

}  // namespace

// Stores the calling thread so that attendre lets this work's own nested logJet calls through
// instead of blocking on itself.
void PorteDemarrageJet::ouvrirTravaux() {
  std::lock_guard<std::mutex> v(mutex_);
  enCours_ = true;
  fil_ = std::this_thread::get_id();
}

// The flag is cleared under the lock and waiters are notified after it is released, so they wake
// to the cleared flag.
void PorteDemarrageJet::fermerTravaux() {
  {
    std::lock_guard<std::mutex> v(mutex_);
    enCours_ = false;
  }
  fin_.notify_all();
}

void PorteDemarrageJet::attendre() {
  std::unique_lock<std::mutex> v(mutex_);
  // Each logJet issued by the start-up work calls attendre on the same thread, which is why that
  // thread returns at once here.
  if (!enCours_ || fil_ == std::this_thread::get_id()) return;
  // The predicate keeps a spurious wake-up from returning while the work still runs.
  fin_.wait(v, [&] { return !enCours_; });
}

// Fields missing from the summary become null, and prevHash is read from the summary's
// prevArchiveHash.
Json payloadArchiveFiscale(const Json& r, int64_t tickets, int64_t clotures, int64_t jet,
                           int64_t periodiques) {
  return Json{{"scope", "archive_fiscale"},
              {"archiveSeq", r.value("archiveSeq", Json())},
              {"manifestHash", r.value("manifestHash", Json())},
              {"prevHash", r.value("prevArchiveHash", Json())},
              {"formatVersion", r.value("formatVersion", Json())},
              {"periodStartUtc", r.value("periodStartUtc", Json())},
              {"periodEndUtc", r.value("periodEndUtc", Json())},
              {"ticketCount", tickets},
              {"closureCount", clotures},
              {"jetCount", jet},
              {"periodicCount", periodiques},
              {"sizeBytes", r.value("sizeBytes", Json())},
              {"nomFichier", r.value("nomFichier", Json())},
              {"zipSha256", r.value("zipSha256", Json())}};
}

BilanDemarrageJet verificationsJournal(Caisse& caisse) {
  BilanDemarrageJet bilan;
  GestionnaireBases& bases = basesDeLaCaisse(caisse);
  IdentiteFiscale& identite = identiteFiscale(caisse);
  // Without a loaded fiscal identity nothing is done, the gate is never opened and every flag of
  // the result stays false or zero.
  if (identite.etat().is_null()) return bilan;

  PorteDemarrageJet& porte = porteDemarrageJet(caisse);
  porte.ouvrirTravaux();
  // Scope guard: fermerTravaux also runs when an unguarded step throws, so waiting writers are
  // always released.
  struct Fermeture {
    PorteDemarrageJet& p;
    ~Fermeture() { p.fermerTravaux(); }
  } fermeture{porte};

  BaseLocale& base = bases.db();

  // 1. Version of the newest entry, read before anything is written.
  std::optional<Json> dernier;
  // Read before any write of this run, so the version compared in step 3 is the one left by the
  // previous run and not this run's genesis entry.
  base.lire({magasins::JET}, [&](Transaction& t) {
    auto v = t.all(magasins::JET, Plage::tout(), 1, true);
    if (!v.empty()) dernier = v.front();
  });
  const std::string versionLue = dernier ? texteDe(*dernier, "softwareVersion") : std::string();

  // 2. Genesis entries of the empty journals.
  const Json etat = identite.etat();
  const Json deviceId = metaGet(base, "deviceId").value_or(Json(nullptr));
  const std::string commerceId = bases.profilActif();
  const int dbVersion = base.version();
  // Writes REGISTER_PAIRED with no operator. The real chain's payload also carries the sequence
  // numbers of the newest stored ticket and closure, each only when one exists.
  auto genese = [&](bool formation) {
    Json p{{"registerId", texteDe(etat, "registerId")},
           {"deviceId", deviceId},
           {"commerceId", commerceId},
           {"publicKeyHex", texteDe(etat, "publicKeyHex")},
           {"keyMode", texteDe(etat, "keyMode")},
           {"dbVersion", dbVersion}};
    if (formation) {
      p["training"] = true;
    } else {
      auto ticket = dernierTicket(base);
      auto clotures = base.all(magasins::CLOSURES, Plage::tout(), 1, true);
      if (ticket) p["existingTicketSeq"] = sequenceOuNul(ticket, "sequenceNumber");
      if (!clotures.empty()) p["existingClosureSeq"] = sequenceOuNul(clotures.front(), "closureSeq");
    }
    OptionsJet o;
    o.chain = formation ? kJetTraining : kJet;
    o.operatorId = Json(nullptr);
    return logJet(caisse, "REGISTER_PAIRED", p, o).has_value();
  };
  // The real genesis is written only when the JET store had no entry at all.
  if (!dernier) bilan.geneseJet = genese(false);
  // The training chain is checked on its own store, so its genesis is decided independently of the
  // real one.
  const bool ecoleVide = base.lire(
      {magasins::JET_TRAINING}, [](Transaction& t) { return t.cles(magasins::JET_TRAINING, {}, 1).empty(); });
  if (ecoleVide) bilan.geneseEcole = genese(true);

  // 3. Version change.
  if (dernier && versionLue != VERSION_LOGICIEL)
    bilan.changementVersion =
        logJet(caisse, "VERSION_CHANGE", Json{{"from", versionLue}, {"to", std::string(VERSION_LOGICIEL)}})
            .has_value();

  // 4. Sequence breaks and migration outcomes remembered by the identity load,
  //    kept pending until written; then the earlier-migration statement.
  size_t ecrits = 0;
  // Stops at the first failed write. Only the events written so far are acknowledged, so the rest
  // stay pending for the next start-up.
  for (const auto& ev : identite.evenementsEnAttente()) {
    if (!logJet(caisse, ev.eventType, ev.payload)) break;
    ++ecrits;
    if (ev.eventType == "SEQUENCE_BREAK") {
      ++bilan.ruptures;
    } else {
      ++bilan.migrations;
    }
  }
  if (ecrits) identite.evenementsJournalises(ecrits);
  try {
    if (auto constat = constatMigrationAnterieure(base, identite.etat()))
      if (logJet(caisse, constat->eventType, constat->payload)) ++bilan.migrations;
  } catch (const std::exception& e) {
    consoleErreur("jet", std::string("constat de migration illisible : ") + e.what());
  }

  // 5. Archives produced without their journal entry number.
  try {
    auto archives = toutesArchivesLocales(base);
    // The ARCHIVE entries are loaded only when at least one archive lacks a jetSequence.
    const bool aRattacher = std::any_of(archives.begin(), archives.end(), [](const Json& a) {
      return !a.contains("jetSequence") || a["jetSequence"].is_null();
    });
    std::vector<Json> entreesArchive;
    if (aRattacher) entreesArchive = entreesJetDuType(base, "ARCHIVE");
    // Sorting by archiveSeq makes entries written after the fact follow archive order; a missing
    // archiveSeq sorts as 0.
    std::sort(archives.begin(), archives.end(), [](const Json& a, const Json& b) {
      return a.value("archiveSeq", int64_t{0}) < b.value("archiveSeq", int64_t{0});
    });
    for (auto resume : archives) {
      if (resume.contains("jetSequence") && !resume["jetSequence"].is_null()) continue;
      const std::string empreinte = texteDe(resume, "manifestHash");
      Json numero = nullptr;
      for (const auto& e : entreesArchive) {
        const Json p = chargeDe(e);
        // Matching uses a non-empty manifestHash, so an archive with an empty hash never matches
        // and always gets a new entry.
        if (p.is_object() && texteDe(p, "manifestHash") == empreinte && !empreinte.empty()) {
          numero = e["sequenceNumber"];
          break;
        }
      }
      if (numero.is_null()) {
        // The new entry is appended to the list, so a later summary with the same manifestHash
        // reuses it instead of writing a second entry.
        if (auto e = logJet(caisse, "ARCHIVE", payloadArchiveFiscale(resume, -1, -1, -1, -1))) {
          numero = (*e)["sequenceNumber"];
          entreesArchive.push_back(*e);
        }
      }
      // When the write failed, the archive stays unlinked and the check finds it again at the next
      // start-up.
      if (numero.is_null()) continue;
      resume["jetSequence"] = numero;
      base.put(magasins::FISCAL_ARCHIVES, resume);
      ++bilan.archives;
    }
  } catch (const std::exception& e) {
    consoleErreur("jet", std::string("rattachement des archives au journal impossible : ") + e.what());
  }

  // Kept archives still intact (once a UTC day).
  try {
    verifierConservationArchives(caisse, false);
  } catch (const std::exception& e) {
    consoleErreur("jet", std::string("contrôle de conservation des archives impossible : ") + e.what());
  }

  // 6. Grace vouchers whose journal entry exists (voucher feature).
  auto& etapes = etapesDemarrageJet(caisse);
  // A step that is not plugged in is skipped, and a throwing step is logged under the given name.
  auto tenter = [&](const std::function<void(Caisse&)>& etape, const char* nom) {
    if (!etape) return;
    try {
      etape(caisse);
    } catch (const std::exception& e) {
      consoleErreur("jet", std::string(nom) + " : " + e.what());
    }
  };
  tenter(etapes.activerAvoirsGracieux, "activation des avoirs accordés");

  // 7. Training mode as the last switch left it.
  try {
    // The first well-formed entry decides and malformed payloads are skipped; with no usable
    // entry, trainingMode stays null.
    for (const auto& e : entreesJetDuType(base, "TRAINING_TOGGLE", 0, true)) {
      const Json p = chargeDe(e);
      if (!p.is_object() || !p.contains("enabled") || !p["enabled"].is_boolean()) continue;
      bilan.trainingMode = p["enabled"];
      break;
    }
  } catch (const std::exception& e) {
    consoleErreur("jet", std::string("mode école illisible dans le journal : ") + e.what());
  }

  // 8. Periodic closures due, archive conservation, late business days,
  //    pending commissioning (their features plug them in, in that order).
  for (const auto& etape : etapes.ensuite) tenter(etape, "étape de démarrage");

  // trainingMode is added only when it was found, and jetWriteError only when a failure record is
  // stored in meta.
  Json patch{{"fiscal", etatFiscalPublic(identite.etat())}};
  if (bilan.trainingMode.is_boolean()) patch["trainingMode"] = bilan.trainingMode;
  if (auto echec = metaGet(base, JET_WRITE_ERROR_KEY)) patch["jetWriteError"] = *echec;
  if (caisse.boucle.surLaBoucle()) {
    caisse.etat.modifier(patch);
  } else {
    // Never wait for the loop here: an action on it may be waiting for this work.
    caisse.boucle.poster([&caisse, patch] { caisse.etat.modifier(patch); });
  }
  return bilan;
}

}  // namespace kivano
