#pragma once
// The profile databases of this machine: which one is active, opening it
// (with its upgrade) on first use, switching, temporary opens of another
// shop or generation, affiliation, and the one-off move of the legacy
// single database into the profile database.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/commun/erreurs.h"
#include "core/db/base_locale.h"
#include "core/db/reglages.h"

namespace kivano {

inline constexpr const char* PROFIL_LOCAL = "local";
inline constexpr const char* NOM_BASE_HERITEE = "kivano-pos";

// Affiliating to another shop than the stored one without replacing it.
class AffiliationConflictError : public ErreurMetier {
 public:
  AffiliationConflictError(std::string precedent, std::string nouveau);
  const std::string& precedent() const { return precedent_; }
  const std::string& nouveau() const { return nouveau_; }

 private:
  std::string precedent_;
  std::string nouveau_;
};

// "kivano-pos-local", "kivano-pos-{commerceId}", "kivano-pos-{commerceId}-g{n}".
std::string nomBaseProfil(const std::string& profil, int64_t generation);

struct ResultatMigrationHeritee {
  bool migree = false;
  std::string motif;  // skip reason: "generation-suivante", "no-legacy", "legacy-consumed",
                      // "claimed-by-other", "migration-completed", "already-migrated", "target-not-empty"
  std::string cible;  // target profile key
  bool reprise = false;
};

class GestionnaireBases {
 public:
  GestionnaireBases(std::filesystem::path dossierDonnees, Reglages& reglages);
  ~GestionnaireBases();

  const std::filesystem::path& dossier() const { return dossier_; }
  Reglages& reglages() { return reglages_; }
  std::filesystem::path cheminBase(const std::string& nomBase) const;  // "{dossier}/{nom}.sqlite"

  // Active profile key: explicit switch, else affiliation (unless "local"),
  // else the session's shop, else "local".
  std::string profilActif();
  std::string nomBaseActive();
  // The connection of the active profile, opened (and upgraded) on first use;
  // reopened when the active name changed (switch, generation). Refuses
  // (ErreurBase) while the settings file is damaged, and when the database
  // lost records its witness knows of (core/db/temoin.h).
  BaseLocale& db();
  // nullopt means "local". Closes the current connection.
  void switchDatabase(const std::optional<std::string>& profil);
  int getDbVersion();
  void closeDb();

  // Opens that shop's database (generation: the stored one by default) with
  // the same upgrade, runs `travail`, always closes it, returns its result.
  template <class F>
  auto withCommerceDb(const std::string& profil, F&& travail,
                      std::optional<int64_t> generation = std::nullopt)
      -> decltype(travail(std::declval<BaseLocale&>())) {
    std::unique_ptr<BaseLocale> base = ouvrirProfil(profil, generation);
    return travail(*base);
  }
  std::unique_ptr<BaseLocale> ouvrirProfil(const std::string& profil, std::optional<int64_t> generation);

  // Affiliation of this machine to a shop (settings key kivano-pos-affiliation).
  void affilier(const std::string& commerceId, bool remplacer = false);
  void retirerAffiliation();

  // Legacy migration (main window, before the till state loads). `apresMagasin`
  // is called after each store copied (tests interrupt it there).
  ResultatMigrationHeritee migrerBaseHeritee(
      const std::function<void(const std::string& magasin)>& apresMagasin = nullptr);

 private:
  void exigerReglages();
  // Opens with the witness checks: no database is created over lost history.
  std::unique_ptr<BaseLocale> ouvrirVerifiee(const std::string& nom);

  std::filesystem::path dossier_;
  Reglages& reglages_;
  std::optional<std::string> profilExplicite_;
  std::unique_ptr<BaseLocale> courante_;
  std::recursive_mutex mutex_;
};

}  // namespace kivano
