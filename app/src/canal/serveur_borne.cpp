#include "app/src/canal/serveur_borne.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kivano {
namespace {

using Horloge = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPasAttente{20};    // re-examine a half-received head this often
constexpr size_t kRequetesDAffilee = 100;  // pipelined requests answered by one worker

// Set while answering a request refused before its body was read (a missing
// token): what is left of the body would be read as the next request, so the
// connection ends with this answer.
thread_local bool corpsNonLu = false;

bool corpsLaisse(const httplib::Request& req) {
  if (!req.body.empty()) return false;
  if (req.has_header("Transfer-Encoding")) return true;
  const std::string longueur = req.get_header_value("Content-Length");
  return !longueur.empty() && longueur.find_first_not_of('0') != std::string::npos;
}

void fermer(socket_t s) {
  ::shutdown(s, SHUT_RDWR);
  ::close(s);
}

// poll() on one socket, at most `delai`; > 0 when ready.
int attendre(socket_t s, short evenements, milliseconds delai) {
  pollfd p{s, evenements, 0};
  const int ms = static_cast<int>(std::max<milliseconds::rep>(0, delai.count()));
  int r;
  do {
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  return r;
}

std::string texteAdresse(const sockaddr_storage& a) {
  char texte[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, texte, sizeof texte);
  else if (a.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, texte, sizeof texte);
  return texte;
}

int portDe(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return 0;
}

// One request's socket as httplib reads and writes it: every wait is bounded
// by the idle delay, and reading stops at the request's deadline.
class FluxSocket : public httplib::Stream {
 public:
  FluxSocket(socket_t s, Horloge::time_point limiteLecture, milliseconds inactivite)
      : s_(s), limiteLecture_(limiteLecture), inactivite_(inactivite) {}

  bool is_readable() const override { return debut_ < fin_ || attendre(s_, POLLIN, delaiLecture()) > 0; }

  bool is_writable() const override {
    if (attendre(s_, POLLOUT, inactivite_) <= 0) return false;
    // A closed peer reads as end of stream.
    if (attendre(s_, POLLIN, milliseconds(0)) <= 0) return true;
    char c;
    return ::recv(s_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (debut_ < fin_) {
      const size_t n = std::min(size, fin_ - debut_);
      std::copy_n(tampon_ + debut_, n, ptr);
      debut_ += n;
      return static_cast<ssize_t>(n);
    }
    const bool viaTampon = size < sizeof tampon_;
    for (;;) {
      if (attendre(s_, POLLIN, delaiLecture()) <= 0) return -1;
      const ssize_t n =
          ::recv(s_, viaTampon ? tampon_ : ptr, viaTampon ? sizeof tampon_ : size, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0 || !viaTampon) return n;
      debut_ = 0;
      fin_ = static_cast<size_t>(n);
      return read(ptr, size);
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (attendre(s_, POLLOUT, inactivite_) <= 0) return -1;
    const ssize_t n = ::send(s_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (::getpeername(s_, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
      ip = texteAdresse(a);
      port = portDe(a);
    }
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (::getsockname(s_, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
      ip = texteAdresse(a);
      port = portDe(a);
    }
  }

  socket_t socket() const override { return s_; }

  // Bytes of a next request already read (a pipelining client).
  bool enAvance() const { return debut_ < fin_; }
  void prolonger(Horloge::time_point limiteLecture) { limiteLecture_ = limiteLecture; }

 private:
  milliseconds delaiLecture() const {
    const auto reste = std::chrono::duration_cast<milliseconds>(limiteLecture_ - Horloge::now());
    return std::min(reste, inactivite_);
  }

  socket_t s_;
  Horloge::time_point limiteLecture_;
  milliseconds inactivite_;
  char tampon_[4096];
  size_t debut_ = 0, fin_ = 0;
};

// Answers 431 to a head too long or with too many headers, then closes. What
// already arrived is read first, so that closing does not reset the answer.
void refuserEntete(socket_t s) {
  char poubelle[16384];
  for (size_t lus = 0; lus < 1024u * 1024u;) {
    const ssize_t n = ::recv(s, poubelle, sizeof poubelle, MSG_DONTWAIT);
    if (n <= 0) break;
    lus += static_cast<size_t>(n);
  }
  const std::string corps = R"({"error":"Requête refusée : en-têtes trop nombreux ou trop longs."})";
  const std::string reponse =
      "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: application/json; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(corps.size()) + "\r\nConnection: close\r\n\r\n" + corps;
  ::send(s, reponse.data(), reponse.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  fermer(s);
}

}  // namespace

// The listening loop's task queue. The accept thread hands each connection
// over at once; one thread watches the connections whose head is still coming
// and passes the complete ones to the worker pool.
class ServeurBorne::FileAdmission : public httplib::TaskQueue {
 public:
  explicit FileAdmission(ServeurBorne& serveur)
      : serveur_(serveur), limites_(serveur.limites_), pool_(limites_.travailleurs) {
    if (::pipe2(reveil_, O_NONBLOCK | O_CLOEXEC) != 0) reveil_[0] = reveil_[1] = -1;
    fil_ = std::thread([this] { boucle(); });
  }

  ~FileAdmission() override {
    if (fil_.joinable()) {
      fin_ = true;
      reveiller();
      fil_.join();
    }
    if (reveil_[0] >= 0) ::close(reveil_[0]);
    if (reveil_[1] >= 0) ::close(reveil_[1]);
  }

  // Runs on the accept thread: the task only admits the socket (below).
  void enqueue(std::function<void()> fn) override { fn(); }

  void shutdown() override {
    fin_ = true;
    reveiller();
    if (fil_.joinable()) fil_.join();
    pool_.shutdown();
    serveur_.file_ = nullptr;
  }

  void admettre(socket_t s) {
    std::lock_guard<std::mutex> garde(verrou_);
    if (fin_ || reveil_[0] < 0 || nouvelles_.size() + enAttente_ >= limites_.attentesMax) {
      fermer(s);
      return;
    }
    nouvelles_.push_back(s);
    reveiller();
  }

 private:
  struct Attente {
    socket_t s;
    Horloge::time_point arrivee;
    Horloge::time_point prochainExamen;
  };

  void reveiller() {
    if (reveil_[1] >= 0) {
      const char c = 0;
      [[maybe_unused]] const auto n = ::write(reveil_[1], &c, 1);
    }
  }

  // false when the socket left the waiting list (handed over or closed).
  bool examiner(Attente& a, std::vector<char>& tampon, Horloge::time_point maintenant) {
    const ssize_t n = ::recv(a.s, tampon.data(), tampon.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) {
      fermer(a.s);
      return false;
    }
    const std::string_view recu(tampon.data(), static_cast<size_t>(n));
    const size_t finEntete = recu.find("\r\n\r\n");
    if (finEntete == std::string_view::npos) {
      if (recu.size() > limites_.tailleMaxEntete) {
        refuserEntete(a.s);
        return false;
      }
      a.prochainExamen = maintenant + kPasAttente;
      return true;
    }
    size_t lignes = 0;
    for (size_t p = recu.find("\r\n"); p < finEntete; p = recu.find("\r\n", p + 2)) ++lignes;
    if (lignes > limites_.entetesMax) {
      refuserEntete(a.s);
      return false;
    }
    const socket_t s = a.s;
    const auto limite = a.arrivee + limites_.delaiLecture;
    // A kept-alive connection comes back here to wait for its next head.
    pool_.enqueue([this, s, limite] {
      if (serveur_.traiter(s, limite)) admettre(s);
    });
    return false;
  }

  void boucle() {
    std::vector<Attente> attentes;
    std::vector<char> tampon(limites_.tailleMaxEntete + 1);
    std::vector<pollfd> surveilles;
    std::vector<size_t> indices;
    while (!fin_) {
      auto maintenant = Horloge::now();
      {
        std::lock_guard<std::mutex> garde(verrou_);
        for (socket_t s : nouvelles_) attentes.push_back({s, maintenant, maintenant});
        nouvelles_.clear();
      }
      surveilles.assign(1, pollfd{reveil_[0], POLLIN, 0});
      indices.clear();
      auto prochain = maintenant + milliseconds(1000);
      for (size_t i = 0; i < attentes.size(); ++i) {
        prochain = std::min(prochain, attentes[i].arrivee + limites_.delaiEntete);
        if (attentes[i].prochainExamen <= maintenant) {
          surveilles.push_back({attentes[i].s, POLLIN, 0});
          indices.push_back(i);
        } else {
          prochain = std::min(prochain, attentes[i].prochainExamen);
        }
      }
      const auto delai = std::chrono::duration_cast<milliseconds>(prochain - maintenant).count();
      ::poll(surveilles.data(), surveilles.size(), static_cast<int>(std::max<decltype(delai)>(0, delai) + 1));
      char vide[64];
      while (::read(reveil_[0], vide, sizeof vide) > 0) {
      }
      maintenant = Horloge::now();
      std::vector<bool> garder(attentes.size(), true);
      for (size_t k = 1; k < surveilles.size(); ++k) {
        if (surveilles[k].revents != 0)
          garder[indices[k - 1]] = examiner(attentes[indices[k - 1]], tampon, maintenant);
      }
      size_t j = 0;
      for (size_t i = 0; i < attentes.size(); ++i) {
        if (!garder[i]) continue;
        if (maintenant >= attentes[i].arrivee + limites_.delaiEntete) {
          fermer(attentes[i].s);  // head not complete in time
          continue;
        }
        attentes[j++] = attentes[i];
      }
      attentes.resize(j);
      std::lock_guard<std::mutex> garde(verrou_);
      enAttente_ = attentes.size();
    }
    for (const auto& a : attentes) fermer(a.s);
    std::lock_guard<std::mutex> garde(verrou_);
    for (socket_t s : nouvelles_) fermer(s);
    nouvelles_.clear();
  }

  ServeurBorne& serveur_;
  const LimitesServeur limites_;
  httplib::ThreadPool pool_;
  std::thread fil_;
  int reveil_[2] = {-1, -1};
  std::atomic<bool> fin_{false};
  std::mutex verrou_;
  std::vector<socket_t> nouvelles_;
  size_t enAttente_ = 0;
};

ServeurBorne::ServeurBorne(LimitesServeur limites) : limites_(limites) {
  // What the answers announce: an idle connection waits for its next head
  // like a new one, no longer.
  set_keep_alive_timeout(
      std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limites_.delaiEntete).count()));
  set_keep_alive_max_count(kRequetesDAffilee);
  set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!corpsLaisse(req)) return;
    corpsNonLu = true;
    res.headers.erase("Keep-Alive");
    res.set_header("Connection", "close");
  });
  new_task_queue = [this] {
    file_ = new FileAdmission(*this);
    return file_;
  };
}

ServeurBorne::~ServeurBorne() = default;

void ServeurBorne::elargirFileAttente() {
  const socket_t s = svr_sock_;
  if (s != INVALID_SOCKET) ::listen(s, SOMAXCONN);
}

bool ServeurBorne::process_and_close_socket(socket_t sock) {
  if (file_ != nullptr)
    file_->admettre(sock);
  else
    fermer(sock);
  return true;
}

bool ServeurBorne::traiter(socket_t sock, std::chrono::steady_clock::time_point limiteLecture) {
  // Head and body leave in separate writes: without this the body waits for
  // the client's delayed acknowledgement of the head (about 40 ms).
  const int un = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &un, sizeof un);
  FluxSocket flux(sock, limiteLecture, limites_.delaiInactivite);
  bool fermee = false;
  // Requests already read ahead are answered here, a bounded number of them;
  // otherwise the worker is freed as soon as the answer is sent.
  for (size_t rang = 1;; ++rang) {
    // A request that could not be read or answered whole ends the connection.
    corpsNonLu = false;
    if (!process_request(flux, rang == kRequetesDAffilee, fermee, [](httplib::Request&) {})) fermee = true;
    if (corpsNonLu) fermee = true;
    if (fermee || rang == kRequetesDAffilee || !flux.enAvance()) break;
    flux.prolonger(Horloge::now() + limites_.delaiLecture);
  }
  if (fermee || flux.enAvance()) {
    fermer(sock);
    return false;
  }
  return true;
}

}  // namespace kivano
