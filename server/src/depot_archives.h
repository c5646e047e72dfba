#pragma once
// Fiscal archives deposited by the tills: a reservation, the upload of the
// ZIP to the address it gives, and the confirmation, where the server checks
// the archive on its own (container, sealed manifest, every record) before
// recording it as received. Files and their records live in one folder.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/commun/json.h"

namespace kivano::backoffice {

struct ReponseDepot {
  int statut = 200;
  Json corps = Json::object();
};

class DepotArchives {
 public:
  explicit DepotArchives(std::filesystem::path dossier);
  ReponseDepot reserver(const std::string& commerceId, const std::optional<std::string>& registerIdPoste,
                        const Json& corps, int64_t maintenant);
  ReponseDepot televerser(const std::string& archiveId, const std::string& octets, int64_t maintenant);
  ReponseDepot confirmer(const std::string& commerceId, const Json& corps, int64_t maintenant);
  ReponseDepot etats(const std::string& commerceId, const Json& corps);
  // Whether this shop's archive of that digest was received and checked.
  bool recue(const std::string& commerceId, const std::string& zipSha256);

 private:
  std::optional<Json> lire(const std::string& archiveId);
  void ecrire(const Json& fiche);
  std::filesystem::path dossier_;
  std::mutex mutex_;
};

}  // namespace kivano::backoffice
