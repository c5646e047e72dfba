/*
 * Implements the file-backed secret store: each entry is one file in the store folder, named by
 * the SHA-256 hex of the entry's target name plus ".cle". ouvrir creates the folder and sets it to
 * 0700. ecrire calls ouvrir itself, writes a ".tmp" sibling, syncs it, renames it over the final
 * file, syncs the folder, then reads the file back and throws unless it matches. lire returns
 * nullopt only when the file does not exist; other failures throw EchecMagasin carrying the
 * strerror text.
 */
#include "native/src/fiscal_key/magasin_fichier.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "native/src/lib/octets.h"

namespace kivano {
namespace {

// Must run before any other system call, since it reads errno at the moment it is called.
std::string systeme(const std::string& quoi) { return quoi + " : " + std::strerror(errno); }

// Loops because write may store fewer bytes than asked; an EINTR interruption retries the same
// remaining chunk.
void ecrireTout(int fd, const std::string& texte) {
  std::size_t fait = 0;
  while (fait < texte.size()) {
    ssize_t n = ::write(fd, texte.data() + fait, texte.size() - fait);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EchecMagasin(systeme("ecriture du fichier de cle impossible"));
    }
    fait += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> lireFichier(const std::filesystem::path& chemin) {
  // O_NOFOLLOW makes open fail when the final path component is a symbolic link, so a link in
  // place of the key file raises an error instead of being followed.
  int fd = ::open(chemin.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw EchecMagasin(systeme("lecture du fichier de cle impossible"));
  }
  std::string r;
  char tampon[4096];
  for (;;) {
    ssize_t n = ::read(fd, tampon, sizeof tampon);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The message is built before close, which could overwrite errno; the partial content and
      // the stack buffer are wiped before throwing.
      const std::string message = systeme("lecture du fichier de cle impossible");
      ::close(fd);
      effacerSecret(r);
      OPENSSL_cleanse(tampon, sizeof tampon);
      throw EchecMagasin(message);
    }
    if (n == 0) break;
    r.append(tampon, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The buffer still holds the last chunk read, so it is wiped on the success path too.
  OPENSSL_cleanse(tampon, sizeof tampon);
  return r;
}

}  // namespace

MagasinFichier::MagasinFichier(std::filesystem::path dossier) : dossier_(std::move(dossier)) {}

std::filesystem::path MagasinFichier::chemin(const EntreeSecret& entree) const {
  // Accounts are free text (a registerId may hold "/" or ".."): the file is
  // named after the digest of the target name, never after the name itself.
  return dossier_ / (sha256Hex(entree.cible()) + ".cle");
}

void MagasinFichier::ouvrir(const EntreeSecret&) {
  // An empty folder would make the key paths relative to the working directory, so it is refused.
  if (dossier_.empty()) throw EchecMagasin("dossier de donnees non defini");
  std::error_code ec;
  std::filesystem::create_directories(dossier_, ec);
  if (ec) throw EchecMagasin("creation du dossier " + dossier_.string() + " impossible : " + ec.message());
  // chmod runs even when the folder already existed, so a looser older mode is tightened on every
  // open.
  if (::chmod(dossier_.c_str(), 0700) != 0)
    throw EchecMagasin(systeme("droits du dossier " + dossier_.string()));
}

std::optional<std::string> MagasinFichier::lire(const EntreeSecret& entree) {
  return lireFichier(chemin(entree));
}

void MagasinFichier::ecrire(const EntreeSecret& entree, const std::string& texte) {
  ouvrir(entree);
  const auto final = chemin(entree);
  auto temporaire = final;
  temporaire += ".tmp";
  // O_TRUNC clears a leftover temporary file from an interrupted write; the 0600 mode given here
  // only applies when the file is created.
  int fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw EchecMagasin(systeme("creation du fichier de cle impossible"));
  try {
    // fchmod sets 0600 also when the temporary file already existed with other rights.
    if (::fchmod(fd, 0600) != 0) throw EchecMagasin(systeme("droits du fichier de cle"));
    ecrireTout(fd, texte);
    // Syncing before the rename means the final name never points at content that has not reached
    // the disk.
    if (::fsync(fd) != 0) throw EchecMagasin(systeme("synchronisation du fichier de cle impossible"));
  } catch (...) {
    ::close(fd);
    ::unlink(temporaire.c_str());
    // Any failure closes and removes the temporary file, leaving a previous key file untouched.
    throw;
  }
  if (::close(fd) != 0) {
    ::unlink(temporaire.c_str());
    throw EchecMagasin(systeme("fermeture du fichier de cle impossible"));
  }
  // rename replaces the old key file in one step, so a reader sees either the old or the new
  // value, never a partial one.
  if (::rename(temporaire.c_str(), final.c_str()) != 0) {
    const std::string message = systeme("publication du fichier de cle impossible");
    ::unlink(temporaire.c_str());
    throw EchecMagasin(message);
  }
  // Syncing the folder makes the rename itself durable; failing to open the folder is ignored
  // because the new file is already in place.
  int dfd = ::open(dossier_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  // The read-back compares the stored bytes with the text given; the copy read is wiped whether or
  // not it matched.
  auto relu = lireFichier(final);
  const bool identique = relu && *relu == texte;
  if (relu) effacerSecret(*relu);
  if (!identique) throw EchecMagasin("le fichier relu ne correspond pas a la valeur ecrite");
}

}  // namespace kivano
