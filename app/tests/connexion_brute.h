#pragma once
// A bare TCP connection to a local server, to send exactly what a misbehaving client would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace kivano::test {

class ConnexionBrute {
 public:
  explicit ConnexionBrute(uint16_t port) : s_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval delai{5, 0};
    ::setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, &delai, sizeof delai);
    connecte_ = ::connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~ConnexionBrute() { ::close(s_); }
  bool connecte() const { return connecte_; }
  bool envoyer(const std::string& t) {
    return ::send(s_, t.data(), t.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(t.size());
  }
  bool lisible() const {
    pollfd p{s_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  // What arrives until `jusqua` is seen, the peer closes, or 5 s pass.
  std::string lire(const std::string& jusqua = "\r\n\r\n") {
    std::string recu;
    char tampon[4096];
    while (recu.find(jusqua) == std::string::npos) {
      const ssize_t n = ::recv(s_, tampon, sizeof tampon, 0);
      if (n <= 0) break;
      recu.append(tampon, static_cast<size_t>(n));
    }
    return recu;
  }

 private:
  int s_;
  bool connecte_ = false;
};

}  // namespace kivano::test
