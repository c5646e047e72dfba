/*
 * Loads or creates the register's fiscal identity and keeps its key mode in step with the native
 * key service. chargerIdentite reads the stored head in one transaction, rejects a mismatched
 * register from generation 2 on, and compares the heads with the last stored records to repair
 * them. It then either creates the identity when none exists, or anchors the register, attempts
 * the key migration and applies blocking. migrerCle imports a stored private key into the key
 * service, storing the migration mode first and falling back to the legacy mode on any failure.
 * Blocked register and key pairs live in one process-wide set guarded by a mutex.
 */
#include "core/fiscal/identite.h"

#include <algorithm>
#include <regex>
#include <sstream>

#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/meta.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/commits_fiscaux.h"
#include "core/fiscal/jet_lecture.h"
#include "core/fiscal/scellement.h"

namespace kivano {

namespace {

const char* const kTag = "fiscal";

// Key of the blocked set; the public key is lowercased so two letter-case spellings of one key
// match.
std::string paire(const std::string& registerId, const std::string& publicKeyHex) {
  return registerId + "|" + enMinuscules(publicKeyHex);
}

// Trims spaces, tabs and line ends at both ends; an all-blank text gives an empty string.
std::string sansEspaces(const std::string& s) {
  const auto debut = s.find_first_not_of(" \t\r\n");
  if (debut == std::string::npos) return "";
  return s.substr(debut, s.find_last_not_of(" \t\r\n") - debut + 1);
}

}  // namespace

// Generation 1, or any value below 2, hashes deviceId#commerceId alone; later generations append
// #generation, giving a new id each time. The id is REG- followed by the first 24 characters of
// the SHA-256 hex digest.
std::string deriverRegisterId(const std::string& deviceId, const std::string& commerceId,
                              int64_t generation) {
  std::string source = deviceId + "#" + commerceId;
  if (generation >= 2) source += "#" + std::to_string(generation);
  return "REG-" + sha256Hex(source).substr(0, 24);
}

bool registerIdValide(const std::string& registerId) {
  // icase also admits uppercase hex digits and a lowercase prefix.
  static const std::regex motif("^REG-[0-9a-f]{24}$", std::regex::icase);
  return std::regex_match(registerId, motif);
}

// A fresh head starts in the native mode with an empty private key, and every chain at sequence 0
// on the genesis hash. The periodic and archive heads are not set here; commitFiscal reads them as
// 0.
Json nouvelEtatFiscal(const std::string& registerId, const std::string& publicKeyHex) {
  return Json{{"registerId", registerId},
              {"keyMode", std::string(MODE_NATIF)},
              {"privateKeyHex", ""},
              {"publicKeyHex", enMinuscules(publicKeyHex)},
              {"lastSequence", 0},
              {"headHash", hashGenese()},
              {"closedSalesCents", 0},
              {"closedRefundsCents", 0},
              {"lastClosedSequence", 0},
              {"lastClosureSeq", 0},
              {"prevClosureHash", hashGenese()},
              {"lastJetSeq", 0},
              {"prevJetHash", hashGenese()},
              {"lastJetTrainingSeq", 0},
              {"prevJetTrainingHash", hashGenese()}};
}

EvenementJournal RuptureSequence::evenementJournal() const {
  // gap is foundSeq minus persistedSeq, as computed by reparer.
  return {"SEQUENCE_BREAK",
          Json{{"chain", chain}, {"persistedSeq", persistedSeq}, {"foundSeq", foundSeq}, {"gap", gap}}};
}

// Only MIGREE and ABANDONNEE produce a journal event; IMPOSSIBLE and any other outcome yield none.
std::optional<EvenementJournal> IssueMigration::evenementJournal() const {
  if (outcome == "MIGREE")
    return EvenementJournal{"PARAM_CHANGE", Json{{"parametre", "cle_fiscale"},
                                                 {"de", std::string(MODE_LEGACY)},
                                                 {"a", std::string(MODE_NATIF)},
                                                 {"publicKeyHex", publicKeyHex}}};
  if (outcome == "ABANDONNEE")
    return EvenementJournal{"ANOMALY", Json{{"scope", "cle_fiscale"},
                                            {"constat", "migration_native_abandonnee"},
                                            {"raison", reason},
                                            {"keyMode", std::string(MODE_LEGACY)}}};
  return std::nullopt;
}

void IdentitesBloquees::ajouter(const std::string& r, const std::string& k) {
  std::lock_guard<std::mutex> v(mutex_);
  paires_.insert(paire(r, k));
}
void IdentitesBloquees::retirer(const std::string& r, const std::string& k) {
  std::lock_guard<std::mutex> v(mutex_);
  paires_.erase(paire(r, k));
}
bool IdentitesBloquees::contient(const std::string& r, const std::string& k) const {
  std::lock_guard<std::mutex> v(mutex_);
  return paires_.count(paire(r, k)) > 0;
}
// One set per process, created on first use, so a block lasts across loads until retirer is called
// or the process ends.
IdentitesBloquees& identitesBloquees() {
  static IdentitesBloquees ensemble;
  return ensemble;
}

std::optional<int64_t> lireGenerationNative(CommandesNatives& natives, const std::string& commerceId) {
  try {
    Json g = natives.appelerJson("fiscal_generation_lire", Json{{"commerceId", commerceId}});
    // Accepts a positive integer, or a trimmed text of digits only. Fewer than 10 digits keeps
    // stoll far from overflow. Example: ' 3 ' gives 3, while '0' and '-2' are rejected. Anything
    // else, or a failing call, is logged and gives nullopt.
    if (g.is_number_integer() && g.get<int64_t>() >= 1) return g.get<int64_t>();
    if (g.is_string()) {
      const std::string s = sansEspaces(g.get<std::string>());
      if (!s.empty() && std::all_of(s.begin(), s.end(), ::isdigit) && s.size() < 10 && std::stoll(s) >= 1)
        return std::stoll(s);
    }
    consoleErreur(kTag, "génération native illisible : " + g.dump());
  } catch (const std::exception& e) {
    consoleErreur(kTag, std::string("génération native illisible : ") + e.what());
  }
  return std::nullopt;
}

Json etatFiscalPublic(const Json& etat) {
  if (!etat.is_object()) return etat;
  Json r = etat;
  // Removes only privateKeyHex; a non-object input is returned unchanged.
  r.erase("privateKeyHex");
  return r;
}

namespace {

struct Derniers {
  std::optional<Json> ticket, cloture, jet, jetFormation;
};

std::optional<Json> dernier(Transaction& t, const char* magasin) {
  auto r = t.all(magasin, Plage::tout(), 1, true);
  // An empty store gives nullopt, which every check in reparer skips.
  if (r.empty()) return std::nullopt;
  return r.front();
}

// Gaps between the stored heads and the last stored records, and the repair
// of the state (heads only move forward).
bool reparer(Json& etat, const Derniers& d, std::vector<RuptureSequence>& ruptures) {
  // ecart is set by any chain whose last record is ahead of its head. A rupture is always recorded
  // for tickets and closures, but for the two journal chains only when the state already had that
  // head field, so a state that never had a journal head is repaired without a rupture.
  bool ecart = false;
  auto verifier = [&](const std::optional<Json>& rec, const char* chaine, const char* champSeq,
                      const char* teteSeq, bool seulementSiTete) {
    if (!rec) return;
    const int64_t trouve = entierOu(*rec, champSeq, 0);
    const bool aTete = etat.contains(teteSeq);
    const int64_t persiste = entierOu(etat, teteSeq, 0);
    if (trouve > persiste) {
      ecart = true;
      if (!seulementSiTete || aTete) ruptures.push_back({chaine, persiste, trouve, trouve - persiste});
    }
  };
  verifier(d.ticket, "ticket", "sequenceNumber", "lastSequence", false);
  verifier(d.cloture, "closure", "closureSeq", "lastClosureSeq", false);
  verifier(d.jet, "jet", "sequenceNumber", "lastJetSeq", true);
  verifier(d.jetFormation, "jet_training", "sequenceNumber", "lastJetTrainingSeq", true);

  // A state missing any journal head field is completed even without a gap, so older states gain
  // those fields.
  const bool incomplet = !etat.contains("lastJetSeq") || !etat.contains("prevJetHash") ||
                         !etat.contains("lastJetTrainingSeq") || !etat.contains("prevJetTrainingHash");
  // Returns false, leaving etat untouched, when every head is at or ahead of its last record and
  // all journal fields exist.
  if (!ecart && !incomplet) return false;

  auto avancer = [&](const std::optional<Json>& rec, const char* champSeq, const char* teteSeq,
                     const char* teteHash) {
    // Example: with lastSequence 10 and a last ticket numbered 13, the head becomes 13 with that
    // ticket's hash, and a rupture with gap 3 was recorded above. A missing head field with no
    // record ahead is set to 0 and the genesis hash.
    if (rec && entierOu(*rec, champSeq, 0) > entierOu(etat, teteSeq, 0)) {
      etat[teteSeq] = entierOu(*rec, champSeq, 0);
      etat[teteHash] = texteDe(*rec, "hash");
      return true;
    }
    if (!etat.contains(teteSeq)) etat[teteSeq] = 0;
    if (!etat.contains(teteHash)) etat[teteHash] = hashGenese();
    return false;
  };
  avancer(d.ticket, "sequenceNumber", "lastSequence", "headHash");
  // Closed totals follow only a closure that moved the head, as in commitClosure;
  // lastClosedSequence keeps the larger of its value and seqTo.
  if (avancer(d.cloture, "closureSeq", "lastClosureSeq", "prevClosureHash")) {
    const Json& c = *d.cloture;
    if (c.contains("grandTotalSalesCents")) etat["closedSalesCents"] = c.at("grandTotalSalesCents");
    if (c.contains("grandTotalRefundsCents")) etat["closedRefundsCents"] = c.at("grandTotalRefundsCents");
    if (c.contains("seqTo") && c.at("seqTo").is_number_integer())
      etat["lastClosedSequence"] =
          std::max(entierOu(etat, "lastClosedSequence", 0), c.at("seqTo").get<int64_t>());
  }
  avancer(d.jet, "sequenceNumber", "lastJetSeq", "prevJetHash");
  avancer(d.jetFormation, "sequenceNumber", "lastJetTrainingSeq", "prevJetTrainingHash");
  return true;
}

void ancrer(CommandesNatives& natives, const std::string& commerceId, const std::string& registerId) {
  // Anchor failures are only logged, so loading and creation go on without it.
  try {
    natives.appelerJson("fiscal_ancre_poser", Json{{"commerceId", commerceId}, {"registerId", registerId}});
  } catch (const std::exception& e) {
    consoleErreur(
        kTag, std::string("ancrage du registre impossible (sans effet sur l'encaissement) : ") + e.what());
  }
}

// In "NATIVE_ACTIVE": a key service holding another key for this register blocks it.
void verifierIdentiteEtrangere(CommandesNatives& natives, Json& etat) {
  // Only a native-mode state is checked. The block changes only the in-memory keyMode and is not
  // stored here.
  if (texteDe(etat, "keyMode") != MODE_NATIF) return;
  try {
    Json s = natives.appelerJson("fiscal_key_status", Json{{"registerId", texteDe(etat, "registerId")}});
    const bool present = s.is_object() && s.value("present", false) == true;
    // A key service reporting no key, or the same key in any letter case, leaves the mode as it
    // is; an unreadable status is logged and also leaves it.
    if (present &&
        enMinuscules(texteDe(s, "public_key_hex")) != enMinuscules(texteDe(etat, "publicKeyHex"))) {
      consoleErreur(
          kTag, "le trousseau porte une autre clé pour " + texteDe(etat, "registerId") + " : caisse bloquée");
      etat["keyMode"] = std::string(MODE_BLOQUE);
    }
  } catch (const std::exception& e) {
    consoleErreur(kTag, std::string("état de la clé native illisible : ") + e.what());
  }
}

void appliquerBloquees(const IdentitesBloquees& bloquees, Json& etat) {
  // Only the legacy and migration modes are turned to blocked here; a native state goes through
  // verifierIdentiteEtrangere instead.
  const std::string mode = texteDe(etat, "keyMode");
  if ((mode == MODE_LEGACY || mode == MODE_MIGRATION) &&
      bloquees.contient(texteDe(etat, "registerId"), texteDe(etat, "publicKeyHex")))
    etat["keyMode"] = std::string(MODE_BLOQUE);
}

Json creerIdentite(BaseLocale& base, CommandesNatives& natives, const ParametresChargement& p,
                   const std::string& attendu) {
  std::optional<std::string> ancre;
  try {
    // A failed query refuses creation outright, since without the anchor it cannot be told whether
    // this register already existed.
    Json a = natives.appelerJson("fiscal_ancre_lire", Json{{"commerceId", p.commerceId}});
    if (a.is_string() && !sansEspaces(a.get<std::string>()).empty())
      ancre = sansEspaces(a.get<std::string>());
  } catch (const std::exception& e) {
    throw RefusTechnique(
        "identité fiscale indéterminable : le trousseau du poste n'a pas pu être interrogé. Aucune caisse "
        "n'est créée tant que ce point n'est pas levé.",
        e.what());
  }
  // The anchor is set only once the fiscal state is stored: an anchor, even to
  // this very register, with no state in the base means that history was lost.
  // Starting the chain again at 1 under the same register and key would give
  // two records one number, so nothing is created; the staff restore instead.
  if (ancre) {
    auto existant = base.lire({META}, [&](Transaction& t) { return t.get(META, CLE_ETAT_FISCAL); });
    if (*ancre == attendu && existant && existant->is_object()) return *existant;
    // A new chain is allowed only when the anchor names attendu, registreMisEnService equals
    // attendu, and the tickets store is empty. For example, with both equal and 0 tickets creation
    // goes on; with 1 ticket it is refused.
    const bool nouvelleChaine =
        *ancre == attendu && p.registreMisEnService == attendu &&
        base.lire({"tickets"}, [](Transaction& t) { return t.count("tickets"); }) == 0;
    if (!nouvelleChaine)
      throw ErreurMetier(
          "Cette caisse existe déjà : registre " + *ancre +
          ". Ses données locales sont absentes ou illisibles. Aucune nouvelle identité fiscale n'a été "
          "créée — une reprise de poste est nécessaire. Contactez le support en indiquant ce numéro de "
          "registre.");
  }
  Json statut;
  try {
    // registerIsNew is sent as true. The returned public key must be 64 hex characters, or
    // creation stops before anything is stored.
    statut = natives.appelerJson("fiscal_key_init", Json{{"registerId", attendu}, {"registerIsNew", true}});
  } catch (const std::exception& e) {
    throw RefusTechnique("identité fiscale native indisponible : le trousseau du poste n'a pas créé la clé.",
                         e.what());
  }
  const std::string cle = texteDe(statut, "public_key_hex");
  if (!estHexa(cle, 64))
    throw ErreurMetier("identité fiscale native indisponible : aucune clé publique rendue");

  // Another window may have created it meanwhile: the stored one wins.
  Json etat = base.ecrire({META}, [&](Transaction& t) {
    auto existant = t.get(META, CLE_ETAT_FISCAL);
    if (existant && existant->is_object()) return *existant;
    Json nouveau = nouvelEtatFiscal(attendu, cle);
    t.put(META, nouveau, Json(CLE_ETAT_FISCAL));
    return nouveau;
  });
  consoleInfo(kTag, "identité fiscale créée : " + attendu);
  // Anchors the register of the state actually kept, which may be the other window's, and only
  // after that state is stored, as the comment above requires.
  ancrer(natives, p.commerceId, texteDe(etat, "registerId"));
  return etat;
}

}  // namespace

IssueMigration migrerCle(BaseLocale& base, CommandesNatives& natives, Json& etat) {
  const std::string registre = texteDe(etat, "registerId");
  const std::string cle = enMinuscules(texteDe(etat, "publicKeyHex"));
  const std::string privee = texteDe(etat, "privateKeyHex");
  // Without a 64-character hex private key there is nothing to import, and no mode is written.
  if (!estHexa(privee, 64)) return {"IMPOSSIBLE", "SECRET_HERITE_ABSENT", cle};

  // Writes the mode through commitFiscalKeyMode first and mirrors it into the caller's etat only
  // once that succeeds, so etat matches the stored head; a throw leaves etat as it was.
  auto fixerMode = [&](std::string_view mode, bool effacerCle) {
    Json champs = {{"keyMode", std::string(mode)}};
    if (effacerCle) champs["privateKeyHex"] = "";
    Json tete = commitFiscalKeyMode(base, champs, etat);
    etat["keyMode"] = std::string(mode);
    if (effacerCle) etat["privateKeyHex"] = "";
    (void)tete;
  };
  // Falls back to the legacy mode. If even that write fails, the in-memory mode is set to legacy
  // anyway, and only the log records that the stored head may differ.
  auto revenir = [&](const std::string& raison) {
    try {
      fixerMode(MODE_LEGACY, false);
    } catch (const std::exception& e) {
      consoleErreur(kTag, std::string("retour en LEGACY_JS non enregistré : ") + e.what());
      etat["keyMode"] = std::string(MODE_LEGACY);
    }
    consoleErreur(kTag, "migration de la clé abandonnée : " + raison);
    return IssueMigration{"ABANDONNEE", raison, cle};
  };

  try {
    // Storing the migration mode before contacting the key service means an interruption leaves
    // that mode stored, and appliquerBloquees treats it like legacy.
    fixerMode(MODE_MIGRATION, false);
  } catch (const std::exception& e) {
    consoleErreur(kTag, std::string("migration de la clé non commencée : ") + e.what());
    return {"IMPOSSIBLE", premiersCaracteres(e.what(), 120), cle};
  }
  try {
    Json statut = natives.appelerJson("fiscal_key_migrate",
                                      Json{{"registerId", registre},
                                           {"privateKeyHex", privee},
                                           {"expectedPublicKeyHex", texteDe(etat, "publicKeyHex")}});
    // The service must report exactly the stored public key in lowercase, since cle was
    // lowercased.
    if (texteDe(statut, "public_key_hex") != cle)
      throw std::runtime_error("migration : identité publique divergente après import — abandon");

    // A proof text shaped like a ticket at sequence 0 on the genesis hash is signed through the
    // service; it is never stored as a ticket.
    const std::string preuve = texteCanonique(Json{{"prevHash", hashGenese()},
                                                   {"registerId", registre},
                                                   {"sequenceNumber", 0},
                                                   {"ticketType", "MIGRATION_PROOF"},
                                                   {"totals", Json::object()}});
    Json signe = natives.appelerJson(
        "fiscal_sign",
        Json{{"registerId", registre}, {"domain", std::string(DOMAINE_TICKET)}, {"canonical", preuve}});
    const std::string hash = sha256Hex(preuve);
    // The proof passes only if the service's hash equals the local SHA-256 of the text and its
    // signature verifies against the expected public key; otherwise the mode returns to legacy.
    if (texteDe(signe, "hash") != hash || !verifierSignature(hash, texteDe(signe, "signature"), cle))
      return revenir("PREUVE_SIGNATURE_ECHOUEE");

    // The private key is cleared in the same commit that sets the native mode, so once native the
    // stored head no longer holds it.
    fixerMode(MODE_NATIF, true);
    consoleInfo(kTag, "clé fiscale migrée dans le trousseau : " + registre);
    return {"MIGREE", "", cle};
  } catch (const std::exception& e) {
    return revenir(premiersCaracteres(e.what(), 120));
  }
}

ResultatChargement chargerIdentite(BaseLocale& base, CommandesNatives& natives, const ParametresChargement& p,
                                   IdentitesBloquees& bloquees) {
  ResultatChargement r;
  // The expected register comes from device, shop and generation; generation 1 has no suffix.
  const std::string attendu = deriverRegisterId(p.deviceId, p.commerceId, p.generation);
  const std::vector<std::string> magasins = {META, "tickets", "closures", "jet", "jet_training"};

  // Read, check and repair in one transaction (the repair is stored only by a writing load).
  auto lecture = [&](Transaction& t) -> std::optional<Json> {
    auto stocke = t.get(META, CLE_ETAT_FISCAL);
    if (!stocke || !stocke->is_object()) return std::nullopt;
    Json etat = *stocke;
    const std::string registre = texteDe(etat, "registerId");
    // Only from generation 2 on must the stored register match; a generation-1 base may carry any
    // register.
    if (p.generation > 1 && registre != attendu)
      throw ErreurMetier("Chaîne fiscale divergente : ce poste est en génération " +
                         std::to_string(p.generation) + " (registre attendu " + attendu +
                         ") mais sa base porte le registre " + registre +
                         ". Aucun ticket ne sera scellé tant que ce point n'est pas levé.");
    Derniers d{dernier(t, "tickets"), dernier(t, "closures"), dernier(t, "jet"), dernier(t, "jet_training")};
    std::vector<RuptureSequence> ruptures;
    // A read-only load repairs etat in memory and returns it, but neither stores it nor reports
    // ruptures.
    if (reparer(etat, d, ruptures) && p.ecriture) t.put(META, etat, Json(CLE_ETAT_FISCAL));
    if (p.ecriture) r.ruptures = std::move(ruptures);
    return etat;
  };
  // Writing loads use a write transaction, so the head read and its repair happen atomically.
  std::optional<Json> etat = p.ecriture ? base.ecrire(magasins, lecture) : base.lire(magasins, lecture);

  if (!etat) {
    // Read-only loads with no stored state return a null etat and never create one.
    if (!p.ecriture) {
      r.etat = nullptr;
      return r;
    }
    r.etat = creerIdentite(base, natives, p, attendu);
    r.cree = true;
    return r;
  }
  for (const auto& b : r.ruptures)
    consoleErreur(kTag, "rupture de séquence " + b.chain + " : " + std::to_string(b.persistedSeq) + " → " +
                            std::to_string(b.foundSeq));

  if (p.ecriture) {
    ancrer(natives, p.commerceId, texteDe(*etat, "registerId"));
    if (texteDe(*etat, "keyMode") != MODE_NATIF) {
      IssueMigration issue = migrerCle(base, natives, *etat);
      const std::string registre = texteDe(*etat, "registerId");
      // Only an abandon whose reason starts with CLE_DIFFERENTE_DEJA_PRESENTE blocks the pair; a
      // later successful migration unblocks it.
      if (issue.outcome == "ABANDONNEE" && issue.reason.rfind("CLE_DIFFERENTE_DEJA_PRESENTE", 0) == 0)
        bloquees.ajouter(registre, texteDe(*etat, "publicKeyHex"));
      if (issue.outcome == "MIGREE") bloquees.retirer(registre, texteDe(*etat, "publicKeyHex"));
      r.migration = issue;
    }
    // Blocking and the foreign-key check run last, so they override whatever mode migration left;
    // their changes stay in memory.
    appliquerBloquees(bloquees, *etat);
    verifierIdentiteEtrangere(natives, *etat);
  } else {
    appliquerBloquees(bloquees, *etat);
    verifierIdentiteEtrangere(natives, *etat);
  }
  r.etat = *etat;
  return r;
}

int comparerVersions(const std::string& a, const std::string& b) {
  // Each dot-separated part is read as its leading digits ('12rc1' gives 12, 'rc' gives 0), and
  // adding digits stops once the value exceeds 10^9.
  auto parties = [](const std::string& v) {
    std::vector<int64_t> r;
    std::stringstream ss(v);
    std::string p;
    while (std::getline(ss, p, '.')) {
      int64_t n = 0;
      for (char c : p) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        if (n > 1000000000) break;
      }
      r.push_back(n);
    }
    return r;
  };
  auto x = parties(a), y = parties(b);
  // Missing parts count as 0, so 1.2 equals 1.2.0. Example: 0.2.83 against 0.2.9 compares 83 with
  // 9 and returns 1.
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    int64_t u = i < x.size() ? x[i] : 0, v = i < y.size() ? y[i] : 0;
    if (u != v) return u < v ? -1 : 1;
  }
  return 0;
}

std::optional<EvenementJournal> constatMigrationAnterieure(BaseLocale& base, const Json& etat) {
  // Only a native state can owe this event.
  if (texteDe(etat, "keyMode") != MODE_NATIF) return std::nullopt;
  const bool dejaDit = base.lire({"jet"}, [&](Transaction& t) {
    // The journal entry stored under key 1 already reports the mode when it is REGISTER_PAIRED and
    // its payload names NATIVE_ACTIVE, or its softwareVersion compares at or above 0.2.83.
    auto premier = t.get("jet", Json(1));
    if (premier && texteDe(*premier, "eventType") == "REGISTER_PAIRED") {
      const std::string payload = texteDe(*premier, "payloadCanonical");
      if (payload.find("\"keyMode\":\"NATIVE_ACTIVE\"") != std::string::npos ||
          comparerVersions(texteDe(*premier, "softwareVersion"), "0.2.83") >= 0)
        return true;
    }
    // Otherwise any PARAM_CHANGE entry whose payload names the parametre cle_fiscale also counts
    // as already reported.
    for (const auto& e : entreesJetDuType(base, "PARAM_CHANGE"))
      if (texteDe(e, "payloadCanonical").find("\"parametre\":\"cle_fiscale\"") != std::string::npos)
        return true;
    return false;
  });
  if (dejaDit) return std::nullopt;
  // Unlike the MIGREE event of IssueMigration, this one carries no de field and adds a constat
  // instead.
  return EvenementJournal{"PARAM_CHANGE", Json{{"parametre", "cle_fiscale"},
                                               {"a", std::string(MODE_NATIF)},
                                               {"constat", "migration_anterieure_non_journalisee"},
                                               {"publicKeyHex", texteDe(etat, "publicKeyHex")}}};
}

}  // namespace kivano
