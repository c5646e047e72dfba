/*
 * Registers three actions that let the screens read, write and delete settings keys. Every key
 * first passes a check that refuses the secret ones.
 */
#include "core/etat/actions_reglages.h"

#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/db/reglages.h"
#include "core/etat/caisse.h"

namespace kivano {

namespace {

// The server session and the device token stay inside the till: the windows
// neither read nor replace them.
std::string cleOuverteAuxFenetres(const Json& a) {
  const std::string cle = texteDe(a, "cle");
  // regleSecrete decides which keys are refused, in reading as well as writing and deleting.
  if (regleSecrete(cle))
    throw ErreurMetier("Ce réglage est réservé à la caisse : il ne se lit ni ne se modifie ici.");
  return cle;
}

}  // namespace

void installerReglages(Caisse& caisse) {
  Reglages* reglages = caisse.reglages;
  // Without settings, no action is registered, so calling one fails as an unknown action.
  if (!reglages) return;
  caisse.actions.enregistrer("reglageLire", [reglages](const Json& a) {
    auto v = reglages->lire(cleOuverteAuxFenetres(a));
    // A missing setting comes back as a null valeur.
    return Json{{"valeur", v ? Json(*v) : Json()}};
  });
  caisse.actions.enregistrer("reglageEcrire", [reglages](const Json& a) {
    const std::string cle = cleOuverteAuxFenetres(a);
    // Only writing refuses an empty name.
    if (cle.empty()) throw ErreurMetier("Réglage sans nom : rien n'a été enregistré.");
    // A missing valeur counts as null, so the write becomes a deletion.
    const Json& v = a.contains("valeur") ? a["valeur"] : Json();
    if (v.is_null())
      reglages->supprimer(cle);
    else
      reglages->ecrire(cle, v.is_string() ? v.get<std::string>() : v.dump());
    return Json::object();
  });
  caisse.actions.enregistrer("reglageSupprimer", [reglages](const Json& a) {
    reglages->supprimer(cleOuverteAuxFenetres(a));
    return Json::object();
  });
}

}  // namespace kivano
