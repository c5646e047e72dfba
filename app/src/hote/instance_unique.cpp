/*
 * Implements the single-instance guard on Linux abstract Unix sockets. nomPour hashes the data
 * folder with SHA-256 and joins the result to the user id. acquerir binds that name; if the bind
 * fails, it connects as a client, sends "montrer\n" and keeps the first line of the reply as the
 * running instance's address. servir only starts after a successful bind. It runs a thread that
 * accepts peers, calls montrer and answers with the channel address. The destructor sets arret_
 * and joins that thread before closing the socket the thread polls.
 */
#include "app/src/hote/instance_unique.h"

#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace kivano {
namespace {

sockaddr_un adresseAbstraite(const std::string& nom, socklen_t& longueur) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // A leading NUL makes the name abstract. Such names are not NUL-terminated, so the length counts
  // exactly the name's bytes. With uid 1000 the name is 11 + 4 + 1 + 24 = 40 bytes, and the length
  // is 2 + 1 + 40 = 43.
  a.sun_path[0] = '\0';
  std::memcpy(a.sun_path + 1, nom.data(), nom.size());
  longueur = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nom.size());
  return a;
}

}  // namespace

std::string InstanceUnique::nomPour(const std::filesystem::path& dossierDonnees) {
  std::error_code ec;
  // Equivalent spellings of one folder, such as "data/../data" and "data", hash alike. If
  // canonicalisation fails, the raw path is hashed instead.
  auto canonique = std::filesystem::weakly_canonical(dossierDonnees, ec);
  const std::string texte = (ec ? dossierDonnees : canonique).string();
  unsigned char empreinte[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(texte.data()), texte.size(), empreinte);
  static const char* chiffres = "0123456789abcdef";
  std::string h;
  // The first 12 digest bytes give 24 lowercase hex characters.
  for (int i = 0; i < 12; ++i) {
    h.push_back(chiffres[empreinte[i] >> 4]);
    h.push_back(chiffres[empreinte[i] & 15]);
  }
  return "kivano-pos-" + std::to_string(getuid()) + "-" + h;
}

InstanceUnique::InstanceUnique(const std::filesystem::path& dossierDonnees) : nom_(nomPour(dossierDonnees)) {}

InstanceUnique::~InstanceUnique() {
  arret_ = true;
  if (fil_.joinable()) fil_.join();
  if (socket_ >= 0) close(socket_);
}

bool InstanceUnique::acquerir() {
  socklen_t longueur = 0;
  sockaddr_un a = adresseAbstraite(nom_, longueur);
  socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return true;  // no guard available: run rather than refuse
  if (bind(socket_, reinterpret_cast<sockaddr*>(&a), longueur) == 0) {
    listen(socket_, 4);
    return true;
  }
  close(socket_);
  socket_ = -1;
  // Another instance holds the name: ask it to come forward.
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), longueur) == 0) {
    const char demande[] = "montrer\n";
    if (write(s, demande, sizeof demande - 1) > 0) {
      pollfd p{s, POLLIN, 0};
      std::string reponse;
      char tampon[256];
      // Each wait lasts up to 3 seconds and stops at the first newline or at end of stream.
      // Without a full line, adresseAutre_ stays empty.
      while (poll(&p, 1, 3000) > 0) {
        const ssize_t n = read(s, tampon, sizeof tampon);
        if (n <= 0) break;
        reponse.append(tampon, static_cast<size_t>(n));
        if (reponse.find('\n') != std::string::npos) break;
      }
      if (auto fin = reponse.find('\n'); fin != std::string::npos) adresseAutre_ = reponse.substr(0, fin);
    }
  }
  close(s);
  return false;
}

void InstanceUnique::servir(std::string adresseCanal, std::function<void()> montrer) {
  if (socket_ < 0) return;
  fil_ = std::thread([this, adresse = std::move(adresseCanal), montrer = std::move(montrer)] {
    // The 200 ms poll timeout bounds how long the destructor's join waits after arret_ is set.
    while (!arret_) {
      pollfd p{socket_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      const int client = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Abstract sockets carry no file permissions: answer only our own user.
      ucred cred{};
      socklen_t l = sizeof cred;
      if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &l) == 0 && cred.uid == getuid()) {
        char tampon[64];
        pollfd pc{client, POLLIN, 0};
        // Any bytes received within a second count as a request. A peer that sends nothing is
        // closed without an answer.
        if (poll(&pc, 1, 1000) > 0 && read(client, tampon, sizeof tampon) > 0) {
          if (montrer) montrer();
          const std::string reponse = adresse + "\n";
          if (write(client, reponse.data(), reponse.size()) < 0) {
            // the other process left already: nothing to tell it
          }
        }
      }
      close(client);
    }
  });
}

}  // namespace kivano
