/*
 * Registers the screens' settings actions on the till; each closure keeps the Reglages pointer,
 * and a till without a settings object gets none of the three actions.
 */
#include "core/db/installation.h"

#include "core/commun/erreurs.h"
#include "core/db/reglages.h"
#include "core/etat/caisse.h"

namespace kivano {

void installerDb(Caisse& caisse) {
  Reglages* reglages = caisse.reglages;
  if (!reglages) return;
  caisse.actions.enregistrer("reglageLire", [reglages](const Json& a) {
    auto v = reglages->lire(a.value("cle", std::string()));
    return Json{{"valeur", v ? Json(*v) : Json()}};
  });
  caisse.actions.enregistrer("reglageEcrire", [reglages](const Json& a) {
    std::string cle = a.value("cle", std::string());
    if (cle.empty()) throw ErreurMetier("Réglage sans nom : rien n'a été enregistré.");
    const Json& v = a.contains("valeur") ? a["valeur"] : Json();
    // A missing or null valeur deletes the key; a string is stored as it is and any other JSON as
    // its text, so {"valeur": 5} stores "5".
    if (v.is_null())
      reglages->supprimer(cle);
    else
      reglages->ecrire(cle, v.is_string() ? v.get<std::string>() : v.dump());
    return Json::object();
  });
  caisse.actions.enregistrer("reglageSupprimer", [reglages](const Json& a) {
    reglages->supprimer(a.value("cle", std::string()));
    return Json::object();
  });
}

}  // namespace kivano
