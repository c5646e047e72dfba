// The loyalty effect of a completed sale: the credit is stored with the sale's
// key (a second credit for the same ticket is refused by the store) and sent
// at once in the background; the sync passes send it again while it is pending.
#include "core/clients/credits_fidelite.h"
#include "core/clients/installation.h"
#include "core/clients/rattachement.h"
#include "core/commun/console.h"
#include "core/commun/json_acces.h"
#include "core/db/magasins.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/vente/encaissement_pieces.h"

namespace kivano {
namespace {

class ExtensionsFidelite final : public ExtensionsEncaissement {
 public:
  ExtensionsFidelite(Caisse& c, AutorisantVente autorisant) : c_(c), autorisant_(std::move(autorisant)) {}

  Json effetsApresVente(const VenteScellee& vente) override {
    const Json config = configFideliteDeLaCaisse(c_);
    auto credit = construireCredit(config, vente);
    if (!credit) return Json::object();
    if (autorisant_)
      if (auto par = autorisant_()) (*credit)["autorisePar"] = *par;
    baseDeLaCaisse(c_).add(magasins::LOYALTY_OUTBOX, *credit);
    const std::string id = (*credit)["id"];
    Caisse* c = &c_;
    c_.boucle.poster([c, id] {
      try {
        envoyerCredit(*c, id);
      } catch (const std::exception& e) {
        consoleErreur("fidelite", std::string("envoi du crédit ") + id + " : " + e.what());
      }
    });
    const bool tampons = (*credit)["programType"] == "stamps";
    return {{"lastAccrual", *credit},
            {"lastSale",
             {{"loyaltyEarned", tampons ? (*credit)["stampsEarned"] : (*credit)["pointsEarned"]},
              {"programType", (*credit)["programType"]}}}};
  }

 private:
  Caisse& c_;
  AutorisantVente autorisant_;
};

}  // namespace

std::shared_ptr<ExtensionsEncaissement> extensionsFidelite(Caisse& caisse, AutorisantVente autorisant) {
  return std::make_shared<ExtensionsFidelite>(caisse, std::move(autorisant));
}

}  // namespace kivano
