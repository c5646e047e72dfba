/*
 * Implements a key-value record store on top of SQLite. Each store is a table of (encoded key
 * blob, type flag, value), where the value is JSON text or raw bytes, and each index is a side
 * table of (index key, primary key) pairs. Keys are encoded into byte strings whose bytewise
 * order, which is how SQLite compares BLOBs, gives one total order across numbers, text, bytes and
 * arrays. BaseLocale opens the connection, runs upgrades through MiseANiveau under BEGIN
 * IMMEDIATE, and caches a catalogue of stores and indexes that is reloaded whenever schema_version
 * changes. Transaction methods check scope against that catalogue, then run SQL through Requete,
 * which borrows cached prepared statements per connection, and writes keep index rows in step with
 * records.
 */
#include "core/db/base_locale.h"

#include <sqlite3.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <unordered_map>

#include "core/commun/console.h"
#include "core/commun/erreur_ecran.h"

namespace kivano {

namespace {

// A locked database is retried for up to 15 seconds before SQLITE_BUSY reaches the error mapping.
constexpr int kBusyTimeoutMs = 15000;
// Each encoded key starts with one of these tags, and their numeric order fixes the order across
// types: any number sorts before any string, strings before bytes, and bytes before arrays.
constexpr uint8_t kNombre = 0x10;
constexpr uint8_t kTexte = 0x30;
constexpr uint8_t kOctets = 0x40;
constexpr uint8_t kTableau = 0x50;

// Writes the high byte first, so comparing the 8 bytes one by one matches comparing the integers;
// 0x0102 becomes 00 00 00 00 00 00 01 02.
void ajouterBigEndian(std::string& sortie, uint64_t v) {
  for (int i = 7; i >= 0; --i) sortie.push_back(static_cast<char>((v >> (i * 8)) & 0xFF));
}

// Reads 8 bytes at pos and advances pos by 8; s.at throws std::out_of_range on a truncated key.
uint64_t lireBigEndian(const std::string& s, size_t& pos) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(s.at(pos++));
  return v;
}

// Maps a double to a uint64 whose unsigned order matches numeric order. Non-negatives get the sign
// bit set, so they sort above all negatives, and negatives are fully inverted, so larger
// magnitudes sort lower. 1.0 (0x3FF0…) becomes 0xBFF0…, and -1.0 (0xBFF0…) becomes 0x400F…, which
// is smaller.
uint64_t doubleTriable(double d) {
  if (d == 0) d = 0;  // -0 and 0 are the same key
  uint64_t bits = std::bit_cast<uint64_t>(d);
  return (bits & (1ULL << 63)) ? ~bits : (bits | (1ULL << 63));
}

// Inverse of doubleTriable: a set top bit means the original was non-negative, so only that bit is
// cleared; otherwise every bit is inverted back.
double doubleDepuisTriable(uint64_t v) {
  uint64_t bits = (v & (1ULL << 63)) ? (v & ~(1ULL << 63)) : ~v;
  return std::bit_cast<double>(bits);
}

// Each zero byte is written as 00 FF and the value ends with 00 00, so embedded zeros never end it
// early and a prefix sorts first. "a" gives 61 00 00, which is below "a\0b" (61 00 FF 62 00 00) at
// the third byte and below "ab" (61 62 00 00) at the second.
void ajouterEchappe(std::string& sortie, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    sortie.push_back(static_cast<char>(p[i]));
    if (p[i] == 0) sortie.push_back(static_cast<char>(0xFF));
  }
  sortie.push_back('\0');
  sortie.push_back('\0');
}

// Reverses ajouterEchappe. A zero followed by another zero ends the value, and a zero followed by
// any other byte (FF as written) yields one zero byte. pos ends just past the terminator.
std::string lireEchappe(const std::string& s, size_t& pos) {
  std::string r;
  while (true) {
    char c = s.at(pos++);
    if (c == '\0') {
      char suivant = s.at(pos++);
      if (suivant == '\0') return r;
      r.push_back('\0');
    } else {
      r.push_back(c);
    }
  }
}

// Appends the ordered encoding of cle and returns false for null, booleans, objects, NaN, or an
// array holding any of them, in which case sortie may keep a partial encoding. Every number is the
// tag, then a sortable double, then a tie-breaker word, so integers and floats share one order.
bool encoder(const Json& cle, std::string& sortie) {
  switch (cle.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      sortie.push_back(static_cast<char>(kNombre));
      // Unsigned values above INT64_MAX do not fit int64. They keep their rounded double and an
      // all-ones tie-breaker, so they sort after any int64 with the same double.
      if (cle.is_number_unsigned() && cle.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
        ajouterBigEndian(sortie, doubleTriable(static_cast<double>(cle.get<uint64_t>())));
        ajouterBigEndian(sortie, UINT64_MAX);
        return true;
      }
      // The first word orders by approximate value. The second word is the exact int64 with its
      // sign bit flipped, so 2^53 and 2^53+1, which round to the same double, still sort by exact
      // value.
      int64_t i = cle.get<int64_t>();
      ajouterBigEndian(sortie, doubleTriable(static_cast<double>(i)));
      ajouterBigEndian(sortie, static_cast<uint64_t>(i) ^ (1ULL << 63));
      return true;
    }
    case Json::value_t::number_float: {
      double d = cle.get<double>();
      // NaN has no place in the order, so it is not a key.
      if (std::isnan(d)) return false;
      // Integral floats within roughly the int64 range are re-encoded as integers, so 3.0 and 3
      // produce identical bytes and address the same record.
      if (std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18)
        return encoder(Json(static_cast<int64_t>(d)), sortie);
      sortie.push_back(static_cast<char>(kNombre));
      ajouterBigEndian(sortie, doubleTriable(d));
      // The tie-breaker only matters against keys with the same first word. A non-integral double
      // never shares it with an integer, and on reading such a value comes back as a double.
      ajouterBigEndian(sortie, d < 0 ? 0 : UINT64_MAX);
      return true;
    }
    case Json::value_t::string: {
      const auto& s = cle.get_ref<const std::string&>();
      sortie.push_back(static_cast<char>(kTexte));
      ajouterEchappe(sortie, reinterpret_cast<const uint8_t*>(s.data()), s.size());
      return true;
    }
    case Json::value_t::binary: {
      const auto& b = cle.get_binary();
      sortie.push_back(static_cast<char>(kOctets));
      ajouterEchappe(sortie, b.data(), b.size());
      return true;
    }
    // Elements are encoded in turn and the array ends with one zero byte. Since every element
    // starts with a nonzero tag, [1] sorts before [1,"a"].
    case Json::value_t::array: {
      sortie.push_back(static_cast<char>(kTableau));
      for (const auto& e : cle)
        if (!encoder(e, sortie)) return false;
      sortie.push_back('\0');
      return true;
    }
    default:
      return false;
  }
}

// Decodes one value starting at pos and leaves pos just after it; an unknown tag byte throws
// std::runtime_error.
Json decoder(const std::string& s, size_t& pos) {
  uint8_t type = static_cast<uint8_t>(s.at(pos++));
  switch (type) {
    case kNombre: {
      double d = doubleDepuisTriable(lireBigEndian(s, pos));
      uint64_t brut = lireBigEndian(s, pos);
      int64_t i = static_cast<int64_t>(brut ^ (1ULL << 63));
      // The result is an integer only when the double is integral and the exact word converts back
      // to that same double. 1e19 read with an all-ones tie-breaker gives INT64_MAX, which
      // differs, so it decodes as a double; so does an unsigned integer above INT64_MAX.
      if (std::trunc(d) == d && static_cast<double>(i) == d) return Json(i);
      return Json(d);
    }
    case kTexte:
      return Json(lireEchappe(s, pos));
    case kOctets: {
      std::string b = lireEchappe(s, pos);
      return Json::binary(std::vector<uint8_t>(b.begin(), b.end()));
    }
    case kTableau: {
      Json a = Json::array();
      while (s.at(pos) != '\0') a.push_back(decoder(s, pos));
      ++pos;
      return a;
    }
    default:
      throw std::runtime_error("clé codée illisible");
  }
}

// Copies n bytes from a SQLite column pointer into a string, because decoder reads from
// std::string with bounds-checked access.
Json decoderCle(const void* p, int n) {
  std::string s(static_cast<const char*>(p), static_cast<size_t>(n));
  size_t pos = 0;
  return decoder(s, pos);
}

// Quotes an SQL identifier by doubling embedded double quotes, so any store or index name gives
// one identifier: a"b becomes "a""b".
std::string guillemets(const std::string& nom) {
  std::string r = "\"";
  for (char c : nom) {
    r.push_back(c);
    if (c == '"') r.push_back('"');
  }
  r.push_back('"');
  return r;
}

// Store tables are named m:<store> and index tables i:<store>:<index>, so neither can collide with
// the _kv_ catalogue tables.
std::string tableMagasin(const std::string& m) { return guillemets("m:" + m); }
std::string tableIndex(const std::string& m, const std::string& i) { return guillemets("i:" + m + ":" + i); }

// Value at a dotted path; nullptr when absent.
const Json* valeurAuChemin(const Json& valeur, const std::string& chemin) {
  // An empty path selects the whole value as the key.
  if (chemin.empty()) return &valeur;
  const Json* courant = &valeur;
  size_t debut = 0;
  while (true) {
    size_t point = chemin.find('.', debut);
    std::string segment =
        chemin.substr(debut, point == std::string::npos ? std::string::npos : point - debut);
    // Every segment needs an object to look into. "a.b" on {"a":{"b":5}} gives 5, and on {"a":[1]}
    // it gives nullptr.
    if (!courant->is_object()) return nullptr;
    auto it = courant->find(segment);
    if (it == courant->end()) return nullptr;
    courant = &*it;
    if (point == std::string::npos) return courant;
    debut = point + 1;
  }
}

// Key under a key path (string or array of strings); nullopt when missing or invalid.
std::optional<Json> cleAuChemin(const Json& valeur, const Json& chemin) {
  // A string path gives a single key. An array of paths gives an array key, where one missing or
  // invalid part makes the whole key missing: ["x","y"] on {"x":1,"y":"z"} gives [1,"z"].
  if (chemin.is_string()) {
    const Json* v = valeurAuChemin(valeur, chemin.get<std::string>());
    if (!v || !cleValide(*v)) return std::nullopt;
    return *v;
  }
  Json cle = Json::array();
  for (const auto& partie : chemin) {
    const Json* v = valeurAuChemin(valeur, partie.get<std::string>());
    if (!v || !cleValide(*v)) return std::nullopt;
    cle.push_back(*v);
  }
  return cle;
}

// Used only in messages. Byte keys are not printed, and invalid UTF-8 is replaced rather than
// making dump throw.
std::string texteCle(const Json& cle) {
  if (cle.is_binary()) return "<octets>";
  return cle.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Throws DataError naming the key when encoder rejects it, so callers never store a partial
// encoding.
std::string encoderCle(const Json& cle) {
  std::string r;
  if (!encoder(cle, r)) throw ErreurBase("Clé invalide : " + texteCle(cle), "DataError");
  return r;
}

// Validity is tested by encoding into a scratch string that is then discarded.
bool cleValide(const Json& cle) {
  std::string r;
  return encoder(cle, r);
}

// ---------------------------------------------------------------------------
// Catalogue of stores and indexes, kept in the database itself.

struct BaseLocale::Catalogue {
  // chemin is the key path (JSON null when the store takes explicit keys), and index lists the
  // declared indexes in name order.
  struct Mag {
    Json chemin;
    std::vector<IndexDecl> index;
  };
  // Keyed by store name, so names come out sorted.
  std::map<std::string, Mag> magasins;
};

namespace {

// Cached prepared statements of one connection.
struct RequeteCachee {
  // enUsage marks a statement currently lent to a live Requete. A second Requete with the same
  // SQL, for example nested inside a scan, then prepares its own statement instead.
  sqlite3_stmt* stmt = nullptr;
  bool enUsage = false;
};
// Finalizes every cached statement when a connection's entry is erased from the map.
struct Requetes {
  std::unordered_map<std::string, RequeteCachee> cache;
  ~Requetes() {
    for (auto& [_, r] : cache) sqlite3_finalize(r.stmt);
  }
};

// One statement cache per sqlite3 handle. The mutex guards only this map; lookups inside one
// connection's Requetes run without it.
std::map<sqlite3*, Requetes>& toutesRequetes() {
  static std::map<sqlite3*, Requetes> r;
  return r;
}
std::mutex& mutexRequetes() {
  static std::mutex m;
  return m;
}

// Borrows the cached statement for sql when it is free. SQL text seen for the first time is
// prepared as persistent and cached. If the cached statement is busy, a private one is prepared
// and finalized on destruction.
class Requete {
 public:
  Requete(sqlite3* db, const std::string& sql, const std::string& nomBase) : db_(db), nomBase_(nomBase) {
    Requetes* cache;
    {
      std::lock_guard<std::mutex> v(mutexRequetes());
      // operator[] creates the entry on first use, and std::map nodes keep their addresses across
      // later insertions, so the pointer stays usable after the lock is released.
      cache = &toutesRequetes()[db];
    }
    auto it = cache->cache.find(sql);
    if (it != cache->cache.end() && !it->second.enUsage) {
      stmt_ = it->second.stmt;
      enUsage_ = &it->second.enUsage;
    } else {
      // Only a SQL text with no cache entry is cached; a busy existing entry leads to a one-off
      // statement.
      bool garder = it == cache->cache.end();
      int rc =
          sqlite3_prepare_v3(db, sql.c_str(), -1, garder ? SQLITE_PREPARE_PERSISTENT : 0, &stmt_, nullptr);
      // The failed statement is finalized and the cache is left untouched, since the entry is only
      // added after a successful prepare; echec then throws.
      if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        echec(rc);
      }
      if (garder) {
        auto& entree = cache->cache[sql];
        entree.stmt = stmt_;
        enUsage_ = &entree.enUsage;
      } else {
        propre_ = true;
      }
    }
    // Private statements have no flag to set.
    if (enUsage_) *enUsage_ = true;
  }
  // Resetting and clearing bindings before releasing the flag means the next borrower never sees
  // this use's cursor position or parameters.
  ~Requete() {
    if (propre_) {
      sqlite3_finalize(stmt_);
      return;
    }
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    if (enUsage_) *enUsage_ = false;
  }
  Requete(const Requete&) = delete;
  Requete& operator=(const Requete&) = delete;
  Requete& blob(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so v may be destroyed right after the call.
    sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Requete& blobStatique(int i, const void* p, size_t n) {
    // SQLITE_STATIC keeps only the pointer, so the bytes must stay alive until the statement has
    // finished stepping.
    sqlite3_bind_blob(stmt_, i, p, static_cast<int>(n), SQLITE_STATIC);
    return *this;
  }
  Requete& texte(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Requete& entier(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  // true when a row is available.
  bool pas() {
    // Returns true for a row and false at the end; any other code throws through echec.
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    echec(rc);
  }
  // Returns the raw code to callers that turn constraint failures into their own errors.
  int pasCode() {
    int rc = sqlite3_step(stmt_);
    return rc;
  }
  // Copies the column bytes; a NULL column gives an empty string.
  std::string colBlob(int i) {
    const void* p = sqlite3_column_blob(stmt_, i);
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }
  // The pointer and size are valid only until the next step or reset, so callers decode the row
  // before calling pas again.
  const void* colPtr(int i) { return sqlite3_column_blob(stmt_, i); }
  int colTaille(int i) { return sqlite3_column_bytes(stmt_, i); }
  int64_t colEntier(int i) { return sqlite3_column_int64(stmt_, i); }
  sqlite3_stmt* stmt() { return stmt_; }
  // With extended result codes on, the low byte is the primary code; SQLITE_BUSY_SNAPSHOT (517)
  // masks to SQLITE_BUSY (5). Busy or locked gives TransactionError, full disk gives
  // QuotaExceededError, and corruption or a non-database gives UnknownError carrying SQLite's
  // message.
  [[noreturn]] void echec(int rc) {
    std::string detail = sqlite3_errmsg(db_);
    int primaire = rc & 0xFF;
    if (primaire == SQLITE_BUSY || primaire == SQLITE_LOCKED)
      throw ErreurBase("La base locale « " + nomBase_ +
                           " » est occupée par une autre fenêtre ou un autre programme : réessayez dans un "
                           "instant.",
                       "TransactionError");
    if (primaire == SQLITE_FULL)
      throw ErreurBase("Disque plein : la base locale « " + nomBase_ + " » ne peut plus rien enregistrer.",
                       "QuotaExceededError");
    if (primaire == SQLITE_CORRUPT || primaire == SQLITE_NOTADB)
      throw ErreurBase("La base locale « " + nomBase_ +
                           " » est endommagée : le fichier est conservé tel quel pour l'assistance.",
                       "UnknownError", detail);
    throw ErreurBase("Erreur de la base locale « " + nomBase_ + " » : l'opération n'a pas abouti.",
                     "UnknownError", detail);
  }

 private:
  sqlite3* db_;
  const std::string& nomBase_;
  sqlite3_stmt* stmt_ = nullptr;
  bool propre_ = false;  // not from the cache (the cached one is busy)
  bool* enUsage_ = nullptr;
};

// Runs SQL text that may hold several statements and returns no rows. Errors map as in echec,
// except that corruption falls into the general UnknownError.
void executerSql(sqlite3* db, const std::string& sql, const std::string& nomBase) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string detail = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    int primaire = rc & 0xFF;
    if (primaire == SQLITE_BUSY || primaire == SQLITE_LOCKED)
      throw ErreurBase("La base locale « " + nomBase +
                           " » est occupée par une autre fenêtre ou un autre programme : réessayez dans un "
                           "instant.",
                       "TransactionError");
    if (primaire == SQLITE_FULL)
      throw ErreurBase("Disque plein : la base locale « " + nomBase + " » ne peut plus rien enregistrer.",
                       "QuotaExceededError");
    throw ErreurBase("Erreur de la base locale « " + nomBase + " » : l'opération n'a pas abouti.",
                     "UnknownError", detail);
  }
}

// Returns the first column of the first row, or 0 when there is no row, using the same statement
// cache as other queries.
int64_t pragmaEntier(sqlite3* db, const char* pragma, const std::string& nomBase) {
  Requete r(db, std::string("PRAGMA ") + pragma, nomBase);
  return r.pas() ? r.colEntier(0) : 0;
}

// Conditions for a key range on column `col`, binding from parameter `premier`.
std::string conditionPlage(const Plage& p, const std::string& col, std::vector<std::string>& params) {
  // Adds one bound clause per given end and pushes the encoded bounds in that same order, so
  // callers bind them from 1 and put LIMIT after them. An exclusive lower bound alone gives " AND
  // k > ?" with one parameter, and no bounds give an empty string. Invalid bounds throw DataError.
  std::string sql;
  if (p.bas) {
    sql += " AND " + col + (p.basExclu ? " > ?" : " >= ?");
    params.push_back(encoderCle(*p.bas));
  }
  if (p.haut) {
    sql += " AND " + col + (p.hautExclu ? " < ?" : " <= ?");
    params.push_back(encoderCle(*p.haut));
  }
  return sql;
}

// dump throws on strings that are not valid UTF-8, and that error is reported as DataError.
std::string texteValeur(const Json& valeur) {
  try {
    return valeur.dump();
  } catch (const Json::exception&) {
    throw ErreurBase("Enregistrement illisible : texte non UTF-8.", "DataError");
  }
}

// Type 1 (the t column written for bytes) returns the raw bytes. Anything else is parsed as JSON
// without exceptions, and a parse failure becomes DataError.
Json lireValeur(const void* p, int n, int64_t type) {
  if (type == 1) {
    const auto* o = static_cast<const uint8_t*>(p);
    return Json::binary(std::vector<uint8_t>(o, o + n));
  }
  Json v = Json::parse(static_cast<const char*>(p), static_cast<const char*>(p) + n, nullptr, false);
  if (v.is_discarded())
    throw ErreurBase("Un enregistrement de la base locale est illisible : il est laissé tel quel.",
                     "DataError");
  return v;
}

}  // namespace

// True only when the first 16 bytes equal the SQLite header string including its final zero;
// shorter or unreadable files give false.
bool aEnTeteDeBase(const std::filesystem::path& fichier) {
  std::ifstream f(fichier, std::ios::binary);
  char entete[16] = {};
  if (!f.read(entete, sizeof entete)) return false;
  return std::memcmp(entete, "SQLite format 3\0", sizeof entete) == 0;
}

// Decodes a record's raw bytes; binaire selects the bytes form, like t = 1.
Json decoderEnregistrement(std::string_view octets, bool binaire) {
  return lireValeur(octets.data(), static_cast<int>(octets.size()), binaire ? 1 : 0);
}

// ---------------------------------------------------------------------------

struct InstructionGardee::Etat {
  // Holds one Requete, so an InstructionGardee keeps its statement borrowed for its whole life.
  Requete requete;
};

// A prepare failure throws from this constructor through Requete.
InstructionGardee::InstructionGardee(BaseLocale& base, const std::string& sql)
    : etat_(new Etat{Requete(base.connexion(), sql, base.nom())}) {}
InstructionGardee::~InstructionGardee() = default;
sqlite3_stmt* InstructionGardee::stmt() { return etat_->requete.stmt(); }

// Takes ownership of db, which the destructor closes.
BaseLocale::BaseLocale(sqlite3* db, std::filesystem::path fichier, std::string nom)
    : db_(db), fichier_(std::move(fichier)), nom_(std::move(nom)) {}

// The cache entry is erased first, which finalizes its cached statements, and only then is the
// connection closed.
BaseLocale::~BaseLocale() {
  {
    std::lock_guard<std::mutex> v(mutexRequetes());
    toutesRequetes().erase(db_);
  }
  sqlite3_close_v2(db_);
}

namespace {

// Opens with NOMUTEX, so SQLite does not serialize calls on this handle. Any failure closes the
// handle and throws OpenError, leaving the file on disk as it is.
sqlite3* ouvrirConnexion(const std::filesystem::path& fichier, const std::string& nom, bool creer) {
  sqlite3* db = nullptr;
  int drapeaux = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (creer ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(fichier.string().c_str(), &db, drapeaux, nullptr);
  auto echec = [&](const std::string& detail) {
    if (db) sqlite3_close_v2(db);
    throw ErreurBase("La base locale « " + nom + " » ne s'ouvre pas ; le fichier " + fichier.string() +
                         " est conservé tel quel pour l'assistance.",
                     "OpenError", detail);
  };
  // SQLite's own message is used when a handle exists; otherwise the generic text for the code.
  if (rc != SQLITE_OK) echec(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Extended codes are enabled here, which is why every check masks the result with 0xFF.
  sqlite3_extended_result_codes(db, 1);
  // Reading the header first: a file that is not a database stops here.
  char* err = nullptr;
  // Every page read through the memory map stays in the till's resident
  // memory: the map covers the head of the file (schema, indexes and a small
  // shop's whole database); a year of history beyond it goes through the
  // bounded page cache.
  const char* reglages =
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=OFF;"
      "PRAGMA wal_autocheckpoint=4000; PRAGMA mmap_size=33554432; PRAGMA cache_size=-16000;";
  // A negative cache_size counts KiB, so the page cache stays near 16000 KiB, and mmap_size is 32
  // MiB. WAL with synchronous=FULL makes each commit durable. A failure here, such as a file that
  // is not a database, goes to echec.
  rc = sqlite3_exec(db, reglages, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string detail = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    echec(detail);
  }
  // journal_mode answers even on some damaged files: check the schema is readable.
  rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string detail = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    echec(detail);
  }
  return db;
}

}  // namespace

// Opens or creates the file and compares user_version with version. A newer file throws
// VersionError. An older file is upgraded inside one write transaction in which procedure receives
// a MiseANiveau and the old version. The new user_version is written before COMMIT, and any
// exception rolls everything back.
std::unique_ptr<BaseLocale> BaseLocale::ouvrir(const std::filesystem::path& fichier, const std::string& nom,
                                               int version, const ProcedureMiseANiveau& procedure) {
  sqlite3* db = ouvrirConnexion(fichier, nom, true);
  // Wrapped before any throw, so the destructor closes the connection on every error path.
  std::unique_ptr<BaseLocale> base(new BaseLocale(db, fichier, nom));
  int64_t actuelle = pragmaEntier(db, "user_version", nom);
  if (actuelle > version)
    throw ErreurBase(
        "La base locale « " + nom + " » a été écrite par une version plus récente de la caisse (" +
            std::to_string(actuelle) + " > " + std::to_string(version) + ") : mettez la caisse à jour.",
        "VersionError");
  if (actuelle < version) {
    std::lock_guard<std::recursive_mutex> verrou(base->mutex_);
    // IMMEDIATE takes the write lock at once, so two processes cannot both run the upgrade; the
    // loser waits up to the busy timeout.
    executerSql(db, "BEGIN IMMEDIATE", nom);
    try {
      actuelle = pragmaEntier(db, "user_version", nom);  // another process may have done it
      if (actuelle < version) {
        // Created IF NOT EXISTS, so the first upgrade of a new file sets up the catalogue tables
        // and later ones leave them alone.
        executerSql(
            db,
            "CREATE TABLE IF NOT EXISTS _kv_magasins(nom TEXT PRIMARY KEY, chemin TEXT NOT NULL);"
            "CREATE TABLE IF NOT EXISTS _kv_index(magasin TEXT NOT NULL, nom TEXT NOT NULL, chemin TEXT "
            "NOT NULL, uniq INTEGER NOT NULL, PRIMARY KEY(magasin, nom));",
            nom);
        // An empty scope means every store is reachable and true asks for writing, so
        // verifierPortee lets upgrade steps write anywhere.
        Transaction t(*base, {}, true);
        // While courante_ is set, apresValidation queues callbacks instead of running them in the
        // middle of the upgrade.
        base->courante_ = &t;
        MiseANiveau maj(*base, t);
        try {
          procedure(maj, static_cast<int>(actuelle));
        } catch (const std::exception& e) {
          throw ErreurBase("La mise à niveau de la base locale « " + nom +
                               " » a échoué : elle reste en version " + std::to_string(actuelle) +
                               ", rien n'a été perdu.",
                           "AbortError", detailTechnique(e));
        }
        base->courante_ = nullptr;
        // The version is written inside the same transaction, so an interrupted upgrade leaves the
        // old number.
        executerSql(db, "PRAGMA user_version=" + std::to_string(version), nom);
      }
      executerSql(db, "COMMIT", nom);
    } catch (...) {
      base->courante_ = nullptr;
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      // Rolled-back CREATE or DROP statements would make the cached catalogue stale, so it is
      // dropped before rethrowing.
      base->catalogue_.reset();
      throw;
    }
    base->catalogue_.reset();
  }
  return base;
}

// Returns nullptr when the file is missing. Tries "ro" first, then "ro&immutable=1" for copies
// without a usable shared-memory file, and only a failure of the second attempt throws. query_only
// makes the connection refuse writes, and the count checks the schema can be read.
std::unique_ptr<BaseLocale> BaseLocale::ouvrirLectureSeule(const std::filesystem::path& fichier,
                                                           const std::string& nom) {
  std::error_code ec;
  if (!std::filesystem::exists(fichier, ec)) return nullptr;
  // A copy on read-only media may lack its shared-memory file: read it as immutable then.
  for (const char* mode : {"ro", "ro&immutable=1"}) {
    sqlite3* db = nullptr;
    const std::string uri = "file:" + fichier.string() + "?mode=" + mode;
    int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc == SQLITE_OK)
      rc = sqlite3_exec(db, "PRAGMA query_only=1; SELECT count(*) FROM sqlite_schema", nullptr, nullptr,
                        nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(db, kBusyTimeoutMs);
      auto base = std::unique_ptr<BaseLocale>(new BaseLocale(db, fichier, nom));
      base->lectureSeule_ = true;
      return base;
    }
    const std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) sqlite3_close_v2(db);
    if (std::string(mode) != "ro")
      throw ErreurBase("La base locale « " + nom + " » ne s'ouvre pas en lecture ; le fichier " +
                           fichier.string() + " est laissé tel quel.",
                       "OpenError", detail);
  }
  return nullptr;
}

// Same opening as ouvrir but never creates the file and does not check or upgrade the version;
// returns nullptr when the file is missing.
std::unique_ptr<BaseLocale> BaseLocale::ouvrirExistante(const std::filesystem::path& fichier,
                                                        const std::string& nom) {
  std::error_code ec;
  if (!std::filesystem::exists(fichier, ec)) return nullptr;
  sqlite3* db = ouvrirConnexion(fichier, nom, false);
  return std::unique_ptr<BaseLocale>(new BaseLocale(db, fichier, nom));
}

int BaseLocale::version() {
  std::lock_guard<std::recursive_mutex> verrou(mutex_);
  return static_cast<int>(pragmaEntier(db_, "user_version", nom_));
}

// Builds a fresh catalogue. When _kv_magasins does not exist yet the catalogue is empty. Index
// rows for unlisted stores are skipped, and ORDER BY leaves each store's index list sorted by
// name. Key paths are stored as JSON text and parsed back here.
void BaseLocale::chargerCatalogue() {
  auto cat = std::make_unique<Catalogue>();
  bool existe = false;
  {
    Requete r(db_, "SELECT 1 FROM sqlite_schema WHERE type='table' AND name='_kv_magasins'", nom_);
    existe = r.pas();
  }
  if (existe) {
    {
      Requete r(db_, "SELECT nom, chemin FROM _kv_magasins", nom_);
      while (r.pas()) cat->magasins[r.colBlob(0)].chemin = Json::parse(r.colBlob(1));
    }
    Requete r(db_, "SELECT magasin, nom, chemin, uniq FROM _kv_index ORDER BY magasin, nom", nom_);
    while (r.pas()) {
      auto it = cat->magasins.find(r.colBlob(0));
      if (it == cat->magasins.end()) continue;
      it->second.index.push_back({r.colBlob(1), Json::parse(r.colBlob(2)), r.colEntier(3) != 0});
    }
  }
  catalogue_ = std::move(cat);
}

const BaseLocale::Catalogue& BaseLocale::catalogue() {
  int64_t v = pragmaEntier(db_, "schema_version", nom_);
  if (!catalogue_ || v != versionSchemaCatalogue_) {
    chargerCatalogue();
    versionSchemaCatalogue_ = v;
  }
  return *catalogue_;
}

// Reads the catalogue inside a read transaction so the list matches one snapshot; names come out
// sorted because the catalogue map is ordered.
std::vector<std::string> BaseLocale::nomsMagasins() {
  return lire({}, [&](Transaction&) {
    std::vector<std::string> noms;
    for (const auto& [n, _] : catalogue().magasins) noms.push_back(n);
    return noms;
  });
}

bool BaseLocale::aMagasin(const std::string& magasin) {
  return lire({}, [&](Transaction&) { return catalogue().magasins.count(magasin) > 0; });
}

// Returns a copy of the index list, or an empty list for an unknown store.
std::vector<IndexDecl> BaseLocale::indexDe(const std::string& magasin) {
  return lire({}, [&](Transaction&) {
    auto it = catalogue().magasins.find(magasin);
    return it == catalogue().magasins.end() ? std::vector<IndexDecl>{} : it->second.index;
  });
}

// A null result means either no such store or a store with explicit keys.
Json BaseLocale::cheminDe(const std::string& magasin) {
  return lire({}, [&](Transaction&) {
    auto it = catalogue().magasins.find(magasin);
    return it == catalogue().magasins.end() ? Json() : it->second.chemin;
  });
}

// Throws NotFoundError for the first name absent from the catalogue.
void BaseLocale::verifierMagasins(const std::vector<std::string>& magasins) {
  const auto& cat = catalogue();
  for (const auto& m : magasins)
    if (!cat.magasins.count(m))
      throw ErreurBase("Magasin inconnu dans la base locale « " + nom_ + " » : " + m, "NotFoundError");
}

// A write transaction takes the lock at BEGIN, so it waits out contention at the start instead of
// failing on its first write; plain BEGIN is deferred.
void BaseLocale::commencer(bool ecriture) { executerSql(db_, ecriture ? "BEGIN IMMEDIATE" : "BEGIN", nom_); }

// A failed COMMIT is rolled back explicitly and the catalogue dropped before AbortError is thrown
// with SQLite's message.
void BaseLocale::valider() {
  int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    std::string detail = sqlite3_errmsg(db_);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    catalogue_.reset();
    throw ErreurBase("La transaction de la base locale « " + nom_ + " » n'a pas pu s'enregistrer.",
                     "AbortError", detail);
  }
}

void BaseLocale::annuler() {
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  catalogue_.reset();  // an upgrade step may have been undone
}

// Inside a current transaction the callback waits in the queue. Otherwise it runs at once,
// together with anything queued earlier.
void BaseLocale::apresValidation(std::function<void()> fn) {
  std::lock_guard<std::recursive_mutex> verrou(mutex_);
  if (courante_) {
    apresValidation_.push_back(std::move(fn));
    return;
  }
  apresValidation_.push_back(std::move(fn));
  lancerApresValidation();
}

// The queue is swapped out first, so callbacks that register more callbacks add to a fresh list
// rather than the one being walked. An exception from one callback is logged and the rest still
// run.
void BaseLocale::lancerApresValidation() noexcept {
  std::vector<std::function<void()>> rappels;
  rappels.swap(apresValidation_);
  for (auto& rappel : rappels) {
    try {
      rappel();
    } catch (const std::exception& e) {
      consoleErreur("db", std::string("suite de transaction en échec : ") + e.what());
    } catch (...) {
      consoleErreur("db", "suite de transaction en échec");
    }
  }
}

// Disables the checkpoint on close and keeps the WAL file after close, so the database, WAL and
// shared-memory files are left on disk as they stand.
void BaseLocale::garderFichiersTelsQuels() {
  std::lock_guard<std::recursive_mutex> verrou(mutex_);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  int garder = 1;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &garder);
}

void BaseLocale::rejoindreInterdit() {
  throw ErreurBase("Écriture demandée dans une transaction en lecture seule.", "ReadOnlyError");
}

// Computes a record's key from the store's key path without writing anything. Stores with explicit
// keys, and values whose path is missing or invalid, give DataError.
Json BaseLocale::cleDe(const std::string& magasin, const Json& valeur) {
  return lire({magasin}, [&](Transaction&) {
    const auto& mag = catalogue().magasins.at(magasin);
    if (mag.chemin.is_null())
      throw ErreurBase("Le magasin « " + magasin + " » n'a pas de chemin de clé.", "DataError");
    auto cle = cleAuChemin(valeur, mag.chemin);
    if (!cle)
      throw ErreurBase("Clé absente ou invalide pour « " + magasin + " » (" + mag.chemin.dump() + ").",
                       "DataError");
    return *cle;
  });
}

// Each of these wrappers runs one operation in its own transaction scoped to the single store.
std::optional<Json> BaseLocale::get(const std::string& magasin, const Json& cle) {
  return lire({magasin}, [&](Transaction& t) { return t.get(magasin, cle); });
}
std::vector<Json> BaseLocale::all(const std::string& magasin, const Plage& plage, size_t limite,
                                  bool inverse) {
  return lire({magasin}, [&](Transaction& t) { return t.all(magasin, plage, limite, inverse); });
}
void BaseLocale::put(const std::string& magasin, const Json& valeur, const std::optional<Json>& cle) {
  ecrire({magasin}, [&](Transaction& t) { t.put(magasin, valeur, cle); });
}
void BaseLocale::add(const std::string& magasin, const Json& valeur, const std::optional<Json>& cle) {
  ecrire({magasin}, [&](Transaction& t) { t.add(magasin, valeur, cle); });
}
void BaseLocale::remove(const std::string& magasin, const Json& cle) {
  ecrire({magasin}, [&](Transaction& t) { t.remove(magasin, cle); });
}
int64_t BaseLocale::count(const std::string& magasin, const Plage& plage) {
  return lire({magasin}, [&](Transaction& t) { return t.count(magasin, plage); });
}

// Adds one store and its indexes outside an upgrade procedure, using the same transaction and
// rollback pattern as ouvrir. user_version goes up by one only when the store was actually
// created.
void BaseLocale::ajouterMagasinHorsSchema(const MagasinDecl& decl) {
  std::lock_guard<std::recursive_mutex> verrou(mutex_);
  executerSql(db_, "BEGIN IMMEDIATE", nom_);
  try {
    executerSql(db_,
                "CREATE TABLE IF NOT EXISTS _kv_magasins(nom TEXT PRIMARY KEY, chemin TEXT NOT NULL);"
                "CREATE TABLE IF NOT EXISTS _kv_index(magasin TEXT NOT NULL, nom TEXT NOT NULL, chemin TEXT "
                "NOT NULL, uniq INTEGER NOT NULL, PRIMARY KEY(magasin, nom));",
                nom_);
    Transaction t(*this, {}, true);
    courante_ = &t;
    MiseANiveau maj(*this, t);
    if (!maj.aMagasin(decl.nom)) {
      maj.creerMagasin(decl.nom, decl.chemin);
      for (const auto& i : decl.index) maj.creerIndex(decl.nom, i);
      int64_t v = pragmaEntier(db_, "user_version", nom_);
      executerSql(db_, "PRAGMA user_version=" + std::to_string(v + 1), nom_);
    }
    courante_ = nullptr;
    executerSql(db_, "COMMIT", nom_);
  } catch (...) {
    courante_ = nullptr;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    catalogue_.reset();
    throw;
  }
  catalogue_.reset();
}

// A passive checkpoint copies what it can from the WAL into the database without waiting on
// readers or writers.
void BaseLocale::pointDeControle() {
  std::lock_guard<std::recursive_mutex> verrou(mutex_);
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Transaction

void Transaction::verifierPortee(const std::string& magasin, bool pourEcrire) const {
  // An empty scope admits every store. Checks run in order: scope, then existence in the
  // catalogue, then write permission.
  if (!magasins_.empty()) {
    bool trouve = false;
    for (const auto& m : magasins_)
      if (m == magasin) trouve = true;
    if (!trouve)
      throw ErreurBase("Le magasin « " + magasin + " » n'est pas dans la portée de cette transaction.",
                       "NotFoundError");
  }
  if (!base_.catalogue().magasins.count(magasin))
    throw ErreurBase("Magasin inconnu dans la base locale « " + base_.nom_ + " » : " + magasin,
                     "NotFoundError");
  if (pourEcrire && !ecriture_)
    throw ErreurBase("Écriture demandée dans une transaction en lecture seule.", "ReadOnlyError");
}

// The key is encoded first, so an invalid key throws DataError before any query; the t column
// decides bytes or JSON.
std::optional<Json> Transaction::get(const std::string& magasin, const Json& cle) {
  verifierPortee(magasin, false);
  std::string k = encoderCle(cle);
  Requete r(base_.db_, "SELECT t, v FROM " + tableMagasin(magasin) + " WHERE k = ?", base_.nom_);
  r.blob(1, k);
  if (!r.pas()) return std::nullopt;
  return lireValeur(r.colPtr(1), r.colTaille(1), r.colEntier(0));
}

// Throws DataError when the stored record is JSON rather than bytes.
std::optional<std::vector<uint8_t>> Transaction::getOctets(const std::string& magasin, const Json& cle) {
  auto v = get(magasin, cle);
  if (!v) return std::nullopt;
  if (!v->is_binary()) throw ErreurBase("Cet enregistrement n'est pas une suite d'octets.", "DataError");
  return std::vector<uint8_t>(v->get_binary().begin(), v->get_binary().end());
}

// Tests for presence without reading or decoding the value.
bool Transaction::contient(const std::string& magasin, const Json& cle) {
  verifierPortee(magasin, false);
  Requete r(base_.db_, "SELECT 1 FROM " + tableMagasin(magasin) + " WHERE k = ?", base_.nom_);
  r.blob(1, encoderCle(cle));
  return r.pas();
}

// Visits rows in key order, or descending when inverse, decoding each key and value before calling
// fn, and stops when fn returns false. The statement stays borrowed for the whole walk, so the
// same SQL inside fn gets a private statement.
void Transaction::parcourir(const std::string& magasin, const Plage& plage,
                            const std::function<bool(const Json&, const Json&)>& fn, bool inverse) {
  verifierPortee(magasin, false);
  std::vector<std::string> params;
  std::string sql = "SELECT k, t, v FROM " + tableMagasin(magasin) + " WHERE 1" +
                    conditionPlage(plage, "k", params) + (inverse ? " ORDER BY k DESC" : " ORDER BY k");
  Requete r(base_.db_, sql, base_.nom_);
  for (size_t i = 0; i < params.size(); ++i) r.blob(static_cast<int>(i + 1), params[i]);
  while (r.pas()) {
    Json cle = decoderCle(r.colPtr(0), r.colTaille(0));
    Json valeur = lireValeur(r.colPtr(2), r.colTaille(2), r.colEntier(1));
    if (!fn(cle, valeur)) break;
  }
}

// Passes each value's raw bytes without parsing, with true for byte records. The string_view
// points into SQLite's row buffer and is valid only during that call.
void Transaction::parcourirTextes(const std::string& magasin, const Plage& plage,
                                  const std::function<bool(std::string_view, bool)>& fn) {
  verifierPortee(magasin, false);
  std::vector<std::string> params;
  std::string sql = "SELECT t, v FROM " + tableMagasin(magasin) + " WHERE 1" +
                    conditionPlage(plage, "k", params) + " ORDER BY k";
  Requete r(base_.db_, sql, base_.nom_);
  for (size_t i = 0; i < params.size(); ++i) r.blob(static_cast<int>(i + 1), params[i]);
  while (r.pas()) {
    const std::string_view texte(static_cast<const char*>(r.colPtr(1)), static_cast<size_t>(r.colTaille(1)));
    if (!fn(texte, r.colEntier(0) == 1)) break;
  }
}

// Range parameters are bound from 1 and LIMIT takes the next slot: with both ends and limite 10,
// the bounds are ?1 and ?2 and the limit is ?3. A limite of 0 means no limit.
std::vector<Json> Transaction::all(const std::string& magasin, const Plage& plage, size_t limite,
                                   bool inverse) {
  verifierPortee(magasin, false);
  std::vector<std::string> params;
  std::string sql = "SELECT t, v FROM " + tableMagasin(magasin) + " WHERE 1" +
                    conditionPlage(plage, "k", params) + (inverse ? " ORDER BY k DESC" : " ORDER BY k") +
                    (limite ? " LIMIT ?" : "");
  Requete r(base_.db_, sql, base_.nom_);
  int i = 1;
  for (const auto& p : params) r.blob(i++, p);
  if (limite) r.entier(i, static_cast<int64_t>(limite));
  std::vector<Json> res;
  while (r.pas()) res.push_back(lireValeur(r.colPtr(1), r.colTaille(1), r.colEntier(0)));
  return res;
}

// Same query shape as all, but returns decoded keys only.
std::vector<Json> Transaction::cles(const std::string& magasin, const Plage& plage, size_t limite,
                                    bool inverse) {
  verifierPortee(magasin, false);
  std::vector<std::string> params;
  std::string sql = "SELECT k FROM " + tableMagasin(magasin) + " WHERE 1" +
                    conditionPlage(plage, "k", params) + (inverse ? " ORDER BY k DESC" : " ORDER BY k") +
                    (limite ? " LIMIT ?" : "");
  Requete r(base_.db_, sql, base_.nom_);
  int i = 1;
  for (const auto& p : params) r.blob(i++, p);
  if (limite) r.entier(i, static_cast<int64_t>(limite));
  std::vector<Json> res;
  while (r.pas()) res.push_back(decoderCle(r.colPtr(0), r.colTaille(0)));
  return res;
}

int64_t Transaction::count(const std::string& magasin, const Plage& plage) {
  verifierPortee(magasin, false);
  std::vector<std::string> params;
  // Without a WHERE clause SQLite counts from the smallest b-tree of the table.
  std::string sql = "SELECT count(*) FROM " + tableMagasin(magasin);
  // A WHERE clause is added only when at least one end is bounded.
  if (plage.bas || plage.haut) sql += " WHERE 1" + conditionPlage(plage, "k", params);
  Requete r(base_.db_, sql, base_.nom_);
  int i = 1;
  for (const auto& p : params) r.blob(i++, p);
  return r.pas() ? r.colEntier(0) : 0;
}

// Throws NotFoundError when the index is not declared. Joins index rows to records by primary key
// and applies the range to the index key. Rows are ordered by index key, then primary key, both
// reversed when inverse, so equal index keys come back in key order.
std::vector<Json> Transaction::parIndex(const std::string& magasin, const std::string& index,
                                        const Plage& plage, size_t limite, bool inverse) {
  verifierPortee(magasin, false);
  const auto& mag = base_.catalogue().magasins.at(magasin);
  bool existe = false;
  for (const auto& i : mag.index) existe = existe || i.nom == index;
  if (!existe)
    throw ErreurBase("Index inconnu « " + index + " » sur le magasin « " + magasin + " ».", "NotFoundError");
  std::vector<std::string> params;
  std::string ordre = inverse ? " DESC" : "";
  std::string sql = "SELECT m.t, m.v FROM " + tableIndex(magasin, index) + " i JOIN " +
                    tableMagasin(magasin) + " m ON m.k = i.pk WHERE 1" +
                    conditionPlage(plage, "i.ik", params) + " ORDER BY i.ik" + ordre + ", i.pk" + ordre +
                    (limite ? " LIMIT ?" : "");
  Requete r(base_.db_, sql, base_.nom_);
  int n = 1;
  for (const auto& p : params) r.blob(n++, p);
  if (limite) r.entier(n, static_cast<int64_t>(limite));
  std::vector<Json> res;
  while (r.pas()) res.push_back(lireValeur(r.colPtr(1), r.colTaille(1), r.colEntier(0)));
  return res;
}

std::optional<Json> Transaction::getParIndex(const std::string& magasin, const std::string& index,
                                             const Json& cle) {
  // With limit 1 and ascending order, this returns the record with the lowest primary key among
  // those sharing the index key.
  auto r = parIndex(magasin, index, Plage::seule(cle), 1);
  if (r.empty()) return std::nullopt;
  return r.front();
}

int64_t Transaction::countParIndex(const std::string& magasin, const std::string& index, const Plage& plage) {
  verifierPortee(magasin, false);
  std::vector<std::string> params;
  // Counts rows of the index table, so records without a valid index key are not counted.
  std::string sql =
      "SELECT count(*) FROM " + tableIndex(magasin, index) + " WHERE 1" + conditionPlage(plage, "ik", params);
  Requete r(base_.db_, sql, base_.nom_);
  int n = 1;
  for (const auto& p : params) r.blob(n++, p);
  return r.pas() ? r.colEntier(0) : 0;
}

// put removes this key's rows from every index and then upserts, while add does a plain INSERT
// where an existing key gives ErreurCleExistante. Only JSON records (valeur set) then get one row
// per index whose path yields a valid key. Changes already made by this call remain until the
// enclosing transaction is rolled back.
void Transaction::ecrireValeur(const std::string& magasin, const Json& cleDonnee, const std::string& texte,
                               bool estOctets, const Json* valeur, bool ajout) {
  const auto& mag = base_.catalogue().magasins.at(magasin);
  std::string k = encoderCle(cleDonnee);
  // With add, an existing record makes the insert fail, so there are no old index rows to remove.
  if (!ajout && !mag.index.empty()) {
    for (const auto& i : mag.index) {
      Requete d(base_.db_, "DELETE FROM " + tableIndex(magasin, i.nom) + " WHERE pk = ?", base_.nom_);
      d.blob(1, k);
      d.pas();
    }
  }
  {
    std::string sql = ajout
                          ? "INSERT INTO " + tableMagasin(magasin) + "(k, t, v) VALUES(?, ?, ?)"
                          : "INSERT INTO " + tableMagasin(magasin) +
                                "(k, t, v) VALUES(?, ?, ?) ON CONFLICT(k) DO UPDATE SET t = excluded.t, v = "
                                "excluded.v";
    Requete r(base_.db_, sql, base_.nom_);
    // texte is a parameter that outlives r, so its bytes are bound without a copy.
    r.blob(1, k).entier(2, estOctets ? 1 : 0).blobStatique(3, texte.data(), texte.size());
    int rc = r.pasCode();
    // Masking catches extended codes such as SQLITE_CONSTRAINT_PRIMARYKEY as well as the plain
    // code.
    if ((rc & 0xFF) == SQLITE_CONSTRAINT)
      throw ErreurCleExistante("Un enregistrement de clé " + texteCle(cleDonnee) + " existe déjà dans « " +
                                   magasin + " » : rien n'a été écrit.",
                               magasin, cleDonnee);
    if (rc != SQLITE_DONE) r.echec(rc);
  }
  if (valeur) {
    for (const auto& i : mag.index) {
      auto ik = cleAuChemin(*valeur, i.chemin);
      if (!ik) continue;  // records without a valid index key are not indexed
      Requete r(base_.db_, "INSERT INTO " + tableIndex(magasin, i.nom) + "(ik, pk) VALUES(?, ?)", base_.nom_);
      r.blob(1, encoderCle(*ik)).blob(2, k);
      int rc = r.pasCode();
      if ((rc & 0xFF) == SQLITE_CONSTRAINT)
        throw ErreurCleExistante("La valeur " + texteCle(*ik) + " de l'index unique « " + i.nom + " » de « " +
                                     magasin + " » est déjà prise : rien n'a été écrit.",
                                 magasin, *ik);
      if (rc != SQLITE_DONE) r.echec(rc);
    }
  }
}

namespace {
// Explicit-key stores require a valid cle. Stores with a key path refuse cle and take the key from
// the value: path "id" on {"id":7} gives 7.
Json cleEcriture(const BaseLocale::Catalogue& cat, const std::string& magasin, const Json& valeur,
                 const std::optional<Json>& cle) {
  const auto& mag = cat.magasins.at(magasin);
  if (mag.chemin.is_null()) {
    if (!cle) throw ErreurBase("Le magasin « " + magasin + " » demande une clé explicite.", "DataError");
    if (!cleValide(*cle))
      throw ErreurBase("Clé invalide pour « " + magasin + " » : " + texteCle(*cle), "DataError");
    return *cle;
  }
  if (cle)
    throw ErreurBase(
        "Le magasin « " + magasin + " » prend sa clé dans l'enregistrement : pas de clé explicite.",
        "DataError");
  auto k = cleAuChemin(valeur, mag.chemin);
  if (!k)
    throw ErreurBase("Clé absente ou invalide pour « " + magasin + " » (" + mag.chemin.dump() + ").",
                     "DataError");
  return *k;
}
}  // namespace

void Transaction::put(const std::string& magasin, const Json& valeur, const std::optional<Json>& cle) {
  ecrireEnregistrement(magasin, valeur, cle, false);
}

void Transaction::add(const std::string& magasin, const Json& valeur, const std::optional<Json>& cle) {
  ecrireEnregistrement(magasin, valeur, cle, true);
}

// Byte values are stored with t = 1 and get no index rows. JSON values are dumped to text, with
// DataError on invalid UTF-8, and are indexed.
void Transaction::ecrireEnregistrement(const std::string& magasin, const Json& valeur,
                                       const std::optional<Json>& cle, bool ajoutSeulement) {
  verifierPortee(magasin, true);
  Json k = cleEcriture(base_.catalogue(), magasin, valeur, cle);
  if (valeur.is_binary()) {
    const auto& b = valeur.get_binary();
    ecrireValeur(magasin, k, std::string(b.begin(), b.end()), true, nullptr, ajoutSeulement);
    return;
  }
  ecrireValeur(magasin, k, texteValeur(valeur), false, &valeur, ajoutSeulement);
}

// The empty value means only explicit-key stores accept this call; for a store with a key path,
// cleEcriture rejects the supplied key.
void Transaction::putOctets(const std::string& magasin, const Json& cle, const std::vector<uint8_t>& octets) {
  verifierPortee(magasin, true);
  Json k = cleEcriture(base_.catalogue(), magasin, Json(), cle);
  ecrireValeur(magasin, k, std::string(octets.begin(), octets.end()), true, nullptr, false);
}

// Removes one key through the single-key range form.
void Transaction::remove(const std::string& magasin, const Json& cle) {
  removePlage(magasin, Plage::seule(cle));
}

// Index rows go first, selected through a subquery on the store, because finding their primary
// keys needs the records to still exist. The same range parameters are bound again for each
// statement.
void Transaction::removePlage(const std::string& magasin, const Plage& plage) {
  verifierPortee(magasin, true);
  const auto& mag = base_.catalogue().magasins.at(magasin);
  std::vector<std::string> params;
  std::string cond = conditionPlage(plage, "k", params);
  for (const auto& i : mag.index) {
    Requete r(base_.db_,
              "DELETE FROM " + tableIndex(magasin, i.nom) + " WHERE pk IN (SELECT k FROM " +
                  tableMagasin(magasin) + " WHERE 1" + cond + ")",
              base_.nom_);
    int n = 1;
    for (const auto& p : params) r.blob(n++, p);
    r.pas();
  }
  Requete r(base_.db_, "DELETE FROM " + tableMagasin(magasin) + " WHERE 1" + cond, base_.nom_);
  int n = 1;
  for (const auto& p : params) r.blob(n++, p);
  r.pas();
}

// Removes every record and every index row through the full range.
void Transaction::clear(const std::string& magasin) { removePlage(magasin, Plage::tout()); }

// ---------------------------------------------------------------------------
// MiseANiveau

bool MiseANiveau::aMagasin(const std::string& magasin) {
  // Reads through catalogue(), which reloads after each CREATE or DROP because schema_version
  // changes, so checks see tables created earlier in the same upgrade.
  return base_.catalogue().magasins.count(magasin) > 0;
}

// The table holds a blob primary key k, a type flag t and the value v. The catalogue row keeps the
// key path as JSON text, null for explicit keys. An existing store gives ConstraintError.
void MiseANiveau::creerMagasin(const std::string& magasin, const Json& chemin) {
  if (aMagasin(magasin)) throw ErreurBase("Le magasin « " + magasin + " » existe déjà.", "ConstraintError");
  executerSql(base_.db_,
              "CREATE TABLE " + tableMagasin(magasin) +
                  "(k BLOB NOT NULL PRIMARY KEY, t INTEGER NOT NULL, v BLOB NOT NULL)",
              base_.nom_);
  Requete r(base_.db_, "INSERT INTO _kv_magasins(nom, chemin) VALUES(?, ?)", base_.nom_);
  r.texte(1, magasin).texte(2, chemin.dump());
  r.pas();
}

void MiseANiveau::supprimerMagasin(const std::string& magasin) {
  if (!aMagasin(magasin)) return;
  // The index list is copied because each supprimerIndex changes the schema, which makes the next
  // catalogue() call replace the object this list came from.
  auto index = base_.catalogue().magasins.at(magasin).index;
  for (const auto& i : index) supprimerIndex(magasin, i.nom);
  executerSql(base_.db_, "DROP TABLE " + tableMagasin(magasin), base_.nom_);
  Requete r(base_.db_, "DELETE FROM _kv_magasins WHERE nom = ?", base_.nom_);
  r.texte(1, magasin);
  r.pas();
}

bool MiseANiveau::aIndex(const std::string& magasin, const std::string& index) {
  auto it = base_.catalogue().magasins.find(magasin);
  if (it == base_.catalogue().magasins.end()) return false;
  for (const auto& i : it->second.index)
    if (i.nom == index) return true;
  return false;
}

// Creates a WITHOUT ROWID table keyed on (ik, pk), an index on pk for deletions by primary key,
// and for unique indexes a unique index on ik. It then registers the index and fills it from the
// existing JSON records; a duplicate value on a unique index throws ErreurCleExistante.
void MiseANiveau::creerIndex(const std::string& magasin, const IndexDecl& index) {
  if (!aMagasin(magasin))
    throw ErreurBase("Magasin inconnu dans la base locale « " + base_.nom_ + " » : " + magasin,
                     "NotFoundError");
  if (aIndex(magasin, index.nom))
    throw ErreurBase("L'index « " + index.nom + " » existe déjà sur « " + magasin + " ».", "ConstraintError");
  std::string table = tableIndex(magasin, index.nom);
  executerSql(
      base_.db_,
      "CREATE TABLE " + table + "(ik BLOB NOT NULL, pk BLOB NOT NULL, PRIMARY KEY(ik, pk)) WITHOUT ROWID",
      base_.nom_);
  executerSql(base_.db_,
              "CREATE INDEX " + guillemets("p:" + magasin + ":" + index.nom) + " ON " + table + "(pk)",
              base_.nom_);
  if (index.unique)
    executerSql(
        base_.db_,
        "CREATE UNIQUE INDEX " + guillemets("u:" + magasin + ":" + index.nom) + " ON " + table + "(ik)",
        base_.nom_);
  {
    Requete r(base_.db_, "INSERT INTO _kv_index(magasin, nom, chemin, uniq) VALUES(?, ?, ?, ?)", base_.nom_);
    r.texte(1, magasin).texte(2, index.nom).texte(3, index.chemin.dump()).entier(4, index.unique ? 1 : 0);
    r.pas();
  }
  // Index the records already there.
  std::vector<std::pair<std::string, Json>> existants;
  {
    Requete r(base_.db_, "SELECT k, t, v FROM " + tableMagasin(magasin), base_.nom_);
    while (r.pas()) {
      // Byte records are skipped, matching ecrireValeur, which never indexes them.
      if (r.colEntier(1) != 0) continue;
      existants.emplace_back(r.colBlob(0), lireValeur(r.colPtr(2), r.colTaille(2), 0));
    }
  }
  // All records are collected first, so the read of the store is finished before any insert runs.
  for (const auto& [k, v] : existants) {
    auto ik = cleAuChemin(v, index.chemin);
    if (!ik) continue;
    Requete r(base_.db_, "INSERT INTO " + table + "(ik, pk) VALUES(?, ?)", base_.nom_);
    r.blob(1, encoderCle(*ik)).blob(2, k);
    int rc = r.pasCode();
    if ((rc & 0xFF) == SQLITE_CONSTRAINT)
      throw ErreurCleExistante("La valeur " + texteCle(*ik) + " de l'index unique « " + index.nom +
                                   " » de « " + magasin + " » est prise deux fois.",
                               magasin, *ik);
    if (rc != SQLITE_DONE) r.echec(rc);
  }
}

void MiseANiveau::supprimerIndex(const std::string& magasin, const std::string& index) {
  // Missing indexes are a no-op; dropping the table also drops its pk and unique indexes.
  if (!aIndex(magasin, index)) return;
  executerSql(base_.db_, "DROP TABLE " + tableIndex(magasin, index), base_.nom_);
  Requete r(base_.db_, "DELETE FROM _kv_index WHERE magasin = ? AND nom = ?", base_.nom_);
  r.texte(1, magasin).texte(2, index);
  r.pas();
}

}  // namespace kivano
