#pragma once
// One opened profile database: an object store over SQLite (one file per
// database in the data folder, WAL, synchronous FULL). Named stores hold JSON
// records addressed by a key path inside the record (single or compound) or by
// an explicit key; secondary indexes; ordered key-range reads; multi-store
// transactions that commit all or nothing.
//
// Keys are JSON numbers, strings or arrays of keys (compound keys). Ordering
// follows the object database: numbers < strings < arrays; arrays compare
// element by element. Integers are kept exact on 64 bits, in keys and records.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/commun/erreurs.h"
#include "core/commun/json.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kivano {

// Errors of the store itself. `kind()` carries the object-database name of
// the error ("ConstraintError", "DataError", "NotFoundError", "VersionError",
// "AbortError", "OpenError", "TransactionError"). The engine's own words, when
// any, are `detail`: logged with a support reference, never shown.
class ErreurBase : public ErreurMetier {
 public:
  ErreurBase(const std::string& message, std::string kind, std::string detail = {})
      : ErreurMetier(message, std::move(kind)) {
    if (!detail.empty()) journaliserAussi(std::move(detail));
  }
};

// `add` on a key that already exists, or a unique index violated.
class ErreurCleExistante : public ErreurBase {
 public:
  ErreurCleExistante(const std::string& message, std::string magasin, Json cle)
      : ErreurBase(message, "ConstraintError"), magasin_(std::move(magasin)), cle_(std::move(cle)) {}
  const std::string& magasin() const { return magasin_; }
  const Json& cle() const { return cle_; }

 private:
  std::string magasin_;
  Json cle_;
};

// A key range. Empty bounds are open.
struct Plage {
  std::optional<Json> bas;
  std::optional<Json> haut;
  bool basExclu = false;
  bool hautExclu = false;

  static Plage tout() { return {}; }
  static Plage seule(const Json& cle) { return {cle, cle, false, false}; }
  static Plage auDessus(const Json& cle, bool exclu = true) { return {cle, std::nullopt, exclu, false}; }
  static Plage auDessous(const Json& cle, bool exclu = true) { return {std::nullopt, cle, false, exclu}; }
  static Plage entre(const Json& a, const Json& b, bool aExclu = false, bool bExclu = false) {
    return {a, b, aExclu, bExclu};
  }
};

// Declaration of a store: its key path (null = explicit keys, a string, or an
// array of strings for a compound key) and its indexes.
struct IndexDecl {
  std::string nom;
  Json chemin;  // string or array of strings
  bool unique = false;
};
struct MagasinDecl {
  std::string nom;
  Json chemin;  // null: explicit key
  std::vector<IndexDecl> index;
};

class BaseLocale;

// Work inside one transaction. Only valid during the `lire`/`ecrire` call
// that handed it out; only the stores named there may be used.
class Transaction {
 public:
  // Single reads.
  std::optional<Json> get(const std::string& magasin, const Json& cle);
  std::optional<std::vector<uint8_t>> getOctets(const std::string& magasin, const Json& cle);
  bool contient(const std::string& magasin, const Json& cle);
  // Ordered reads (key order; `inverse` = descending). `limite` 0 = no limit.
  std::vector<Json> all(const std::string& magasin, const Plage& plage = {}, size_t limite = 0,
                        bool inverse = false);
  std::vector<Json> cles(const std::string& magasin, const Plage& plage = {}, size_t limite = 0,
                         bool inverse = false);
  // Streams records in key order; return false from `fn` to stop.
  void parcourir(const std::string& magasin, const Plage& plage,
                 const std::function<bool(const Json& cle, const Json& valeur)>& fn, bool inverse = false);
  // Same, with each record's stored JSON text undecoded (`binaire`: raw bytes).
  void parcourirTextes(const std::string& magasin, const Plage& plage,
                       const std::function<bool(std::string_view texte, bool binaire)>& fn);
  int64_t count(const std::string& magasin, const Plage& plage = {});
  // Index reads: records whose index key lies in the range, by index key then primary key.
  std::vector<Json> parIndex(const std::string& magasin, const std::string& index, const Plage& plage = {},
                             size_t limite = 0, bool inverse = false);
  std::optional<Json> getParIndex(const std::string& magasin, const std::string& index, const Json& cle);
  int64_t countParIndex(const std::string& magasin, const std::string& index, const Plage& plage = {});

  // Writes (read-write transactions only). `cle` only for explicit-key stores.
  // put overwrites; add fails with ErreurCleExistante on an existing key.
  void put(const std::string& magasin, const Json& valeur, const std::optional<Json>& cle = std::nullopt);
  void add(const std::string& magasin, const Json& valeur, const std::optional<Json>& cle = std::nullopt);
  void putOctets(const std::string& magasin, const Json& cle, const std::vector<uint8_t>& octets);
  void remove(const std::string& magasin, const Json& cle);
  void removePlage(const std::string& magasin, const Plage& plage);
  void clear(const std::string& magasin);

  bool enEcriture() const { return ecriture_; }
  BaseLocale& base() { return base_; }

 private:
  friend class BaseLocale;
  Transaction(BaseLocale& base, std::vector<std::string> magasins, bool ecriture)
      : base_(base), magasins_(std::move(magasins)), ecriture_(ecriture) {}
  void verifierPortee(const std::string& magasin, bool pourEcrire) const;
  // put (replace) or add (refused when the key exists) of one record.
  void ecrireEnregistrement(const std::string& magasin, const Json& valeur, const std::optional<Json>& cle,
                            bool ajoutSeulement);
  void ecrireValeur(const std::string& magasin, const Json& cle, const std::string& texte, bool estOctets,
                    const Json* valeur, bool ajout);

  BaseLocale& base_;
  std::vector<std::string> magasins_;
  bool ecriture_;
};

// A statement on a base's connection kept prepared between uses, for the few
// subsystems that keep their own tables beside the stores. Use it inside a
// `lire`/`ecrire` call; it is reset when this object goes.
class InstructionGardee {
 public:
  InstructionGardee(BaseLocale& base, const std::string& sql);
  ~InstructionGardee();
  InstructionGardee(const InstructionGardee&) = delete;
  InstructionGardee& operator=(const InstructionGardee&) = delete;
  sqlite3_stmt* stmt();

 private:
  struct Etat;
  std::unique_ptr<Etat> etat_;
};

// Called inside the upgrade transaction: old version (0 for a new database).
class MiseANiveau;
using ProcedureMiseANiveau = std::function<void(MiseANiveau&, int ancienneVersion)>;

class BaseLocale {
 public:
  // Opens (creating when absent) the file and upgrades it to `version` with
  // `procedure` when it is older. Never deletes, truncates or recreates a file
  // that does not open: throws ErreurBase (kind "OpenError") with a French
  // message naming the file, which stays as it is.
  static std::unique_ptr<BaseLocale> ouvrir(const std::filesystem::path& fichier, const std::string& nom,
                                            int version, const ProcedureMiseANiveau& procedure);
  // Opens an existing file as it is (no creation, no upgrade); nullptr when the file is absent.
  static std::unique_ptr<BaseLocale> ouvrirExistante(const std::filesystem::path& fichier,
                                                     const std::string& nom);
  // Opens an existing file for reading only (nothing written, not even its
  // journal mode); nullptr when the file is absent.
  static std::unique_ptr<BaseLocale> ouvrirLectureSeule(const std::filesystem::path& fichier,
                                                        const std::string& nom);
  bool lectureSeule() const { return lectureSeule_; }
  ~BaseLocale();
  BaseLocale(const BaseLocale&) = delete;
  BaseLocale& operator=(const BaseLocale&) = delete;

  const std::string& nom() const { return nom_; }
  const std::filesystem::path& fichier() const { return fichier_; }
  int version();
  std::vector<std::string> nomsMagasins();
  bool aMagasin(const std::string& magasin);
  std::vector<IndexDecl> indexDe(const std::string& magasin);
  Json cheminDe(const std::string& magasin);  // key path (null = explicit keys)

  // Multi-store transactions. An exception inside `fn` rolls everything back
  // and propagates. A call made from inside a transaction on the same thread
  // joins it (a write inside a read-only transaction throws).
  template <class F>
  auto lire(const std::vector<std::string>& magasins, F&& fn) -> decltype(fn(std::declval<Transaction&>())) {
    return executer(magasins, false, std::forward<F>(fn));
  }
  template <class F>
  auto ecrire(const std::vector<std::string>& magasins, F&& fn)
      -> decltype(fn(std::declval<Transaction&>())) {
    return executer(magasins, true, std::forward<F>(fn));
  }

  // Single-store shortcuts (one transaction each).
  std::optional<Json> get(const std::string& magasin, const Json& cle);
  std::vector<Json> all(const std::string& magasin, const Plage& plage = {}, size_t limite = 0,
                        bool inverse = false);
  void put(const std::string& magasin, const Json& valeur, const std::optional<Json>& cle = std::nullopt);
  void add(const std::string& magasin, const Json& valeur, const std::optional<Json>& cle = std::nullopt);
  void remove(const std::string& magasin, const Json& cle);
  int64_t count(const std::string& magasin, const Plage& plage = {});

  // Adds a store in a version increment (version + 1) when it is absent.
  void ajouterMagasinHorsSchema(const MagasinDecl& decl);

  // Runs `fn` once the outermost transaction under way commits (dropped when it
  // rolls back); at once outside a transaction. Its failure is logged only.
  void apresValidation(std::function<void()> fn);

  // From now on closing this connection neither checkpoints nor removes the
  // write-ahead log: a refused database stays exactly as it was found.
  void garderFichiersTelsQuels();

  // Moves the write-ahead log into the file (call when the till is idle).
  void pointDeControle();

  // Key of `valeur` under the key path of `magasin` (DataError when missing).
  Json cleDe(const std::string& magasin, const Json& valeur);

  sqlite3* connexion() { return db_; }

  struct Catalogue;  // stores and indexes, read from the file

 private:
  friend class Transaction;
  friend class MiseANiveau;
  BaseLocale(sqlite3* db, std::filesystem::path fichier, std::string nom);

  template <class F>
  auto executer(const std::vector<std::string>& magasins, bool ecriture, F&& fn)
      -> decltype(fn(std::declval<Transaction&>())) {
    using R = decltype(fn(std::declval<Transaction&>()));
    std::lock_guard<std::recursive_mutex> verrou(mutex_);
    if (courante_) {
      if (ecriture && !courante_->ecriture_) rejoindreInterdit();
      Transaction t(*this, magasins, courante_->ecriture_);
      verifierMagasins(magasins);
      return fn(t);
    }
    commencer(ecriture);
    Transaction t(*this, magasins, ecriture);
    courante_ = &t;
    try {
      verifierMagasins(magasins);
      if constexpr (std::is_void_v<R>) {
        fn(t);
        courante_ = nullptr;
        valider();
        lancerApresValidation();
      } else {
        R r = fn(t);
        courante_ = nullptr;
        valider();
        lancerApresValidation();
        return r;
      }
    } catch (...) {
      courante_ = nullptr;
      apresValidation_.clear();
      annuler();
      throw;
    }
  }

  void commencer(bool ecriture);
  void valider();
  void annuler();
  void lancerApresValidation() noexcept;
  [[noreturn]] void rejoindreInterdit();
  void verifierMagasins(const std::vector<std::string>& magasins);
  void chargerCatalogue();
  const Catalogue& catalogue();

  sqlite3* db_;
  bool lectureSeule_ = false;
  std::filesystem::path fichier_;
  std::string nom_;
  std::recursive_mutex mutex_;
  Transaction* courante_ = nullptr;
  std::vector<std::function<void()>> apresValidation_;
  std::unique_ptr<Catalogue> catalogue_;
  int64_t versionSchemaCatalogue_ = -1;
};

// Schema changes, only inside the upgrade procedure.
class MiseANiveau {
 public:
  bool aMagasin(const std::string& magasin);
  void creerMagasin(const std::string& magasin, const Json& chemin);
  void supprimerMagasin(const std::string& magasin);
  bool aIndex(const std::string& magasin, const std::string& index);
  void creerIndex(const std::string& magasin, const IndexDecl& index);
  void supprimerIndex(const std::string& magasin, const std::string& index);
  // Reads and writes any store during the upgrade.
  Transaction& transaction() { return transaction_; }

 private:
  friend class BaseLocale;
  MiseANiveau(BaseLocale& base, Transaction& t) : base_(base), transaction_(t) {}
  BaseLocale& base_;
  Transaction& transaction_;
};

// Sortable binary encoding of a key (exposed for tests).
std::string encoderCle(const Json& cle);
// A record from its stored bytes, as the reads above give it (DataError when illegible).
Json decoderEnregistrement(std::string_view octets, bool binaire);
bool cleValide(const Json& cle);
// Whether the file starts with the header of a database file.
bool aEnTeteDeBase(const std::filesystem::path& fichier);

}  // namespace kivano
