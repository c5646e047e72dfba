#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "native/src/impression/commandes_impression.h"
#include "native/src/lib/tests/outils_test.h"

namespace kivano {
namespace {

using namespace std::chrono_literals;
using test::erreurDe;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// IPv4 loopback address in network byte order; port 0 lets bind pick a free port.
sockaddr_in boucleLocale(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Reads back the port the kernel bound; if getsockname fails, the zeroed address gives port 0.
uint16_t portDe(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// A listening socket on 127.0.0.1 and a free port.
int ecoute(int file, int tamponReception = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set on the listening socket before listen, so sockets accepted from it start with the small
  // receive buffer.
  if (tamponReception) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &tamponReception, sizeof tamponReception);
  sockaddr_in a = boucleLocale(0);
  // A failure is recorded in the test, but the descriptor is still returned and later calls on it
  // simply fail.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, file) != 0) {
    ADD_FAILURE() << "écoute impossible";
  }
  return fd;
}

// Binds, reads the port, then closes, so right afterwards nothing listens there: a connect is
// refused. CupsPrive reuses such a port for cupsd.
uint16_t portFerme() {
  const int fd = ecoute(1);
  const uint16_t p = portDe(fd);
  close(fd);
  return p;
}

// A network receipt printer: keeps the bytes of its first connection, until the
// sender closes, or cuts the connection (reset) once `coupeApres` bytes came in.
class FauxImprimante {
 public:
  // A cutting printer has a small window, as a thermal printer's: the sender
  // cannot hand the whole job to the kernel before the cut.
  explicit FauxImprimante(std::size_t coupeApres = 0)
      : fd_(ecoute(4, coupeApres ? 4096 : 0)), port_(portDe(fd_)) {
    // Started in the body, once every member, including the promise, exists.
    fil_ = std::thread([this, coupeApres] { servir(coupeApres); });
  }
  // Setting arret_ ends either poll loop within about 50 ms, so join cannot hang on a printer
  // nobody used.
  ~FauxImprimante() {
    arret_ = true;
    fil_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  // nullopt when nobody connected in time.
  std::optional<std::vector<uint8_t>> recus(std::chrono::seconds limite = 30s) {
    // Consumes the future, so call this at most once per printer.
    if (resultat_.wait_for(limite) != std::future_status::ready) return std::nullopt;
    return resultat_.get();
  }

 private:
  void servir(std::size_t coupeApres) {
    int c = -1;
    // Polls in 50 ms steps so that arret_ is rechecked; accept is called only when a connection is
    // pending.
    while (!arret_ && c < 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) == 1) c = accept(fd_, nullptr, nullptr);
    }
    // Stopped before anyone connected: the result is nullopt, not an empty vector.
    if (c < 0) {
      promesse_.set_value(std::nullopt);
      return;
    }
    std::vector<uint8_t> octets;
    uint8_t tampon[4096];
    while (!arret_) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      // A cutting printer reads 512 bytes at a time so it stops near coupeApres; with 1000 it
      // reads 512, then 1024, and cuts at 1024.
      const ssize_t n = recv(c, tampon, coupeApres ? 512 : sizeof tampon, 0);
      // Zero means the sender closed, negative an error; both end the job with the bytes received
      // so far.
      if (n <= 0) break;
      octets.insert(octets.end(), tampon, tampon + n);
      if (coupeApres && octets.size() >= coupeApres) {
        // Linger on with a zero timeout makes close send a reset instead of an orderly shutdown.
        linger brutal{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &brutal, sizeof brutal);
        break;
      }
    }
    close(c);
    promesse_.set_value(std::move(octets));
  }

  int fd_;
  uint16_t port_;
  std::atomic<bool> arret_{false};
  std::promise<std::optional<std::vector<uint8_t>>> promesse_;
  std::future<std::optional<std::vector<uint8_t>>> resultat_ = promesse_.get_future();
  std::thread fil_;
};

// Each 256-byte block is shifted by i / 256, so swapped blocks differ: byte 0 is 0, byte 256 is
// (1792 + 1) & 0xFF = 1.
std::vector<uint8_t> motif(std::size_t n) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + i / 256) & 0xFF);
  return v;
}

class Impression : public ::testing::Test {
 protected:
  void SetUp() override { enregistrerCommandesImpression(registre); }
  // Returns only the command's value; failures propagate as exceptions.
  Json appeler(const std::string& nom, const Json& args) { return registre.appeler(nom, args).valeur; }
  std::string erreur(const std::string& nom, const Json& args) {
    // erreurDe returns the text of the exception the call throws.
    return erreurDe([&] { registre.appeler(nom, args); });
  }
  static Json tcp(uint16_t port, const std::vector<uint8_t>& octets, const std::string& hote = "127.0.0.1") {
    return {{"host", hote}, {"port", port}, {"data", octets}};
  }
  RegistreCommandes registre;
};

TEST_F(Impression, LImprimanteReseauRecoitExactementLesOctets) {
  FauxImprimante imprimante;
  const auto octets = motif(70000);
  EXPECT_EQ(appeler("print_tcp", tcp(imprimante.port(), octets)), nullptr);
  EXPECT_EQ(imprimante.recus(), octets);

  // No bytes: the connection is still made, nothing is written.
  FauxImprimante vide;
  // "localhost" goes through name resolution, unlike the numeric address above.
  EXPECT_EQ(appeler("print_tcp", tcp(vide.port(), {}, "localhost")), nullptr);
  EXPECT_EQ(vide.recus(), std::vector<uint8_t>{});
}

TEST_F(Impression, ArgumentsRefusesAvantToutEnvoi) {
  // Prefix used by the generic argument decoding, as opposed to the command's own checks below.
  const std::string tcpInvalide = "ARGUMENTS_INVALIDES : commande print_tcp, argument ";
  struct Cas {
    const char* commande;
    Json arguments;
    std::string attendu;
  };
  // Each case must fail before any connection or spooler call; the size case uses
  // kOctetsImpressionMax + 1, i.e. 4194305 bytes.
  const std::vector<Cas> cas = {
      {"print_tcp", tcp(0, {1}), "port d'imprimante invalide : 0 (de 1 à 65535)"},
      {"print_tcp",
       {{"host", "a"}, {"port", 65536}, {"data", {1}}},
       tcpInvalide + "port : entier de 0 a 65535 attendu"},
      {"print_tcp",
       {{"host", "a"}, {"port", 9100}, {"data", {1, 256}}},
       tcpInvalide + "data : liste d octets attendu"},
      {"print_tcp", {{"port", 9100}, {"data", {1}}}, tcpInvalide + "host absent"},
      {"print_tcp", tcp(9100, std::vector<uint8_t>(kOctetsImpressionMax + 1)),
       "données d'impression trop volumineuses : 4194305 octets (au plus 4194304)"},
      {"print_tcp", tcp(9100, {1}, "imprimante du comptoir"),
       "adresse d'imprimante invalide : « imprimante du comptoir » n'est ni un nom ni une adresse"},
      {"print_tcp", tcp(9100, {1}, ""), "adresse d'imprimante invalide : aucune adresse renseignée"},
      {"print_spooler", {{"printer", " \t "}, {"data", {27, 64}}}, "aucune imprimante USB choisie"},
      {"print_spooler",
       {{"printer", "Ticket\nBis"}, {"data", {1}}},
       "nom d'imprimante invalide : caractère de contrôle"},
      {"print_spooler",
       {{"printer", 3}, {"data", {1}}},
       "ARGUMENTS_INVALIDES : commande print_spooler, argument printer : texte attendu"},
  };
  for (const auto& c : cas)
    EXPECT_EQ(erreur(c.commande, c.arguments), c.attendu) << c.arguments.dump().substr(0, 80);
}

// Empty data returns before the printer is looked up, so even an unknown name succeeds.
TEST_F(Impression, SansOctetsLeSpouleurNEstPasSollicite) {
  EXPECT_EQ(appeler("print_spooler", {{"printer", "Imprimante qui n'existe pas"}, {"data", Json::array()}}),
            nullptr);
}

TEST_F(Impression, ImprimanteReseauQuiRefuseLaConnexion) {
  // A port closed just before, so the connect gets an immediate refusal.
  const uint16_t port = portFerme();
  EXPECT_EQ(erreur("print_tcp", tcp(port, {1, 2})), "connexion à l'imprimante impossible (127.0.0.1:" +
                                                        std::to_string(port) + ") : connexion refusée");
}

TEST_F(Impression, ImprimanteReseauMuetteEchoueApresTroisSecondesSansBloquerLesAutres) {
  // A listener whose queue is full and never accepts: further handshakes go unanswered.
  const int muette = ecoute(0);
  const uint16_t port = portDe(muette);
  std::vector<int> remplissage;
  // Three non-blocking connects fill the backlog of a listener that never accepts, so the
  // handshake under test gets no reply.
  for (int i = 0; i < 3; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a = boucleLocale(port);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    remplissage.push_back(s);
  }
  // Gives the filler handshakes time to settle before the measured attempt starts.
  std::this_thread::sleep_for(100ms);

  const auto debut = std::chrono::steady_clock::now();
  // Runs on its own thread so that another print can happen while this one waits out its 3 s
  // limit.
  auto lente = std::async(std::launch::async, [&] { return erreur("print_tcp", tcp(port, {1})); });

  // Meanwhile another printer prints at once.
  FauxImprimante autre;
  EXPECT_EQ(appeler("print_tcp", tcp(autre.port(), {9, 8, 7})), nullptr);
  // The silent printer is still pending after the other one finished: one slow printer does not
  // block the rest.
  EXPECT_EQ(lente.wait_for(0s), std::future_status::timeout);

  const std::string message = lente.get();
  const auto duree = std::chrono::steady_clock::now() - debut;
  EXPECT_EQ(message, "connexion à l'imprimante impossible (127.0.0.1:" + std::to_string(port) +
                         ") : aucune réponse en 3 secondes");
  // Loose bounds around the 3 s connection limit to tolerate a loaded machine.
  EXPECT_GT(duree, 2s);
  EXPECT_LT(duree, 10s);
  for (int s : remplissage) close(s);
  close(muette);
}

TEST_F(Impression, ImprimanteReseauDebrancheePendantLeTicket) {
  // Resets after about 1000 bytes and has a 4096-byte receive buffer.
  FauxImprimante imprimante(1000);
  // The largest job: on loopback the kernel buffers take megabytes at once.
  const std::size_t total = kOctetsImpressionMax;
  const std::string message = erreur("print_tcp", tcp(imprimante.port(), motif(total)));
  EXPECT_THAT(message, StartsWith("envoi à l'imprimante échoué : connexion "));
  // The message reports a partial count against the full total.
  EXPECT_THAT(message, HasSubstr(" octets sur " + std::to_string(total))) << message;
}

TEST_F(Impression, SansServiceDImpressionLaListeEstVide) {
  // Points the CUPS client at a closed port so the connection fails; stderr is captured to hide
  // the logged error.
  const std::string serveur = "127.0.0.1:" + std::to_string(portFerme());
  setenv("CUPS_SERVER", serveur.c_str(), 1);
  ::testing::internal::CaptureStderr();
  const Json liste = appeler("list_printers", nullptr);
  ::testing::internal::GetCapturedStderr();
  unsetenv("CUPS_SERVER");
  EXPECT_EQ(liste, Json::array());
}

// A private CUPS scheduler (own folders, own port) with one raw queue whose
// device is a fake network printer.
class CupsPrive : public Impression {
 protected:
  // Skipped, not failed, when cupsd or its socket backend is not installed.
  void SetUp() override {
    Impression::SetUp();
    for (const char* requis : {"/usr/sbin/cupsd", "/usr/lib/cups/backend/socket"}) {
      if (!std::filesystem::exists(requis)) GTEST_SKIP() << requis << " absent : paquet cups non installé";
    }
    const auto& d = dossier.chemin();
    for (const char* sous : {"spool", "tmp", "cache", "state"}) std::filesystem::create_directories(d / sous);
    std::filesystem::permissions(d, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                        std::filesystem::perms::group_exec |
                                        std::filesystem::perms::others_read |
                                        std::filesystem::perms::others_exec);
    // A free port for the private scheduler, written into its Listen directive.
    port_ = portFerme();
    std::ofstream(d / "cups-files.conf")
        << "ServerRoot " << d.string() << "\nRequestRoot " << (d / "spool").string() << "\nTempDir "
        << (d / "tmp").string() << "\nCacheDir " << (d / "cache").string() << "\nStateDir "
        << (d / "state").string() << "\nAccessLog " << (d / "access_log").string() << "\nErrorLog "
        << (d / "error_log").string() << "\nPageLog " << (d / "page_log").string() << "\n";
    std::ofstream(d / "cupsd.conf")
        << "Listen 127.0.0.1:" << port_
        << "\nBrowsing Off\nBrowseLocalProtocols none\nWebInterface No\n"
           "DefaultAuthType None\nLogLevel info\n"
           "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
           "<Policy default>\n<Limit All>\nOrder allow,deny\nAllow all\n</Limit>\n"
           "</Policy>\n";
    std::ofstream(d / "printers.conf")
        << "<Printer " << kFile << ">\nInfo Ticket\nDeviceURI socket://127.0.0.1:" << imprimante.port()
        << "\nState Idle\nAccepting Yes\nShared No\n</Printer>\n";

    // Only async-signal-safe calls after fork: the paths are ready beforehand.
    const std::string sortie = (d / "cupsd.out").string();
    const std::string conf = (d / "cupsd.conf").string();
    const std::string fichiers = (d / "cups-files.conf").string();
    // The child sends its output to cupsd.out and runs cupsd in the foreground (-f); exit code 127
    // means execl failed.
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(sortie.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", fichiers.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Waits up to 15 s for the port to accept connections; if cupsd exits or the limit passes, the
    // test is skipped with its logs.
    const auto limite = std::chrono::steady_clock::now() + 15s;
    while (!pret()) {
      int etat = 0;
      if (waitpid(pid_, &etat, WNOHANG) == pid_ || std::chrono::steady_clock::now() > limite) {
        // A result of 0 means the child still runs, so it is killed and reaped here.
        if (waitpid(pid_, &etat, WNOHANG) == 0) kill(pid_, SIGKILL), waitpid(pid_, &etat, 0);
        // Cleared so TearDown does not signal a process that was already reaped.
        pid_ = -1;
        GTEST_SKIP() << "cupsd n'a pas démarré : " << lire(d / "cupsd.out") << lire(d / "error_log");
      }
      std::this_thread::sleep_for(100ms);
    }
    // Set only once cupsd answers, so the client library then talks to this scheduler.
    setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
  }
  void TearDown() override {
    unsetenv("CUPS_SERVER");
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int etat = 0;
      waitpid(pid_, &etat, 0);
    }
  }
  // Ready means a plain TCP connect to the scheduler's port succeeds.
  bool pret() const {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = boucleLocale(port_);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
  }
  static std::string lire(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  static constexpr const char* kFile = "Ticket_Comptoir";
  // Declared before SetUp runs, so its port is known when printers.conf is written.
  FauxImprimante imprimante;
  test::DossierTemporaire dossier;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(CupsPrive, TravailBrutJusquALImprimanteEtFileListee) {
  EXPECT_THAT(appeler("list_printers", Json::object()).get<std::vector<std::string>>(),
              ::testing::Contains(std::string(kFile)));

  const auto octets = motif(5000);
  // Spaces around the queue name are trimmed before the lookup.
  EXPECT_EQ(appeler("print_spooler", {{"printer", std::string("  ") + kFile + " "}, {"data", octets}}),
            nullptr);
  const auto recus = imprimante.recus();
  EXPECT_EQ(recus, octets) << lire(dossier.chemin() / "error_log");

  // An unknown queue fails at the named-destination check with the scheduler's own error text.
  EXPECT_THAT(erreur("print_spooler", {{"printer", "Inconnue"}, {"data", {1}}}),
              StartsWith("imprimante « Inconnue » introuvable (CUPS : "));
}

}  // namespace
}  // namespace kivano
