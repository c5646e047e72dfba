#include "native/src/impression/transport_tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "core/commun/erreurs.h"

namespace kivano {
namespace {

// The usual network failures in the cashier's language, the rest as the system says it.
std::string messageErreur(int e) {
  switch (e) {
    case ECONNREFUSED:
      return "connexion refusée";
    case ETIMEDOUT:
      return "délai dépassé";
    case EHOSTUNREACH:
      return "imprimante injoignable";
    case ENETUNREACH:
      return "réseau injoignable";
    case ECONNRESET:
      return "connexion coupée par l'imprimante";
    case EPIPE:
      return "connexion fermée par l'imprimante";
    default:
      return std::strerror(e);
  }
}

// A name or a numeric address: letters, digits and the punctuation of names and
// IPv4/IPv6 addresses only, so that nothing odd reaches the resolver.
bool hotePlausible(const std::string& h) {
  if (h.empty() || h.size() > 253) return false;
  return std::all_of(h.begin(), h.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == ':' || c == '%';
  });
}

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

struct Adresses {
  addrinfo* liste = nullptr;
  ~Adresses() {
    if (liste) freeaddrinfo(liste);
  }
};

}  // namespace

void imprimerTcp(const std::string& hoteBrut, uint16_t port, const std::vector<uint8_t>& octets) {
  std::string hote = hoteBrut;
  if (hote.size() > 2 && hote.front() == '[' && hote.back() == ']') hote = hote.substr(1, hote.size() - 2);
  if (hote.empty()) throw ErreurCommande("adresse d'imprimante invalide : aucune adresse renseignée");
  if (!hotePlausible(hote)) {
    throw ErreurCommande("adresse d'imprimante invalide : « " + hoteBrut +
                         " » n'est ni un nom ni une adresse");
  }
  const std::string service = std::to_string(port);
  const std::string cible = hoteBrut + ":" + service;

  addrinfo indices{};
  indices.ai_family = AF_UNSPEC;
  indices.ai_socktype = SOCK_STREAM;
  indices.ai_protocol = IPPROTO_TCP;
  indices.ai_flags = AI_NUMERICSERV;
  Adresses adresses;
  const int r = getaddrinfo(hote.c_str(), service.c_str(), &indices, &adresses.liste);
  if (r != 0) {
    throw ErreurCommande(std::string("adresse d'imprimante invalide : ") +
                         (r == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(r)));
  }
  if (!adresses.liste) throw ErreurCommande("adresse d'imprimante introuvable : " + hoteBrut);
  const addrinfo& a = *adresses.liste;

  auto echecConnexion = [&](const std::string& message) {
    return ErreurCommande("connexion à l'imprimante impossible (" + cible + ") : " + message);
  };
  Socket s;
  s.fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (s.fd < 0) throw echecConnexion(messageErreur(errno));
  if (::connect(s.fd, a.ai_addr, a.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) throw echecConnexion(messageErreur(errno));
    const auto limite =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kDelaiConnexionImprimanteMs);
    for (;;) {
      const auto reste =
          std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
      if (reste.count() <= 0) throw echecConnexion("aucune réponse en 3 secondes");
      pollfd p{s.fd, POLLOUT, 0};
      const int n = ::poll(&p, 1, static_cast<int>(reste.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw echecConnexion(messageErreur(errno));
      if (n == 0) continue;
      int erreur = 0;
      socklen_t taille = sizeof erreur;
      if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &erreur, &taille) != 0) erreur = errno;
      if (erreur != 0) throw echecConnexion(messageErreur(erreur));
      break;
    }
  }

  auto echecConfiguration = [](int e) {
    return ErreurCommande("configuration de la connexion impossible : " + messageErreur(e));
  };
  const int drapeaux = ::fcntl(s.fd, F_GETFL);
  if (drapeaux < 0 || ::fcntl(s.fd, F_SETFL, drapeaux & ~O_NONBLOCK) != 0) throw echecConfiguration(errno);
  timeval delai{kDelaiEnvoiImprimanteMs / 1000, (kDelaiEnvoiImprimanteMs % 1000) * 1000};
  if (::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &delai, sizeof delai) != 0) throw echecConfiguration(errno);

  std::size_t envoyes = 0;
  const std::size_t total = octets.size();
  auto echecEnvoi = [&](const std::string& message) {
    return ErreurCommande("envoi à l'imprimante échoué : " + message + " après " + std::to_string(envoyes) +
                          " octets sur " + std::to_string(total));
  };
  while (envoyes < total) {
    const ssize_t n = ::send(s.fd, octets.data() + envoyes, total - envoyes, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      throw echecEnvoi("aucun octet accepté en 5 secondes");
    if (n < 0) throw echecEnvoi(messageErreur(errno));
    if (n == 0) throw echecEnvoi("aucun octet accepté");
    envoyes += static_cast<std::size_t>(n);
  }
}

}  // namespace kivano
