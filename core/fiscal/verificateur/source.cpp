/*
 * Collects what the verifier checks from a till's data folder. Each register database whose name
 * starts with kivano-pos- and ends in .sqlite is opened read-only. Its fiscal state is read from
 * the META store, and its fiscal data is loaded with the private key removed. lireSource sends
 * folders here and rejects any other path with a French ErreurMetier.
 */
#include "core/fiscal/verificateur/source.h"

#include <algorithm>

#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/meta.h"

namespace kivano {

std::vector<SourceVerifiee> lireDossierCaisse(const std::filesystem::path& dossier) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dossier, ec))
    throw ErreurMetier("Le dossier « " + dossier.string() + " » n’existe pas ou ne se lit pas.");
  std::vector<std::filesystem::path> fichiers;
  for (const auto& e : std::filesystem::directory_iterator(dossier, ec))
    if (e.path().extension() == ".sqlite" && e.path().stem().string().rfind("kivano-pos-", 0) == 0)
      fichiers.push_back(e.path());
  // Sorting by path keeps the order of sources stable whatever order the directory listing
  // returns.
  std::sort(fichiers.begin(), fichiers.end());
  std::vector<SourceVerifiee> sources;
  for (const auto& f : fichiers) {
    auto base = BaseLocale::ouvrirLectureSeule(f, f.stem().string());
    // Files that do not open, lack a META store or hold no object fiscal state are skipped
    // silently; only an empty result throws.
    if (!base || !base->aMagasin(META)) continue;
    Json etat;
    base->lire({META}, [&](Transaction& t) {
      auto e = t.get(META, CLE_ETAT_FISCAL);
      if (e && e->is_object()) etat = *e;
    });
    if (!etat.is_object()) continue;
    SourceVerifiee s;
    s.nom = f.filename().string();
    s.donnees = lireDonneesFiscales(*base, etat);
    s.donnees.etat.erase("privateKeyHex");
    s.cle = texteDe(etat, "publicKeyHex");
    s.origine = "celle de l’état fiscal de la base";
    sources.push_back(std::move(s));
  }
  if (sources.empty())
    throw ErreurMetier("Aucune base de caisse avec un état fiscal dans « " + dossier.string() + " ».");
  return sources;
}

std::vector<SourceVerifiee> lireSource(const std::filesystem::path& chemin) {
  std::error_code ec;
  if (std::filesystem::is_directory(chemin, ec)) return lireDossierCaisse(chemin);
  if (!std::filesystem::is_regular_file(chemin, ec))
    throw ErreurMetier("« " + chemin.string() + " » n’existe pas ou ne se lit pas.");
  throw ErreurMetier("« " + chemin.string() + " » n’est pas un dossier de caisse.");
}

}  // namespace kivano
