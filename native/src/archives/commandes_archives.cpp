/*
 * Registers six archive commands on the registry, all as serial commands that share one archive
 * store through the captured pointer. Arguments are declared as text and read back as strings;
 * most handlers wrap the store's JSON result, while archive_lire returns the raw archive bytes as
 * its body.
 */
#include "native/src/archives/commandes_archives.h"

namespace kivano {
namespace {

// Throws if the argument is absent or is not a string, through at() and get.
std::string texte(const AppelNatif& a, const char* nom) { return a.arguments.at(nom).get<std::string>(); }
// A response holding only a JSON value, with no bytes and the flag off.
ReponseNative valeur(Json v) { return ReponseNative{std::move(v), {}, false}; }
ArgumentAttendu t(const char* nom) { return {nom, TypeArgument::Texte}; }

}  // namespace

void enregistrerCommandesArchives(RegistreCommandes& r, std::shared_ptr<MagasinArchives> m) {
  const auto serie = GenreCommande::Serie;
  r.enregistrer(
      "archive_ecrire", {}, serie,
      [m](const AppelNatif& a) {
        // Raw body: no argument record at all (null), or an empty one beside the bytes.
        const bool brut =
            a.arguments.is_null() || (a.arguments.is_object() && a.arguments.empty() && !a.corps.empty());
        // Both headers are passed as pointers that may be null; the store turns a missing header
        // into an EN_TETE_MANQUANT error.
        return valeur(m->ecrire(a.entete("register-id"), a.entete("zip-sha256"), brut, a.corps));
      },
      true);
  r.enregistrer("archive_existe", {t("registerId"), t("zipSha256")}, serie, [m](const AppelNatif& a) {
    return valeur(m->existe(texte(a, "registerId"), texte(a, "zipSha256")));
  });
  r.enregistrer("archive_lire", {t("registerId"), t("zipSha256")}, serie, [m](const AppelNatif& a) {
    // The value is null and the archive bytes travel as the body, with the third field set to
    // true.
    return ReponseNative{nullptr, m->lire(texte(a, "registerId"), texte(a, "zipSha256")), true};
  });
  r.enregistrer("archive_verifier", {t("registerId"), t("zipSha256")}, serie, [m](const AppelNatif& a) {
    m->verifier(texte(a, "registerId"), texte(a, "zipSha256"));
    return valeur(nullptr);
  });
  r.enregistrer("archive_inventaire", {t("registerId")}, serie,
                [m](const AppelNatif& a) { return valeur(m->inventaire(texte(a, "registerId"))); });
  r.enregistrer("enregistrer_fichier", {t("chemin"), t("contenuBase64")}, serie, [m](const AppelNatif& a) {
    return valeur(enregistrerFichier(texte(a, "chemin"), texte(a, "contenuBase64"), m->dossierDonnees()));
  });
}

}  // namespace kivano
