/*
 * Registers the fiscal state fields, the fiscal subsystem and the identity-load hook on a till
 * context. The hook first settles the generation: the settings value is replaced by the native
 * store's value when that can be read. Only the main window rewrites the settings mirror, and a
 * failed rewrite is only logged while the native value is still used. It then records the device
 * identifier, passes along any commissioning witness, and loads through the till's
 * IdentiteFiscale.
 */
#include "core/fiscal/installation.h"

#include <memory>

#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "core/db/gestionnaire_bases.h"
#include "core/db/meta.h"
#include "core/db/reglages.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/fiscal/champs_fiscal.h"
#include "core/fiscal/identite.h"
#include "core/fiscal/identite_fiscale.h"
#include "core/fiscal/sous_systeme_fiscal.h"

namespace kivano {

namespace {

Json chargerIdentiteFiscale(Caisse& caisse) {
  GestionnaireBases& bases = basesDeLaCaisse(caisse);
  Reglages& reglages = reglagesDeLaCaisse(caisse);
  const std::string commerceId = bases.profilActif();

  // The native store is the reference; the settings key mirrors it (and
  // selects the database of that generation).
  int64_t generation = reglages.generation(commerceId);
  // Example: settings say 1 and the native store says 2. The main window logs "1 → 2", writes 2
  // and loads generation 2; any other window just loads generation 2.
  if (auto native = lireGenerationNative(caisse.natives, commerceId)) {
    if (*native != generation && caisse.fenetrePrincipale) {
      consoleInfo("fiscal", "génération du poste pour " + commerceId + " : " + std::to_string(generation) +
                                " → " + std::to_string(*native));
      try {
        reglages.ecrireGeneration(commerceId, Json(*native));
      } catch (const std::exception& e) {
        consoleErreur("fiscal", std::string("miroir de génération non écrit : ") + e.what());
      }
    }
    generation = *native;
  }

  BaseLocale& base = bases.db();
  const std::string deviceId = reglages.identifiantPosteOuNouveau();
  // Only the main window stores deviceId, and only when none is stored yet.
  if (caisse.fenetrePrincipale && !metaGet(base, "deviceId")) metaSet(base, "deviceId", deviceId);

  ParametresChargement p{deviceId, commerceId, generation, caisse.fenetrePrincipale};
  // A witness that is not an object, or lacks registreNouveau, leaves registreMisEnService empty.
  if (auto temoin = reglages.miseEnService(commerceId); temoin && temoin->is_object())
    p.registreMisEnService = temoin->value("registreNouveau", "");
  ResultatChargement r = identiteFiscale(caisse).charger(base, caisse.natives, p);
  // The hook's result is the public form, so the private key never reaches the till state.
  return etatFiscalPublic(r.etat);
}

}  // namespace

void installerFiscal(Caisse& caisse) {
  caisse.etat.declarer(champsFiscal());
  caisse.sousSystemeFiscal = std::make_shared<SousSystemeFiscal>();
  caisse.crochets.chargerIdentiteFiscale = chargerIdentiteFiscale;
}

}  // namespace kivano
