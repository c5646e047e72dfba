#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivano {

struct OptionsLancement {
  bool sansFenetre = false;  // --headless
  std::filesystem::path dossierDonnees;
  std::optional<uint16_t> port;
  std::optional<std::filesystem::path> fichierJeton;
  std::string adresseServeur;
  std::optional<std::filesystem::path> dossierInterface;
  bool aide = false;
};

// Throws std::invalid_argument with a French message on a bad command line.
OptionsLancement lireOptions(const std::vector<std::string>& arguments);
std::string texteAide();
// The per-user application-data folder of the platform.
std::filesystem::path dossierDonneesParDefaut();

}  // namespace kivano
