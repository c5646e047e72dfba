/*
 * Implements the Stockage interface on one SQLite connection, with the server's secret keys kept
 * outside the database in a separate owner-only JSON file next to it. Opening narrows the files'
 * permissions, creates the base schema, runs the versioned migration, adds the later table groups,
 * then moves keys found in an older table into the keys file. Each public method takes the
 * recursive mutex, prepares one Requete per statement, binds values by position and maps rows onto
 * model structs; JSON bodies are stored as text and parsed back without throwing. Writes that hand
 * out a change sequence read max(seq) and write inside one enTransaction, so no other writer slips
 * between the two.
 */
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <variant>

#include "server/src/securite.h"
#include "server/src/stockage.h"

namespace kivano::backoffice {

// The return after the switch is reached only for a value outside the three listed cases, which is
// then written as "boutique".
const char* texteTypeIdentite(TypeIdentite t) {
  switch (t) {
    case TypeIdentite::Boutique:
      return "boutique";
    case TypeIdentite::Proprietaire:
      return "proprietaire";
    case TypeIdentite::Membre:
      return "membre";
  }
  return "boutique";
}

// Inverse of texteTypeIdentite; any other text gives nullopt, which lirePostes turns into
// Boutique.
std::optional<TypeIdentite> lireTypeIdentite(const std::string& texte) {
  if (texte == "boutique") return TypeIdentite::Boutique;
  if (texte == "proprietaire") return TypeIdentite::Proprietaire;
  if (texte == "membre") return TypeIdentite::Membre;
  return std::nullopt;
}

namespace {

// Base tables, all with IF NOT EXISTS, so running this on every open is harmless; columns that
// came later are not listed here but added by migrer from kColonnesAjoutees, so old and new
// databases end with the same layout.
const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS commerces(
  id TEXT PRIMARY KEY, nom TEXT NOT NULL, slug TEXT NOT NULL, shop_login TEXT NOT NULL UNIQUE,
  mdp TEXT NOT NULL, mdp_change_le INTEGER NOT NULL, est_centrale INTEGER NOT NULL, circuit TEXT NOT NULL,
  type_programme TEXT NOT NULL, tampons_total INTEGER NOT NULL, tampons_recompense INTEGER NOT NULL,
  recompenses TEXT NOT NULL, matrice TEXT NOT NULL, version_droits INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS proprietaires(
  id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, mdp TEXT NOT NULL, mdp_change_le INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS proprietaire_commerces(
  proprietaire_id TEXT NOT NULL, commerce_id TEXT NOT NULL, rang INTEGER NOT NULL,
  PRIMARY KEY(proprietaire_id, commerce_id));
CREATE TABLE IF NOT EXISTS membres(
  id TEXT PRIMARY KEY, commerce_id TEXT NOT NULL, staff_code TEXT NOT NULL, prenom TEXT NOT NULL, nom TEXT,
  role TEXT NOT NULL, niveau INTEGER NOT NULL, chemins_fermes TEXT NOT NULL, blocs_fermes TEXT NOT NULL,
  permissions TEXT NOT NULL, actif INTEGER NOT NULL, mdp TEXT NOT NULL, mdp_change_le INTEGER NOT NULL,
  UNIQUE(commerce_id, staff_code));
CREATE INDEX IF NOT EXISTS membres_code ON membres(staff_code);
CREATE TABLE IF NOT EXISTS postes(
  id TEXT PRIMARY KEY, commerce_id TEXT NOT NULL, jeton_hache TEXT NOT NULL UNIQUE, register_id TEXT,
  identite TEXT NOT NULL, identite_id TEXT NOT NULL, cree_le INTEGER NOT NULL, version_mdp INTEGER NOT NULL,
  revoque_le INTEGER,
  motif_revocation TEXT NOT NULL, app_version TEXT NOT NULL, plateforme TEXT NOT NULL,
  horloge_ecart_ms INTEGER, horloge_mesuree_le TEXT NOT NULL, derniere_activite_le INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS postes_registre ON postes(register_id);
CREATE TABLE IF NOT EXISTS commandes(
  id TEXT PRIMARY KEY, commerce_id TEXT NOT NULL, register_id TEXT NOT NULL, nature TEXT NOT NULL,
  cree_le INTEGER NOT NULL, remise_le INTEGER, faite_le INTEGER, resultat TEXT);
CREATE INDEX IF NOT EXISTS commandes_registre ON commandes(register_id, faite_le);
CREATE TABLE IF NOT EXISTS signaux(
  id INTEGER PRIMARY KEY AUTOINCREMENT, commerce_id TEXT NOT NULL, register_id TEXT NOT NULL,
  recu_le INTEGER NOT NULL, corps TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS signaux_registre ON signaux(register_id, id);
CREATE TABLE IF NOT EXISTS essais_connexion(
  sujet TEXT PRIMARY KEY, echecs INTEGER NOT NULL, paliers INTEGER NOT NULL, bloque_jusqua INTEGER NOT NULL);
)SQL";

// Columns added after the first schema; each is added when missing.
struct ColonneAjoutee {
  const char* table;
  const char* colonne;
  const char* definition;
};
const ColonneAjoutee kColonnesAjoutees[] = {
    {"commerces", "regime_droits", "TEXT NOT NULL DEFAULT 'ancien'"},
    {"commerces", "ticket_prenom_seul", "INTEGER NOT NULL DEFAULT 0"},
    {"membres", "code_sel", "TEXT"},
    {"membres", "code_hash", "TEXT"},
    {"membres", "code_change_le", "INTEGER"},
    {"membres", "doit_changer", "INTEGER NOT NULL DEFAULT 0"},
    {"membres", "badge_empreinte", "TEXT"},
    {"membres", "droits_nouveau", "TEXT NOT NULL DEFAULT '[]'"},
    {"membres", "patron", "INTEGER NOT NULL DEFAULT 0"},
};
// Run only by migrer, after the added columns exist: the membres_badge index needs the
// badge_empreinte column.
const char* kSchemaProfils = R"SQL(
CREATE TABLE IF NOT EXISTS profils(
  commerce_id TEXT NOT NULL, id TEXT NOT NULL, nom TEXT NOT NULL, niveau INTEGER NOT NULL,
  chemins_fermes TEXT NOT NULL, blocs_fermes TEXT NOT NULL, PRIMARY KEY(commerce_id, id));
CREATE INDEX IF NOT EXISTS membres_badge ON membres(badge_empreinte);
)SQL";
// Credit notes, the answers already given per operation reference, and refund locks; like
// kSchemaProfils, created only during migration.
const char* kSchemaAvoirs = R"SQL(
CREATE TABLE IF NOT EXISTS avoirs(
  code TEXT PRIMARY KEY, id TEXT NOT NULL, commerce_id TEXT NOT NULL, maj_le INTEGER NOT NULL, corps TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS avoirs_commerce ON avoirs(commerce_id, maj_le);
CREATE TABLE IF NOT EXISTS operations_avoirs(ref TEXT PRIMARY KEY, reponse TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS verrous_remboursement(
  origin_ref TEXT PRIMARY KEY, commerce_id TEXT NOT NULL, register_id TEXT NOT NULL, expire_le INTEGER NOT NULL);
)SQL";
constexpr int kVersionSchema = 3;

// Customers and loyalty; created when missing, whatever the version.
const char* kSchemaClients = R"SQL(
CREATE TABLE IF NOT EXISTS clients(
  id TEXT PRIMARY KEY, commerce_id TEXT NOT NULL, seq INTEGER NOT NULL UNIQUE, recherche TEXT NOT NULL,
  supprime INTEGER NOT NULL, corps TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS clients_commerce_seq ON clients(commerce_id, seq);
CREATE TABLE IF NOT EXISTS credits_fidelite(
  pos_ref TEXT PRIMARY KEY, commerce_id TEXT NOT NULL, client_id TEXT NOT NULL, recu_le INTEGER NOT NULL,
  reponse TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS passages(
  s INTEGER PRIMARY KEY AUTOINCREMENT, commerce_id TEXT NOT NULL, client_id TEXT NOT NULL, corps TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS passages_commerce ON passages(commerce_id, s);
CREATE TABLE IF NOT EXISTS programmes_fidelite(commerce_id TEXT PRIMARY KEY, corps TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS catalogue(
  commerce_id TEXT NOT NULL, genre TEXT NOT NULL, id TEXT NOT NULL, seq INTEGER NOT NULL UNIQUE,
  code TEXT NOT NULL, supprime INTEGER NOT NULL, corps TEXT NOT NULL, PRIMARY KEY(commerce_id, genre, id));
CREATE INDEX IF NOT EXISTS catalogue_seq ON catalogue(commerce_id, seq);
CREATE INDEX IF NOT EXISTS catalogue_code ON catalogue(commerce_id, genre, code) WHERE code <> '' AND supprime = 0;
)SQL";

// Run on every open. Fiscal records carry no shop id: the tickets and report queries find a
// register's shop by joining with cles_fiscales. The autoincrement n of depots_caisse_web keeps
// insertion order for the per-till listing.
const char* kSchemaFiscal = R"SQL(
CREATE TABLE IF NOT EXISTS cles_fiscales(
  register_id TEXT PRIMARY KEY, commerce_id TEXT NOT NULL, cle TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS enregistrements_fiscaux(
  register_id TEXT NOT NULL, kind TEXT NOT NULL, seq INTEGER NOT NULL, hash TEXT NOT NULL, texte TEXT NOT NULL,
  conforme INTEGER NOT NULL, anomalies TEXT NOT NULL, recu_le INTEGER NOT NULL,
  PRIMARY KEY(register_id, kind, seq));
CREATE INDEX IF NOT EXISTS enregistrements_fiscaux_recus ON enregistrements_fiscaux(kind, recu_le);
CREATE INDEX IF NOT EXISTS cles_fiscales_commerce ON cles_fiscales(commerce_id);
CREATE TABLE IF NOT EXISTS depots_caisse_web(
  n INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, commerce_id TEXT NOT NULL,
  register_id TEXT NOT NULL, statut TEXT NOT NULL, mouvement_id TEXT UNIQUE, corps TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS depots_caisse_web_poste ON depots_caisse_web(commerce_id, register_id, statut, n);
CREATE TABLE IF NOT EXISTS sauvegardes_postes(
  register_id TEXT NOT NULL, categorie TEXT NOT NULL, cle TEXT NOT NULL, valeur TEXT NOT NULL,
  maj_le INTEGER NOT NULL, PRIMARY KEY(register_id, categorie, cle));
)SQL";

// The seq of stock_niveaux is UNIQUE over the whole table, so level sequences come from one
// counter shared by every shop rather than one per shop.
const char* kSchemaStock = R"SQL(
CREATE TABLE IF NOT EXISTS stock_mouvements(
  commerce_id TEXT NOT NULL, id TEXT NOT NULL, register_id TEXT NOT NULL, variant_id TEXT NOT NULL,
  recu_le INTEGER NOT NULL, corps TEXT NOT NULL, PRIMARY KEY(commerce_id, id));
CREATE TABLE IF NOT EXISTS stock_niveaux(
  commerce_id TEXT NOT NULL, variant_id TEXT NOT NULL, seq INTEGER NOT NULL UNIQUE, corps TEXT NOT NULL,
  PRIMARY KEY(commerce_id, variant_id));
CREATE INDEX IF NOT EXISTS stock_niveaux_seq ON stock_niveaux(commerce_id, seq);
CREATE TABLE IF NOT EXISTS recus_email(
  commerce_id TEXT NOT NULL, id TEXT NOT NULL, recu_le INTEGER NOT NULL, corps TEXT NOT NULL,
  PRIMARY KEY(commerce_id, id));
)SQL";

// Lower-cases byte by byte; the cast to unsigned char keeps bytes above 127 valid arguments for
// tolower. Used both when storing a customer's search text and on the searched text, so the two
// match.
std::string minuscules(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A missing key or a non-string value gives an empty string; ids, variant ids, the visit's client
// and deleted_at are all read this way, so a numeric id would be stored as empty.
std::string texteChamp(const Json& o, const char* cle) {
  auto it = o.find(cle);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Number of signals enregistrerSignal keeps per register; older ones are deleted on each insert.
constexpr int kSignauxGardes = 50;

// ---- files readable by the owner only: the database and the server's keys ----

constexpr mode_t kModePrive = 0600;

// Reads errno at the moment it is called, so the message reports the last failing system call.
std::runtime_error erreurSysteme(const std::string& quoi, const std::string& chemin) {
  return std::runtime_error(quoi + " " + chemin + " : " + std::strerror(errno));
}

// Creates the file when missing and narrows an existing one to its owner.
void rendrePrive(const std::string& chemin, bool creer) {
  // A missing file is created with mode 0600 from the start, so it never exists with wider rights;
  // the umask can only narrow that further.
  if (creer) {
    const int fd = ::open(chemin.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kModePrive);
    if (fd < 0) throw erreurSysteme("Impossible de créer", chemin);
    ::close(fd);
  }
  // The stat then chmod narrow a file that already existed with other rights, for instance a
  // database made before this code ran.
  struct stat st {};
  if (::stat(chemin.c_str(), &st) != 0) {
    // Without creer, a missing file is no error: the -wal and -shm files only exist once SQLite
    // has used the database.
    if (!creer && errno == ENOENT) return;
    throw erreurSysteme("Impossible de lire les droits de", chemin);
  }
  // Only the permission bits are compared; any difference, wider or narrower, is reset to exactly
  // 0600.
  if ((st.st_mode & 0777) != kModePrive && ::chmod(chemin.c_str(), kModePrive) != 0)
    throw erreurSysteme("Impossible de restreindre les droits de", chemin);
}

// An fsync on the parent directory makes a new name from rename or link durable; a directory that
// cannot be opened is skipped, and the fsync result is not checked.
void synchroniserDossier(const std::string& fichier) {
  const auto dossier = std::filesystem::absolute(fichier).parent_path();
  const int fd = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The keys file: one JSON object name -> value. nullopt when there is no file yet.
std::optional<Json> lireFichierCles(const std::string& chemin) {
  // A missing file is the normal first-start case and returns nullopt; any other open failure
  // throws.
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw erreurSysteme("Impossible de lire le fichier des clés du serveur", chemin);
  }
  std::string texte;
  char tampon[4096];
  ssize_t n;
  while ((n = ::read(fd, tampon, sizeof tampon)) > 0) texte.append(tampon, static_cast<size_t>(n));
  ::close(fd);
  // A read error throws rather than parsing what was read so far.
  if (n < 0) throw erreurSysteme("Impossible de lire le fichier des clés du serveur", chemin);
  // The rights are narrowed again on each read, in case the file was copied or restored with a
  // wider mode.
  rendrePrive(chemin, false);
  // The non-throwing parse gives a discarded value on bad text, which is not an object and so
  // fails the check below.
  Json cles = Json::parse(texte, nullptr, false);
  bool lisible = cles.is_object();
  if (lisible)
    for (const auto& [nom, valeur] : cles.items()) lisible = lisible && valeur.is_string();
  // An unreadable file is left untouched and stops the server, rather than being replaced with new
  // keys.
  if (!lisible)
    throw std::runtime_error("Fichier des clés du serveur illisible : " + chemin +
                             " (gardé tel quel ; restaurez-le ou retirez-le pour en tirer de nouvelles, "
                             "les caisses renouvelleront alors leur session).");
  return cles;
}

// Written whole to a private temporary file, flushed, then put in place. The
// first file is linked, never renamed, so that two processes creating it at
// once cannot overwrite each other: false when another one came first.
bool ecrireFichierCles(const std::string& chemin, const Json& cles, bool existe) {
  // The temporary file sits next to the target so that rename and link stay on one filesystem;
  // O_EXCL refuses to reuse an existing file of that name.
  const std::string temporaire = chemin + ".tmp-" + hexAleatoire(6);
  const int fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kModePrive);
  if (fd < 0) throw erreurSysteme("Impossible d'écrire le fichier des clés du serveur", temporaire);
  const std::string texte = cles.dump(2) + "\n";
  size_t ecrit = 0;
  // Loops over short writes; a write returning 0 or less stops the loop, leaving ecrit short so ok
  // becomes false.
  while (ecrit < texte.size()) {
    const ssize_t n = ::write(fd, texte.data() + ecrit, texte.size() - ecrit);
    if (n <= 0) break;
    ecrit += static_cast<size_t>(n);
  }
  // The data is flushed before the file gets its final name, so after a crash that name never
  // points at partly written keys.
  const bool ok = ecrit == texte.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(temporaire.c_str());
    throw erreurSysteme("Impossible d'écrire le fichier des clés du serveur", temporaire);
  }
  bool place = true;
  // When a keys file already exists, rename replaces it in one step.
  if (existe) {
    if (::rename(temporaire.c_str(), chemin.c_str()) != 0) {
      ::unlink(temporaire.c_str());
      throw erreurSysteme("Impossible d'écrire le fichier des clés du serveur", chemin);
    }
  } else {
    // link fails with EEXIST when another process created the file meanwhile; the temporary is
    // then dropped and false tells the caller to read the winner's file.
    if (::link(temporaire.c_str(), chemin.c_str()) != 0) {
      if (errno != EEXIST) {
        ::unlink(temporaire.c_str());
        throw erreurSysteme("Impossible d'écrire le fichier des clés du serveur", chemin);
      }
      place = false;
    }
    ::unlink(temporaire.c_str());
  }
  synchroniserDossier(chemin);
  return place;
}

using Valeur = std::variant<std::nullptr_t, int64_t, std::string>;

// An empty optional binds as SQL NULL, a present one as its value.
Valeur opt(const std::optional<std::string>& v) { return v ? Valeur(*v) : Valeur(nullptr); }
Valeur opt(const std::optional<int64_t>& v) { return v ? Valeur(*v) : Valeur(nullptr); }

// Owns one prepared statement and finalises it in the destructor, so a temporary Requete(db_,
// ...).lier(...).executer() prepares, runs and releases in one expression.
class Requete {
 public:
  Requete(sqlite3* db, const char* sql) : db_(db) {
    // A syntax error or an unknown table or column throws here, with SQLite's message.
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("base : ") + sqlite3_errmsg(db));
  }
  ~Requete() { sqlite3_finalize(st_); }
  // Binds from index 1 in the order given; a placeholder left without a value stays NULL.
  // SQLITE_TRANSIENT makes SQLite copy each text, so strings built inside the initializer list may
  // die right after.
  Requete& lier(std::initializer_list<Valeur> valeurs) {
    int i = 1;
    for (const auto& v : valeurs) {
      if (std::holds_alternative<std::nullptr_t>(v))
        sqlite3_bind_null(st_, i);
      else if (auto* n = std::get_if<int64_t>(&v))
        sqlite3_bind_int64(st_, i, *n);
      else {
        const auto& s = std::get<std::string>(v);
        sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      }
      ++i;
    }
    return *this;
  }
  // Steps once: true for a row, false at the end; any other code throws, including SQLITE_BUSY
  // once the busy timeout has run out.
  bool ligne() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("base : ") + sqlite3_errmsg(db_));
  }
  // Steps until the end, for statements whose rows are not read.
  void executer() {
    while (ligne()) {
    }
  }
  // A NULL column gives an empty string; the length comes from sqlite3_column_bytes, so text
  // holding NUL bytes is kept whole.
  std::string texte(int c) {
    const auto* p = sqlite3_column_text(st_, c);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(st_, c)) : std::string();
  }
  std::optional<std::string> texteOpt(int c) {
    if (sqlite3_column_type(st_, c) == SQLITE_NULL) return std::nullopt;
    return texte(c);
  }
  int64_t entier(int c) { return sqlite3_column_int64(st_, c); }
  std::optional<int64_t> entierOpt(int c) {
    if (sqlite3_column_type(st_, c) == SQLITE_NULL) return std::nullopt;
    return entier(c);
  }
  // A NULL column or unparsable text gives a null Json instead of throwing, so one bad row does
  // not break a whole read.
  Json json(int c) {
    Json j = Json::parse(texte(c), nullptr, false);
    return j.is_discarded() ? Json() : j;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

class StockageSqlite final : public Stockage {
 public:
  // The keys file is the database path followed by ".cles".
  explicit StockageSqlite(const std::string& chemin) : fichierCles_(chemin + ".cles") {
    // Password hashes and device tokens live here: owner only, and so do the
    // -wal and -shm files, which SQLite creates with the database's mode.
    rendrePrive(chemin, true);
    rendrePrive(chemin + "-wal", false);
    rendrePrive(chemin + "-shm", false);
    // FULLMUTEX serialises calls on the connection inside SQLite; the class still holds m_ so that
    // multi-statement operations and transactions are not interleaved between threads.
    if (sqlite3_open_v2(chemin.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      // On a failed open, db_ may still hold a handle carrying the error message, read before
      // closing; a null handle means SQLite could not allocate one.
      const std::string msg = db_ ? sqlite3_errmsg(db_) : "mémoire";
      sqlite3_close(db_);
      throw std::runtime_error("Impossible d'ouvrir la base " + chemin + " : " + msg);
    }
    // When another process holds the write lock, statements retry for up to 5000 ms before failing
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    // Order matters: the base tables first, then migrer, which needs them to add columns, then the
    // groups created on every open, and the key move last once the schema is complete.
    exec(kSchema);
    migrer();
    exec(kSchemaClients);
    exec(kSchemaFiscal);
    exec(kSchemaStock);
    sortirLesClesDeLaBase();
  }
  ~StockageSqlite() override { sqlite3_close(db_); }

  // The mutex is held for the whole call, so the depth counter is only touched by one thread; only
  // the outermost call issues BEGIN and COMMIT. An exception from a nested call propagates, and
  // the outermost call then rolls back everything, inner work included.
  void enTransaction(const std::function<void()>& fn) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    if (profondeur_ > 0) {
      ++profondeur_;
      try {
        fn();
      } catch (...) {
        --profondeur_;
        throw;
      }
      --profondeur_;
      return;
    }
    // IMMEDIATE takes the write lock at BEGIN, so a read-then-write inside fn, such as max(seq) +
    // 1, cannot be raced by another process writing between the two.
    exec("BEGIN IMMEDIATE");
    profondeur_ = 1;
    try {
      fn();
      exec("COMMIT");
      profondeur_ = 0;
    } catch (...) {
      profondeur_ = 0;
      // ROLLBACK is run directly with its result ignored, so the exception rethrown is the
      // original one.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  // Up to three rounds: read the file, return the key if present, otherwise add one made by creer
  // and write. If another process created the file first, the write returns false and the next
  // round reads and returns that process's key; creer runs again each round. After three lost
  // rounds it throws.
  std::string cleServeur(const std::string& nom, const std::function<std::string()>& creer) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    for (int essai = 0; essai < 3; ++essai) {
      const auto cles = lireFichierCles(fichierCles_);
      if (cles && cles->contains(nom)) return (*cles)[nom].get<std::string>();
      Json nouvelles = cles.value_or(Json::object());
      nouvelles[nom] = creer();
      if (ecrireFichierCles(fichierCles_, nouvelles, cles.has_value()))
        return nouvelles[nom].get<std::string>();
    }
    throw std::runtime_error("Fichier des clés du serveur disputé : " + fichierCles_);
  }

  void creerCommerce(const Commerce& c) override { ecrireCommerce(c, true); }
  void majCommerce(const Commerce& c) override { ecrireCommerce(c, false); }
  std::optional<Commerce> commerceParId(const std::string& id) override {
    return premierCommerce("WHERE id=?", id);
  }
  std::optional<Commerce> commerceParShopLogin(const std::string& s) override {
    return premierCommerce("WHERE shop_login=?", s);
  }
  // The kColCommerce text ends with a space, so clauses can be appended to it directly.
  std::vector<Commerce> commerces() override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_, (std::string(kColCommerce) + " ORDER BY nom").c_str());
    std::vector<Commerce> r;
    while (q.ligne()) r.push_back(lireCommerce(q));
    return r;
  }

  // The owner row and its ordered shop list are written in one transaction, so a failure leaves
  // neither.
  void creerProprietaire(const Proprietaire& p) override {
    enTransaction([&] {
      Requete(db_, "INSERT INTO proprietaires(id, email, mdp, mdp_change_le) VALUES(?,?,?,?)")
          .lier({p.id, p.email, p.motDePasseHache, p.motDePasseChangeLe})
          .executer();
      ecrireCommercesProprietaire(p);
    });
  }
  // The shop list is rewritten whole, as in creerProprietaire.
  void majProprietaire(const Proprietaire& p) override {
    enTransaction([&] {
      Requete(db_, "UPDATE proprietaires SET email=?, mdp=?, mdp_change_le=? WHERE id=?")
          .lier({p.email, p.motDePasseHache, p.motDePasseChangeLe, p.id})
          .executer();
      ecrireCommercesProprietaire(p);
    });
  }
  std::optional<Proprietaire> proprietaireParId(const std::string& id) override {
    return premierProprietaire("WHERE id=?", id);
  }
  std::optional<Proprietaire> proprietaireParEmail(const std::string& email) override {
    return premierProprietaire("WHERE email=?", email);
  }

  void creerMembre(const Membre& m) override { ecrireMembre(m, true); }
  void majMembre(const Membre& m) override { ecrireMembre(m, false); }
  // The id is the primary key, so at most one row matches.
  std::optional<Membre> membreParId(const std::string& id) override {
    auto v = membres("WHERE id=?", id);
    if (v.empty()) return std::nullopt;
    return v.front();
  }
  // Codes are unique per shop only, so several rows may match; ordering by shop keeps the result
  // stable.
  std::vector<Membre> membresParCode(const std::string& code) override {
    return membres("WHERE staff_code=? ORDER BY commerce_id", code);
  }
  std::vector<Membre> membresDuCommerce(const std::string& commerceId) override {
    return membres("WHERE commerce_id=? ORDER BY staff_code", commerceId);
  }

  // Ordered by level then id, so equal levels come back in a stable order.
  std::vector<Profil> profilsDuCommerce(const std::string& commerceId) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_,
              "SELECT commerce_id, id, nom, niveau, chemins_fermes, blocs_fermes FROM profils "
              "WHERE commerce_id=? ORDER BY niveau, id");
    q.lier({commerceId});
    std::vector<Profil> r;
    while (q.ligne()) {
      Profil p;
      p.commerceId = q.texte(0);
      p.id = q.texte(1);
      p.nom = q.texte(2);
      p.niveau = static_cast<int>(q.entier(3));
      p.cheminsFermes = q.json(4);
      p.blocsFermes = q.json(5);
      r.push_back(std::move(p));
    }
    return r;
  }
  // Keyed on (commerce_id, id): a second write replaces the name, level and closed lists.
  void ecrireProfil(const Profil& p) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete(
        db_,
        "INSERT INTO profils(commerce_id, id, nom, niveau, chemins_fermes, blocs_fermes) "
        "VALUES(?,?,?,?,?,?) ON CONFLICT(commerce_id, id) DO UPDATE SET nom=excluded.nom, "
        "niveau=excluded.niveau, chemins_fermes=excluded.chemins_fermes, blocs_fermes=excluded.blocs_fermes")
        .lier({p.commerceId, p.id, p.nom, int64_t{p.niveau}, p.cheminsFermes.dump(), p.blocsFermes.dump()})
        .executer();
  }

  void creerPoste(const Poste& p) override { ecrirePoste(p, true); }
  void majPoste(const Poste& p) override { ecrirePoste(p, false); }
  std::optional<Poste> posteParId(const std::string& id) override {
    auto v = lirePostes("WHERE id=?", id);
    if (v.empty()) return std::nullopt;
    return v.front();
  }
  std::optional<Poste> posteParJetonHache(const std::string& h) override {
    auto v = lirePostes("WHERE jeton_hache=?", h);
    if (v.empty()) return std::nullopt;
    return v.front();
  }
  std::vector<Poste> postes(const std::optional<std::string>& commerceId) override {
    if (commerceId) return lirePostes("WHERE commerce_id=? ORDER BY cree_le", *commerceId);
    // ?1 is bound to NULL, so the condition is always true and the same helper returns every post
    // of every shop.
    return lirePostes("WHERE ?1 IS NULL ORDER BY cree_le", nullptr);
  }

  void creerCommande(const CommandeDistante& c) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete(
        db_,
        "INSERT INTO commandes(id, commerce_id, register_id, nature, cree_le, remise_le, faite_le, resultat) "
        "VALUES(?,?,?,?,?,?,?,?)")
        .lier({c.id, c.commerceId, c.registerId, c.nature, c.creeLe, opt(c.remiseLe), opt(c.faiteLe),
               c.resultat.is_null() ? Valeur(nullptr) : Valeur(c.resultat.dump())})
        .executer();
  }
  // Only delivery time, completion time and result change after creation.
  void majCommande(const CommandeDistante& c) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete(db_, "UPDATE commandes SET remise_le=?, faite_le=?, resultat=? WHERE id=?")
        .lier({opt(c.remiseLe), opt(c.faiteLe),
               c.resultat.is_null() ? Valeur(nullptr) : Valeur(c.resultat.dump()), c.id})
        .executer();
  }
  std::optional<CommandeDistante> commandeParId(const std::string& id) override {
    auto v = lireCommandes("WHERE id=?", {id});
    if (v.empty()) return std::nullopt;
    return v.front();
  }
  std::vector<CommandeDistante> commandesEnAttente(const std::string& commerceId,
                                                   const std::string& registerId) override {
    // Pending means faite_le is NULL; a command already handed over (remise_le set) but not done
    // is still returned. Ties on cree_le are broken by id.
    return lireCommandes("WHERE commerce_id=? AND register_id=? AND faite_le IS NULL ORDER BY cree_le, id",
                         {commerceId, registerId});
  }

  void enregistrerSignal(const std::string& commerceId, const std::string& registerId, int64_t recuLe,
                         const Json& corps) override {
    enTransaction([&] {
      Requete(db_, "INSERT INTO signaux(commerce_id, register_id, recu_le, corps) VALUES(?,?,?,?)")
          .lier({commerceId, registerId, recuLe, corps.dump(-1, ' ', false, Json::error_handler_t::replace)})
          .executer();
      // Keeps the 50 highest ids of this register, in the same transaction as the insert: the 51st
      // signal deletes the oldest.
      Requete(db_,
              "DELETE FROM signaux WHERE register_id=?1 AND id NOT IN "
              "(SELECT id FROM signaux WHERE register_id=?1 ORDER BY id DESC LIMIT ?2)")
          .lier({registerId, int64_t{kSignauxGardes}})
          .executer();
    });
  }
  std::optional<Json> dernierSignal(const std::string& registerId) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // Highest id is the last inserted, so this is the newest body.
    Requete q(db_, "SELECT corps FROM signaux WHERE register_id=? ORDER BY id DESC LIMIT 1");
    q.lier({registerId});
    if (!q.ligne()) return std::nullopt;
    return q.json(0);
  }

  std::optional<AvoirServeur> avoirParCode(const std::string& code) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_, "SELECT commerce_id, maj_le, corps FROM avoirs WHERE code=?");
    q.lier({code});
    if (!q.ligne()) return std::nullopt;
    // The code is taken from the argument; the id column is not read back.
    return AvoirServeur{code, q.texte(0), q.entier(1), q.json(2)};
  }
  void ecrireAvoir(const AvoirServeur& a) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete(db_,
            "INSERT INTO avoirs(code, id, commerce_id, maj_le, corps) VALUES(?,?,?,?,?) ON CONFLICT(code) DO "
            "UPDATE SET id=excluded.id, commerce_id=excluded.commerce_id, maj_le=excluded.maj_le, "
            "corps=excluded.corps")
        .lier({a.code, a.corps.value("id", std::string()), a.commerceId, a.majLe, a.corps.dump()})
        .executer();
  }
  std::vector<AvoirServeur> avoirsDuCommerce(const std::string& commerceId, int64_t apres) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // Only notes with maj_le strictly greater than apres, oldest first, ties broken by code, 1000
    // at most.
    Requete q(db_,
              "SELECT code, commerce_id, maj_le, corps FROM avoirs WHERE commerce_id=? AND maj_le>? ORDER BY "
              "maj_le, code LIMIT 1000");
    q.lier({commerceId, apres});
    std::vector<AvoirServeur> r;
    while (q.ligne()) r.push_back(AvoirServeur{q.texte(0), q.texte(1), q.entier(2), q.json(3)});
    return r;
  }
  std::optional<Json> operationAvoir(const std::string& ref) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_, "SELECT reponse FROM operations_avoirs WHERE ref=?");
    q.lier({ref});
    if (!q.ligne()) return std::nullopt;
    return q.json(0);
  }
  void noterOperationAvoir(const std::string& ref, const Json& reponse) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // A plain insert: a second answer for the same reference violates the primary key and throws.
    Requete(db_, "INSERT INTO operations_avoirs(ref, reponse) VALUES(?,?)")
        .lier({ref, reponse.dump()})
        .executer();
  }
  std::optional<VerrouRemboursement> verrouRemboursement(const std::string& originRef) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_,
              "SELECT commerce_id, register_id, expire_le FROM verrous_remboursement WHERE origin_ref=?");
    q.lier({originRef});
    if (!q.ligne()) return std::nullopt;
    return VerrouRemboursement{originRef, q.texte(0), q.texte(1), q.entier(2)};
  }
  // Creating and refreshing a lock are the same upsert on origin_ref.
  void poserVerrouRemboursement(const VerrouRemboursement& v) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete(
        db_,
        "INSERT INTO verrous_remboursement(origin_ref, commerce_id, register_id, expire_le) VALUES(?,?,?,?) "
        "ON CONFLICT(origin_ref) DO UPDATE SET commerce_id=excluded.commerce_id, "
        "register_id=excluded.register_id, expire_le=excluded.expire_le")
        .lier({v.originRef, v.commerceId, v.registerId, v.expireLe})
        .executer();
  }
  void leverVerrouRemboursement(const std::string& originRef) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete(db_, "DELETE FROM verrous_remboursement WHERE origin_ref=?").lier({originRef}).executer();
  }

  std::optional<std::string> cleFiscale(const std::string& registerId) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_, "SELECT cle FROM cles_fiscales WHERE register_id=?");
    q.lier({registerId});
    if (!q.ligne()) return std::nullopt;
    return q.texte(0);
  }
  // The shop stored with the register's first key.
  std::optional<std::string> commerceDuRegistre(const std::string& registerId) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_, "SELECT commerce_id FROM cles_fiscales WHERE register_id=?");
    q.lier({registerId});
    if (!q.ligne()) return std::nullopt;
    return q.texte(0);
  }
  void ecrireCleFiscale(const std::string& registerId, const std::string& commerceId,
                        const std::string& cle) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // A plain insert: a second key for the same register violates the primary key and throws, so
    // the first one stays.
    Requete(db_, "INSERT INTO cles_fiscales(register_id, commerce_id, cle) VALUES(?,?,?)")
        .lier({registerId, commerceId, cle})
        .executer();
  }
  // Expects the columns in the order of the two SELECTs below.
  static EnregistrementFiscal lireFiscal(Requete& q) {
    return EnregistrementFiscal{q.texte(0), q.texte(1),       q.entier(2), q.texte(3),
                                q.texte(4), q.entier(5) != 0, q.texte(6),  q.entier(7)};
  }
  std::optional<EnregistrementFiscal> enregistrementFiscal(const std::string& registerId,
                                                           const std::string& kind, int64_t seq) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_,
              "SELECT register_id, kind, seq, hash, texte, conforme, anomalies, recu_le FROM "
              "enregistrements_fiscaux WHERE register_id=? AND kind=? AND seq=?");
    q.lier({registerId, kind, seq});
    if (!q.ligne()) return std::nullopt;
    return lireFiscal(q);
  }
  // The highest seq of that register and kind, or nullopt when the chain is empty.
  std::optional<EnregistrementFiscal> teteFiscale(const std::string& registerId,
                                                  const std::string& kind) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_,
              "SELECT register_id, kind, seq, hash, texte, conforme, anomalies, recu_le FROM "
              "enregistrements_fiscaux WHERE register_id=? AND kind=? ORDER BY seq DESC LIMIT 1");
    q.lier({registerId, kind});
    if (!q.ligne()) return std::nullopt;
    return lireFiscal(q);
  }
  void ecrireEnregistrementFiscal(const EnregistrementFiscal& e) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // A plain insert: a second record for the same register, kind and seq throws on the primary
    // key.
    Requete(db_,
            "INSERT INTO enregistrements_fiscaux(register_id, kind, seq, hash, texte, conforme, anomalies, "
            "recu_le) VALUES(?,?,?,?,?,?,?,?)")
        .lier({e.registerId, e.kind, e.seq, e.hash, e.texte, int64_t(e.conforme ? 1 : 0), e.anomalies,
               e.recuLe})
        .executer();
  }

  std::vector<TicketBoutique> ticketsBoutique(const std::string& commerceId, const std::string& sauf,
                                              int64_t recuApres, const std::string& idApres,
                                              int limite) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // The id is the register, '#' and the seq padded to 12 digits, so text order follows number
    // order; the table has no id column, so id in WHERE means this alias. The cursor takes rows
    // strictly after (recuApres, idApres): after a page ending at recu_le 1000 and id
    // R1#000000000007, the next takes recu_le 1000 with a larger id, or any later recu_le.
    Requete q(db_,
              "SELECT e.register_id || '#' || printf('%012d', e.seq) AS id, e.register_id, e.seq, e.recu_le, "
              "e.texte FROM enregistrements_fiscaux e JOIN cles_fiscales c ON c.register_id = e.register_id "
              "WHERE c.commerce_id = ?1 AND e.kind = 'ticket' AND e.register_id <> ?2 AND "
              "(e.recu_le > ?3 OR (e.recu_le = ?3 AND id > ?4)) ORDER BY e.recu_le, id LIMIT ?5");
    q.lier({commerceId, sauf, recuApres, idApres, int64_t{limite}});
    std::vector<TicketBoutique> r;
    while (q.ligne())
      r.push_back(TicketBoutique{q.texte(0), q.texte(1), q.entier(2), q.entier(3), q.texte(4)});
    return r;
  }
  std::vector<TicketBoutique> ticketsParNumero(const std::string& commerceId, int64_t seq) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // Same id format as ticketsBoutique; every register of the shop, ordered by register, 50 at
    // most.
    Requete q(
        db_,
        "SELECT e.register_id || '#' || printf('%012d', e.seq), e.register_id, e.seq, e.recu_le, e.texte "
        "FROM enregistrements_fiscaux e JOIN cles_fiscales c ON c.register_id = e.register_id "
        "WHERE c.commerce_id = ? AND e.kind = 'ticket' AND e.seq = ? ORDER BY e.register_id LIMIT 50");
    q.lier({commerceId, seq});
    std::vector<TicketBoutique> r;
    while (q.ligne())
      r.push_back(TicketBoutique{q.texte(0), q.texte(1), q.entier(2), q.entier(3), q.texte(4)});
    return r;
  }
  std::vector<std::pair<std::string, int64_t>> derniersRapports(const std::string& commerceId) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // For each register, the latest of its last signal and its last fiscal record; a register with
    // only one of the two still appears. Fiscal records reach the shop through cles_fiscales.
    Requete q(
        db_,
        "SELECT register_id, MAX(t) FROM ("
        "SELECT register_id, MAX(recu_le) AS t FROM signaux WHERE commerce_id = ?1 GROUP BY register_id "
        "UNION ALL SELECT e.register_id, MAX(e.recu_le) FROM enregistrements_fiscaux e JOIN cles_fiscales "
        "c ON c.register_id = e.register_id WHERE c.commerce_id = ?1 GROUP BY e.register_id) "
        "GROUP BY register_id ORDER BY register_id");
    q.lier({commerceId});
    std::vector<std::pair<std::string, int64_t>> r;
    while (q.ligne()) r.emplace_back(q.texte(0), q.entier(1));
    return r;
  }

  // A NULL mouvement_id is read back as an empty string, the reverse of ecrireDepotCaisseWeb.
  static DepotCaisseWeb lireDepot(Requete& q) {
    return DepotCaisseWeb{q.texte(0), q.texte(1), q.texte(2), q.texte(3), q.texteOpt(4).value_or(""),
                          q.json(5)};
  }
  std::optional<DepotCaisseWeb> depotCaisseWeb(const std::string& id) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(
        db_,
        "SELECT id, commerce_id, register_id, statut, mouvement_id, corps FROM depots_caisse_web WHERE id=?");
    q.lier({id});
    if (!q.ligne()) return std::nullopt;
    return lireDepot(q);
  }
  std::optional<DepotCaisseWeb> depotParMouvement(const std::string& mouvementId) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_,
              "SELECT id, commerce_id, register_id, statut, mouvement_id, corps FROM depots_caisse_web WHERE "
              "mouvement_id=?");
    q.lier({mouvementId});
    if (!q.ligne()) return std::nullopt;
    return lireDepot(q);
  }
  std::vector<DepotCaisseWeb> depotsCaisseWeb(const std::string& commerceId, const std::string& registerId,
                                              const std::string& statut) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_,
              "SELECT id, commerce_id, register_id, statut, mouvement_id, corps FROM depots_caisse_web WHERE "
              "commerce_id=? AND register_id=? AND statut=? ORDER BY n");
    q.lier({commerceId, registerId, statut});
    std::vector<DepotCaisseWeb> r;
    while (q.ligne()) r.push_back(lireDepot(q));
    return r;
  }
  void ecrireDepotCaisseWeb(const DepotCaisseWeb& d) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // Only status, movement and body change on conflict; shop and register stay as first written.
    // An empty movement is stored as NULL, which the UNIQUE column allows on any number of rows.
    Requete(db_,
            "INSERT INTO depots_caisse_web(id, commerce_id, register_id, statut, mouvement_id, corps) "
            "VALUES(?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET statut=excluded.statut, "
            "mouvement_id=excluded.mouvement_id, corps=excluded.corps")
        .lier({d.id, d.commerceId, d.registerId, d.statut,
               d.mouvementId.empty() ? Valeur(nullptr) : Valeur(d.mouvementId), d.corps.dump()})
        .executer();
  }

  void ecrireElementSauvegarde(const std::string& registerId, const std::string& categorie,
                               const std::string& cle, const Json& valeur, int64_t le) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // A null value deletes the item; deleting one that does not exist does nothing.
    if (valeur.is_null()) {
      Requete(db_, "DELETE FROM sauvegardes_postes WHERE register_id=? AND categorie=? AND cle=?")
          .lier({registerId, categorie, cle})
          .executer();
      return;
    }
    // Upsert keyed on register, category and key.
    Requete(db_,
            "INSERT INTO sauvegardes_postes(register_id, categorie, cle, valeur, maj_le) VALUES(?,?,?,?,?) "
            "ON CONFLICT(register_id, categorie, cle) DO UPDATE SET valeur=excluded.valeur, "
            "maj_le=excluded.maj_le")
        .lier({registerId, categorie, cle, valeur.dump(), le})
        .executer();
  }
  std::vector<Json> sauvegardeDuPoste(const std::string& registerId) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(
        db_,
        "SELECT categorie, cle, valeur FROM sauvegardes_postes WHERE register_id=? ORDER BY categorie, cle");
    q.lier({registerId});
    std::vector<Json> r;
    // Each row becomes one object; an unparsable stored value comes back as null.
    while (q.ligne())
      r.push_back(Json{{"categorie", q.texte(0)}, {"cle", q.texte(1)}, {"valeur", q.json(2)}});
    return r;
  }

  bool mouvementStockConnu(const std::string& commerceId, const std::string& id) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_, "SELECT 1 FROM stock_mouvements WHERE commerce_id=? AND id=?");
    q.lier({commerceId, id});
    // True as soon as one row exists.
    return q.ligne();
  }
  void ecrireMouvementStock(const std::string& commerceId, const std::string& registerId,
                            const Json& mouvement, int64_t recuLe) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // The id and variant are read from the body; a second movement with the same id in the same
    // shop throws, so callers check mouvementStockConnu first.
    Requete(db_,
            "INSERT INTO stock_mouvements(commerce_id, id, register_id, variant_id, recu_le, corps) "
            "VALUES(?,?,?,?,?,?)")
        .lier({commerceId, texteChamp(mouvement, "id"), registerId, texteChamp(mouvement, "variant_id"),
               recuLe, mouvement.dump()})
        .executer();
  }
  std::optional<Json> niveauStock(const std::string& commerceId, const std::string& variantId) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_, "SELECT corps FROM stock_niveaux WHERE commerce_id=? AND variant_id=?");
    q.lier({commerceId, variantId});
    if (!q.ligne()) return std::nullopt;
    return q.json(0);
  }
  // The next seq is the global max plus one, over every shop: with a table max of 41, even a
  // shop's first level gets 42. The upsert moves an existing level to the new seq, so a pull past
  // its old seq sees it again. The outer lock and enTransaction both take the recursive mutex,
  // which allows it.
  void ecrireNiveauStock(const std::string& commerceId, const Json& niveau) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    enTransaction([&] {
      int64_t seq = 1;
      {
        Requete q(db_, "SELECT coalesce(max(seq), 0) + 1 FROM stock_niveaux");
        if (q.ligne()) seq = q.entier(0);
      }
      Requete(db_,
              "INSERT INTO stock_niveaux(commerce_id, variant_id, seq, corps) VALUES(?,?,?,?) "
              "ON CONFLICT(commerce_id, variant_id) DO UPDATE SET seq=excluded.seq, corps=excluded.corps")
          .lier({commerceId, texteChamp(niveau, "variant_id"), seq, niveau.dump()})
          .executer();
    });
  }
  std::vector<std::pair<int64_t, Json>> niveauxStockDepuis(const std::string& commerceId, int64_t seq,
                                                           int limite) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // Levels with a seq strictly greater than the one given, oldest change first, at most limite.
    Requete q(db_, "SELECT seq, corps FROM stock_niveaux WHERE commerce_id=? AND seq>? ORDER BY seq LIMIT ?");
    q.lier({commerceId, seq, int64_t{limite}});
    std::vector<std::pair<int64_t, Json>> r;
    while (q.ligne()) r.emplace_back(q.entier(0), q.json(1));
    return r;
  }
  int64_t sommetStock(const std::string& commerceId) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // The shop's highest seq, or 0 when it has no level.
    Requete q(db_, "SELECT coalesce(max(seq), 0) FROM stock_niveaux WHERE commerce_id=?");
    q.lier({commerceId});
    return q.ligne() ? q.entier(0) : 0;
  }
  std::optional<Json> recuEmail(const std::string& commerceId, const std::string& id) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_, "SELECT corps FROM recus_email WHERE commerce_id=? AND id=?");
    q.lier({commerceId, id});
    if (!q.ligne()) return std::nullopt;
    return q.json(0);
  }
  void ecrireRecuEmail(const std::string& commerceId, const std::string& id, const Json& recu,
                       int64_t recuLe) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // A plain insert: a second receipt with the same id in the same shop throws.
    Requete(db_, "INSERT INTO recus_email(commerce_id, id, recu_le, corps) VALUES(?,?,?,?)")
        .lier({commerceId, id, recuLe, recu.dump()})
        .executer();
  }
  EssaisConnexion essais(const std::string& sujet) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_, "SELECT echecs, paliers, bloque_jusqua FROM essais_connexion WHERE sujet=?");
    q.lier({sujet});
    // A subject never written gives a default-constructed EssaisConnexion.
    EssaisConnexion e;
    if (q.ligne()) {
      e.echecs = static_cast<int>(q.entier(0));
      e.paliers = static_cast<int>(q.entier(1));
      e.bloqueJusqua = q.entier(2);
    }
    return e;
  }
  void ecrireClient(const Json& f) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // The search text joins first name, name, phone and barcode with spaces, lower-cased, so one
    // substring test covers all four.
    const std::string recherche = minuscules(texteChamp(f, "prenom") + " " + texteChamp(f, "nom") + " " +
                                             texteChamp(f, "telephone") + " " + texteChamp(f, "barcode"));
    // A non-empty deleted_at marks the file as deleted; it stays stored and keeps moving in the
    // change feed.
    const bool supprime = !texteChamp(f, "deleted_at").empty();
    enTransaction([&] {
      int64_t seq = 1;
      {
        // The next seq is global across every shop's files, as for stock levels; each write of a
        // file moves it to a new seq.
        Requete q(db_, "SELECT coalesce(max(seq), 0) + 1 FROM clients");
        if (q.ligne()) seq = q.entier(0);
      }
      Requete(db_,
              "INSERT INTO clients(id, commerce_id, seq, recherche, supprime, corps) VALUES(?,?,?,?,?,?) "
              "ON CONFLICT(id) DO UPDATE SET commerce_id=excluded.commerce_id, seq=excluded.seq, "
              "recherche=excluded.recherche, supprime=excluded.supprime, corps=excluded.corps")
          .lier({texteChamp(f, "id"), texteChamp(f, "commerce_id"), seq, recherche, int64_t{supprime},
                 f.dump()})
          .executer();
    });
  }
  void ecrireLigneCatalogue(const std::string& commerceId, const std::string& genre, const Json& ligne,
                            const std::string& code) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // Deleted rows keep their code but are left out of code lookups, through supprime.
    const bool supprime = !texteChamp(ligne, "deleted_at").empty();
    enTransaction([&] {
      int64_t seq = 1;
      {
        Requete q(db_, "SELECT coalesce(max(seq), 0) + 1 FROM catalogue");
        if (q.ligne()) seq = q.entier(0);
      }
      // The catalogue_code index speeds code lookups but does not refuse duplicates;
      // idsParCodeCatalogue is how a caller finds rows already holding a code.
      Requete(
          db_,
          "INSERT INTO catalogue(commerce_id, genre, id, seq, code, supprime, corps) VALUES(?,?,?,?,?,?,?) "
          "ON CONFLICT(commerce_id, genre, id) DO UPDATE SET seq=excluded.seq, code=excluded.code, "
          "supprime=excluded.supprime, corps=excluded.corps")
          .lier({commerceId, genre, texteChamp(ligne, "id"), seq, code, int64_t{supprime}, ligne.dump()})
          .executer();
    });
  }
  std::optional<Json> ligneCatalogue(const std::string& commerceId, const std::string& genre,
                                     const std::string& id) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_, "SELECT corps FROM catalogue WHERE commerce_id=? AND genre=? AND id=?");
    q.lier({commerceId, genre, id});
    if (!q.ligne()) return std::nullopt;
    return q.json(0);
  }
  std::vector<std::string> idsParCodeCatalogue(const std::string& commerceId, const std::string& genre,
                                               const std::string& code) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_,
              "SELECT id FROM catalogue WHERE commerce_id=? AND genre=? AND code=? AND code <> '' AND "
              "supprime=0");
    q.lier({commerceId, genre, code});
    std::vector<std::string> r;
    while (q.ligne()) r.push_back(q.texte(0));
    return r;
  }
  std::vector<LigneCatalogueModifiee> lignesCatalogueDepuis(const std::string& commerceId, int64_t seq,
                                                            int limite) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // Every kind in one feed, ordered by the shared seq, at most limite rows.
    Requete q(db_,
              "SELECT seq, genre, corps FROM catalogue WHERE commerce_id=? AND seq>? ORDER BY seq LIMIT ?");
    q.lier({commerceId, seq, int64_t{limite}});
    std::vector<LigneCatalogueModifiee> r;
    while (q.ligne()) r.push_back({q.entier(0), q.texte(1), q.json(2)});
    return r;
  }
  std::optional<Json> clientParId(const std::string& id) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_, "SELECT corps FROM clients WHERE id=?");
    q.lier({id});
    if (!q.ligne()) return std::nullopt;
    return q.json(0);
  }
  std::vector<std::pair<int64_t, Json>> clientsModifies(const std::string& commerceId, int64_t seq,
                                                        int limite) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // Files with a seq strictly greater than the one given, oldest change first, at most limite.
    Requete q(db_, "SELECT seq, corps FROM clients WHERE commerce_id=? AND seq>? ORDER BY seq LIMIT ?");
    q.lier({commerceId, seq, int64_t{limite}});
    std::vector<std::pair<int64_t, Json>> r;
    while (q.ligne()) r.emplace_back(q.entier(0), q.json(1));
    return r;
  }
  std::vector<Json> chercherClients(const std::string& commerceId, const std::string& texte,
                                    int limite) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // A case-insensitive substring test on the stored search text; live files only, most recently
    // changed first. Searching "Dup" matches a file whose text holds "dupont".
    Requete q(db_,
              "SELECT corps FROM clients WHERE commerce_id=? AND supprime=0 AND instr(recherche, ?) > 0 "
              "ORDER BY seq DESC LIMIT ?");
    q.lier({commerceId, minuscules(texte), int64_t{limite}});
    std::vector<Json> r;
    while (q.ligne()) r.push_back(q.json(0));
    return r;
  }
  std::optional<Json> creditFidelite(const std::string& posRef) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_, "SELECT reponse FROM credits_fidelite WHERE pos_ref=?");
    q.lier({posRef});
    if (!q.ligne()) return std::nullopt;
    return q.json(0);
  }
  void ecrireCreditFidelite(const std::string& posRef, const std::string& commerceId,
                            const std::string& clientId, int64_t recuLe, const Json& reponse) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // A plain insert: a second credit with the same pos_ref throws.
    Requete(
        db_,
        "INSERT INTO credits_fidelite(pos_ref, commerce_id, client_id, recu_le, reponse) VALUES(?,?,?,?,?)")
        .lier({posRef, commerceId, clientId, recuLe, reponse.dump()})
        .executer();
  }
  int64_t ajouterPassage(const std::string& commerceId, Json passage) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // The client id comes from the body's "c" field.
    Requete(db_, "INSERT INTO passages(commerce_id, client_id, corps) VALUES(?,?,?)")
        .lier({commerceId, texteChamp(passage, "c"), passage.dump()})
        .executer();
    // The new s is the autoincrement row id; it is read under the same lock as the insert, so no
    // other insert on this connection comes in between.
    return sqlite3_last_insert_rowid(db_);
  }
  std::vector<Json> passagesDepuis(const std::string& commerceId, int64_t s, int limite) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_, "SELECT s, corps FROM passages WHERE commerce_id=? AND s>? ORDER BY s LIMIT ?");
    q.lier({commerceId, s, int64_t{limite}});
    std::vector<Json> r;
    while (q.ligne()) {
      Json p = q.json(1);
      // The sequence is stored only as the column and is added back into each body.
      p["s"] = q.entier(0);
      r.push_back(std::move(p));
    }
    return r;
  }
  std::optional<Json> programmeFidelite(const std::string& commerceId) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_, "SELECT corps FROM programmes_fidelite WHERE commerce_id=?");
    q.lier({commerceId});
    if (!q.ligne()) return std::nullopt;
    return q.json(0);
  }
  void ecrireProgrammeFidelite(const std::string& commerceId, const Json& corps) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // OR REPLACE swaps the whole row for the shop.
    Requete(db_, "INSERT OR REPLACE INTO programmes_fidelite(commerce_id, corps) VALUES(?,?)")
        .lier({commerceId, corps.dump()})
        .executer();
  }

  void ecrireEssais(const std::string& sujet, const EssaisConnexion& e) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    // Upsert keyed on the subject.
    Requete(db_,
            "INSERT INTO essais_connexion(sujet, echecs, paliers, bloque_jusqua) VALUES(?,?,?,?) "
            "ON CONFLICT(sujet) DO UPDATE SET echecs=excluded.echecs, paliers=excluded.paliers, "
            "bloque_jusqua=excluded.bloque_jusqua")
        .lier({sujet, int64_t{e.echecs}, int64_t{e.paliers}, e.bloqueJusqua})
        .executer();
  }
  void effacerEssais(const std::string& sujet) override {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete(db_, "DELETE FROM essais_connexion WHERE sujet=?").lier({sujet}).executer();
  }

 private:
  // The column order matches the indexes read by lireCommerce.
  static constexpr const char* kColCommerce =
      "SELECT id, nom, slug, shop_login, mdp, mdp_change_le, est_centrale, circuit, type_programme, "
      "tampons_total, tampons_recompense, recompenses, matrice, version_droits, regime_droits, "
      "ticket_prenom_seul FROM commerces ";

  bool colonneExiste(const char* table, const char* colonne) {
    Requete q(db_, (std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name=?").c_str());
    q.lier({std::string(colonne)});
    return q.ligne();
  }

  // Brings an older database to the current schema in one transaction; two
  // processes opening it at once are serialised by BEGIN IMMEDIATE.
  void migrer() {
    // user_version is 0 on a database this code never versioned.
    auto version = [&] {
      Requete q(db_, "PRAGMA user_version");
      return q.ligne() ? q.entier(0) : 0;
    };
    // The check outside the transaction avoids taking the write lock on an up-to-date database.
    if (version() >= kVersionSchema) return;
    enTransaction([&] {
      // Checked again under BEGIN IMMEDIATE: another process may have migrated between the first
      // check and the lock.
      if (version() >= kVersionSchema) return;
      for (const auto& c : kColonnesAjoutees)
        if (!colonneExiste(c.table, c.colonne))
          exec((std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.colonne + " " + c.definition)
                   .c_str());
      exec(kSchemaProfils);
      exec(kSchemaAvoirs);
      // The version is set inside the same transaction, so a migration that fails halfway is never
      // recorded as done.
      exec(("PRAGMA user_version=" + std::to_string(kVersionSchema)).c_str());
    });
  }

  // Older databases kept the keys in a table: they move to the keys file
  // (written and flushed first), then the rows are wiped, not just unlinked,
  // and the log is emptied so that no copy stays in the database's files.
  void sortirLesClesDeLaBase() {
    {
      // Returns at once when the older key table does not exist.
      Requete q(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='cles_serveur'");
      if (!q.ligne()) return;
    }
    std::lock_guard<std::recursive_mutex> g(m_);
    Json anciennes = Json::object();
    {
      // The CAST reads each value as text, whatever type it was stored with.
      Requete q(db_, "SELECT nom, CAST(valeur AS TEXT) FROM cles_serveur");
      while (q.ligne()) anciennes[q.texte(0)] = q.texte(1);
    }
    if (!anciennes.empty()) {
      const auto cles = lireFichierCles(fichierCles_);
      Json fusion = cles.value_or(Json::object());
      bool ajout = false;
      // Names already in the file keep the file's value; only missing names are taken from the
      // table.
      for (const auto& [nom, valeur] : anciennes.items())
        if (!fusion.contains(nom)) fusion[nom] = valeur, ajout = true;
      // The file is written and flushed before the table is deleted, so the keys exist in one of
      // the two places at every moment. Losing the race to create the file throws rather than
      // keeping keys another process may not have.
      if (ajout && !ecrireFichierCles(fichierCles_, fusion, cles.has_value()))
        throw std::runtime_error("Fichier des clés du serveur disputé : " + fichierCles_);
    }
    // secure_delete makes SQLite overwrite freed content with zeros, so the deleted keys do not
    // stay in free pages.
    exec("PRAGMA secure_delete=ON");
    enTransaction([&] {
      exec("DELETE FROM cles_serveur");
      exec("DROP TABLE cles_serveur");
    });
    exec("PRAGMA secure_delete=OFF");
    // A TRUNCATE checkpoint copies the log into the database and empties it, so no older copy of
    // the key pages stays in the -wal file.
    if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("base : ") + sqlite3_errmsg(db_));
  }

  // sqlite3_exec runs every statement in the text; its error message is copied before being freed.
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      const std::string msg = err ? err : "erreur";
      sqlite3_free(err);
      throw std::runtime_error("base : " + msg);
    }
  }

  void ecrireCommerce(const Commerce& c, bool creation) {
    std::lock_guard<std::recursive_mutex> g(m_);
    // The id is last in both statements, so one binding list serves the insert and the update.
    const char* sql =
        creation
            ? "INSERT INTO commerces(nom, slug, shop_login, mdp, mdp_change_le, est_centrale, circuit, "
              "type_programme, tampons_total, tampons_recompense, recompenses, matrice, "
              "version_droits, regime_droits, ticket_prenom_seul, id) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
            : "UPDATE commerces SET nom=?, slug=?, shop_login=?, mdp=?, mdp_change_le=?, "
              "est_centrale=?, circuit=?, type_programme=?, tampons_total=?, tampons_recompense=?, "
              "recompenses=?, matrice=?, version_droits=?, regime_droits=?, ticket_prenom_seul=? WHERE id=?";
    Requete(db_, sql)
        .lier({c.nom, c.slug, c.shopLogin, c.motDePasseHache, c.motDePasseChangeLe, int64_t{c.estCentrale},
               c.circuitCentrale.dump(), c.typeProgramme, int64_t{c.tamponsTotal},
               int64_t{c.tamponsRecompense}, c.recompenses.dump(), c.matriceDroits.dump(), c.versionDroits,
               c.regimeDroits, int64_t{c.ticketPrenomSeul}, c.id})
        .executer();
  }

  // Reads the columns at the indexes of kColCommerce.
  Commerce lireCommerce(Requete& q) {
    Commerce c;
    c.id = q.texte(0);
    c.nom = q.texte(1);
    c.slug = q.texte(2);
    c.shopLogin = q.texte(3);
    c.motDePasseHache = q.texte(4);
    c.motDePasseChangeLe = q.entier(5);
    c.estCentrale = q.entier(6) != 0;
    c.circuitCentrale = q.json(7);
    c.typeProgramme = q.texte(8);
    c.tamponsTotal = static_cast<int>(q.entier(9));
    c.tamponsRecompense = static_cast<int>(q.entier(10));
    c.recompenses = q.json(11);
    c.matriceDroits = q.json(12);
    c.versionDroits = q.entier(13);
    c.regimeDroits = q.texte(14);
    c.ticketPrenomSeul = q.entier(15) != 0;
    return c;
  }

  // filtre must hold exactly one placeholder, bound to v.
  std::optional<Commerce> premierCommerce(const char* filtre, const std::string& v) {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_, (std::string(kColCommerce) + filtre).c_str());
    q.lier({v});
    if (!q.ligne()) return std::nullopt;
    return lireCommerce(q);
  }

  // Takes no lock of its own: both callers run it inside enTransaction, which holds the mutex. The
  // list is rewritten: rows deleted, then inserted with their position as rang. INSERT OR IGNORE
  // drops a repeated shop, and the rank still advances: ["a","b","a"] stores a at 0 and b at 1.
  void ecrireCommercesProprietaire(const Proprietaire& p) {
    Requete(db_, "DELETE FROM proprietaire_commerces WHERE proprietaire_id=?").lier({p.id}).executer();
    int64_t rang = 0;
    for (const auto& c : p.commerces)
      Requete(
          db_,
          "INSERT OR IGNORE INTO proprietaire_commerces(proprietaire_id, commerce_id, rang) VALUES(?,?,?)")
          .lier({p.id, c, rang++})
          .executer();
  }

  std::optional<Proprietaire> premierProprietaire(const char* filtre, const std::string& v) {
    std::lock_guard<std::recursive_mutex> g(m_);
    Proprietaire p;
    {
      // The first statement is scoped so it is finalised before the second is prepared.
      Requete q(db_,
                (std::string("SELECT id, email, mdp, mdp_change_le FROM proprietaires ") + filtre).c_str());
      q.lier({v});
      if (!q.ligne()) return std::nullopt;
      p.id = q.texte(0);
      p.email = q.texte(1);
      p.motDePasseHache = q.texte(2);
      p.motDePasseChangeLe = q.entier(3);
    }
    Requete q(db_, "SELECT commerce_id FROM proprietaire_commerces WHERE proprietaire_id=? ORDER BY rang");
    q.lier({p.id});
    while (q.ligne()) p.commerces.push_back(q.texte(0));
    return p;
  }

  void ecrireMembre(const Membre& m, bool creation) {
    std::lock_guard<std::recursive_mutex> g(m_);
    // The id is last in both statements, so one binding list serves the insert and the update.
    const char* sql = creation
                          ? "INSERT INTO membres(commerce_id, staff_code, prenom, nom, role, niveau, "
                            "chemins_fermes, blocs_fermes, permissions, actif, mdp, mdp_change_le, "
                            "code_sel, code_hash, code_change_le, doit_changer, badge_empreinte, "
                            "droits_nouveau, patron, id) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
                          : "UPDATE membres SET commerce_id=?, staff_code=?, prenom=?, nom=?, role=?, "
                            "niveau=?, chemins_fermes=?, blocs_fermes=?, permissions=?, actif=?, mdp=?, "
                            "mdp_change_le=?, code_sel=?, code_hash=?, code_change_le=?, doit_changer=?, "
                            "badge_empreinte=?, droits_nouveau=?, patron=? WHERE id=?";
    Requete(db_, sql)
        .lier({m.commerceId,
               m.staffCode,
               m.prenom,
               opt(m.nom),
               m.role,
               int64_t{m.niveau},
               m.cheminsFermes.dump(),
               m.blocsFermes.dump(),
               m.permissions.dump(),
               int64_t{m.actif},
               m.motDePasseHache,
               m.motDePasseChangeLe,
               opt(m.codeSel),
               opt(m.codeHash),
               opt(m.codeChangeLe),
               int64_t{m.doitChanger},
               opt(m.badgeEmpreinte),
               m.droitsNouveau.dump(),
               int64_t{m.patron},
               m.id})
        .executer();
  }

  std::vector<Membre> membres(const char* filtre, const std::string& v) {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_,
              (std::string("SELECT id, commerce_id, staff_code, prenom, nom, role, niveau, chemins_fermes, "
                           "blocs_fermes, permissions, actif, mdp, mdp_change_le, code_sel, code_hash, "
                           "code_change_le, doit_changer, badge_empreinte, droits_nouveau, patron "
                           "FROM membres ") +
               filtre)
                  .c_str());
    q.lier({v});
    std::vector<Membre> r;
    while (q.ligne()) {
      Membre m;
      m.id = q.texte(0);
      m.commerceId = q.texte(1);
      m.staffCode = q.texte(2);
      m.prenom = q.texte(3);
      m.nom = q.texteOpt(4);
      m.role = q.texte(5);
      m.niveau = static_cast<int>(q.entier(6));
      m.cheminsFermes = q.json(7);
      m.blocsFermes = q.json(8);
      m.permissions = q.json(9);
      m.actif = q.entier(10) != 0;
      m.motDePasseHache = q.texte(11);
      m.motDePasseChangeLe = q.entier(12);
      m.codeSel = q.texteOpt(13);
      m.codeHash = q.texteOpt(14);
      m.codeChangeLe = q.entierOpt(15);
      m.doitChanger = q.entier(16) != 0;
      m.badgeEmpreinte = q.texteOpt(17);
      m.droitsNouveau = q.json(18);
      // A NULL or unparsable droits_nouveau becomes an empty array, so callers can always iterate
      // it.
      if (!m.droitsNouveau.is_array()) m.droitsNouveau = Json::array();
      m.patron = q.entier(19) != 0;
      r.push_back(std::move(m));
    }
    return r;
  }

  void ecrirePoste(const Poste& p, bool creation) {
    std::lock_guard<std::recursive_mutex> g(m_);
    // As for shops and members, the id is last in both statements so one binding list serves both.
    const char* sql =
        creation
            ? "INSERT INTO postes(commerce_id, jeton_hache, register_id, identite, identite_id, cree_le, "
              "version_mdp, revoque_le, motif_revocation, app_version, plateforme, horloge_ecart_ms, "
              "horloge_mesuree_le, "
              "derniere_activite_le, id) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
            : "UPDATE postes SET commerce_id=?, jeton_hache=?, register_id=?, identite=?, identite_id=?, "
              "cree_le=?, version_mdp=?, revoque_le=?, motif_revocation=?, app_version=?, plateforme=?, "
              "horloge_ecart_ms=?, "
              "horloge_mesuree_le=?, derniere_activite_le=? WHERE id=?";
    Requete(db_, sql)
        .lier({p.commerceId, p.jetonHache, opt(p.registerId), std::string(texteTypeIdentite(p.identite)),
               p.identiteId, p.creeLe, p.versionMotDePasse, opt(p.revoqueLe), p.motifRevocation, p.appVersion,
               p.plateforme, opt(p.horlogeEcartMs), p.horlogeMesureeLe, p.derniereActiviteLe, p.id})
        .executer();
  }

  // Takes a Valeur rather than a string so that postes() can bind NULL for its unfiltered query.
  std::vector<Poste> lirePostes(const char* filtre, const Valeur& v) {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(
        db_,
        (std::string("SELECT id, commerce_id, jeton_hache, register_id, identite, identite_id, cree_le, "
                     "version_mdp, revoque_le, motif_revocation, app_version, plateforme, horloge_ecart_ms, "
                     "horloge_mesuree_le, derniere_activite_le FROM postes ") +
         filtre)
            .c_str());
    q.lier({v});
    std::vector<Poste> r;
    while (q.ligne()) {
      Poste p;
      p.id = q.texte(0);
      p.commerceId = q.texte(1);
      p.jetonHache = q.texte(2);
      p.registerId = q.texteOpt(3);
      // Unknown identity text falls back to Boutique.
      p.identite = lireTypeIdentite(q.texte(4)).value_or(TypeIdentite::Boutique);
      p.identiteId = q.texte(5);
      p.creeLe = q.entier(6);
      p.versionMotDePasse = q.entier(7);
      p.revoqueLe = q.entierOpt(8);
      p.motifRevocation = q.texte(9);
      p.appVersion = q.texte(10);
      p.plateforme = q.texte(11);
      p.horlogeEcartMs = q.entierOpt(12);
      p.horlogeMesureeLe = q.texte(13);
      p.derniereActiviteLe = q.entier(14);
      r.push_back(std::move(p));
    }
    return r;
  }

  std::vector<CommandeDistante> lireCommandes(const char* filtre, std::initializer_list<Valeur> v) {
    std::lock_guard<std::recursive_mutex> g(m_);
    Requete q(db_, (std::string("SELECT id, commerce_id, register_id, nature, cree_le, remise_le, faite_le, "
                                "resultat FROM commandes ") +
                    filtre)
                       .c_str());
    q.lier(v);
    std::vector<CommandeDistante> r;
    while (q.ligne()) {
      CommandeDistante c;
      c.id = q.texte(0);
      c.commerceId = q.texte(1);
      c.registerId = q.texte(2);
      c.nature = q.texte(3);
      c.creeLe = q.entier(4);
      c.remiseLe = q.entierOpt(5);
      c.faiteLe = q.entierOpt(6);
      // A NULL result stays a null Json; stored text is parsed.
      c.resultat = q.texteOpt(7) ? q.json(7) : Json();
      r.push_back(std::move(c));
    }
    return r;
  }

  // The database path followed by ".cles"; read and written only under m_.
  std::string fichierCles_;
  sqlite3* db_ = nullptr;
  // Recursive, so public methods can call each other and enTransaction while already holding it.
  std::recursive_mutex m_;
  // Nesting depth of enTransaction: 0 outside any transaction, 1 in the outermost; only touched
  // under m_.
  int profondeur_ = 0;
};

}  // namespace

// Throws from the constructor when the files cannot be made private or the database cannot be
// opened or brought up to date.
std::unique_ptr<Stockage> ouvrirStockageSqlite(const std::string& chemin) {
  return std::make_unique<StockageSqlite>(chemin);
}

}  // namespace kivano::backoffice
