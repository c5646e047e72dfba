/*
 * Keeps this machine's settings as text rows in a SQLite file in the data folder. It refuses to
 * open that file when it vanished after records were sealed, cannot be created, or is damaged; db_
 * then stays null, every read returns nothing and every write is dropped. Reads go to the file on
 * each call. Writes update vu_, the last seen copy of the stored rows, and notify observers with
 * the clear value. Once proteger() supplies a vault, the session and device keys are sealed
 * through it. surveiller() polls for commits made by other connections and replays them to
 * observers, and the typed readers at the end check each key and fall back to defaults.
 */
#include "core/db/reglages.h"

#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/db/base_locale.h"
#include "core/db/coffre_reglages.h"
#include "core/db/temoin.h"

namespace kivano {

// The two keys whose values go through the vault and never appear in change events.
bool regleSecrete(const std::string& cle) { return cle == REGLAGE_SESSION || cle == REGLAGE_DEVICE; }

// Change event for the screens: nullopt for the secret keys, so their values never leave this
// object; a deletion gives {cle, valeur: null}.
std::optional<Json> evenementReglage(const std::string& cle, const std::optional<std::string>& valeur) {
  if (regleSecrete(cle)) return std::nullopt;
  return Json{{"cle", cle}, {"valeur", valeur ? Json(*valeur) : Json(nullptr)}};
}

// One settings key per shop; for example, shop "42" gives "kivano-pos:generation:42".
std::string regleGeneration(const std::string& commerceId) { return "kivano-pos:generation:" + commerceId; }
std::string regleMiseEnService(const std::string& commerceId) {
  return "kivano-pos:mise-en-service:" + commerceId;
}

namespace {

// Whole decimal integer (surrounding blanks allowed); nullopt otherwise.
std::optional<int64_t> entierDecimal(const std::string& texte) {
  // Blanks are trimmed, one sign is allowed, then only digits: " -42 " gives -42, while "+", "4 2"
  // and "0x10" give nullopt.
  size_t debut = 0, fin = texte.size();
  while (debut < fin && std::isspace(static_cast<unsigned char>(texte[debut]))) ++debut;
  while (fin > debut && std::isspace(static_cast<unsigned char>(texte[fin - 1]))) --fin;
  if (debut == fin) return std::nullopt;
  bool negatif = false;
  if (texte[debut] == '-' || texte[debut] == '+') {
    negatif = texte[debut] == '-';
    ++debut;
  }
  // At most 18 digits, so v stays below 10^18 and cannot overflow int64; a 19-digit value is
  // refused rather than parsed.
  if (debut == fin || fin - debut > 18) return std::nullopt;
  int64_t v = 0;
  for (size_t i = debut; i < fin; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(texte[i]))) return std::nullopt;
    v = v * 10 + (texte[i] - '0');
  }
  return negatif ? -v : v;
}

// Exact length n and lowercase hex only; uppercase digits are refused.
bool estHexMinuscule(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Canonical 8-4-4-4-12 layout with hyphens at 8, 13, 18 and 23; unlike estHexMinuscule, hex digits
// of either case pass.
bool estUuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// Why an existing settings file cannot be used as it is (technical detail),
// read through a read-only connection so that nothing is written to it.
std::optional<std::string> diagnostiquer(const std::filesystem::path& chemin) {
  std::error_code ec;
  // An empty file is reported before SQLite opens it, and a file without the database header is
  // refused next.
  if (std::filesystem::file_size(chemin, ec) == 0) return ec ? ec.message() : "fichier vide";
  if (!aEnTeteDeBase(chemin)) return "en-tête de base absent";
  sqlite3* db = nullptr;
  std::optional<std::string> probleme;
  if (sqlite3_open_v2(chemin.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    probleme = db ? sqlite3_errmsg(db) : "ouverture impossible";
  } else {
    // Waits up to 5 s for a lock held by another process, so a busy file is not taken for a
    // damaged one.
    sqlite3_busy_timeout(db, 5000);
    std::string verification;
    // Keeps only the first row that quick_check returns: "ok" when the file is sound, otherwise
    // the first problem found.
    auto ligne = [](void* sortie, int, char** valeurs, char**) {
      auto* texte = static_cast<std::string*>(sortie);
      if (texte->empty() && valeurs[0]) *texte = valeurs[0];
      return 0;
    };
    char* err = nullptr;
    // Checks run in order, integrity first and then that the reglages table can be read; the first
    // failure becomes the reason and the later checks are skipped.
    if (sqlite3_exec(db, "PRAGMA quick_check", ligne, &verification, &err) != SQLITE_OK)
      probleme = err ? err : sqlite3_errmsg(db);
    else if (verification != "ok")
      probleme = "contrôle d'intégrité : " + verification;
    else if (sqlite3_exec(db, "SELECT count(*) FROM reglages", nullptr, nullptr, &err) != SQLITE_OK)
      probleme = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
  }
  // Also reached when the open failed, since SQLite may hand back a handle even then; close_v2
  // accepts a null handle.
  sqlite3_close_v2(db);
  return probleme;
}

// A new settings file is written beside its place and renamed into it once
// complete, so that a till stopped while installing never leaves a partial
// file that the next start would take for a damaged one.
std::optional<std::string> creerFichierNeuf(const std::filesystem::path& chemin) {
  auto provisoire = chemin;
  provisoire += ".creation";
  std::error_code ec;
  // Leftovers of an interrupted creation are removed first, together with their journal side
  // files, so none of them is applied to the new file.
  for (const char* suffixe : {"", "-wal", "-shm", "-journal"}) {
    auto f = provisoire;
    f += suffixe;
    std::filesystem::remove(f, ec);
  }
  sqlite3* db = nullptr;
  std::optional<std::string> probleme;
  if (sqlite3_open_v2(provisoire.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    probleme = db ? sqlite3_errmsg(db) : "création impossible";
  } else {
    char* err = nullptr;
    // WAL mode is recorded in the file itself, so later connections find it, and the reglages
    // table exists before the file is renamed into place.
    if (sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE IF NOT EXISTS reglages(cle TEXT PRIMARY KEY, valeur TEXT NOT NULL);",
                     nullptr, nullptr, &err) != SQLITE_OK)
      probleme = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
  }
  // A failed close counts as a problem on its own, so the file is renamed only after a clean
  // close.
  if (sqlite3_close_v2(db) != SQLITE_OK && !probleme) probleme = "fermeture impossible";
  if (!probleme) {
    // The caller gets here only when no file stood at chemin; a rename error is returned as the
    // reason.
    std::filesystem::rename(provisoire, chemin, ec);
    if (ec) probleme = ec.message();
  }
  return probleme;
}

}  // namespace

Reglages::Reglages(const std::filesystem::path& dossierDonnees) {
  // An error here is not reported by itself: the existence check and the open below fail on a
  // missing folder.
  std::error_code ec;
  std::filesystem::create_directories(dossierDonnees, ec);
  auto chemin = dossierDonnees / "reglages.sqlite";
  // Leaves the object inert instead of throwing: erreurOuverture_ keeps the message, any handle is
  // closed and db_ stays null, so reads return nothing and writes are dropped.
  auto refuser = [&](const std::string& message, const std::string& detail) {
    consoleErreur("reglages", message + " [" + detail + "]");
    erreurOuverture_ = message;
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  };
  const bool existe = std::filesystem::exists(chemin, ec);
  // Only a fresh install starts without settings: after sales, a new file
  // would make this till another, unpaired one.
  if (!existe && (ec || dossierADesTemoins(dossierDonnees))) {
    refuser("Le fichier des réglages de ce poste (" + chemin.string() +
                ") a disparu alors que cette caisse a déjà scellé des enregistrements : la caisse ne "
                "démarre pas, pour ne pas repartir sous une autre identité. Contactez l'assistance pour "
                "le restaurer.",
            ec ? ec.message() : "fichier absent");
    return;
  }
  if (!existe) {
    if (auto probleme = creerFichierNeuf(chemin)) {
      refuser("Le fichier des réglages de ce poste ne peut pas être créé : la caisse ne démarre pas.",
              *probleme);
      return;
    }
  } else {
    // An existing file is diagnosed before any read-write open, so a damaged file is kept
    // unchanged.
    if (auto probleme = diagnostiquer(chemin)) {
      refuser(
          "Le fichier des réglages de ce poste est endommagé : la caisse ne démarre pas, pour ne "
          "perdre ni son appairage ni son identité. Le fichier " +
              chemin.string() + " est conservé tel quel ; contactez l'assistance.",
          *probleme);
      return;
    }
  }
  // No CREATE flag: the file was just created or checked, so if it disappears now the open fails
  // instead of producing an empty file. FULLMUTEX serialises the connection, which callers and the
  // watch thread share.
  const int drapeaux = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(chemin.string().c_str(), &db_, drapeaux, nullptr) != SQLITE_OK) {
    refuser("Le fichier des réglages de ce poste ne s'ouvre pas : la caisse ne démarre pas. Le fichier " +
                chemin.string() + " est conservé tel quel ; contactez l'assistance.",
            db_ ? sqlite3_errmsg(db_) : "?");
    return;
  }
  sqlite3_busy_timeout(db_, 5000);
  char* err = nullptr;
  // Run on each open because synchronous applies per connection; secure_delete overwrites the
  // content of deleted rows in the file.
  const std::string initialisation =
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA secure_delete=ON;";
  if (sqlite3_exec(db_, initialisation.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string detail = err ? err : "?";
    sqlite3_free(err);
    refuser("Le fichier des réglages de ce poste ne s'ouvre pas : la caisse ne démarre pas. Le fichier " +
                chemin.string() + " est conservé tel quel ; contactez l'assistance.",
            detail);
    return;
  }
  std::lock_guard<std::mutex> v(mutex_);
  // Baseline for relireChangementsExternes: the rows as stored and, set inside toutLire, the
  // current data_version.
  vu_ = toutLire();
}

// The watch thread is stopped and joined before the connection closes, so it never polls a closed
// handle.
Reglages::~Reglages() {
  arret_ = true;
  if (veille_.joinable()) veille_.join();
  if (db_) sqlite3_close_v2(db_);
}

// Callers hold mutex_. Returns the rows in their stored form, sealed secrets included, and
// refreshes versionDonnees_ so the next change check starts from this read.
std::map<std::string, std::string> Reglages::toutLire() {
  std::map<std::string, std::string> tout;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT cle, valeur FROM reglages", -1, &s, nullptr) == SQLITE_OK) {
    while (sqlite3_step(s) == SQLITE_ROW) {
      const char* c = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      const char* v = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
      if (c && v) tout[c] = v;
    }
  }
  sqlite3_finalize(s);
  sqlite3_stmt* d = nullptr;
  if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &d, nullptr) == SQLITE_OK &&
      sqlite3_step(d) == SQLITE_ROW)
    versionDonnees_ = sqlite3_column_int64(d, 0);
  sqlite3_finalize(d);
  return tout;
}

// Each call reads the file rather than the vu_ copy, so a change made by another process shows
// before the watcher reports it.
std::optional<std::string> Reglages::lire(const std::string& cle) {
  if (!db_) return std::nullopt;
  std::optional<std::string> r;
  {
    std::lock_guard<std::mutex> v(mutex_);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT valeur FROM reglages WHERE cle = ?", -1, &s, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(s, 1, cle.data(), static_cast<int>(cle.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(s) == SQLITE_ROW) {
        const char* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        // Taking the length from sqlite3_column_bytes keeps a value that contains NUL bytes whole.
        if (t) r = std::string(t, static_cast<size_t>(sqlite3_column_bytes(s, 0)));
      }
    }
    sqlite3_finalize(s);
  }
  // Opened after the lock is released, because ouvrirSecret locks the same non-recursive mutex_.
  if (r && regleSecrete(cle)) return ouvrirSecret(cle, *r);
  return r;
}

// A sealed value that cannot be opened, because no vault is set yet or opening fails, is logged
// once per key and read as absent, while the stored text stays as it is.
std::optional<std::string> Reglages::ouvrirSecret(const std::string& cle, const std::string& stocke) {
  if (!CoffreReglages::estScelle(stocke)) return stocke;  // written before the seal, sealed by proteger()
  if (coffre_) {
    if (auto clair = coffre_->ouvrir(cle, stocke)) return clair;
  }
  std::lock_guard<std::mutex> v(mutex_);
  if (illisiblesSignales_.insert(cle).second)
    consoleErreur("reglages",
                  "réglage protégé illisible (trousseau changé ?), lu comme absent et gardé : " + cle);
  return std::nullopt;
}

// Secret keys are sealed when a vault is set. Without a vault the clear text is stored, and
// proteger() seals it later; if sealing fails, the clear text is stored and logged. Observers
// always receive the clear value, never the sealed one.
void Reglages::ecrire(const std::string& cle, const std::string& valeur) {
  std::string stocke = valeur;
  if (regleSecrete(cle) && coffre_) {
    if (auto scelle = coffre_->sceller(cle, valeur))
      stocke = *scelle;
    else
      consoleErreur("reglages", "trousseau indisponible : réglage protégé écrit sans scellement : " + cle);
  }
  ecrireBrut(cle, stocke, true, valeur);
}

void Reglages::ecrireBrut(const std::string& cle, const std::string& stocke, bool avecNotification,
                          const std::string& valeurNotifiee) {
  if (!db_) return;
  {
    std::lock_guard<std::mutex> v(mutex_);
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_,
                                "INSERT INTO reglages(cle, valeur) VALUES(?, ?) ON CONFLICT(cle) DO UPDATE "
                                "SET valeur = excluded.valeur",
                                -1, &s, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_text(s, 1, cle.data(), static_cast<int>(cle.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 2, stocke.data(), static_cast<int>(stocke.size()), SQLITE_TRANSIENT);
      rc = sqlite3_step(s);
    }
    sqlite3_finalize(s);
    // On failure vu_ is left untouched and no observer hears of the write.
    if (rc != SQLITE_DONE) {
      consoleErreur("reglages", "écriture ignorée : " + cle);
      return;
    }
    // vu_ keeps the stored form, as toutLire reads it, so the next outside-change diff compares
    // against this write; clearing the flag lets a later unreadable value be logged again.
    vu_[cle] = stocke;
    illisiblesSignales_.erase(cle);
  }
  // Notified outside mutex_, so an observer may read or write settings.
  if (avecNotification) notifier(cle, valeurNotifiee);
}

// Once a vault arrives, plain values of the secret keys are sealed in place and values already
// sealed are left alone. The value seen by observers does not change, so nobody is notified.
void Reglages::proteger(std::shared_ptr<CoffreReglages> coffre) {
  coffre_ = std::move(coffre);
  if (!db_ || !coffre_) return;
  for (const char* cle : {REGLAGE_SESSION, REGLAGE_DEVICE}) {
    const auto clair = lire(cle);
    if (!clair) continue;
    std::optional<std::string> brut;
    {
      std::lock_guard<std::mutex> v(mutex_);
      // The stored form comes from vu_, because lire returns the clear text.
      auto it = vu_.find(cle);
      if (it != vu_.end()) brut = it->second;
    }
    if (brut && CoffreReglages::estScelle(*brut)) continue;
    if (auto scelle = coffre_->sceller(cle, *clair)) ecrireBrut(cle, *scelle, false, {});
  }
}

// A failed delete keeps vu_ and notifies nobody; a successful one notifies with nullopt, also when
// the key was absent.
void Reglages::supprimer(const std::string& cle) {
  if (!db_) return;
  {
    std::lock_guard<std::mutex> v(mutex_);
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, "DELETE FROM reglages WHERE cle = ?", -1, &s, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_text(s, 1, cle.data(), static_cast<int>(cle.size()), SQLITE_TRANSIENT);
      rc = sqlite3_step(s);
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return;
    vu_.erase(cle);
  }
  notifier(cle, std::nullopt);
}

std::optional<Json> Reglages::lireJson(const std::string& cle) {
  auto t = lire(cle);
  if (!t) return std::nullopt;
  // Parsed without exceptions: text that is not JSON reads as absent, like a missing key.
  Json v = Json::parse(*t, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

void Reglages::ecrireJson(const std::string& cle, const Json& valeur) {
  // A dump that throws, for a value that cannot be written as text, is logged and skipped instead
  // of propagating.
  try {
    ecrire(cle, valeur.dump());
  } catch (const Json::exception&) {
    consoleErreur("reglages", "écriture ignorée (texte illisible) : " + cle);
  }
}

int Reglages::observer(Observateur observateur) {
  std::lock_guard<std::mutex> v(mutexObservateurs_);
  // Tokens only increase from prochainJeton_, so oublier with a stale token removes nothing.
  int jeton = prochainJeton_++;
  observateurs_[jeton] = std::move(observateur);
  return jeton;
}

void Reglages::oublier(int jeton) {
  std::lock_guard<std::mutex> v(mutexObservateurs_);
  observateurs_.erase(jeton);
}

void Reglages::notifier(const std::string& cle, const std::optional<std::string>& valeur) {
  // Observers are copied under mutexObservateurs_ and called outside it, so one may register or
  // forget observers during a call. An observer that throws a std::exception is logged and the
  // rest still run.
  std::vector<Observateur> copie;
  {
    std::lock_guard<std::mutex> v(mutexObservateurs_);
    for (const auto& [_, o] : observateurs_) copie.push_back(o);
  }
  for (const auto& o : copie) {
    try {
      o(cle, valeur);
    } catch (const std::exception& e) {
      consoleErreur("reglages", std::string("observateur en échec : ") + e.what());
    }
  }
}

void Reglages::relireChangementsExternes() {
  if (!db_) return;
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  {
    std::lock_guard<std::mutex> v(mutex_);
    // data_version changes only when another connection commits, so this till's own writes,
    // already notified, do not trigger a reread.
    int64_t avant = versionDonnees_;
    sqlite3_stmt* d = nullptr;
    int64_t maintenant = avant;
    if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &d, nullptr) == SQLITE_OK &&
        sqlite3_step(d) == SQLITE_ROW)
      maintenant = sqlite3_column_int64(d, 0);
    sqlite3_finalize(d);
    if (maintenant == avant) return;
    // Diff against vu_: with vu_ {a:1, b:2} and the file {a:1, b:3, c:4}, b=3 and c=4 are
    // notified, and a key gone from the file is notified with nullopt.
    auto tout = toutLire();
    for (const auto& [c, val] : tout) {
      auto it = vu_.find(c);
      if (it == vu_.end() || it->second != val) changes.emplace_back(c, val);
    }
    for (const auto& [c, _] : vu_)
      if (!tout.count(c)) changes.emplace_back(c, std::nullopt);
    vu_ = std::move(tout);
  }
  for (auto& [c, val] : changes) {
    // Stored forms were compared; secrets are opened here for the observers, outside mutex_.
    if (val && regleSecrete(c)) val = ouvrirSecret(c, *val);
    notifier(c, val);
  }
}

void Reglages::surveiller(int periodeMs) {
  // Starts at most one watch thread, and none when the file did not open. The thread sleeps in 20
  // ms steps, so the destructor's arret_ stops it within about 20 ms.
  if (veille_.joinable() || !db_) return;
  veille_ = std::thread([this, periodeMs] {
    while (!arret_) {
      for (int ecoule = 0; ecoule < periodeMs && !arret_; ecoule += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!arret_) relireChangementsExternes();
    }
  });
}

// ---------------------------------------------------------------------------

std::optional<Json> Reglages::session() {
  // Only a JSON object counts as a session; any other parsed value reads as absent.
  auto v = lireJson(REGLAGE_SESSION);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

std::optional<std::string> Reglages::jetonAppareil() {
  auto v = lire(REGLAGE_DEVICE);
  // Exactly 64 lowercase hex characters; anything else, uppercase included, reads as no token.
  if (!v || !estHexMinuscule(*v, 64)) return std::nullopt;
  return v;
}

std::optional<std::string> Reglages::identifiantPoste() {
  auto v = lire(REGLAGE_DEVICE_ID);
  if (!v || !estUuid(*v)) return std::nullopt;
  return v;
}

std::string Reglages::identifiantPosteOuNouveau() {
  // Returns the stored identifier when it is valid; otherwise creates one and stores it. A failing
  // random source throws and stores nothing.
  if (auto v = identifiantPoste()) return *v;
  unsigned char o[16];
  if (RAND_bytes(o, sizeof o) != 1)
    throw ErreurMetier("Source d'aléa indisponible : identifiant du poste non créé.");
  // Sets the version-4 and variant bits of a random UUID, then formats it as lowercase 8-4-4-4-12,
  // which estUuid accepts.
  o[6] = static_cast<unsigned char>((o[6] & 0x0F) | 0x40);
  o[8] = static_cast<unsigned char>((o[8] & 0x3F) | 0x80);
  char texte[37];
  std::snprintf(texte, sizeof texte, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7], o[8], o[9], o[10], o[11], o[12], o[13], o[14],
                o[15]);
  ecrire(REGLAGE_DEVICE_ID, texte);
  return texte;
}

std::optional<std::string> Reglages::motifDeconnexion() { return lire(REGLAGE_MOTIF_DECONNEXION); }

std::optional<std::string> Reglages::affiliation() {
  auto v = lire(REGLAGE_AFFILIATION);
  // An empty value counts as no affiliation.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<std::string> Reglages::commerceDeLaSession() {
  auto s = session();
  if (!s) return std::nullopt;
  auto c = s->find("commerce");
  if (c == s->end() || !c->is_object()) return std::nullopt;
  auto id = c->find("id");
  if (id == c->end()) return std::nullopt;
  // Accepts a non-empty string id or an integer id written as text, so id 42 gives "42"; any other
  // type gives nullopt.
  if (id->is_string() && !id->get<std::string>().empty()) return id->get<std::string>();
  if (id->is_number_integer()) return id->dump();
  return std::nullopt;
}

int64_t Reglages::generation(const std::string& commerceId) {
  auto v = lire(regleGeneration(commerceId));
  // Missing, non-integer or below-1 values read as generation 1, so "0" and "abc" both give 1.
  if (!v) return 1;
  auto n = entierDecimal(*v);
  return n && *n >= 1 ? *n : 1;
}

void Reglages::ecrireGeneration(const std::string& commerceId, const Json& n) {
  std::optional<int64_t> valeur;
  if (n.is_number_integer()) {
    valeur = n.is_number_unsigned() && n.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)
                 ? std::nullopt
                 : std::optional<int64_t>(n.get<int64_t>());
  } else if (n.is_string()) {
    valeur = entierDecimal(n.get<std::string>());
  }
  // Accepts an integer or a decimal string; unsigned values above INT64_MAX, other types and
  // values below 1 throw.
  if (!valeur || *valeur < 1)
    throw ErreurMetier("génération invalide : " + (n.is_string() ? n.get<std::string>() : n.dump()));
  // Equal is allowed and lower throws: with 3 stored, "2" throws, 3 rewrites 3 and " 4 " stores
  // "4".
  if (*valeur < generation(commerceId)) throw ErreurMetier("la génération ne redescend pas");
  ecrire(regleGeneration(commerceId), std::to_string(*valeur));
}

std::optional<Json> Reglages::miseEnService(const std::string& commerceId) {
  auto v = lireJson(regleMiseEnService(commerceId));
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

std::optional<Json> Reglages::affichageClient() {
  auto v = lireJson(REGLAGE_CLIENT_DISPLAY);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

std::optional<Json> Reglages::kds() {
  auto v = lireJson(REGLAGE_KDS);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

int64_t Reglages::largeurTicket() {
  auto v = lire(REGLAGE_TICKET_LARGEUR);
  auto n = v ? entierDecimal(*v) : std::nullopt;
  // A missing or non-integer value gives 520, and the result is clamped to 340..900, so "1200"
  // gives 900 and "100" gives 340.
  return std::clamp<int64_t>(n.value_or(520), 340, 900);
}

std::optional<int64_t> Reglages::hauteurLignesTicket() {
  auto v = lire(REGLAGE_TICKET_LIGNES);
  // Unlike largeurTicket, there is no default and no range: any whole integer passes, negatives
  // included.
  return v ? entierDecimal(*v) : std::nullopt;
}

std::optional<std::string> Reglages::menuActif() {
  auto v = lire(REGLAGE_MENU_ACTIF);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::string Reglages::theme() {
  auto v = lire(REGLAGE_THEME);
  // Only the three known values pass; anything else reads as "systeme".
  if (v && (*v == "clair" || *v == "sombre" || *v == "systeme")) return *v;
  return "systeme";
}

Json Reglages::apparence() {
  // Defaults are overlaid field by field with the stored object: theme only when it is a non-empty
  // string, impose only when boolean, couleur only when a string, and annonce copied whatever its
  // type.
  Json r = {{"theme", "kivano"}, {"impose", false}};
  auto v = lireJson(REGLAGE_APPARENCE);
  if (!v || !v->is_object()) return r;
  if (v->contains("theme") && (*v)["theme"].is_string() && !(*v)["theme"].get<std::string>().empty())
    r["theme"] = (*v)["theme"];
  if (v->contains("impose") && (*v)["impose"].is_boolean()) r["impose"] = (*v)["impose"];
  if (v->contains("couleur") && (*v)["couleur"].is_string()) r["couleur"] = (*v)["couleur"];
  if (v->contains("annonce")) r["annonce"] = (*v)["annonce"];
  return r;
}

std::optional<std::string> Reglages::themePoste() {
  auto v = lire(REGLAGE_THEME_POSTE);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<int64_t> Reglages::derniereVerificationMaj() {
  auto v = lire(REGLAGE_MAJ_CHECK);
  // Stored as decimal text; text that is not a whole integer reads as absent.
  return v ? entierDecimal(*v) : std::nullopt;
}

std::optional<Json> Reglages::derniereTentativeMaj() {
  auto v = lireJson(REGLAGE_MAJ_TENTEE);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

}  // namespace kivano
