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

constexpr const char* kSchema =
    "CREATE VIRTUAL TABLE IF NOT EXISTS _clients_noms USING fts5(nom, tokenize='unicode61 remove_diacritics "
    "2', "
    "prefix='2 3');"
    "CREATE VIRTUAL TABLE IF NOT EXISTS _clients_tels USING fts5(tel, tokenize='trigram');"
    "CREATE TABLE IF NOT EXISTS _clients_rangs(id TEXT PRIMARY KEY, rang INTEGER NOT NULL UNIQUE, carte "
    "TEXT);"
    "CREATE INDEX IF NOT EXISTS _clients_rangs_carte ON _clients_rangs(carte);";

// Matches counted beyond the shown ones: past this, "at least".
constexpr size_t kCachesMax = 100;

[[noreturn]] void echec(sqlite3* db, const char* quoi) {
  throw ErreurBase("Recherche des clients indisponible sur ce poste.", "DataError",
                   std::string(quoi) + " : " + sqlite3_errmsg(db));
}

class Instruction {
 public:
  Instruction(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr) != SQLITE_OK) echec(db, "préparation");
  }
  ~Instruction() { sqlite3_finalize(s_); }
  Instruction(const Instruction&) = delete;
  Instruction& operator=(const Instruction&) = delete;
  void lier(int i, const std::string& v) { sqlite3_bind_text(s_, i, v.c_str(), -1, SQLITE_TRANSIENT); }
  void lier(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
  bool ligne() {
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) echec(db_, "lecture");
    return false;
  }
  std::string texte(int c) {
    const auto* p = sqlite3_column_text(s_, c);
    return p ? reinterpret_cast<const char*>(p) : "";
  }
  int64_t entier(int c) { return sqlite3_column_int64(s_, c); }

 private:
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
};

bool tableExiste(sqlite3* db) {
  Instruction q(db, "SELECT 1 FROM sqlite_schema WHERE name = '_clients_noms'");
  return q.ligne();
}

std::string chiffres(const std::string& s) {
  std::string r;
  for (char c : s)
    if (std::isdigit(static_cast<unsigned char>(c))) r += c;
  return r;
}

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

void assurerIndex(Transaction& t);

void indexerClient(Transaction& t, const Json& client) {
  assurerIndex(t);
  sqlite3* db = t.base().connexion();
  const std::string id = texteDe(client, "id");
  if (id.empty()) return;
  oublierClientIndexe(t, id);
  int64_t rang = 1;
  {
    Instruction q(db, "SELECT coalesce(max(rang), 0) + 1 FROM _clients_rangs");
    if (q.ligne()) rang = q.entier(0);
  }
  Instruction r(db, "INSERT INTO _clients_rangs(id, rang, carte) VALUES(?, ?, ?)");
  r.lier(1, id);
  r.lier(2, rang);
  r.lier(3, texteDe(client, "barcode"));
  r.ligne();
  Instruction n(db, "INSERT INTO _clients_noms(rowid, nom) VALUES(?, ?)");
  n.lier(1, rang);
  n.lier(2, normaliserTexte(texteDe(client, "name")));
  n.ligne();
  const std::string tel = chiffres(texteDe(client, "phone"));
  if (!tel.empty()) {
    Instruction t2(db, "INSERT INTO _clients_tels(rowid, tel) VALUES(?, ?)");
    t2.lier(1, rang);
    t2.lier(2, tel);
    t2.ligne();
  }
}

void oublierClientIndexe(Transaction& t, const std::string& id) {
  assurerIndex(t);
  sqlite3* db = t.base().connexion();
  std::optional<int64_t> ancien;
  {
    Instruction q(db, "SELECT rang FROM _clients_rangs WHERE id = ?");
    q.lier(1, id);
    if (q.ligne()) ancien = q.entier(0);
  }
  if (!ancien) return;
  for (const char* sql :
       {"DELETE FROM _clients_noms WHERE rowid = ?", "DELETE FROM _clients_tels WHERE rowid = ?"}) {
    Instruction d(db, sql);
    d.lier(1, *ancien);
    d.ligne();
  }
  Instruction e(db, "DELETE FROM _clients_rangs WHERE id = ?");
  e.lier(1, id);
  e.ligne();
}

// Inside a write transaction on `customers`: the table, created and filled when missing.
void assurerIndex(Transaction& t) {
  sqlite3* db = t.base().connexion();
  if (tableExiste(db)) return;
  char* err = nullptr;
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string detail = err ? err : "";
    sqlite3_free(err);
    throw ErreurBase("Recherche des clients indisponible sur ce poste.", "DataError", detail);
  }
  std::vector<Json> tous;
  t.parcourir(magasins::CUSTOMERS, Plage::tout(), [&](const Json&, const Json& c) {
    tous.push_back(c);
    return true;
  });
  for (const Json& c : tous) indexerClient(t, c);
}

void preparerIndexClients(BaseLocale& base) {
  const bool existe =
      base.lire({magasins::CUSTOMERS}, [&](Transaction&) { return tableExiste(base.connexion()); });
  if (!existe) base.ecrire({magasins::CUSTOMERS}, [](Transaction& t) { assurerIndex(t); });
}

ResultatRecherche chercherClientsLocaux(BaseLocale& base, const std::string& requete, size_t limite) {
  const std::string q = rogner(requete);
  const std::string carte = normaliserCarte(q);
  std::string motif;  // ?1
  std::string sql;    // ids newest first, at most ?2
  if (estCodeCarte(carte)) {
    sql = "SELECT id FROM _clients_rangs WHERE carte = ?1 ORDER BY rang DESC LIMIT ?2";
    motif = carte;
  } else if (q.empty()) {
    sql = "SELECT id FROM _clients_rangs WHERE ?1 = '' ORDER BY rang DESC LIMIT ?2";
  } else if (auto tel = requeteTelephone(q)) {
    sql =
        "SELECT r.id FROM _clients_tels f JOIN _clients_rangs r ON r.rang = f.rowid WHERE _clients_tels "
        "MATCH ?1 "
        "ORDER BY f.rowid DESC LIMIT ?2";
    motif = "\"" + *tel + "\"";
  } else {
    // Every word of the query starts a word of the name.
    for (const auto& m : motsDe(normaliserTexte(q)))
      motif += (motif.empty() ? "" : " AND ") + std::string("\"") + m + "\"*";
    if (motif.empty()) return {};
    sql =
        "SELECT r.id FROM _clients_noms f JOIN _clients_rangs r ON r.rang = f.rowid WHERE _clients_noms "
        "MATCH ?1 "
        "ORDER BY f.rowid DESC LIMIT ?2";
  }
  preparerIndexClients(base);
  return base.lire({magasins::CUSTOMERS}, [&](Transaction& t) {
    ResultatRecherche r;
    // One read: the shown ones, then the hidden ones counted up to a bound.
    Instruction ids(base.connexion(), sql);
    ids.lier(1, motif);
    ids.lier(2, static_cast<int64_t>(limite + kCachesMax));
    size_t vus = 0;
    while (ids.ligne()) {
      if (vus++ < limite) {
        if (auto c = t.get(magasins::CUSTOMERS, ids.texte(0))) r.clients.push_back(std::move(*c));
      } else {
        ++r.caches;
      }
    }
    r.cachesAuMoins = r.caches >= static_cast<int64_t>(kCachesMax);
    return r;
  });
}

}  // namespace kivano
