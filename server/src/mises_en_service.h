#pragma once
// The server's side of commissioning a new register chain: a till engages,
// then declares its old chain closed (last ticket and Z, and the archive of
// all time, which must already have been received and checked here), or
// abandons before declaring. A declared chain stays closed: it can no longer
// be abandoned, and a register born from a commissioning says so.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "server/src/depot_archives.h"

namespace kivano::backoffice {

class MisesEnService {
 public:
  // `archiveRecue(commerceId, zipSha256)`: whether that archive was received and checked.
  MisesEnService(std::filesystem::path dossier,
                 std::function<bool(const std::string&, const std::string&)> archiveRecue);
  // GET ?v=2&registre=…: {ouverte, registre: {neeDUneMiseEnService, tetes}}.
  ReponseDepot lire(const std::string& commerceId, const std::string& registre);
  // POST: `action` "engager", "abandonner", or none to declare the chain closed.
  ReponseDepot traiter(const std::string& commerceId, const Json& corps, int64_t maintenant);

 private:
  std::filesystem::path fichier(const std::string& commerceId, const std::string& registreAncien,
                                int64_t generation) const;
  std::optional<Json> lireFiche(const std::filesystem::path& f) const;
  void ecrire(const std::filesystem::path& f, const Json& fiche) const;

  std::filesystem::path dossier_;
  std::function<bool(const std::string&, const std::string&)> archiveRecue_;
  std::mutex mutex_;
};

}  // namespace kivano::backoffice
