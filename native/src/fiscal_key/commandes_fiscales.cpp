/*
 * Registers the fiscal commands in the command registry. Each command declares its argument names
 * and types, uses the Serie kind, and has a handler that pulls typed arguments out of the call and
 * forwards them to the fiscal key service or the generation service. The handler wraps the result
 * as a response value. Both services live in one shared Services object captured by value in each
 * handler, so they stay alive as long as any registered handler does.
 */
#include "native/src/fiscal_key/commandes_fiscales.h"

#include "native/src/fiscal_key/generations.h"
#include "native/src/fiscal_key/service_cle.h"

namespace kivano {
namespace {

// The generations service is built holding a reference to cles. Declaring cles first guarantees it
// is constructed before generations binds to it, and destroyed after.
struct Services {
  explicit Services(std::shared_ptr<MagasinSecrets> m) : cles(std::move(m)), generations(cles) {}
  ServiceCleFiscale cles;
  ServiceGenerations generations;
};

// Looks an argument up by key with at(). Every name read here must therefore appear in the
// handler's declared argument list.
std::string texte(const AppelNatif& a, const char* nom) { return a.arguments.at(nom).get<std::string>(); }
uint32_t entier(const AppelNatif& a, const char* nom) { return a.arguments.at(nom).get<uint32_t>(); }
// Wraps a result as a response with the second field empty and the flag false, the same for every
// command here.
ReponseNative valeur(Json v) { return ReponseNative{std::move(v), {}, false}; }
Json liste(const std::vector<std::string>& v) { return Json(v); }

// Shorthands for a declared text argument and an unsigned 32-bit integer argument.
ArgumentAttendu t(const char* nom) { return {nom, TypeArgument::Texte}; }
ArgumentAttendu u32(const char* nom) { return {nom, TypeArgument::Entier32}; }

}  // namespace

void enregistrerCommandesFiscales(RegistreCommandes& r, std::shared_ptr<MagasinSecrets> magasin) {
  auto s = std::make_shared<Services>(std::move(magasin));
  const auto serie = GenreCommande::Serie;

  r.enregistrer("fiscal_key_status", {t("registerId")}, serie,
                [s](const AppelNatif& a) { return valeur(s->cles.statut(texte(a, "registerId"))); });
  r.enregistrer("fiscal_key_init", {t("registerId"), {"registerIsNew", TypeArgument::Booleen}}, serie,
                [s](const AppelNatif& a) {
                  return valeur(s->cles.initialiser(texte(a, "registerId"),
                                                    a.arguments.at("registerIsNew").get<bool>()));
                });
  r.enregistrer("fiscal_key_migrate", {t("registerId"), t("privateKeyHex"), t("expectedPublicKeyHex")}, serie,
                [s](const AppelNatif& a) {
                  return valeur(s->cles.migrer(texte(a, "registerId"), texte(a, "privateKeyHex"),
                                               texte(a, "expectedPublicKeyHex")));
                });
  r.enregistrer(
      "fiscal_sign",
      {t("registerId"),
       {"domain", TypeArgument::Choix, {"TICKET", "CLOSURE", "PERIODIC_CLOSURE", "JET", "ARCHIVE_MANIFEST"}},
       t("canonical")},
      serie, [s](const AppelNatif& a) {
        // The domain argument is declared as a choice among exactly the five names that
        // canonique.h lists for domaineDepuisNom. The optional is dereferenced on that basis.
        const auto domaine = *domaineDepuisNom(a.arguments.at("domain").get<std::string>());
        return valeur(s->cles.signer(texte(a, "registerId"), domaine,
                                     a.arguments.at("canonical").get_ref<const std::string&>()));
      });
  // Captures nothing: verification is a static call on the key service and does not touch the
  // secret store.
  r.enregistrer(
      "fiscal_verify", {t("hashHex"), t("signatureHex"), t("publicKeyHex")}, serie, [](const AppelNatif& a) {
        return valeur(
            ServiceCleFiscale::verifier(a.arguments.at("hashHex").get_ref<const std::string&>(),
                                        a.arguments.at("signatureHex").get_ref<const std::string&>(),
                                        a.arguments.at("publicKeyHex").get_ref<const std::string&>()));
      });

  // A missing anchor is answered as JSON null rather than as an empty string.
  r.enregistrer("fiscal_ancre_lire", {t("commerceId")}, serie, [s](const AppelNatif& a) {
    auto ancre = s->generations.lireAncre(texte(a, "commerceId"));
    return valeur(ancre ? Json(*ancre) : Json(nullptr));
  });
  r.enregistrer("fiscal_ancre_poser", {t("commerceId"), t("registerId")}, serie, [s](const AppelNatif& a) {
    return valeur(s->generations.poserAncre(texte(a, "commerceId"), texte(a, "registerId")));
  });
  r.enregistrer("fiscal_ancre_historique", {t("commerceId")}, serie, [s](const AppelNatif& a) {
    return valeur(s->generations.historique(texte(a, "commerceId")));
  });
  r.enregistrer("fiscal_ancre_remplacer", {t("commerceId"), t("ancien"), t("nouveau"), t("quand")}, serie,
                [s](const AppelNatif& a) {
                  return valeur(s->generations.remplacerAncre(texte(a, "commerceId"), texte(a, "ancien"),
                                                              texte(a, "nouveau"), texte(a, "quand")));
                });
  // An absent stored generation reads as 1, as described in generations.cpp.
  r.enregistrer("fiscal_generation_lire", {t("commerceId")}, serie, [s](const AppelNatif& a) {
    return valeur(s->generations.lireGeneration(texte(a, "commerceId")));
  });
  r.enregistrer("fiscal_generation_poser", {t("commerceId"), u32("ancienne"), u32("nouvelle")}, serie,
                [s](const AppelNatif& a) {
                  return valeur(s->generations.poserGeneration(texte(a, "commerceId"), entier(a, "ancienne"),
                                                               entier(a, "nouvelle")));
                });
  // Only computes and returns the list of pending step names; nothing is written.
  // fiscal_basculer_generation below takes the same arguments plus quand and runs that plan,
  // returning the steps it completed.
  r.enregistrer("fiscal_bascule_verifier",
                {t("commerceId"), t("ancien"), t("nouveau"), u32("ancienne"), u32("nouvelle")}, serie,
                [s](const AppelNatif& a) {
                  return valeur(liste(s->generations.planBascule(texte(a, "commerceId"), texte(a, "ancien"),
                                                                 texte(a, "nouveau"), entier(a, "ancienne"),
                                                                 entier(a, "nouvelle"))));
                });
  r.enregistrer("fiscal_basculer_generation",
                {t("commerceId"), t("ancien"), t("nouveau"), u32("ancienne"), u32("nouvelle"), t("quand")},
                serie, [s](const AppelNatif& a) {
                  return valeur(liste(s->generations.basculer(texte(a, "commerceId"), texte(a, "ancien"),
                                                              texte(a, "nouveau"), entier(a, "ancienne"),
                                                              entier(a, "nouvelle"), texte(a, "quand"))));
                });
}

}  // namespace kivano
