/*
 * Keeps a witness beside each database file, `{file}.temoin`: a small JSON file holding, for each
 * sealed chain, the highest sequence number and its hash. It uses that witness to refuse a
 * database that has lost or changed sealed records. suivreEtatFiscal posts fiscal-state heads to
 * one writer thread, which merges them per file and advances the witness by atomic replacement,
 * never lowering a head. At open, verifierAvantOuverture checks the file itself through a
 * read-only probe, and verifierApresOuverture compares the fiscal state stored in meta. Every
 * check first waits for pending witness writes, and every refusal throws ErreurBase.
 */
#include "core/db/temoin.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/commun/console.h"
#include "core/commun/json_borne.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"

namespace kivano {

namespace {

constexpr const char* kTag = "temoin";
constexpr const char* kSuffixe = ".temoin";
// A witness larger than this is refused as unreadable rather than read.
constexpr std::uintmax_t kTailleMax = 64 * 1024;

struct Chaine {
  const char* champSeq;   // in fiscalState
  const char* champHash;  // in fiscalState
  const char* magasin;
  const char* libelle;  // "tickets": "tickets jusqu'au n° 12"
};

// Maps each chain's sequence and hash fields of the fiscal state to its store and its label in
// messages; witness entries under any other field are skipped by the per-chain checks.
const Chaine kChaines[] = {
    {"lastSequence", "headHash", magasins::TICKETS, "tickets"},
    {"lastClosureSeq", "prevClosureHash", magasins::CLOSURES, "clôtures"},
    {"lastPeriodicSeq", "prevPeriodicHash", magasins::PERIODIC_CLOSURES, "clôtures périodiques"},
    {"lastJetSeq", "prevJetHash", magasins::JET, "entrées du journal"},
    {"lastJetTrainingSeq", "prevJetTrainingHash", magasins::JET_TRAINING, "entrées du journal école"},
    {"lastArchiveSeq", "prevArchiveHash", magasins::FISCAL_ARCHIVES, "archives"},
};

const Chaine* chaineDe(const std::string& champSeq) {
  for (const auto& c : kChaines)
    if (champSeq == c.champSeq) return &c;
  return nullptr;
}

std::mutex& mutexEcriture() {
  // One process-wide lock, so two avancerTemoin calls never interleave their read, merge and write
  // of a witness.
  static std::mutex m;
  return m;
}

const char* const kConsigne =
    " Les fichiers sont conservés tels quels ; contactez l'assistance pour restaurer la base de ce poste.";

[[noreturn]] void refuser(const std::string& message, const std::string& detail) {
  consoleErreur(kTag, message + (detail.empty() ? "" : " [" + detail + "]"));
  throw ErreurBase(message, "OpenError");
}

// The furthest chain of a witness, for the messages.
std::pair<const Chaine*, TeteChaine> plusLoin(const TetesChaines& tetes) {
  // Keeps the known chain with the highest seq, the first seen on ties; the pointer stays null
  // when no chain is known.
  std::pair<const Chaine*, TeteChaine> r{nullptr, {}};
  for (const auto& [champ, tete] : tetes)
    if (const Chaine* c = chaineDe(champ); c && (!r.first || tete.seq > r.second.seq)) r = {c, tete};
  return r;
}

bool aDeLHistoire(const std::optional<TetesChaines>& tetes) {
  if (!tetes) return false;
  for (const auto& [champ, tete] : *tetes)
    if (tete.seq > 0) return true;
  return false;
}

Json enJson(const TetesChaines& tetes) {
  Json chaines = Json::object();
  for (const auto& [champ, tete] : tetes) chaines[champ] = {{"seq", tete.seq}, {"hash", tete.hash}};
  return {{"version", 1}, {"chaines", chaines}};
}

std::string erreurSysteme(const std::string& quoi) { return quoi + " : " + std::strerror(errno); }

void ecrireAtomique(const std::filesystem::path& cible, const std::string& contenu) {
  // The temporary name carries the process id, so two processes never share one; O_NOFOLLOW
  // refuses a symbolic link at that path.
  const std::filesystem::path temporaire = cible.string() + ".tmp-" + std::to_string(::getpid());
  int fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(erreurSysteme("création de " + temporaire.string()));
  size_t ecrit = 0;
  bool ok = true;
  // Loops over partial writes and retries on EINTR; a write of 0 bytes ends the loop as a failure
  // instead of spinning.
  while (ok && ecrit < contenu.size()) {
    ssize_t n = ::write(fd, contenu.data() + ecrit, contenu.size() - ecrit);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) ecrit += static_cast<size_t>(n);
  }
  // fsync comes before rename, so the name never points at content not yet on disk; the error text
  // is built before close can change errno.
  ok = ok && ::fsync(fd) == 0;
  std::string detail = ok ? "" : erreurSysteme("écriture de " + temporaire.string());
  ::close(fd);
  // rename replaces the target in one step, so a reader sees the old witness or the new one, never
  // a partial file; on failure the temporary is removed.
  if (ok && ::rename(temporaire.c_str(), cible.c_str()) != 0) {
    ok = false;
    detail = erreurSysteme("remplacement de " + cible.string());
  }
  if (!ok) {
    ::unlink(temporaire.c_str());
    throw std::runtime_error(detail);
  }
}

// Reads a database file through a read-only connection, so that nothing is
// written to it: its schema version, or why its schema cannot be read.
struct Sonde {
  int64_t version = 0;
  std::optional<std::string> probleme;
};
Sonde sonder(const std::filesystem::path& fichier) {
  Sonde r;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(fichier.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    r.probleme = db ? sqlite3_errmsg(db) : "ouverture impossible";
  } else {
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, &err) != SQLITE_OK)
      r.probleme = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    sqlite3_stmt* s = nullptr;
    if (!r.probleme && sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      r.version = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close_v2(db);
  return r;
}

// Writes the witnesses on its own thread, so that a commit never waits for
// the witness's disk flush: heads posted meanwhile for the same database are
// merged and written once. Everything posted is written before the process
// ends (the destructor drains the queue).
class Ecrivain {
 public:
  static Ecrivain& instance() {
    static Ecrivain e;
    return e;
  }
  // Per file and chain, only a higher seq replaces the waiting head, so several commits before the
  // thread runs collapse into one write of the furthest heads.
  void poster(const std::filesystem::path& fichierBase, const TetesChaines& tetes) {
    std::lock_guard<std::mutex> v(mutex_);
    TetesChaines& attente = attente_[fichierBase];
    for (const auto& [champ, tete] : tetes)
      if (tete.seq > attente[champ].seq) attente[champ] = tete;
    if (!fil_.joinable()) fil_ = std::thread([this] { boucle(); });
    signal_.notify_all();
  }
  // Returns once everything posted so far is written.
  void vider() {
    std::unique_lock<std::mutex> v(mutex_);
    // Also waits for the batch in flight, since a swapped-out batch leaves attente_ empty while it
    // is still being written.
    vide_.wait(v, [this] { return attente_.empty() && !enCours_; });
  }
  ~Ecrivain() {
    {
      std::lock_guard<std::mutex> v(mutex_);
      arret_ = true;
      signal_.notify_all();
    }
    if (fil_.joinable()) fil_.join();
  }

 private:
  Ecrivain() { mutexEcriture(); }  // outlives this writer
  void boucle() {
    std::unique_lock<std::mutex> v(mutex_);
    for (;;) {
      signal_.wait(v, [this] { return arret_ || !attente_.empty(); });
      if (attente_.empty()) return;  // stopping, nothing left
      std::map<std::filesystem::path, TetesChaines> lot;
      // The lock is released while writing, so poster never waits on a disk flush; heads posted
      // meanwhile go into a fresh queue for the next pass.
      lot.swap(attente_);
      enCours_ = true;
      v.unlock();
      for (const auto& [fichier, tetes] : lot) {
        try {
          avancerTemoin(fichier, tetes);
        } catch (const std::exception& e) {
          consoleErreur(kTag, "témoin de " + fichier.string() + " non mis à jour : " + e.what());
        }
      }
      v.lock();
      enCours_ = false;
      vide_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable signal_, vide_;
  std::map<std::filesystem::path, TetesChaines> attente_;
  bool enCours_ = false;
  bool arret_ = false;
  std::thread fil_;
};

}  // namespace

std::filesystem::path cheminTemoin(const std::filesystem::path& fichierBase) {
  return fichierBase.string() + kSuffixe;
}

TetesChaines tetesDeLEtatFiscal(const Json& etat) {
  TetesChaines tetes;
  if (!etat.is_object()) return tetes;
  for (const auto& c : kChaines) {
    auto seq = etat.find(c.champSeq);
    // A seq that is absent, not an integer, or 0 or below drops the chain; a missing hash becomes
    // "", which disables the hash comparison. {lastSequence: 12, headHash: "ab"} gives
    // lastSequence → {12, "ab"}.
    if (seq == etat.end() || !seq->is_number_integer() || seq->get<int64_t>() <= 0) continue;
    auto hash = etat.find(c.champHash);
    tetes[c.champSeq] = {seq->get<int64_t>(),
                         hash != etat.end() && hash->is_string() ? hash->get<std::string>() : ""};
  }
  return tetes;
}

std::optional<TetesChaines> lireTemoin(const std::filesystem::path& fichierBase) {
  const auto chemin = cheminTemoin(fichierBase);
  std::error_code ec;
  const bool existe = std::filesystem::exists(chemin, ec);
  // An error while testing existence refuses the boot rather than counting as no witness.
  if (ec)
    refuser(
        "Le témoin de la base locale (" + chemin.string() + ") est inaccessible : la caisse ne démarre pas.",
        ec.message());
  if (!existe) return std::nullopt;
  auto illisible = [&](const std::string& detail) {
    refuser("Le témoin de la base locale (" + chemin.string() +
                ") est illisible : la caisse ne démarre pas tant que ce point n'est pas levé. Le fichier est "
                "conservé tel quel ; contactez l'assistance.",
            detail);
  };
  const auto taille = std::filesystem::file_size(chemin, ec);
  if (ec) illisible(ec.message());
  if (taille > kTailleMax) illisible("taille " + std::to_string(taille));
  std::ifstream f(chemin, std::ios::binary);
  std::string texte((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Reaching the end is expected; any other bad stream state is a read failure.
  if (!f.good() && !f.eof()) illisible("lecture");
  // The witness is three levels deep: anything deeper is not one.
  const std::optional<Json> lu = essayerLireJsonBorne(texte, 3, kTailleMax);
  const Json j = lu.value_or(Json());
  if (!lu || !j.is_object() || j.value("version", Json()) != 1 || !j.contains("chaines") ||
      !j["chaines"].is_object())
    illisible("contenu");
  TetesChaines tetes;
  for (auto it = j["chaines"].begin(); it != j["chaines"].end(); ++it) {
    const Json& t = it.value();
    // A single malformed entry refuses the whole witness rather than being dropped.
    if (!t.is_object() || !t.value("seq", Json()).is_number_integer() || !t.value("hash", Json()).is_string())
      illisible("chaîne " + it.key());
    tetes[it.key()] = {t["seq"].get<int64_t>(), t["hash"].get<std::string>()};
  }
  return tetes;
}

void avancerTemoin(const std::filesystem::path& fichierBase, const TetesChaines& tetes) {
  std::lock_guard<std::mutex> verrou(mutexEcriture());
  // An unreadable witness throws here and is never overwritten.
  TetesChaines fusion = lireTemoin(fichierBase).value_or(TetesChaines{});
  bool change = false;
  for (const auto& [champ, tete] : tetes) {
    if (tete.seq <= 0) continue;
    auto it = fusion.find(champ);
    // Heads only move forward: with 12 in the witness, a posted 10 changes nothing and a posted 13
    // replaces it; the file is rewritten only when something moved.
    if (it != fusion.end() && it->second.seq >= tete.seq) continue;
    fusion[champ] = tete;
    change = true;
  }
  if (change) ecrireAtomique(cheminTemoin(fichierBase), enJson(fusion).dump());
}

bool dossierADesTemoins(const std::filesystem::path& dossier) {
  attendreTemoins();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dossier, ec), fin; !ec && it != fin; it.increment(ec)) {
    const std::string nom = it->path().filename().string();
    // Any name ending in ".temoin" after at least one character counts; an unreadable directory
    // counts as having none.
    if (nom.size() > std::strlen(kSuffixe) &&
        nom.compare(nom.size() - std::strlen(kSuffixe), std::string::npos, kSuffixe) == 0)
      return true;
  }
  return false;
}

void verifierAvantOuverture(const std::filesystem::path& fichier, const std::string& nom) {
  // The witness is read first, so an unreadable witness refuses even a new database.
  attendreTemoins();
  const std::optional<TetesChaines> temoin = lireTemoin(fichier);
  std::error_code ec;
  const bool existe = std::filesystem::exists(fichier, ec);
  const auto taille = existe ? std::filesystem::file_size(fichier, ec) : 0;
  if (ec)
    refuser("La base locale « " + nom + " » est inaccessible : la caisse ne démarre pas." + kConsigne,
            ec.message());
  const bool histoire = aDeLHistoire(temoin);
  auto perdue = [&](const char* etat) {
    const auto [chaine, tete] = plusLoin(*temoin);
    refuser("La base locale « " + nom + " » est " + etat +
                " alors que ce poste a déjà scellé des enregistrements (" + chaine->libelle +
                " jusqu'au n° " + std::to_string(tete.seq) +
                "). La caisse ne démarre pas : elle ne recrée pas une caisse par-dessus cet historique." +
                kConsigne,
            fichier.string());
  };
  // No file with history means it was lost; no file, or an empty file without history, is a new
  // database; an empty file with history is lost.
  if (histoire && !existe) perdue("introuvable");
  if (!existe || (taille == 0 && !histoire)) return;  // a new database
  if (taille == 0) perdue("vide");
  const Sonde sonde = aEnTeteDeBase(fichier) ? sonder(fichier) : Sonde{0, "en-tête de base absent"};
  if (sonde.probleme)
    refuser("La base locale « " + nom + " » est endommagée : la caisse ne démarre pas." + kConsigne,
            fichier.string() + " : " + *sonde.probleme);
  // A blank database file in its place would be rebuilt by the upgrade.
  if (histoire && sonde.version == 0) perdue("vide");
}

void verifierApresOuverture(BaseLocale& base) {
  auto refuserBase = [&](const std::string& message) {
    base.garderFichiersTelsQuels();
    refuser(message, base.fichier().string());
  };
  attendreTemoins();
  const std::optional<TetesChaines> temoin = lireTemoin(base.fichier());
  // Reads meta plus each chain store present; without meta nothing is read and only the witness
  // can refuse.
  std::vector<std::string> portee{magasins::META};
  for (const auto& c : kChaines)
    if (base.aMagasin(c.magasin)) portee.push_back(c.magasin);
  if (!base.aMagasin(magasins::META)) portee.clear();
  std::optional<Json> etat;
  bool scelles = false;
  if (!portee.empty()) {
    base.lire(portee, [&](Transaction& t) {
      auto e = t.get(META, CLE_ETAT_FISCAL);
      if (e && e->is_object()) etat = *e;
      // Only without a fiscal state: one key per store is enough to know.
      for (size_t i = 1; !etat && i < portee.size() && !scelles; ++i)
        scelles = !t.cles(portee[i], {}, 1).empty();
    });
  }
  if (!etat && (scelles || aDeLHistoire(temoin)))
    refuserBase("La base locale « " + base.nom() +
                " » ne contient plus l'état fiscal de ce poste alors qu'il a déjà scellé des "
                "enregistrements : la caisse ne démarre pas pour ne pas reprendre la numérotation au n° 1." +
                kConsigne);
  const TetesChaines stockees = etat ? tetesDeLEtatFiscal(*etat) : TetesChaines{};
  if (temoin) {
    for (const auto& [champ, attendu] : *temoin) {
      const Chaine* c = chaineDe(champ);
      if (!c || attendu.seq <= 0) continue;
      auto it = stockees.find(champ);
      const TeteChaine stockee = it == stockees.end() ? TeteChaine{} : it->second;
      // Stored 11 against a witness at 12 refuses; a stored head ahead of the witness passes, as
      // the witness can lag behind the commit it follows.
      if (stockee.seq < attendu.seq)
        refuserBase("La base locale « " + base.nom() + " » a perdu des enregistrements : ses " + c->libelle +
                    " s'arrêtent au n° " + std::to_string(stockee.seq) +
                    " alors que ce poste en a déjà scellé jusqu'au n° " + std::to_string(attendu.seq) +
                    ". La caisse ne démarre pas pour ne pas réutiliser ces numéros." + kConsigne);
      // At equal seq the hashes must match, unless the witness holds no hash for that chain.
      if (stockee.seq == attendu.seq && !attendu.hash.empty() && stockee.hash != attendu.hash)
        refuserBase("La base locale « " + base.nom() + " » ne correspond plus à ce que ce poste a scellé (" +
                    c->libelle + ", n° " + std::to_string(attendu.seq) +
                    " : empreinte différente). La caisse ne démarre pas." + kConsigne);
    }
  }
  // Posts the stored heads so a missing or lagging witness catches up; posting never lowers it.
  if (!stockees.empty()) suivreEtatFiscal(base, *etat);
}

void suivreEtatFiscal(BaseLocale& base, const Json& etat) {
  Ecrivain::instance().poster(base.fichier(), tetesDeLEtatFiscal(etat));
}

void attendreTemoins() { Ecrivain::instance().vider(); }

}  // namespace kivano
