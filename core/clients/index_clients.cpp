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
    "CREATE VIRTUAL TABLE IF NOT EXISTS _clients_recherche USING fts5(nom, tel, tokenize='trigram');"
    "CREATE TABLE IF NOT EXISTS _clients_rangs(id TEXT PRIMARY KEY, rang INTEGER NOT NULL UNIQUE, carte "
    "TEXT);"
    "CREATE INDEX IF NOT EXISTS _clients_rangs_carte ON _clients_rangs(carte);";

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
  Instruction q(db, "SELECT 1 FROM sqlite_schema WHERE name = '_clients_rangs'");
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
    if (c == ' ' || c == '\t' || c == '%' || c == '_' || c == '"') {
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
  Instruction f(db, "INSERT INTO _clients_recherche(rowid, nom, tel) VALUES(?, ?, ?)");
  f.lier(1, rang);
  f.lier(2, normaliserTexte(texteDe(client, "name")));
  f.lier(3, chiffres(texteDe(client, "phone")));
  f.ligne();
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
  Instruction d(db, "DELETE FROM _clients_recherche WHERE rowid = ?");
  d.lier(1, *ancien);
  d.ligne();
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
  std::string premier;              // ?1
  std::vector<std::string> courts;  // ?3…: words too short for trigrams
  std::string sqlIds, sqlCompte;
  if (estCodeCarte(carte)) {
    sqlIds = "SELECT id FROM _clients_rangs WHERE carte = ?1 ORDER BY rang DESC LIMIT ?2";
    sqlCompte = "SELECT count(*) FROM _clients_rangs WHERE carte = ?1";
    premier = carte;
  } else if (q.empty()) {
    sqlIds = "SELECT id FROM _clients_rangs WHERE ?1 = '' ORDER BY rang DESC LIMIT ?2";
    sqlCompte = "SELECT count(*) FROM _clients_rangs WHERE ?1 = ''";
  } else {
    if (auto tel = requeteTelephone(q)) {
      premier = "tel : \"" + *tel + "\"";
    } else {
      for (const auto& m : motsDe(normaliserTexte(q))) {
        if (m.size() >= 3)
          premier += (premier.empty() ? "" : " AND ") + std::string("nom : \"") + m + "\"";
        else
          courts.push_back("%" + m + "%");
      }
    }
    std::string cond = premier.empty() ? "?1 = ''" : "_clients_recherche MATCH ?1";
    for (size_t i = 0; i < courts.size(); ++i) cond += " AND nom LIKE ?" + std::to_string(i + 3);
    sqlIds = "SELECT r.id FROM _clients_recherche f JOIN _clients_rangs r ON r.rang = f.rowid WHERE " + cond +
             " ORDER BY f.rowid DESC LIMIT ?2";
    sqlCompte = "SELECT count(*) FROM (SELECT 1 FROM _clients_recherche WHERE " + cond + " LIMIT 100000)";
  }
  preparerIndexClients(base);
  return base.lire({magasins::CUSTOMERS}, [&](Transaction& t) {
    sqlite3* db = base.connexion();
    ResultatRecherche r;
    auto lierTout = [&](Instruction& s, bool avecLimite) {
      s.lier(1, premier);
      for (size_t i = 0; i < courts.size(); ++i) s.lier(static_cast<int>(i + 3), courts[i]);
      if (avecLimite) s.lier(2, static_cast<int64_t>(limite));
    };
    Instruction ids(db, sqlIds);
    lierTout(ids, true);
    while (ids.ligne())
      if (auto c = t.get(magasins::CUSTOMERS, ids.texte(0))) r.clients.push_back(std::move(*c));
    Instruction compte(db, sqlCompte);
    lierTout(compte, false);
    if (compte.ligne())
      r.caches = std::max<int64_t>(0, compte.entier(0) - static_cast<int64_t>(r.clients.size()));
    return r;
  });
}

}  // namespace kivano
