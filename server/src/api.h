#pragma once
// The tills' HTTP interface, independent of the HTTP library.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/commun/json.h"
#include "server/src/courriels.h"
#include "server/src/depot_archives.h"
#include "server/src/mises_en_service.h"
#include "server/src/serveur.h"
#include "server/src/stockage.h"

namespace kivano::backoffice {

struct RequeteApi {
  std::string methode;                            // "GET", "POST"…
  std::string chemin;                             // without query string
  std::map<std::string, std::string> parametres;  // query string
  std::map<std::string, std::string> entetes;     // names in lower case
  std::string corps;
};

struct ReponseApi {
  int statut = 200;
  Json corps = Json::object();
};

// {"error": message, "code"?} with that status.
ReponseApi erreurApi(int statut, const std::string& message, const std::string& code = "");

class ApiPos {
 public:
  // What the till asks of the server, authenticated.
  struct Contexte {
    Poste poste;
    Commerce commerce;
    Json charge;
  };

  ApiPos(Stockage& stockage, const OptionsServeur& options, std::function<int64_t()> horloge);
  // Never throws: failures become French error answers. Every answer carries `now`.
  ReponseApi traiter(const RequeteApi& requete);

 private:
  ReponseApi router(const RequeteApi& r);
  ReponseApi login(const Json& corps);
  ReponseApi rafraichir(const Json& corps);
  ReponseApi signal(const Contexte& ctx, const Json& corps);
  ReponseApi versions(const Contexte& ctx);
  // The shop's staff list as the till pulls it.
  Json equipe(const Contexte& ctx);
  ReponseApi caissiers(const Contexte& ctx, const RequeteApi& r);
  ReponseApi monCode(const Contexte& ctx, const Json& corps);
  ReponseApi lireProfils(const Contexte& ctx);
  ReponseApi poserProfil(const Contexte& ctx, const Json& corps);
  // Credit notes (api_avoirs.cpp).
  ReponseApi recevoirAvoirs(const Contexte& ctx, const Json& corps);
  ReponseApi tirerAvoirs(const Contexte& ctx, const RequeteApi& r);
  ReponseApi consommerAvoir(const Contexte& ctx, const Json& corps);
  ReponseApi chercherAvoir(const Contexte& ctx, const RequeteApi& r);
  ReponseApi annulerCarte(const Contexte& ctx, const Json& corps);
  ReponseApi verrouRemboursement(const Contexte& ctx, const std::string& methode, const Json& corps);
  // Web-till deposits (api_caisse_web.cpp).
  ReponseApi lireDepotsCaisseWeb(const Contexte& ctx, const RequeteApi& r);
  ReponseApi decisionDepotCaisseWeb(const Contexte& ctx, const std::string& nature, const Json& corps);
  // The shop's tickets sealed by its other tills (api_miroir.cpp).
  ReponseApi ticketsBoutique(const Contexte& ctx, const RequeteApi& r);
  ReponseApi ticketParNumero(const Contexte& ctx, const RequeteApi& r);
  // Fiscal push (api_fiscal.cpp).
  ReponseApi recevoirFiscal(const Contexte& ctx, const Json& corps);
  // A till's backup (api_sauvegarde.cpp).
  ReponseApi recevoirSauvegarde(const Contexte& ctx, const Json& corps);
  // Stock (api_stock.cpp) and e-mail receipts (api_recus.cpp).
  ReponseApi recevoirMouvementsStock(const Contexte& ctx, const Json& corps);
  ReponseApi recevoirSeuilsStock(const Contexte& ctx, const Json& corps);
  ReponseApi tirerStock(const Contexte& ctx, const RequeteApi& r);
  ReponseApi envoyerRecu(const Contexte& ctx, const Json& corps);
  std::optional<ReponseApi> authentifier(const RequeteApi& r, Contexte& ctx);
  // Counts an attempt on `sujet` before its secret is checked, read and write in
  // one transaction, so that parallel attempts cannot all slip in before the
  // pause. The end of the pause when `sujet` is paused (nothing counted then);
  // a right secret clears the count.
  std::optional<int64_t> compterEssai(const std::string& sujet, int64_t maintenant, int64_t pauseMaxMs);

  ReponseApi depot(const ReponseDepot& d);

  Stockage& st_;
  std::unique_ptr<DepotArchives> archives_;
  std::unique_ptr<MisesEnService> misesEnService_;
  std::unique_ptr<EnvoiCourriel> courriels_;
  OptionsServeur options_;
  std::function<int64_t()> horloge_;
  std::string cleJetons_;
};

}  // namespace kivano::backoffice
