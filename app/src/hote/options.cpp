/*
 * Parses the command line into OptionsLancement and provides the help text and the default data
 * folder. lireOptions starts from the platform default folder and walks the arguments once.
 * Options that take a value consume the next argument. It throws std::invalid_argument at the
 * first bad argument, so later arguments are never examined.
 */
#include "app/src/hote/options.h"

#include <cstdlib>
#include <stdexcept>

namespace kivano {

std::string texteAide() {
  return "Usage : kivano-pos [--headless] [--data-dir DOSSIER] [--port N] [--token-file FICHIER] "
         "[--server URL] [--ui-dir DOSSIER]\n"
         "  --headless        sans fenêtre : affiche l’adresse à ouvrir dans un navigateur\n"
         "  --data-dir        dossier des données (bases locales, réglages, trousseau local, archives)\n"
         "  --port            port du canal local (127.0.0.1) ; sinon le premier libre à partir de 8786\n"
         "  --token-file      écrit le jeton de la session (droits 0600) dans ce fichier\n"
         "  --server          adresse du serveur de gestion (back-office)\n"
         "  --ui-dir          dossier de l’interface construite (ui/dist)\n";
}

std::filesystem::path dossierDonneesParDefaut() {
#ifdef _WIN32
  // APPDATA is used on Windows only, and only checked for null. The other variables below also
  // count as unset when empty.
  if (const char* appdata = std::getenv("APPDATA")) return std::filesystem::path(appdata) / "kivano.pos";
#endif
  // Fallback order: XDG_DATA_HOME, then HOME/.local/share, then a folder in the current directory.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "kivano-pos";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / "kivano-pos";
  return std::filesystem::current_path() / "kivano-pos-donnees";
}

OptionsLancement lireOptions(const std::vector<std::string>& arguments) {
  OptionsLancement o;
  o.dossierDonnees = dossierDonneesParDefaut();
  // valeur moves i onto the value, so the loop's own increment lands on the next option. A
  // trailing "--port" with nothing after it throws.
  auto valeur = [&](size_t& i, const std::string& nom) -> std::string {
    if (i + 1 >= arguments.size()) throw std::invalid_argument("l’option " + nom + " attend une valeur");
    return arguments[++i];
  };
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--headless") {
      o.sansFenetre = true;
    } else if (a == "--data-dir") {
      o.dossierDonnees = valeur(i, a);
    } else if (a == "--port") {
      const std::string v = valeur(i, a);
      char* fin = nullptr;
      const long n = std::strtol(v.c_str(), &fin, 10);
      // The end-pointer check rejects trailing text: "80a" leaves fin on 'a'. "-1" fails the range
      // check, and "0" is accepted.
      if (v.empty() || *fin != '\0' || n < 0 || n > 65535)
        throw std::invalid_argument("--port attend un nombre entre 0 et 65535, pas « " + v + " »");
      o.port = static_cast<uint16_t>(n);
    } else if (a == "--token-file") {
      o.fichierJeton = valeur(i, a);
    } else if (a == "--server") {
      o.adresseServeur = valeur(i, a);
      while (!o.adresseServeur.empty() && o.adresseServeur.back() == '/') o.adresseServeur.pop_back();
      if (o.adresseServeur.rfind("http://", 0) != 0 && o.adresseServeur.rfind("https://", 0) != 0)
        throw std::invalid_argument("--server attend une adresse http:// ou https://");
    } else if (a == "--ui-dir") {
      o.dossierInterface = valeur(i, a);
    } else if (a == "--help" || a == "-h") {
      o.aide = true;
    } else if (a.rfind("-psn", 0) == 0 || a.rfind("--", 0) != 0) {
      throw std::invalid_argument("argument inattendu : " + a);
    } else {
      throw std::invalid_argument("option inconnue : " + a);
    }
  }
  return o;
}

}  // namespace kivano
