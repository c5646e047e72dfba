/*
 * Sends raw bytes to a network printer over TCP. The host is unbracketed, checked and resolved,
 * then only the first address is connected without blocking, within 3 seconds. The socket is then
 * made blocking with a 5 second send limit, and a loop sends until every byte is out. Small
 * platform helpers hide the Winsock and POSIX differences, and RAII holders free the socket and
 * address list on every throw. Failures become ErreurCommande with French text.
 */
#include "native/src/impression/transport_tcp.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include "core/commun/erreurs.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kivano {
namespace {

// The few socket calls that differ between Winsock and POSIX.
#ifdef _WIN32
using Prise = SOCKET;
constexpr Prise kSansPrise = INVALID_SOCKET;
int erreurReseau() { return WSAGetLastError(); }
void fermer(Prise p) { closesocket(p); }
// A non-blocking connect in progress is reported as WSAEWOULDBLOCK on Winsock, not EINPROGRESS.
bool connexionEnCours(int e) { return e == WSAEWOULDBLOCK; }
bool interrompu(int e) { return e == WSAEINTR; }
// The codes a send returns when its SO_SNDTIMEO limit expires.
bool delaiEcoule(int e) { return e == WSAETIMEDOUT || e == WSAEWOULDBLOCK; }
int sonder(pollfd& p, int ms) { return WSAPoll(&p, 1, ms); }
bool rendreBloquante(Prise p, bool oui) {
  u_long non = oui ? 0 : 1;
  return ioctlsocket(p, FIONBIO, &non) == 0;
}
bool poserDelaiEnvoi(Prise p, int ms) {
  const DWORD d = static_cast<DWORD>(ms);
  return setsockopt(p, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&d), sizeof d) == 0;
}
long long envoyer(Prise p, const uint8_t* o, std::size_t n) {
  // send takes an int length, so at most INT_MAX bytes go per call; the caller's loop sends the
  // rest.
  return send(p, reinterpret_cast<const char*>(o), static_cast<int>(std::min<std::size_t>(n, INT_MAX)), 0);
}
std::string messageSysteme(int e) { return "erreur Winsock " + std::to_string(e); }
std::string messageResolution(int r) { return gai_strerrorA(r); }
// WSAStartup runs once per process through a static initializer; its result is not checked
// further.
void demarrerReseau() {
  static const bool pret = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  (void)pret;
}
// The socket error codes that messageErreur turns into the cashier's wording.
constexpr int kRefusee = WSAECONNREFUSED, kDelai = WSAETIMEDOUT, kHoteInjoignable = WSAEHOSTUNREACH,
              kReseauInjoignable = WSAENETUNREACH, kCoupee = WSAECONNRESET, kFermee = WSAECONNABORTED;
#else
using Prise = int;
constexpr Prise kSansPrise = -1;
int erreurReseau() { return errno; }
void fermer(Prise p) { ::close(p); }
bool connexionEnCours(int e) { return e == EINPROGRESS; }
bool interrompu(int e) { return e == EINTR; }
// POSIX sockets report an expired SO_SNDTIMEO as EAGAIN or EWOULDBLOCK.
bool delaiEcoule(int e) { return e == EAGAIN || e == EWOULDBLOCK; }
int sonder(pollfd& p, int ms) { return ::poll(&p, 1, ms); }
bool rendreBloquante(Prise p, bool oui) {
  const int drapeaux = ::fcntl(p, F_GETFL);
  return drapeaux >= 0 && ::fcntl(p, F_SETFL, oui ? (drapeaux & ~O_NONBLOCK) : (drapeaux | O_NONBLOCK)) == 0;
}
bool poserDelaiEnvoi(Prise p, int ms) {
  // Milliseconds to timeval: 5000 gives {5, 0}, 1500 gives {1, 500000}.
  timeval d{ms / 1000, (ms % 1000) * 1000};
  return ::setsockopt(p, SOL_SOCKET, SO_SNDTIMEO, &d, sizeof d) == 0;
}
// MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
long long envoyer(Prise p, const uint8_t* o, std::size_t n) { return ::send(p, o, n, MSG_NOSIGNAL); }
std::string messageSysteme(int e) { return std::strerror(e); }
// EAI_SYSTEM means the real cause is in errno.
std::string messageResolution(int r) { return r == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(r); }
void demarrerReseau() {}
constexpr int kRefusee = ECONNREFUSED, kDelai = ETIMEDOUT, kHoteInjoignable = EHOSTUNREACH,
              kReseauInjoignable = ENETUNREACH, kCoupee = ECONNRESET, kFermee = EPIPE;
#endif

// The usual network failures in the cashier's language, the rest as the system says it.
std::string messageErreur(int e) {
  if (e == kRefusee) return "connexion refusée";
  if (e == kDelai) return "délai dépassé";
  if (e == kHoteInjoignable) return "imprimante injoignable";
  if (e == kReseauInjoignable) return "réseau injoignable";
  if (e == kCoupee) return "connexion coupée par l'imprimante";
  if (e == kFermee) return "connexion fermée par l'imprimante";
  return messageSysteme(e);
}

// A name or a numeric address: letters, digits and the punctuation of names and
// IPv4/IPv6 addresses only, so that nothing odd reaches the resolver.
bool hotePlausible(const std::string& h) {
  // 253 characters is the longest DNS name. ':' and '%' admit IPv6 addresses with a zone, while
  // spaces and brackets are rejected, e.g. "imprimante du comptoir".
  if (h.size() > 253) return false;
  return std::all_of(h.begin(), h.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == ':' || c == '%';
  });
}

// Closes the socket on every way out of imprimerTcp.
struct Socket {
  Prise p = kSansPrise;
  ~Socket() {
    if (p != kSansPrise) fermer(p);
  }
};

// Frees the getaddrinfo result on every way out, including the throws that follow it.
struct Adresses {
  addrinfo* liste = nullptr;
  ~Adresses() {
    if (liste) freeaddrinfo(liste);
  }
};

// Starts a non-blocking connect; an immediate success returns at once, otherwise it polls for
// writability until the deadline and then reads the outcome from SO_ERROR.
void connecter(const Socket& s, const addrinfo& a, const std::string& cible) {
  auto echec = [&](const std::string& message) {
    return ErreurCommande("connexion à l'imprimante impossible (" + cible + ") : " + message);
  };
  if (!rendreBloquante(s.p, false)) throw echec(messageErreur(erreurReseau()));
  if (::connect(s.p, a.ai_addr, static_cast<int>(a.ai_addrlen)) == 0) return;
  if (!connexionEnCours(erreurReseau())) throw echec(messageErreur(erreurReseau()));
  const auto limite =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kDelaiConnexionImprimanteMs);
  for (;;) {
    // Recomputed on each pass, so interrupted or early wakeups never stretch the total wait beyond
    // 3 seconds.
    const auto reste =
        std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    if (reste.count() <= 0) throw echec("aucune réponse en 3 secondes");
    pollfd p{};
    p.fd = s.p;
    p.events = POLLOUT;
    const int n = sonder(p, static_cast<int>(reste.count()));
    if (n < 0 && interrompu(erreurReseau())) continue;
    if (n < 0) throw echec(messageErreur(erreurReseau()));
    // No event yet: the next pass finds no time left and throws.
    if (n == 0) continue;
    int erreur = 0;
    socklen_t taille = sizeof erreur;
    // If the status itself cannot be read, that call's error is reported instead.
    if (::getsockopt(s.p, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&erreur), &taille) != 0) {
      erreur = erreurReseau();
    }
    if (erreur != 0) throw echec(messageErreur(erreur));
    return;
  }
}

}  // namespace

void imprimerTcp(const std::string& hoteBrut, uint16_t port, const std::vector<uint8_t>& octets) {
  std::string hote = hoteBrut;
  // "[fe80::1]" becomes "fe80::1"; "[]" is not stripped and fails the character check.
  if (hote.size() > 2 && hote.front() == '[' && hote.back() == ']') hote = hote.substr(1, hote.size() - 2);
  if (hote.empty()) throw ErreurCommande("adresse d'imprimante invalide : aucune adresse renseignée");
  if (!hotePlausible(hote)) {
    throw ErreurCommande("adresse d'imprimante invalide : « " + hoteBrut +
                         " » n'est ni un nom ni une adresse");
  }
  demarrerReseau();
  const std::string service = std::to_string(port);
  // Messages use the host as given, brackets included.
  const std::string cible = hoteBrut + ":" + service;

  addrinfo indices{};
  indices.ai_family = AF_UNSPEC;
  indices.ai_socktype = SOCK_STREAM;
  indices.ai_protocol = IPPROTO_TCP;
  // The service is always a numeric port, so no service-name lookup takes place.
  indices.ai_flags = AI_NUMERICSERV;
  Adresses adresses;
  const int r = getaddrinfo(hote.c_str(), service.c_str(), &indices, &adresses.liste);
  if (r != 0) throw ErreurCommande("adresse d'imprimante invalide : " + messageResolution(r));
  if (!adresses.liste) throw ErreurCommande("adresse d'imprimante introuvable : " + hoteBrut);
  // Only the first resolved address is tried.
  const addrinfo& a = *adresses.liste;

  Socket s;
  s.p = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
  if (s.p == kSansPrise) {
    throw ErreurCommande("connexion à l'imprimante impossible (" + cible +
                         ") : " + messageErreur(erreurReseau()));
  }
#ifndef _WIN32
  ::fcntl(s.p, F_SETFD, FD_CLOEXEC);
#endif
  connecter(s, a, cible);

  // Back to blocking mode, so each send waits at most 5 s.
  if (!rendreBloquante(s.p, true) || !poserDelaiEnvoi(s.p, kDelaiEnvoiImprimanteMs)) {
    throw ErreurCommande("configuration de la connexion impossible : " + messageErreur(erreurReseau()));
  }

  std::size_t envoyes = 0;
  const std::size_t total = octets.size();
  auto echecEnvoi = [&](const std::string& message) {
    return ErreurCommande("envoi à l'imprimante échoué : " + message + " après " + std::to_string(envoyes) +
                          " octets sur " + std::to_string(total));
  };
  while (envoyes < total) {
    const long long n = envoyer(s.p, octets.data() + envoyes, total - envoyes);
    if (n < 0) {
      const int e = erreurReseau();
      // A send interrupted by a signal is retried with the same offset.
      if (interrompu(e)) continue;
      throw echecEnvoi(delaiEcoule(e) ? "aucun octet accepté en 5 secondes" : messageErreur(e));
    }
    // A send that accepts nothing is a failure, so the loop cannot spin forever. With no bytes at
    // all the loop is skipped, and the connection is only opened and closed.
    if (n == 0) throw echecEnvoi("aucun octet accepté");
    envoyes += static_cast<std::size_t>(n);
  }
}

}  // namespace kivano
