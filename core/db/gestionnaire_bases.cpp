/*
 * Maps shop profiles to SQLite files in the data folder and keeps one open database for the active
 * profile, reopening it when the active database name changes. The active profile is the explicit
 * switch when set, then a shop affiliation, then the session's shop, else the local profile. A
 * recursive mutex guards the explicit profile and the open database. Every database opened here
 * passes `exigerReglages` and the before-open check, and all but the migration target also pass
 * the after-open check. `migrerBaseHeritee` copies the legacy database once into generation 1 of
 * the target profile, keeping a claim in the legacy base so an interrupted copy resumes and a copy
 * to another target is refused.
 */
#include "core/db/gestionnaire_bases.h"

#include "core/commun/console.h"
#include "core/commun/horloge.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/db/schema.h"
#include "core/db/temoin.h"

namespace kivano {

AffiliationConflictError::AffiliationConflictError(std::string precedent, std::string nouveau)
    : ErreurMetier("Ce poste est déjà affilié à une autre boutique (" + precedent + " → " + nouveau + ").",
                   "AffiliationConflictError"),
      precedent_(std::move(precedent)),
      nouveau_(std::move(nouveau)) {}

// Examples: the local profile is always "kivano-pos-local"; shop "abc" at generation 1 or below
// gives "kivano-pos-abc", and at generation 3 "kivano-pos-abc-g3".
std::string nomBaseProfil(const std::string& profil, int64_t generation) {
  if (profil == PROFIL_LOCAL) return "kivano-pos-local";
  if (generation <= 1) return "kivano-pos-" + profil;
  return "kivano-pos-" + profil + "-g" + std::to_string(generation);
}

GestionnaireBases::GestionnaireBases(std::filesystem::path dossierDonnees, Reglages& reglages)
    : dossier_(std::move(dossierDonnees)), reglages_(reglages) {
  std::error_code ec;
  // The error-code overload keeps a folder-creation failure from throwing in the constructor.
  std::filesystem::create_directories(dossier_, ec);
}

GestionnaireBases::~GestionnaireBases() = default;

std::filesystem::path GestionnaireBases::cheminBase(const std::string& nomBase) const {
  // Shop ids come from the server: anything but letters, digits, "-" and "_"
  // is escaped so that a name never leaves the data folder.
  static const char* hex = "0123456789ABCDEF";
  std::string fichier;
  // Bytes go through `unsigned char` so `std::isalnum` never gets a negative value; "a/b" becomes
  // "a%2Fb", with uppercase hex.
  for (unsigned char c : nomBase) {
    if (std::isalnum(c) || c == '-' || c == '_') {
      fichier.push_back(static_cast<char>(c));
    } else {
      fichier.push_back('%');
      fichier.push_back(hex[c >> 4]);
      fichier.push_back(hex[c & 0xF]);
    }
  }
  return dossier_ / (fichier + ".sqlite");
}

std::string GestionnaireBases::profilActif() {
  std::lock_guard<std::recursive_mutex> v(mutex_);
  // The explicit profile wins even when it is the local one.
  if (profilExplicite_) return *profilExplicite_;
  auto affiliation = reglages_.affiliation();
  // An affiliation equal to the local profile does not count, so the session's shop is used next.
  if (affiliation && *affiliation != PROFIL_LOCAL) return *affiliation;
  if (auto commerce = reglages_.commerceDeLaSession()) return *commerce;
  return PROFIL_LOCAL;
}

std::string GestionnaireBases::nomBaseActive() {
  std::string profil = profilActif();
  // The local profile is always generation 1; a shop uses the generation its settings give.
  return nomBaseProfil(profil, profil == PROFIL_LOCAL ? 1 : reglages_.generation(profil));
}

void GestionnaireBases::exigerReglages() {
  // Without its settings the till does not know which shop it belongs to:
  // opening any database then would pick the wrong one or create a new one.
  if (auto erreur = reglages_.erreurOuverture()) throw ErreurBase(*erreur, "OpenError");
}

std::unique_ptr<BaseLocale> GestionnaireBases::ouvrirVerifiee(const std::string& nom) {
  exigerReglages();
  const std::filesystem::path fichier = cheminBase(nom);
  verifierAvantOuverture(fichier, nom);
  std::unique_ptr<BaseLocale> base = BaseLocale::ouvrir(fichier, nom, DB_VERSION, upgradeSchema);
  verifierApresOuverture(*base);
  return base;
}

BaseLocale& GestionnaireBases::db() {
  std::lock_guard<std::recursive_mutex> v(mutex_);
  exigerReglages();
  std::string nom = nomBaseActive();
  // The open database is reused while its name still matches. Otherwise it is closed before the
  // new one opens, and if that open throws, no database stays cached.
  if (courante_ && courante_->nom() == nom) return *courante_;
  courante_.reset();
  courante_ = ouvrirVerifiee(nom);
  return *courante_;
}

void GestionnaireBases::switchDatabase(const std::optional<std::string>& profil) {
  std::lock_guard<std::recursive_mutex> v(mutex_);
  // A missing or empty profile selects the local one explicitly, so while it is set the
  // affiliation and session are not consulted.
  profilExplicite_ = profil && !profil->empty() ? *profil : std::string(PROFIL_LOCAL);
  // Dropping the open database makes the next `db()` open the newly selected one.
  courante_.reset();
}

int GestionnaireBases::getDbVersion() { return db().version(); }

void GestionnaireBases::closeDb() {
  std::lock_guard<std::recursive_mutex> v(mutex_);
  courante_.reset();
}

std::unique_ptr<BaseLocale> GestionnaireBases::ouvrirProfil(const std::string& profil,
                                                            std::optional<int64_t> generation) {
  // A given generation overrides the settings, except for the local profile. The database returned
  // is separate from the cached one.
  int64_t g = profil == PROFIL_LOCAL ? 1 : generation.value_or(reglages_.generation(profil));
  return ouvrirVerifiee(nomBaseProfil(profil, g));
}

void GestionnaireBases::affilier(const std::string& commerceId, bool remplacer) {
  auto precedente = reglages_.affiliation();
  // Only a different, non-local shop is a conflict, and `remplacer` overrides it; the same shop or
  // a local affiliation is simply rewritten.
  if (precedente && *precedente != PROFIL_LOCAL && *precedente != commerceId && !remplacer)
    throw AffiliationConflictError(*precedente, commerceId);
  reglages_.ecrire(REGLAGE_AFFILIATION, commerceId);
}

void GestionnaireBases::retirerAffiliation() { reglages_.supprimer(REGLAGE_AFFILIATION); }

namespace {

// Copy order; only stores present in the legacy base are copied, and the completion marker rides
// with the last of them.
const char* const kOrdreMigration[] = {
    "tickets",        "closures",        "sessions",   "loyalty_outbox",  "catalogue",          "customers",
    "receipt_outbox", "avoirs",          "categories", "stock",           "stock_movements",    "sync_outbox",
    "tables",         "cash_movements",  "suppliers",  "purchase_orders", "inventory_sessions", "invoices",
    "ardoise_ledger", "modifier_groups", "menus",      "grid_pages",      "kds_orders",         "meta"};

// Logs the reason and returns a result marked not done that carries the reason and the target.
ResultatMigrationHeritee saut(const std::string& motif, const std::string& cible) {
  consoleInfo("db", "migration de l'ancienne base non faite : " + motif);
  return {false, motif, cible, false};
}

}  // namespace

ResultatMigrationHeritee GestionnaireBases::migrerBaseHeritee(
    const std::function<void(const std::string&)>& apresMagasin) {
  // 1. Target profile.
  std::string cible = reglages_.commerceDeLaSession().value_or(PROFIL_LOCAL);
  // A shop already past generation 1 is not migrated, since the copy always targets generation 1.
  if (cible != PROFIL_LOCAL && reglages_.generation(cible) > 1) return saut("generation-suivante", cible);

  // 2. The legacy database.
  std::filesystem::path fichierHerite = cheminBase(NOM_BASE_HERITEE);
  std::unique_ptr<BaseLocale> heritee;
  try {
    // A legacy file that fails to open is treated like an absent one.
    heritee = BaseLocale::ouvrirExistante(fichierHerite, NOM_BASE_HERITEE);
  } catch (const std::exception& e) {
    consoleErreur("db", std::string("ancienne base illisible : ") + e.what());
    return saut("no-legacy", cible);
  }
  if (!heritee) return saut("no-legacy", cible);
  std::optional<Json> revendication;
  try {
    bool aTickets = heritee->aMagasin(magasins::TICKETS), aMeta = heritee->aMagasin(META);
    if (!aTickets && !aMeta) return saut("no-legacy", cible);
    if (aMeta) {
      // A completion marker inside the legacy base itself also stops the migration.
      if (metaGet(*heritee, CLE_MIGRE_DEPUIS_HERITAGE)) return saut("legacy-consumed", cible);
      revendication = metaGet(*heritee, CLE_REVENDICATION_MIGRATION);
    }
  } catch (const std::exception& e) {
    consoleErreur("db", std::string("ancienne base illisible : ") + e.what());
    return saut("no-legacy", cible);
  }
  if (revendication && revendication->is_object()) {
    // A claim for another target blocks it; a finished claim for this target ends it.
    if (revendication->value("target", Json()) != Json(cible)) return saut("claimed-by-other", cible);
    if (revendication->value("done", false) == true) return saut("migration-completed", cible);
  } else {
    // A claim that is not an object is ignored, and the run starts fresh.
    revendication.reset();
  }

  // 3. The target database (generation 1). An interrupted copy leaves tickets
  // there before the fiscal state: the full check waits for the copy's end.
  exigerReglages();
  const std::string nomCible = nomBaseProfil(cible, 1);
  verifierAvantOuverture(cheminBase(nomCible), nomCible);
  std::unique_ptr<BaseLocale> base =
      BaseLocale::ouvrir(cheminBase(nomCible), nomCible, DB_VERSION, upgradeSchema);
  // The target's own completion marker stops a second copy, including after a crash between the
  // target's last transaction and the final claim update.
  if (metaGet(*base, CLE_MIGRE_DEPUIS_HERITAGE)) return saut("already-migrated", cible);
  bool reprise = revendication.has_value();
  // A fresh start needs a target without tickets or closures. A resumed run skips this test,
  // because the earlier partial copy may already have put them there.
  if (!reprise && (base->count(magasins::TICKETS) > 0 || base->count(magasins::CLOSURES) > 0))
    return saut("target-not-empty", cible);

  // 4. Claim.
  if (!heritee->aMagasin(META)) heritee->ajouterMagasinHorsSchema({META, nullptr, {}});
  Json claim = revendication.value_or(Json{{"target", cible}, {"at", maintenantIso()}});
  // A resumed run keeps the original claim and its start time.
  if (!reprise) metaSet(*heritee, CLE_REVENDICATION_MIGRATION, claim);
  consoleInfo("db", std::string(reprise ? "reprise" : "début") + " de la migration de l'ancienne base vers " +
                        base->nom());

  // 5. Copy, one transaction per store.
  std::vector<std::string> aCopier;
  for (const char* m : kOrdreMigration)
    if (heritee->aMagasin(m)) aCopier.push_back(m);
  for (size_t i = 0; i < aCopier.size(); ++i) {
    const std::string& nom = aCopier[i];
    bool dernier = i + 1 == aCopier.size();
    std::vector<std::pair<Json, Json>> enregistrements;
    heritee->lire({nom}, [&](Transaction& t) {
      t.parcourir(nom, {}, [&](const Json& cle, const Json& valeur) {
        enregistrements.emplace_back(cle, valeur);
        return true;
      });
    });
    // Empty stores are skipped, except the last, whose transaction must still run to write the
    // marker.
    if (enregistrements.empty() && !dernier) continue;
    // A store with no key path in the target needs the legacy key passed explicitly.
    bool explicite = base->cheminDe(nom).is_null();
    std::vector<std::string> portee{nom};
    // META joins every copy transaction so the last one can set the marker.
    if (nom != META) portee.push_back(META);
    base->ecrire(portee, [&](Transaction& t) {
      for (const auto& [cle, valeur] : enregistrements) {
        if (nom == META) {
          if (!cle.is_string()) continue;
          const auto& k = cle.get_ref<const std::string&>();
          // Migration bookkeeping is not copied, and target META keys that already exist are kept.
          if (k == CLE_MIGRE_DEPUIS_HERITAGE || k == CLE_REVENDICATION_MIGRATION) continue;
          if (t.contient(META, cle)) continue;
        }
        if (explicite)
          t.put(nom, valeur, cle);
        else
          t.put(nom, valeur);
      }
      // The marker commits with the last store. A crash before it leaves the claim undone, and the
      // next run re-copies every store with overwrite.
      if (dernier) t.put(META, true, Json(CLE_MIGRE_DEPUIS_HERITAGE));
    });
    // Called once per store written, after its transaction.
    if (apresMagasin) apresMagasin(nom);
  }

  // 6. Done.
  claim["done"] = true;
  claim["completedAt"] = maintenantIso();
  metaSet(*heritee, CLE_REVENDICATION_MIGRATION, claim);
  consoleInfo("db", "migration de l'ancienne base terminée vers " + base->nom());
  return {true, "", cible, reprise};
}

}  // namespace kivano
