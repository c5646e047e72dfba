/*
 * Keeps a searchable index of the local customers in three SQLite tables beside the `customers`
 * store: a rank table (id, rank, card), a full-text table of normalised names and a trigram table
 * of phone digits, the two full-text tables keyed by minus the rank. indexerClient and
 * oublierClientIndexe run inside a write transaction and call assurerIndex first, which creates
 * the tables and indexes every stored customer the first time. chercherClientsLocaux chooses one
 * SQL form from the shape of the query, reads ids newest first, loads each shown file from the
 * store and counts the rest. When the tables are missing it prepares them and reads once more.
 */
#include "core/clients/index_clients.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "core/clients/carte_fidelite.h"
#include "core/commun/json_acces.h"
#include "core/commun/texte.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/vente/catalogue.h"

namespace kivano {
namespace {

// Tables of earlier layouts, rebuilt under the current one.
constexpr const char* kAnciennes =
    "DROP TABLE IF EXISTS _clients_noms; DROP TABLE IF EXISTS _clients_tels; DROP TABLE IF EXISTS "
    "_clients_rangs;";

// The full-text rowid is minus the storing rank, so that the engine's cheap
// ascending walk gives the newest first; prefix indexes up to 6 letters spare
// it from merging every word that starts with what was typed.
constexpr const char* kSchema =
    "CREATE VIRTUAL TABLE IF NOT EXISTS _clients_mots USING fts5(nom, tokenize='unicode61 remove_diacritics "
    "2', prefix='1 2 3 4 5 6');"
    "CREATE VIRTUAL TABLE IF NOT EXISTS _clients_chiffres USING fts5(tel, tokenize='trigram');"
    "CREATE TABLE IF NOT EXISTS _clients_rangs(id TEXT PRIMARY KEY, rang INTEGER NOT NULL UNIQUE, carte "
    "TEXT);"
    "CREATE INDEX IF NOT EXISTS _clients_rangs_carte ON _clients_rangs(carte, rang, id);";

// Matches counted beyond the shown ones: past this, "at least".
constexpr size_t kCachesMax = 100;

// Turns the connection's last SQLite error into an ErreurBase: the cashier sees one generic
// sentence, and the detail keeps "quoi : message" for the log.
[[noreturn]] void echec(sqlite3* db, const char* quoi) {
  throw ErreurBase("Recherche des clients indisponible sur ce poste.", "DataError",
                   std::string(quoi) + " : " + sqlite3_errmsg(db));
}

// A kept statement of the base's connection.
class Instruction {
 public:
  // s_ is taken from g_ in the initialiser list, which works only because g_ is declared before
  // s_; swapping the two fields would read an unbuilt guard.
  Instruction(BaseLocale& base, const std::string& sql) : g_(base, sql), s_(g_.stmt()) {}
  // SQLITE_TRANSIENT makes SQLite copy the text, so the string passed in may die right after the
  // call.
  void lier(int i, const std::string& v) { sqlite3_bind_text(s_, i, v.c_str(), -1, SQLITE_TRANSIENT); }
  void lier(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
  // True for each row and false once the statement is done; any other return code throws through
  // echec, so callers never see a half-read error.
  bool ligne() {
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) echec(sqlite3_db_handle(s_), "lecture");
    return false;
  }
  // A NULL column reads as an empty string instead of a null pointer.
  std::string texte(int c) {
    const auto* p = sqlite3_column_text(s_, c);
    return p ? reinterpret_cast<const char*>(p) : "";
  }
  int64_t entier(int c) { return sqlite3_column_int64(s_, c); }

 private:
  InstructionGardee g_;
  sqlite3_stmt* s_;
};

// The whole layout is judged by `_clients_mots` alone; if that table exists the other two are
// taken to exist as well.
bool tableExiste(BaseLocale& base) {
  Instruction q(base, "SELECT 1 FROM sqlite_schema WHERE name = '_clients_mots'");
  return q.ligne();
}

// Keeps ASCII digits only, e.g. "+33 6.12" gives "33612".
std::string chiffres(const std::string& s) {
  std::string r;
  for (char c : s)
    if (std::isdigit(static_cast<unsigned char>(c))) r += c;
  return r;
}

// Splits on ASCII bytes that are not letters or digits; bytes of 0x80 and above stay inside the
// word, so multi-byte letters are never cut. The appended space flushes the last word: "jean-luc
// dupont" gives jean, luc, dupont.
std::vector<std::string> motsDe(const std::string& texte) {
  std::vector<std::string> r;
  std::string mot;
  for (char c : texte + " ") {
    if (static_cast<unsigned char>(c) < 0x80 && !std::isalnum(static_cast<unsigned char>(c))) {
      if (!mot.empty()) r.push_back(mot);
      mot.clear();
    } else {
      mot += c;
    }
  }
  return r;
}

// Digits only, with the separators people type in phone numbers.
std::optional<std::string> requeteTelephone(const std::string& q) {
  for (char c : q)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != ' ' && c != '.' && c != '-' && c != '+')
      return std::nullopt;
  std::string d = chiffres(q);
  if (d.size() < 3) return std::nullopt;
  return d;
}

}  // namespace

// Declared ahead because indexerClient and assurerIndex call each other.
void assurerIndex(Transaction& t);

// The old entry is removed first, then the rank becomes the highest + 1, so a customer stored
// again moves to the newest place. Example: ranks 1 to 5 in use gives rank 6, and the name row
// gets rowid -6.
void indexerClient(Transaction& t, const Json& client) {
  assurerIndex(t);
  BaseLocale& base = t.base();
  const std::string id = texteDe(client, "id");
  // The tables are already ensured at this point, but a customer without an id is never indexed.
  if (id.empty()) return;
  oublierClientIndexe(t, id);
  int64_t rang = 1;
  {
    Instruction q(base, "SELECT coalesce(max(rang), 0) + 1 FROM _clients_rangs");
    if (q.ligne()) rang = q.entier(0);
  }
  Instruction r(base, "INSERT INTO _clients_rangs(id, rang, carte) VALUES(?, ?, ?)");
  r.lier(1, id);
  r.lier(2, rang);
  r.lier(3, texteDe(client, "barcode"));
  r.ligne();
  Instruction n(base, "INSERT INTO _clients_mots(rowid, nom) VALUES(?, ?)");
  n.lier(1, -rang);
  n.lier(2, normaliserTexte(texteDe(client, "name")));
  n.ligne();
  // A phone row is written only when the phone holds digits; the delete in oublierClientIndexe on
  // a missing phone row touches nothing.
  const std::string tel = chiffres(texteDe(client, "phone"));
  if (!tel.empty()) {
    Instruction t2(base, "INSERT INTO _clients_chiffres(rowid, tel) VALUES(?, ?)");
    t2.lier(1, -rang);
    t2.lier(2, tel);
    t2.ligne();
  }
}

// Reads the rank, deletes both full-text rows at minus that rank, then the rank row; an id that
// was never indexed leaves everything unchanged.
void oublierClientIndexe(Transaction& t, const std::string& id) {
  assurerIndex(t);
  BaseLocale& base = t.base();
  std::optional<int64_t> ancien;
  {
    Instruction q(base, "SELECT rang FROM _clients_rangs WHERE id = ?");
    q.lier(1, id);
    if (q.ligne()) ancien = q.entier(0);
  }
  if (!ancien) return;
  for (const char* sql :
       {"DELETE FROM _clients_mots WHERE rowid = ?", "DELETE FROM _clients_chiffres WHERE rowid = ?"}) {
    Instruction d(base, sql);
    d.lier(1, -*ancien);
    d.ligne();
  }
  Instruction e(base, "DELETE FROM _clients_rangs WHERE id = ?");
  e.lier(1, id);
  e.ligne();
}

// Inside a write transaction on `customers`: the tables, created and filled when missing.
void assurerIndex(Transaction& t) {
  BaseLocale& base = t.base();
  // On the first run the earlier tables are dropped, the current schema is created, and every
  // stored customer is indexed in this same transaction.
  if (tableExiste(base)) return;
  for (const char* sql : {kAnciennes, kSchema}) {
    char* err = nullptr;
    if (sqlite3_exec(base.connexion(), sql, nullptr, nullptr, &err) != SQLITE_OK) {
      const std::string detail = err ? err : "";
      sqlite3_free(err);
      throw ErreurBase("Recherche des clients indisponible sur ce poste.", "DataError", detail);
    }
  }
  // All customers are collected before indexing, so the walk over the store has ended before
  // indexerClient starts writing.
  std::vector<Json> tous;
  t.parcourir(magasins::CUSTOMERS, Plage::tout(), [&](const Json&, const Json& c) {
    tous.push_back(c);
    return true;
  });
  // The nested assurerIndex inside indexerClient returns at once, because the tables now exist.
  for (const Json& c : tous) indexerClient(t, c);
}

void preparerIndexClients(BaseLocale& base) {
  // The check runs in a read; a write transaction is opened only when the tables are missing.
  const bool existe = base.lire({magasins::CUSTOMERS}, [&](Transaction&) { return tableExiste(base); });
  if (!existe) base.ecrire({magasins::CUSTOMERS}, [](Transaction& t) { assurerIndex(t); });
}

ResultatRecherche chercherClientsLocaux(BaseLocale& base, const std::string& requete, size_t limite) {
  // The card test comes first, so a card code is never taken for a phone number.
  const std::string q = rogner(requete);
  const std::string carte = normaliserCarte(q);
  std::string motif;  // ?1
  std::string sql;    // ids newest first, at most ?2
  if (estCodeCarte(carte)) {
    sql = "SELECT id FROM _clients_rangs WHERE carte = ?1 ORDER BY rang DESC LIMIT ?2";
    motif = carte;
  } else if (q.empty()) {
    // `?1 = ''` is true because the pattern stays empty, which keeps the same two bindings for
    // every query form.
    sql = "SELECT id FROM _clients_rangs WHERE ?1 = '' ORDER BY rang DESC LIMIT ?2";
  } else if (auto tel = requeteTelephone(q)) {
    sql =
        "SELECT r.id FROM _clients_chiffres f JOIN _clients_rangs r ON r.rang = -f.rowid "
        "WHERE _clients_chiffres MATCH ?1 ORDER BY f.rowid LIMIT ?2";
    // Quoted so the trigram table matches the digits as one string; requeteTelephone already
    // demands 3 digits, the least a trigram can match.
    motif = "\"" + *tel + "\"";
  } else {
    // Every word of the query starts a word of the name.
    for (const auto& m : motsDe(normaliserTexte(q)))
      motif += (motif.empty() ? "" : " AND ") + std::string("\"") + m + "\"*";
    // A query of punctuation alone yields no word and returns an empty result without touching the
    // base.
    if (motif.empty()) return {};
    sql =
        "SELECT r.id FROM _clients_mots f JOIN _clients_rangs r ON r.rang = -f.rowid "
        "WHERE _clients_mots MATCH ?1 ORDER BY f.rowid LIMIT ?2";
  }
  // One read: the shown ones, then the hidden ones counted up to a bound.
  auto lireIndex = [&]() {
    return base.lire({magasins::CUSTOMERS}, [&](Transaction& t) -> std::optional<ResultatRecherche> {
      if (!tableExiste(base)) return std::nullopt;
      ResultatRecherche r;
      Instruction ids(base, sql);
      ids.lier(1, motif);
      // Asks for limite + 100 rows: the first limite are loaded as files, the rest are only
      // counted.
      ids.lier(2, static_cast<int64_t>(limite + kCachesMax));
      size_t vus = 0;
      while (ids.ligne()) {
        if (vus++ < limite) {
          // An id whose file is gone from the store is skipped, yet it still uses up one of the
          // shown places.
          if (auto c = t.get(magasins::CUSTOMERS, ids.texte(0))) r.clients.push_back(std::move(*c));
        } else {
          ++r.caches;
        }
      }
      // Reaching 100 hidden rows means the LIMIT cut the count, so the true number may be higher.
      r.cachesAuMoins = r.caches >= static_cast<int64_t>(kCachesMax);
      return r;
    });
  };
  // The first read gives nullopt only when the tables are absent; they are then built and read
  // again, and a second miss throws.
  if (auto r = lireIndex()) return std::move(*r);
  preparerIndexClients(base);
  if (auto r = lireIndex()) return std::move(*r);
  throw ErreurBase("Recherche des clients indisponible sur ce poste.", "DataError", "index absent");
}

}  // namespace kivano
