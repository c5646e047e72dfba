// A till's backup of its own settings and queues, so that a till that takes
// its place can take them over. Items are stored as sent (transport form);
// the server refuses what it does not know and never keeps a private key.
#include <set>

#include "core/commun/cle_privee.h"
#include "core/commun/json_acces.h"
#include "server/src/administration.h"
#include "server/src/api.h"

namespace kivano::backoffice {
namespace {

constexpr size_t kElementsParEnvoi = 500;
constexpr size_t kCleMax = 256;

// The only categories accepted; an item with any other categorie is refused without stopping the
// batch.
const std::set<std::string>& categoriesSauvegarde() {
  static const std::set<std::string> c = {
      "jet_training",      "reception_bl",  "sync_outbox",        "loyalty_outbox", "receipt_outbox",
      "redemption_outbox", "entrepot_file", "paniers_en_attente", "identite_poste", "reglages_poste"};
  return c;
}

}  // namespace

ReponseApi ApiPos::recevoirSauvegarde(const Contexte& ctx, const Json& corps) {
  // The caller must be a till with a known register, and the body must name that same register, so
  // a till can write only its own backup.
  if (!ctx.poste.registerId) return erreurApi(403, "Ce poste n’a pas de registre connu.", "poste_inconnu");
  const std::string registre = texteDe(corps, "register_id");
  if (!estRegisterId(registre)) return erreurApi(400, "register_id manquant ou invalide.", "corps_invalide");
  if (registre != *ctx.poste.registerId)
    return erreurApi(403, "Ce registre n’est pas celui de ce poste.", "reserve_aux_postes");
  const Json elements = valeurOuNul(corps, "items");
  if (!elements.is_array() || elements.size() > kElementsParEnvoi)
    return erreurApi(400, "items : une liste de 500 éléments au plus est attendue.", "corps_invalide");

  int64_t enregistres = 0;
  Json refuses = Json::array();
  const int64_t maintenant = horloge_();
  // All accepted items of the batch are written in one transaction with the same timestamp.
  // Refused items are only reported back, with their reason, category and key.
  st_.enTransaction([&] {
    for (const auto& e : elements) {
      const std::string categorie = texteDe(e, "categorie"), cle = texteDe(e, "cle");
      auto refus = [&](const char* motif) {
        refuses.push_back(Json{{"motif", motif}, {"categorie", categorie}, {"cle", cle}});
      };
      if (!categoriesSauvegarde().count(categorie)) {
        refus("catégorie inconnue");
        continue;
      }
      if (cle.empty() || cle.size() > kCleMax) {
        refus("clé invalide");
        continue;
      }
      // Only a literal true marks a deletion. A deletion needs no valeur and is stored as a null
      // value.
      const bool supprime = valeurOuNul(e, "supprime") == true;
      if (!supprime && !e.contains("valeur")) {
        refus("valeur manquante");
        continue;
      }
      // A valeur in which porteUneClePrivee finds a private key is refused whole, so it is never
      // written.
      if (!supprime && porteUneClePrivee(e["valeur"])) {
        refus("clé privée refusée");
        continue;
      }
      st_.ecrireElementSauvegarde(registre, categorie, cle, supprime ? Json(nullptr) : e["valeur"],
                                  maintenant);
      ++enregistres;
    }
  });
  ReponseApi rep;
  // saved counts the items written; rejected lists every other item.
  rep.corps = Json{{"saved", enregistres}, {"rejected", refuses}};
  return rep;
}

}  // namespace kivano::backoffice
