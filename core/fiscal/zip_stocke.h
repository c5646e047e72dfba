#pragma once
// ZIP files of stored entries (no compression), written so that the same
// content always gives the same bytes, and read back for checking. Entries are
// streamed from files or texts; nothing holds a whole entry in memory. No
// ZIP64: an archive stays under 4 GiB.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kivano {

uint32_t crc32Maj(uint32_t crc, const char* octets, size_t n);  // start with 0

class EcrivainZip {
 public:
  explicit EcrivainZip(std::ostream& sortie) : sortie_(sortie) {}
  void texte(const std::string& nom, std::string_view contenu);
  // `taille` and `crc` are known beforehand (the entry is copied after its header).
  void fichier(const std::string& nom, const std::filesystem::path& source, uint64_t taille, uint32_t crc);
  void terminer();

 private:
  struct Entree {
    std::string nom;
    uint32_t crc, taille, decalage;
  };
  void entete(const std::string& nom, uint32_t crc, uint64_t taille);
  std::ostream& sortie_;
  uint64_t position_ = 0;
  std::vector<Entree> entrees_;
};

struct EntreeZip {
  std::string nom;
  uint32_t crc = 0;
  uint32_t taille = 0;
  uint32_t tailleCompressee = 0;
  uint16_t methode = 0;
  uint64_t debutDonnees = 0;
};

// Reading: throws std::runtime_error with the French text of the fault
// ("ZIP invalide : enregistrement de fin introuvable", "ZIP invalide : entrée centrale corrompue").
class LecteurZip {
 public:
  explicit LecteurZip(const std::filesystem::path& fichier);
  const std::vector<EntreeZip>& entrees() const { return entrees_; }
  const EntreeZip* trouver(const std::string& nom) const;
  // Streams an entry's bytes by blocks; false from `bloc` stops.
  void lire(const EntreeZip& e, const std::function<bool(std::string_view)>& bloc);
  std::string lireTout(const EntreeZip& e, size_t plafond);

 private:
  std::ifstream f_;
  std::vector<EntreeZip> entrees_;
};

}  // namespace kivano
