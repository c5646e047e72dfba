/*
 * Stores fiscal archive zips for each register under
 * `<data>/kivano.pos/archives-fiscales/<register>`, each file named by the lowercase hex SHA-256
 * of its bytes. A write lands first in a `.part` file, which is flushed, synced to disk, read back
 * and hash-checked before it is renamed to `.zip`, and then the folder itself is synced. Reading
 * and verifying both recompute the hash, and the inventory lists the archives beside any leftover
 * `.part` fragments. enregistrerFichier writes base64 content to an absolute path outside the
 * protected data folder and compares the file it reads back with the decoded content.
 */
#include "native/src/archives/magasin_archives.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/commun/erreurs.h"
#include "native/src/lib/octets.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kivano {
namespace {

namespace fs = std::filesystem;

std::string messageErrno() { return std::strerror(errno); }

bool registreArchiveValide(const std::string& r) {
  // Allows 1 to 64 ASCII letters, digits, '-' or '_', so a register id can never hold a separator
  // or "..", which keeps dossierRegistre inside the archive root.
  if (r.empty() || r.size() > 64) return false;
  return std::all_of(r.begin(), r.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Requires exactly 64 lowercase hex digits; an uppercase digest is rejected even when it names the
// same hash.
void verifierEmpreinte(const std::string& e) {
  const bool ok = e.size() == 64 && std::all_of(e.begin(), e.end(), [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                  });
  if (!ok) throw ErreurCommande("EMPREINTE_INVALIDE");
}

// Accepts printable ASCII plus tab, so control characters and non-ASCII bytes are refused; an
// empty value passes this check.
bool enteteValide(const std::string& v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    const auto o = static_cast<unsigned char>(c);
    return (o >= 0x20 && o <= 0x7E) || o == '\t';
  });
}

// Paths travel as UTF-8 text, whatever the platform's own encoding.
std::string utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// Whether `chemin`, once ".." and the links of its existing part are resolved,
// lies in `dossier` (or is it). A path that cannot be resolved counts as inside.
bool dansDossier(const fs::path& chemin, const fs::path& dossier) {
  if (dossier.empty()) return true;
  std::error_code ec;
  const fs::path c = fs::weakly_canonical(chemin, ec);
  if (ec) return true;
  const fs::path d = fs::weakly_canonical(dossier, ec);
  if (ec) return true;
  const fs::path relatif = c.lexically_relative(d);
  // Examples: /data/x/f against /data gives "x/f", which is inside; against /autre it gives
  // "../data/x/f", which is outside. The folder itself gives ".", which also counts as inside.
  return !relatif.empty() && *relatif.begin() != "..";
}

std::FILE* ouvrir(const fs::path& chemin, const char* mode) {
#if defined(_WIN32)
  const std::wstring m(mode, mode + std::char_traits<char>::length(mode));
  // Widens the mode string one char at a time, which holds because fopen modes are plain ASCII.
  return ::_wfopen(chemin.c_str(), m.c_str());
#else
  return std::fopen(chemin.c_str(), mode);
#endif
}

int synchroniser(std::FILE* f) {
#if defined(_WIN32)
  return _commit(_fileno(f));
#else
  return ::fsync(::fileno(f));
#endif
}

void synchroniserDossier(const fs::path& dossier) {
#if !defined(_WIN32)
  // On POSIX the folder is opened and fsynced so that a rename inside it reaches the disk; a
  // failed open is ignored.
  int fd = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
#else
  (void)dossier;
#endif
}

// Whole file; false with the reason on failure.
bool lireTout(const fs::path& chemin, std::vector<uint8_t>& sortie, std::string& erreur) {
  std::FILE* f = ouvrir(chemin, "rb");
  if (f == nullptr) {
    erreur = messageErrno();
    return false;
  }
  sortie.clear();
  // The 64 KiB buffer sits on the stack.
  uint8_t tampon[65536];
  for (;;) {
    const std::size_t n = std::fread(tampon, 1, sizeof tampon, f);
    sortie.insert(sortie.end(), tampon, tampon + n);
    // A short read means either end of file or an error, and ferror tells the two apart; unlike
    // verifier, an interrupted read is not retried here.
    if (n < sizeof tampon) {
      if (std::ferror(f)) {
        erreur = messageErrno();
        std::fclose(f);
        return false;
      }
      break;
    }
  }
  std::fclose(f);
  return true;
}

}  // namespace

MagasinArchives::MagasinArchives(fs::path dossierDonnees) : dossierDonnees_(std::move(dossierDonnees)) {}

fs::path MagasinArchives::dossierRegistre(const std::string& registerId) {
  if (!registreArchiveValide(registerId)) throw ErreurCommande("REGISTRE_INVALIDE");
  if (dossierDonnees_.empty()) {
    throw ErreurCommande("dossier applicatif indisponible : dossier de données de l'utilisateur inconnu");
  }
  // The folder is created on every call, so existe, lire and inventaire also create it for an
  // unknown register.
  const fs::path dossier = dossierDonnees_ / "kivano.pos" / "archives-fiscales" / registerId;
  std::error_code ec;
  fs::create_directories(dossier, ec);
  if (ec) throw ErreurCommande("creation dossier impossible : " + ec.message());
  return dossier;
}

std::string MagasinArchives::ecrire(const std::string* registerIdEntete, const std::string* empreinteEntete,
                                    bool corpsBrut, const std::vector<uint8_t>& corps) {
  if (registerIdEntete == nullptr) throw ErreurCommande("EN_TETE_MANQUANT : register-id");
  if (!enteteValide(*registerIdEntete)) throw ErreurCommande("EN_TETE_INVALIDE : register-id");
  if (empreinteEntete == nullptr) throw ErreurCommande("EN_TETE_MANQUANT : zip-sha256");
  if (!enteteValide(*empreinteEntete)) throw ErreurCommande("EN_TETE_INVALIDE : zip-sha256");
  if (!corpsBrut) {
    throw ErreurCommande("CORPS_ATTENDU_BRUT : les octets doivent être envoyés en corps binaire");
  }
  const fs::path dossier = dossierRegistre(*registerIdEntete);
  const std::string& empreinte = *empreinteEntete;
  // The register is checked and its folder created before the digest format is checked, so a bad
  // register id is reported first.
  verifierEmpreinte(empreinte);
  const std::string calculee = sha256Hex(corps);
  if (calculee != empreinte) {
    throw ErreurCommande("EMPREINTE_DIVERGENTE : reçue " + empreinte + ", calculée " + calculee);
  }
  const fs::path final = dossier / (empreinte + ".zip");
  std::error_code ec;
  // Archives are stored by their content hash, so an existing zip with this name is returned as it
  // is, without rewriting it or checking its bytes.
  if (fs::is_regular_file(final, ec)) return utf8(final);

  const fs::path partiel = dossier / (empreinte + ".part");
  std::FILE* f = ouvrir(partiel, "wb");
  if (f == nullptr) throw ErreurCommande("creation impossible : " + messageErrno());
  // fwrite is skipped when the body is empty, so an empty archive is still created.
  if (!corps.empty() && std::fwrite(corps.data(), 1, corps.size(), f) != corps.size()) {
    const std::string m = messageErrno();
    std::fclose(f);
    throw ErreurCommande("ecriture impossible : " + m);
  }
  if (std::fflush(f) != 0 || synchroniser(f) != 0) {
    const std::string m = messageErrno();
    std::fclose(f);
    throw ErreurCommande("synchronisation impossible : " + m);
  }
  if (std::fclose(f) != 0) throw ErreurCommande("ecriture impossible : " + messageErrno());

  std::vector<uint8_t> relu;
  std::string erreur;
  // Reading the file back catches bytes on disk that differ from the bytes that were hashed.
  if (!lireTout(partiel, relu, erreur)) throw ErreurCommande("relecture impossible : " + erreur);
  if (sha256Hex(relu) != empreinte) {
    // Only a hash mismatch removes the `.part` file; after any other failure it stays on disk and
    // inventaire reports it as a fragment.
    fs::remove(partiel, ec);
    throw ErreurCommande("ECRITURE_INCOHERENTE : les octets relus ne correspondent pas");
  }
  // The `.zip` name appears only after its content has been checked, so readers never see a
  // half-written archive under that name.
  fs::rename(partiel, final, ec);
  if (ec) throw ErreurCommande("publication impossible : " + ec.message());
  synchroniserDossier(dossier);
  return utf8(final);
}

bool MagasinArchives::existe(const std::string& registerId, const std::string& empreinte) {
  // Checks the digest before the register, which is the reverse of lire and verifier, so when both
  // are invalid the error returned differs.
  verifierEmpreinte(empreinte);
  const fs::path dossier = dossierRegistre(registerId);
  std::error_code ec;
  return fs::is_regular_file(dossier / (empreinte + ".zip"), ec);
}

std::vector<uint8_t> MagasinArchives::lire(const std::string& registerId, const std::string& empreinte) {
  const fs::path dossier = dossierRegistre(registerId);
  verifierEmpreinte(empreinte);
  std::vector<uint8_t> octets;
  std::string erreur;
  // Any failure to open or read the file is reported as ARCHIVE_ABSENTE, the reason being dropped.
  if (!lireTout(dossier / (empreinte + ".zip"), octets, erreur)) throw ErreurCommande("ARCHIVE_ABSENTE");
  const std::string calculee = sha256Hex(octets);
  if (calculee != empreinte) {
    throw ErreurCommande("ARCHIVE_CORROMPUE : attendu " + empreinte + ", trouvé " + calculee);
  }
  return octets;
}

void MagasinArchives::verifier(const std::string& registerId, const std::string& empreinte) {
  const fs::path dossier = dossierRegistre(registerId);
  verifierEmpreinte(empreinte);
  std::FILE* f = ouvrir(dossier / (empreinte + ".zip"), "rb");
  if (f == nullptr) throw ErreurCommande("ARCHIVE_ABSENTE");
  // Hashes the file in 8 KiB blocks instead of loading it whole as lire does.
  Sha256 h;
  uint8_t bloc[8192];
  for (;;) {
    const std::size_t n = std::fread(bloc, 1, sizeof bloc, f);
    h.ajouter(bloc, n);
    if (n < sizeof bloc) {
      if (std::ferror(f)) {
        // A read interrupted by a signal clears the stream error and reads again.
        if (errno == EINTR) {
          std::clearerr(f);
          continue;
        }
        const std::string m = messageErrno();
        std::fclose(f);
        throw ErreurCommande("LECTURE_IMPOSSIBLE : " + m);
      }
      break;
    }
  }
  std::fclose(f);
  const std::string calculee = h.finirHex();
  if (calculee != empreinte) {
    throw ErreurCommande("ARCHIVE_CORROMPUE : attendu " + empreinte + ", trouvé " + calculee);
  }
}

Json MagasinArchives::inventaire(const std::string& registerId) {
  const fs::path dossier = dossierRegistre(registerId);
  std::error_code ec;
  fs::directory_iterator it(dossier, ec);
  if (ec) throw ErreurCommande("lecture dossier impossible : " + ec.message());
  std::vector<std::string> archives;
  std::vector<std::string> fragments;
  uint64_t total = 0;
  auto finitPar = [](const std::string& s, std::string_view fin) {
    return s.size() >= fin.size() && s.compare(s.size() - fin.size(), fin.size(), fin) == 0;
  };
  // An error while iterating ends the listing silently and returns what was gathered up to that
  // point.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string nom = utf8(it->path().filename());
    if (finitPar(nom, ".zip")) {
      std::error_code ecTaille;
      const auto taille = it->file_size(ecTaille);
      // A zip whose size cannot be read is left out of both the list and the byte total.
      if (ecTaille) continue;
      // Drops the ".zip" suffix, so the list holds bare digests, while fragments keep their full
      // file names.
      archives.push_back(nom.substr(0, nom.size() - 4));
      total += taille;
    } else if (finitPar(nom, ".part")) {
      fragments.push_back(nom);
    }
  }
  std::sort(archives.begin(), archives.end());
  std::sort(fragments.begin(), fragments.end());
  Json r = Json::object();
  r["archives"] = archives;
  r["fragments"] = fragments;
  r["octets_total"] = total;
  return r;
}

uint64_t enregistrerFichier(const std::string& chemin, const std::string& contenuBase64,
                            const std::filesystem::path& dossierProtege) {
  if (rognerAscii(chemin).empty()) throw ErreurCommande("Aucun chemin de destination.");
  // The bytes of `chemin` are taken as UTF-8, matching how utf8() sends paths back.
  const fs::path cible(std::u8string(chemin.begin(), chemin.end()));
  if (!cible.is_absolute()) {
    throw ErreurCommande("Chemin de destination refusé : un chemin complet est attendu (" + chemin + ").");
  }
  std::string erreur;
  const auto octets = decoderBase64Strict(contenuBase64, erreur);
  if (!octets) throw ErreurCommande("Contenu illisible : " + erreur);
  const fs::path parent = cible.parent_path();
  std::error_code ec;
  // The parent folder must already exist, because it is not created here.
  if (!parent.empty() && !fs::exists(parent, ec))
    throw ErreurCommande("Dossier introuvable : " + utf8(parent));
  // A path that cannot be resolved counts as inside the protected folder and is refused.
  if (dansDossier(cible, dossierProtege)) {
    throw ErreurCommande(
        "Chemin de destination refusé : " + chemin +
        " se trouve dans le dossier des données de la caisse ; choisissez un autre dossier.");
  }

  std::FILE* f = ouvrir(cible, "wb");
  if (f == nullptr) throw ErreurCommande("Écriture impossible : " + messageErrno());
  const bool ecrit = octets->empty() || std::fwrite(octets->data(), 1, octets->size(), f) == octets->size();
  const bool synchronise = ecrit && std::fflush(f) == 0 && synchroniser(f) == 0;
  // errno is captured before fclose, which could change it; the message may therefore be stale
  // when only the close failed.
  const std::string m = messageErrno();
  const bool ferme = std::fclose(f) == 0;
  if (!ecrit || !synchronise || !ferme) throw ErreurCommande("Écriture impossible : " + m);

  std::vector<uint8_t> relu;
  if (!lireTout(cible, relu, erreur)) throw ErreurCommande("Écriture impossible : relecture : " + erreur);
  // Compares the file read back with the decoded bytes, which covers an empty content as well.
  if (relu != *octets) {
    throw ErreurCommande("Écriture impossible : le fichier relu ne correspond pas au contenu envoyé");
  }
  return octets->size();
}

}  // namespace kivano
