// The executable itself: bound address line, demo data, clean stop on SIGTERM, TLS.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "core/commun/json.h"
#include "server/src/administration.h"
#include "server/src/securite.h"
#include "server/src/serveur.h"

namespace kivano::backoffice {
namespace {

namespace fs = std::filesystem;

// Temporary directory with a random hex suffix, created on construction and removed with its
// content on destruction. The error_code overload keeps the destructor from throwing.
struct Dossier {
  fs::path chemin = fs::temp_directory_path() / ("kivano-bo-" + hexAleatoire(4));
  Dossier() { fs::create_directories(chemin); }
  ~Dossier() {
    std::error_code ec;
    fs::remove_all(chemin, ec);
  }
};

// Runs the executable; its stdout comes back through a pipe.
struct Processus {
  pid_t pid = -1;
  FILE* sortie = nullptr;
  // In the child, stdout goes to the pipe's write end, both pipe ends are closed, and the process
  // is replaced by the executable. It exits with 127 if execv fails. The parent keeps only the
  // read end, so reading reaches EOF once the child has exited.
  explicit Processus(const std::vector<std::string>& args) {
    int tube[2];
    // If pipe fails, pid stays -1 and sortie stays null. ligne then returns empty and the
    // destructor does nothing.
    if (pipe(tube) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(tube[1], STDOUT_FILENO);
      close(tube[0]);
      close(tube[1]);
      std::vector<char*> argv;
      std::string exe = KIVANO_BACKOFFICE_EXE;
      argv.push_back(exe.data());
      // argv needs non-const char*, so a copy of args gives writable buffers that live until
      // execv.
      std::vector<std::string> copie = args;
      for (auto& a : copie) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    close(tube[1]);
    sortie = fdopen(tube[0], "r");
  }
  // Returns one line with its newline, or an empty string at EOF. A line longer than 511
  // characters comes back in several pieces.
  std::string ligne() {
    char tampon[512];
    if (!sortie || !std::fgets(tampon, sizeof tampon, sortie)) return "";
    return tampon;
  }
  int attendre() {
    int statut = 0;
    waitpid(pid, &statut, 0);
    if (sortie) std::fclose(sortie);
    sortie = nullptr;
    pid = -1;
    // Returns -1 when the child did not exit normally, for example when a signal killed it.
    return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
  }
  ~Processus() {
    // A child still running when the object dies is killed and then reaped, so no process is left
    // behind.
    if (pid > 0) {
      kill(pid, SIGKILL);
      attendre();
    }
  }
};

TEST(Executable, DemoPuisServeSurUnPortLibreEtArretPropre) {
  Dossier d;
  const std::string db = (d.chemin / "bo.db").string();
  {
    // The demo command runs to completion. All of its output is read up to EOF before waiting for
    // its exit status.
    Processus demo({"demo", "--db", db});
    std::string tout, l;
    while (!(l = demo.ligne()).empty()) tout += l;
    ASSERT_EQ(demo.attendre(), 0);
    EXPECT_NE(tout.find("Identifiant de la boutique : DEMO-4F2A"), std::string::npos) << tout;
  }
  // Port 0 lets the system pick a free port. The first output line announces the port actually
  // bound, and the regex captures it.
  Processus serveur({"serve", "--db", db, "--listen", "127.0.0.1:0"});
  const std::string ligne = serveur.ligne();
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(ligne, m, std::regex("kivano-backoffice écoute sur http://127\\.0\\.0\\.1:(\\d+)\n")))
      << ligne;
  httplib::Client client("127.0.0.1", std::stoi(m[1]));
  auto r = client.Post("/api/pos/login", R"({"shop_login":"DEMO-4F2A","password":"kivano-demo"})",
                       "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // SIGTERM must lead to a normal exit with status 0.
  kill(serveur.pid, SIGTERM);
  EXPECT_EQ(serveur.attendre(), 0);
}

// Self-signed certificate for 127.0.0.1, written as PEM files.
void ecrireCertificat(const fs::path& cert, const fs::path& cle) {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  ASSERT_NE(pkey, nullptr);
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  // The certificate is valid from now for 3600 seconds.
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, pkey);
  X509_NAME* nom = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(nom, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                             -1, 0);
  // Using the subject as the issuer makes the certificate self-signed.
  X509_set_issuer_name(x, nom);
  X509_sign(x, pkey, EVP_sha256());
  FILE* f = std::fopen(cert.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(cle.c_str(), "w");
  PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(pkey);
}

TEST(Executable, ServeurTls) {
  Dossier d;
  ecrireCertificat(d.chemin / "cert.pem", d.chemin / "cle.pem");
  fixerCoutScrypt(10);
  auto st = std::shared_ptr<Stockage>(ouvrirStockageSqlite((d.chemin / "bo.db").string()));
  installerDemo(*st, 0);
  OptionsServeur o;
  o.journaliser = false;
  o.certificatTls = (d.chemin / "cert.pem").string();
  o.cleTls = (d.chemin / "cle.pem").string();
  // st is shared, so the second server below can reuse the same store.
  ServeurBackoffice serveur(st, o);
  serveur.demarrer();
  EXPECT_EQ(serveur.adresse().rfind("https://127.0.0.1:", 0), 0u);
  httplib::SSLClient client("127.0.0.1", serveur.port());
  // The generated certificate is the only trusted authority, and its CN is the address the client
  // connects to.
  client.set_ca_cert_path((d.chemin / "cert.pem").c_str());
  client.enable_server_certificate_verification(true);
  auto r = client.Post("/api/pos/login", R"({"shop_login":"DEMO-4F2A","password":"kivano-demo"})",
                       "application/json");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  // Plain HTTP to the TLS port gets nothing useful.
  httplib::Client clair("127.0.0.1", serveur.port());
  // A two-second read timeout makes the plain request fail quickly instead of hanging.
  clair.set_read_timeout(2, 0);
  auto refus = clair.Post("/api/pos/login", "{}", "application/json");
  // Passes if there is no response at all or a response other than 200.
  EXPECT_TRUE(!refus || refus->status != 200);

  // Same options, but the key points to a file that does not exist, so demarrer must throw.
  OptionsServeur mauvais = o;
  mauvais.cleTls = (d.chemin / "absente.pem").string();
  ServeurBackoffice autre(st, mauvais);
  EXPECT_THROW(autre.demarrer(), std::runtime_error);
}

}  // namespace
}  // namespace kivano::backoffice
